#pragma once

// The output cross-check's page checks in page helpers: what a helper is sent
// to check a range of pages (the two PDFs, the range's page records and its
// units' outcomes, with only the fields the checks read) and what it sends
// back (the range's findings, in page order). A helper is as untrusted as the
// document, so its findings are taken only when they are exactly what the
// range's checks can give: one page check per page of the range in order, and
// every unit named one of the range's units.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "files/pdf/inplace/cross_check_report.hpp"
#include "files/pdf/inplace/document.hpp"

namespace files::pdf::inplace {

// Pages [first, last) of a cross-check and what their checks read: the
// outcomes (those of other pages are passed over) and the page records of
// the range, `pages[0]` being page `first`'s.
struct RangeInputs {
  std::string_view source;
  std::string_view output;
  std::span<const UnitOutcome> outcomes;
  std::span<const PageLayout> pages;
  double body_size = 10;
  double pitch_ratio = 0;
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};

// A decoded job: the inputs' own copies, with `inputs` pointing into them.
struct RangeJob {
  std::string source;
  std::string output;
  std::vector<UnitOutcome> outcomes;
  std::vector<PageLayout> pages;
  RangeInputs inputs;
};

// The job of a range: the outcomes of the range's pages only, each with its
// key, page, fragments, source box, kind, translation, placed box and line
// boxes, and each page record's regions.
std::string encode_range_job(const RangeInputs& inputs);
// Nothing when the bytes are no job.
std::optional<RangeJob> decode_range_job(std::string_view bytes);

// The range's findings: the page checks and the per-page lists of the report.
std::string encode_range_findings(const InplaceCheckReport& findings);
// Nothing when the bytes are not findings of pages [first, last) whose units
// are `units`: a page check per page in order, and only those units' keys
// (or their line labels) in the lists.
std::optional<InplaceCheckReport> decode_range_findings(std::string_view bytes, std::uint64_t first,
                                                        std::uint64_t last,
                                                        std::span<const UnitOutcome> units);

// Appends the per-page findings of a range to a report.
void append_findings(InplaceCheckReport& report, InplaceCheckReport&& findings);

}  // namespace files::pdf::inplace
