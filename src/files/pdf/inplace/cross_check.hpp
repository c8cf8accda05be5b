#pragma once

// The output cross-check of an in-place rewrite: the source PDF and the
// rewritten one side by side, page by page, testing that every placed
// translation shows in the output text, that the source text it replaced is
// gone, that source text meant to stay is still there, that every outcome
// names exactly one layout unit, and (through the drawing checks) that the
// page's pictures and drawings came through. It judges nothing: the report
// lists every problem by page and unit key, and the page verification decides.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "files/pdf/inplace/cross_check_report.hpp"
#include "files/pdf/inplace/drawing_checks.hpp"
#include "files/pdf/reading/page_split.hpp"

namespace files::pdf::inplace {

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

// What the work done meanwhile (the export saves the output: some 0.9 ms a page)
// takes beside the check of a page (some 20 ms).
inline constexpr double kMeanwhileShare = 0.04;

}  // namespace files::pdf::inplace
