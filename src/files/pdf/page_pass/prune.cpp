/*
 * Runs the object library's pruning through run_parser_job and turns a failure of the run itself
 * into the same error type that the pruning reports, so callers check one kind of error.
 */
#include "files/pdf/page_pass/prune.hpp"

#include "files/pdf/runner/job_runner.hpp"
#include "folivar/prune.hpp"

namespace files::pdf::parser {

std::expected<std::optional<std::string>, folivar::reader::PdfLoadError> prune_output_objects(std::string_view bytes) {
  using Pruned = std::expected<std::optional<std::string>, folivar::reader::PdfLoadError>;
  auto ran = run_parser_job<Pruned>(
      [bytes](const folivar::StreamBudget& budget) { return folivar::document::prune_unreferenced(budget, bytes); });
  if (!ran) {
    return std::unexpected(folivar::reader::PdfLoadError::pdf(ran.error()));
  }
  // The inner result passes through unchanged, be it bytes, nothing or the library's own error.
  return std::move(*ran);
}

}  // namespace files::pdf::parser
