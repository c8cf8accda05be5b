/*
 * Splits the Markdown work in two: the units' texts are taken out at once, and the assembly is
 * packed into a closure that owns all it needs. The assembled string then travels in the content
 * and is copied out when the bytes are asked for.
 */
#include "files/adapters/markdown.hpp"

#include <utility>

namespace files::adapters {

Application markdown_result(std::shared_ptr<const markdown::MarkdownDocument> source, RunOutputs outputs) {
  if (!outputs.units) return Applied(std::unexpected(unapplied::Failed{}));
  auto texts = unit_texts(*outputs.units);
  const bool counts = outputs.report_counts;
  SlowApplication slow;
  slow.holds_panel = true;
  // Mutable because the texts are moved into the assembly, so the work can be run only once.
  slow.run = [source = std::move(source), texts = std::move(texts), counts]() mutable -> Applied {
    auto assembled = markdown::assemble_translation(source, std::move(texts));
    if (!assembled) {
      if (assembled.error() == markdown::AssemblyFailure::NoChanges)
        return std::unexpected(unapplied::Notice{std::string(markdown::kNoChangesKey)});
      return std::unexpected(unapplied::FileProblem{markdown::assembly_error(assembled.error())});
    }
    TranslationResult r;
    if (counts) r.summary.markdown_kept_lines = assembled->untranslated_lines.size();
    // Without counts the value is absent and partial stays false, even if lines were kept; with
    // counts, 3 kept lines make it true.
    r.summary.partial = r.summary.markdown_kept_lines.value_or(0) != 0;
    r.has_changes = assembled->applied_segments > 0;
    r.content = content::Markdown{std::make_shared<const std::string>(std::move(assembled->text))};
    return r;
  };
  return slow;
}

std::expected<TranslatedBytes, FileError> markdown_bytes(const TranslatedContent& content) {
  const auto* assembled = std::get_if<content::Markdown>(&content);
  if (!assembled || !assembled->text) return std::unexpected(FileError::MismatchedResults);
  TranslatedBytes out;
  out.bytes = *assembled->text;
  return out;
}

}  // namespace files::adapters
