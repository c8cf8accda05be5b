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

// A decoded job: the inputs' own copies.
struct RangeJob {
  std::string source;
  std::string output;
  std::vector<UnitOutcome> outcomes;
  std::vector<PageLayout> pages;
  double body_size = 10;
  double pitch_ratio = 0;
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  // The inputs, pointing into this job's copies.
  RangeInputs inputs() const;
};

// The job of a range: the outcomes of the range's pages only, each with its
// key, page, fragments, source box, kind, translation, placed box and line
// boxes, and each page record's regions.
std::string encode_range_job(const RangeInputs& inputs);
// Nothing when the bytes are no job.
std::optional<RangeJob> decode_range_job(std::string_view bytes);

// A helper's part of one cross-check goes in steps: it is opened once with the
// two PDFs and all that the checks of the check's pages read (the job of the
// whole check), which it keeps loaded, checks one range after another as it
// is handed them, and ends when the check is over.
enum class CheckStep : std::uint8_t { Open = 1, Range = 2, End = 3 };

struct CheckRequest {
  CheckStep step = CheckStep::End;
  std::uint64_t session = 0;          // which check the helper is part of
  std::uint64_t first = 0, last = 0;  // Open and Range: the pages to check now
  std::optional<RangeJob> job;        // Open: the whole check's job
};

// A request's bytes; an Open request carries the whole check's job
// (encode_range_job's bytes) after its head, the others nothing. The job
// comes last: an Open's head encoded without it, followed by the job's
// bytes, is the same request.
std::string encode_check_request(CheckStep step, std::uint64_t session, std::uint64_t first = 0,
                                 std::uint64_t last = 0, std::string_view job = {});
// Nothing when the bytes are no request: an unknown step, an Open whose job
// does not decode or whose pages are not some of the job's, a Range without
// pages, an End with pages, or trailing bytes.
std::optional<CheckRequest> decode_check_request(std::string_view bytes);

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
