#pragma once

// The in-place rewrite pass: puts the translations of a PDF's layout units
// where their source text stands, page by page. Measuring, it only decides the
// placements and returns the source glyphs of every placed unit (for the
// eraser); writing, it makes the same decisions on the erased copy and writes
// every placed line into it. Both return one outcome per unit.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files/pdf/inplace/collisions.hpp"
#include "files/pdf/inplace/rewrite_records.hpp"
#include "files/pdf/inplace/rewrite_support.hpp"

namespace files::pdf::inplace {

struct RewriteResult {
  std::string pdf;                     // empty when measuring
  std::vector<UnitOutcome> outcomes;   // pages ascending, units in page order
  std::vector<GlyphBox> glyphs;        // measuring only
};

class PageDeciders;

// A reading of a decided page for a later step of the same export, made
// through the loaded page and the text page its decisions read: the bytes of
// page `index`, or nothing when it cannot be read there.
using PageReading =
    std::function<std::optional<std::string>(const pdfium::Functions& fn, FPDF_PAGE page, FPDF_TEXTPAGE text,
                                             std::uint64_t index)>;

// What the runs over one source can share, so that a page is decided once:
// the document's metrics and page count, and each page's decisions with the
// translations of its units that they were made for. A page's decisions
// depend only on the source, the options (with their fonts) and those
// translations, so a later run whose map gives the page's units the same
// values takes them as they are: a measuring run its glyphs, a writing run
// its text runs. A memo belongs to one source.
struct RewriteMemo {
  struct Page {
    PageBox geometry;  // the analysed page's box and rotation
    // Each unit's key with the map's value for it (none: no entry), in unit order.
    std::vector<std::pair<std::string, std::optional<std::string>>> translations;
    std::vector<UnitOutcome> outcomes;
    std::optional<std::vector<GlyphBox>> glyphs;  // kept by measuring runs only
    std::vector<TextRun> runs;
    // What the memo's page reading gave for the page, when it has glyphs
    // (also from page helpers, unchecked); a later step takes it, once.
    std::optional<std::string> reading;
  };
  std::optional<InplaceOptions> options;  // min_scale clamped; other options clear the pages
  std::optional<DocumentMetrics> metrics;
  // Known only once the source's document checks have passed: set by a run
  // that opened it with them, or from the Open that measured the same bytes.
  std::optional<std::uint64_t> page_count;
  std::map<std::uint64_t, Page> pages;
  // Deciders of a measuring run's pages in page helpers (not owned); none: the run decides them all.
  PageDeciders* deciders = nullptr;
  // Made of each page with glyphs that a measuring run keeping its glyphs here decides; none: nothing.
  PageReading reading;
};

// A measuring run's pages to decide and what it decides them with.
struct RunRequest {
  std::string_view source;
  const TranslationMap* translations = nullptr;
  InplaceOptions options;                           // min_scale clamped
  DocumentMetrics metrics;
  std::vector<std::uint64_t> pages;                 // ascending, none known to the memo
  const std::vector<FontVariant>* variants = nullptr;  // the run's, for checking the runs of helpers' pages
};

// Decides some of a measuring run's pages elsewhere (in the page helpers) while the run decides the others.
class PageDeciders {
 public:
  virtual ~PageDeciders() = default;
  // The run is about to decide the request's pages: hands some of them out. The request lives until the run ends.
  virtual void begin(const RunRequest& request) = 0;
  // Before the run decides page p: the decisions handed out with p, waited for, each page with the entry
  // the run itself would make; nothing when p was not the first of those pages or no sound answer came back,
  // and the run decides such pages itself.
  virtual std::vector<std::pair<std::uint64_t, RewriteMemo::Page>> take(std::uint64_t p) = 0;
  // The run has ended, or failed: what is still handed out is waited for, so that the helpers are free again.
  virtual void finish() = 0;
};

// Takes the PDFium lock for the whole call, the writer's run included, except
// in a writing run whose pages the memo all knows: the writer then writes on
// its own thread while PDFium checks the erased copy. With a memo, pages it
// knows for the same translations are not decided again, and the pages
// decided are added to it.
// With a memo whose deciders are set, a measuring run hands some pages to them.
std::expected<RewriteResult, PdfError> rewrite_pages(std::string_view source, std::optional<std::uint64_t> page_limit,
                                                     const TranslationMap& translations, InplaceOptions options,
                                                     const RewriteBase& base,
                                                     const std::optional<std::set<std::uint64_t>>& pages,
                                                     RewriteMemo* memo = nullptr);

// A writing run's writer started ahead of the run, on bytes that may become
// its erased copy: the writer needs nothing of PDFium, so it writes the memo's
// text runs into them while the eraser still checks them with PDFium. A
// writing run whose pages the memo all knows takes what it wrote when its
// erased copy is those very bytes and it would write the same runs in fonts
// of the same script; any other run writes for itself.
class WritingAhead {
 public:
  // Starts the writer on `erased` when the memo knows every page below the
  // limit for these translations and options, as a writing run over all of
  // them finds them; none when it does not, or no thread can be had. The
  // memo and the map are read only during the call.
  static std::unique_ptr<WritingAhead> start(std::string erased, std::optional<std::uint64_t> page_limit,
                                             const TranslationMap& translations, InplaceOptions options,
                                             const RewriteMemo& memo);
  ~WritingAhead();  // waits for the writer
  WritingAhead(const WritingAhead&) = delete;
  WritingAhead& operator=(const WritingAhead&) = delete;

  // Whether the writer writes these runs into these bytes with fonts of this script.
  bool writes(std::string_view erased, const std::vector<TextRun>& runs, FontScript script) const;
  // What it wrote, waited for; once.
  std::expected<std::string, PdfError> written();

  struct Writing;

 private:
  explicit WritingAhead(std::unique_ptr<Writing> writing);
  std::unique_ptr<Writing> writing_;
};

// Another document of bytes that open_document has already opened with its
// checks on this call's road: the checks answer alike for the same bytes, so
// the copy is only loaded. The caller closes it.
std::expected<FPDF_DOCUMENT, PdfError> open_checked_copy(const pdfium::Functions& fn, std::string_view bytes);

// Decides the given pages of a measuring run over `source` as rewrite_pages
// does with the document's `metrics`: each page's memo entry, with its
// glyphs, text runs and (on a page with glyphs) what `reading` gives, in the
// order given. A page helper's share of a run, which has opened the same
// bytes with their checks: here they are only loaded.
// Takes the PDFium lock.
std::expected<std::vector<RewriteMemo::Page>, PdfError> decide_pages(std::string_view source,
                                                                      const TranslationMap& translations,
                                                                      InplaceOptions options,
                                                                      const DocumentMetrics& metrics,
                                                                      std::span<const std::uint64_t> pages,
                                                                      const PageReading& reading = {});

}  // namespace files::pdf::inplace
