#pragma once

// The output cross-check of an in-place rewrite: the source PDF and the
// rewritten one side by side, page by page, testing that every placed
// translation shows in the output text, that the source text it replaced is
// gone, that source text meant to stay is still there, that every outcome
// names exactly one layout unit, and (through the drawing checks) that the
// page's pictures and drawings came through. It judges nothing: the report
// lists every problem by page and unit key, and the page verification decides.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files/pdf/inplace/cross_check_report.hpp"
#include "files/pdf/inplace/drawing_checks.hpp"
#include "files/pdf/page_split.hpp"

namespace files::pdf::inplace {


// Whether the character has the Unicode White_Space property.
bool is_white_space(char32_t c);

// The text without its white space (Unicode White_Space).
std::string compact_text(std::string_view text);

// The page's text as PDFium reads it, compacted: a character 2 marked as a
// hyphen reads "-"; the empty text when the text page cannot be loaded.
std::string compact_page_text(const pdfium::Bindings& pdfium, FPDF_PAGE page);
// The same from the page's text page loaded before (none: the empty text).
std::string compact_page_text(const pdfium::Bindings& pdfium, FPDF_TEXTPAGE text);

// Byte offsets of every start of the needle in the text, overlapping ones
// included, ascending; none for an empty needle.
std::vector<std::size_t> occurrence_offsets(std::string_view text, std::string_view needle);

// Non-overlapping occurrences scanning from the left; 0 for an empty needle.
std::size_t occurrence_count(std::string_view text, std::string_view needle);

// Byte range [first, second) of a compact text.
using TextRange = std::pair<std::size_t, std::size_t>;

// Each unit's fragments (its line texts), each given a range of the compact
// source text of its own where the text has one for it: ranges of different
// fragments never share a byte; a fragment without one has none.
std::vector<std::vector<std::optional<TextRange>>> locate_fragments(const std::vector<const UnitOutcome*>& units,
                                                                    const std::string& source);

// The texts of one checked page.
struct PageTexts {
  std::string source;                     // compact source page text
  std::string output;                     // compact output page text
  std::vector<std::string> translations;  // compact translation of each placed unit
  std::string joined;                     // their concatenation
  std::vector<TextRange> kept;            // source ranges located for placed units' fragments
};

// (found, expected) of a placed unit's compact translation: its count in the
// output text against its count within the page's translations plus its
// occurrences in source text that stays. An empty translation gives (0, 0).
std::pair<std::size_t, std::size_t> translation_counts(const PageTexts& texts, std::string_view translation);

std::expected<InplaceCheckReport, PdfError> cross_check_output(std::string_view source, std::string_view output,
                                                               const std::vector<UnitOutcome>& outcomes,
                                                               std::optional<std::uint64_t> page_limit);
// The same with the page jobs of the source already made (run_page_jobs of
// `source` with the page limit): a layout document keeps them from its Open.
// With `helpers`, idle ones check pages too (cross_check_job), each with its
// own PDFium: each takes a stretch of pages, and one that is done takes the
// next page of the stretch with most left, so that all end together; the
// report is the one this process alone makes.
// With `meanwhile`, this process calls it once, with the PDFium binding it
// holds, while the helpers check pages (first, before it checks pages
// itself); it then starts on fewer pages, counting kMeanwhileShare of a
// page's check for that work per page of the document.
// The helpers let go of the check's documents once their last page is
// checked; that is waited for before the call returns, or, with `ends`, by
// `ends` (the helpers are busy until then).
class CheckEnds;
std::expected<InplaceCheckReport, PdfError> cross_check_output(
    std::string_view source, std::string_view output, const std::vector<UnitOutcome>& outcomes, const PageJobs& jobs,
    page_split::PageHelpers* helpers, const std::function<void(const pdfium::PdfiumHandle&)>& meanwhile = {},
    CheckEnds* ends = nullptr);

// The ends of the helpers' parts of a check, still under way when the check
// returned: waited for by wait() or when this goes.
class CheckEnds {
 public:
  CheckEnds() = default;
  CheckEnds(const CheckEnds&) = delete;
  CheckEnds& operator=(const CheckEnds&) = delete;
  ~CheckEnds() { wait(); }
  void add(page_split::PageHelpers& helpers, std::vector<std::size_t> ending);
  void wait();

 private:
  page_split::PageHelpers* helpers_ = nullptr;
  std::vector<std::size_t> ending_;
};
// What the work done meanwhile (the export saves the output: some 0.9 ms a page)
// takes beside the check of a page (some 20 ms).
inline constexpr double kMeanwhileShare = 0.04;

// The page helpers' job that checks a range of pages of a cross-check.
inline constexpr std::uint32_t kCrossCheckJob = 1;
// A helper keeps the check's documents loaded, with its PDFium, from one of
// the check's requests to the next (cross_check_parts.hpp), until the check
// ends the session; a helper's other jobs call end_check_session() first.
page_split::HelperJob cross_check_job();
void end_check_session();
// Whether this helper holds a check's session that has checked a page since
// its opening request: what its heap has free is then the memory of a page's
// check, which the next page takes again (the opening request's bytes went
// back after the page it came with).
bool check_session_between_pages();
// A part has at least this many pages, so that a helper's start-up and the
// documents it loads cost little beside its pages.
inline constexpr std::uint64_t kMinCheckPartPages = 2;
// The most bytes a helper's findings may take: these plus so many per byte of its job.
inline constexpr std::size_t kMinAnswerLimit = std::size_t{4} << 20;
inline constexpr std::size_t kAnswerLimitPerPayloadByte = 16;

}  // namespace files::pdf::inplace
