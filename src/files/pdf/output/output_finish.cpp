#include "files/pdf/output/output_finish.hpp"

#include "files/pdf/runner/job_runner.hpp"
#include "folivar/filters.hpp"
#include "folivar/merge_identical.hpp"
#include "folivar/page_tree.hpp"
#include "folivar/prune.hpp"
#include "folivar/writer.hpp"

namespace files::pdf::output {

namespace {

using folivar::reader::PdfLoadError;

PdfLoadError library(folivar::Error e) { return PdfLoadError::pdf(std::move(e)); }

// The saved file holds a catalog and the pages of the plan.
std::expected<void, PdfLoadError> read_back(std::string_view saved, std::size_t pages) {
  auto doc = folivar::reader::load_mem(saved);
  if (!doc) return std::unexpected(doc.error());
  if (auto catalog = folivar::document::catalog(*doc); !catalog) return std::unexpected(library(catalog.error()));
  const std::size_t found = folivar::document::page_walk(*doc).size();
  if (found != pages) return std::unexpected(library(folivar::Error::page_number_not_found(static_cast<std::uint32_t>(found))));
  return {};
}

std::expected<std::string, PdfLoadError> finish(const folivar::StreamBudget& budget, std::string_view output,
                                                std::string_view source, const ShownPages& shown) {
  if (auto c = folivar::stream_budget::check(budget); !c) return std::unexpected(library(c.error()));
  std::expected<std::string, PdfLoadError> result = std::string(output);
  {
    auto out = folivar::reader::load_mem(output);
    if (!out) return std::unexpected(out.error());
    // The source is read for its destinations alone, under a budget of its
    // own, and as the object library recovers it (its cross-reference table
    // rebuilt when it is damaged, as PDFium's is). One that the object
    // library cannot read at all (PDFium reads more damaged files) leaves
    // the output's own destinations to go by.
    std::optional<folivar::Document> from;
    {
      const folivar::stream_budget::ScopedThreadBudget own(folivar::StreamBudget::create(
          folivar::stream_budget::kDefaultTotal, folivar::stream_budget::kDefaultPerStream));
      folivar::Reader reader(source);
      auto loaded = folivar::reader::read_document(reader);
      from.emplace(loaded ? std::move(*loaded) : folivar::Document{});
    }
    if (auto c = folivar::stream_budget::check(budget); !c) return std::unexpected(library(c.error()));
    auto mended = mend_destinations(*out, *from, shown);
    if (!mended) return std::unexpected(library(mended.error()));
    bool changed = mended->pointed + mended->removed > 0;
    // The text the translation writer adds comes as plain streams; all
    // streams without a filter are compressed (so that copies still match).
    for (auto& [id, object] : out->objects) {
      folivar::Stream* stream = object.if_stream();
      if (stream == nullptr || stream->dict.find("Filter") != nullptr ||
          folivar::dictionary::has_type(stream->dict, "Metadata") || folivar::writer::is_structural_object(object))
        continue;
      const std::size_t before = stream->content.size();
      if (auto ok = folivar::object::compress_stream(*stream); !ok) return std::unexpected(library(ok.error()));
      changed = changed || stream->content.size() != before;
    }
    const bool merged = folivar::document::merge_identical_objects(*out) > 0;
    const bool dropped = folivar::document::drop_unreferenced(*out) > 0;
    if (changed || merged || dropped) {
      auto saved = folivar::writer::save_document(*out);
      if (!saved) return std::unexpected(library(saved.error()));
      result = std::move(*saved);
    }
  }
  if (auto ok = read_back(*result, shown.size()); !ok) return std::unexpected(ok.error());
  if (auto c = folivar::stream_budget::check(budget); !c) return std::unexpected(library(c.error()));
  return result;
}

}  // namespace

std::expected<std::string, PdfLoadError> finish_output(std::string_view output, std::string_view source,
                                                       const ShownPages& shown) {
  using Finished = std::expected<std::string, PdfLoadError>;
  auto ran = parser::run_parser_job<Finished>(
      [&](const folivar::StreamBudget& budget) { return finish(budget, output, source, shown); });
  if (!ran) return std::unexpected(library(ran.error()));
  return std::move(*ran);
}

}  // namespace files::pdf::output
