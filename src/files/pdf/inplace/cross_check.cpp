#include "files/pdf/inplace/cross_check.hpp"

#include <algorithm>
#include <memory>
#include <span>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "files/pdf/inplace/check_documents.hpp"
#include "files/pdf/inplace/check_sessions.hpp"
#include "files/pdf/inplace/cross_check_parts.hpp"
#include "files/pdf/inplace/page_checks.hpp"
#include "files/pdf/inplace/page_queue.hpp"

namespace files::pdf::inplace {

namespace {

void count_kind(const UnitOutcome& u, InplaceCheckReport& report) {
  if (u.placed())
    ++report.placed_units;
  else if (u.fate == UnitFate::Planned && u.unit.decision.disposition() == BlockDisposition::Skip)
    ++report.other_kind_units;
  else
    ++report.kind_one_units;
}

void match_keys(const std::vector<UnitOutcome>& outcomes, const std::vector<LayoutPage>& pages,
                InplaceCheckReport& report) {
  std::unordered_set<std::string> layout_keys;
  for (const LayoutPage& p : pages)
    for (const LayoutUnit& u : p.blocks) layout_keys.insert(u.id);
  report.layout_key_count = layout_keys.size();
  std::unordered_set<std::string> matched;
  for (const UnitOutcome& u : outcomes) {
    if (layout_keys.contains(u.unit.id) && matched.insert(u.unit.id).second) {
      count_kind(u, report);
      continue;
    }
    report.unit_keys_unmatched.push_back(u.unit.id);
    count_kind(u, report);
  }
  for (const std::string& k : layout_keys)
    if (!matched.contains(k)) report.layout_keys_unmatched.push_back(k);
  std::ranges::sort(report.layout_keys_unmatched);
}

}  // namespace

std::expected<InplaceCheckReport, PdfError> cross_check_output(std::string_view source, std::string_view output,
                                                               const std::vector<UnitOutcome>& outcomes,
                                                               std::optional<std::uint64_t> page_limit) {
  auto jobs = run_page_jobs(source, page_limit);
  if (!jobs) return std::unexpected(jobs.error());
  return cross_check_output(source, output, outcomes, *jobs, nullptr);
}

std::expected<InplaceCheckReport, PdfError> cross_check_output(
    std::string_view source, std::string_view output, const std::vector<UnitOutcome>& outcomes, const PageJobs& jobs,
    page_split::PageHelpers* helpers, const std::function<void(const pdfium::PdfiumHandle&)>& meanwhile,
    CheckEnds* ends) {
  InplaceCheckReport report;
  match_keys(outcomes, jobs.pages, report);

  auto handle = pdfium::load_library();
  if (!handle) return std::unexpected(handle.error());
  auto docs = load_documents(handle->fn(), source, output);
  if (!docs) return std::unexpected(docs.error());
  report.source_page_count = check_page_count(handle->fn(), docs->source.get());
  report.output_page_count = check_page_count(handle->fn(), docs->output.get());
  const std::uint64_t checked = std::min<std::uint64_t>(report.output_page_count, jobs.pages.size());
  const RangeInputs whole{source,         output,           outcomes, std::span<const PageLayout>(jobs.pages).first(checked),
                          jobs.body_size, jobs.pitch_ratio, 0,        checked};
  DrawingBuffers buffers;

  // The helpers check pages while this process checks pages too: each page's
  // findings are taken in page order, so the report is the one a single
  // process makes. A page whose helper gives no sound answer is checked here.
  const std::vector<CheckPart> parts = plan_check_parts(checked, helpers, meanwhile ? kMeanwhileShare : 0.0);
  if (parts.size() < 2) {
    if (auto ok = check_pages(*handle, *docs, whole, report, buffers); !ok) return std::unexpected(ok.error());
    if (meanwhile) meanwhile(*handle);
    return report;
  }
  std::vector<std::optional<InplaceCheckReport>> found(checked);
  // A page checked here, its documents loaded again if they were closed.
  const auto check_here = [&](std::uint64_t page) -> std::expected<void, PdfError> {
    if (!docs->output) {
      auto again = load_documents(handle->fn(), source, output);
      if (!again) return std::unexpected(again.error());
      *docs = std::move(*again);
    }
    return check_pages(*handle, *docs, range_of(whole, page, page + 1), found[page].emplace(), buffers);
  };
  PageQueue queue(parts);
  {
    const std::uint64_t session = next_check_session();
    const std::string job = encode_range_job(whole);
    const std::size_t limit = kMinAnswerLimit + kAnswerLimitPerPayloadByte * job.size();
    HelperThreads threads{
        *helpers, queue, session, ends, {}, {}, std::make_unique<HelperPart[]>(parts.size())};
    for (std::size_t k = 1; k < parts.size(); ++k) {
      try {
        HelperPart* part = &threads.parts[threads.helper_of.size()];
        threads.helper_of.push_back(*parts[k].helper);
        threads.threads.emplace_back([&, k, part, helper = *parts[k].helper] {
          serve_helper(*helpers, helper, k, queue, session, job, limit, outcomes, found, *part);
        });
      } catch (const std::system_error&) {
        queue.ended();  // its pages are taken by the others
      }
    }
    // The other work first, which no one else can take; then the pages. Once
    // none is left to take, this process closes its documents while the
    // helpers end their last pages, and loads them again only for a page
    // that a helper hands back.
    if (meanwhile) meanwhile(*handle);
    const auto close_documents = [&] {
      docs->output.reset();
      docs->source.reset();
    };
    while (const auto page = queue.take_here(close_documents))
      if (auto ok = check_here(*page); !ok) return std::unexpected(ok.error());
  }
  for (std::uint64_t page = 0; page < checked; ++page) {
    // A page that went astray (a helper's thread ran out of memory handing it back) is checked here.
    if (!found[page])
      if (auto ok = check_here(page); !ok) return std::unexpected(ok.error());
    append_findings(report, std::move(*found[page]));
  }
  return report;
}

}  // namespace files::pdf::inplace
