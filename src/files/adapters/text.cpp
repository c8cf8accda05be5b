/*
 * Assembles a plain-text run's output into a translation, and at saving restores the source's line
 * endings and byte-order mark. The translation is held without these changes, which are applied
 * only to the saved bytes.
 */
#include "files/adapters/text.hpp"

namespace files::adapters {

std::string with_source_line_endings(const TextDocument& source, const std::string& translation) {
  std::string out = source.utf8_bom ? "\xEF\xBB\xBF" : "";
  const auto ending = text::line_ending(source.text);
  // A source without a line ending sets no style, so the translation keeps its own.
  if (!ending) return out + translation;
  out.reserve(out.size() + translation.size());
  for (std::size_t i = 0; i < translation.size(); ++i) {
    const char c = translation[i];
    if (c == '\r' || c == '\n') {
      // Skips the LF of a CR LF pair, so that the pair gives one line ending and not two.
      if (c == '\r' && i + 1 < translation.size() && translation[i + 1] == '\n') ++i;
      out += *ending;
    } else {
      out += c;
    }
  }
  return out;
}

Applied text_result(const TextDocument& source, RunOutputs outputs) {
  const auto failed = [](const FileError& error) {
    return std::unexpected(unapplied::Failed{error.message()});
  };
  auto assembled = output_text::assemble(std::move(outputs.output), source.text);
  if (!assembled) return failed(assembled.error());
  if (assembled->lines.size() != outputs.pieces_given_up)
    return failed(FileError(FileError::MismatchedResults));
  TranslationResult r;
  r.summary.partial = outputs.pieces_given_up > 0;
  // A blank translation, or one that differs from the source only in outer white space, is no
  // change.
  r.has_changes = !trimmed(assembled->text).empty() && trimmed(assembled->text) != trimmed(source.text);
  r.content = content::Text{std::move(assembled->text)};
  return r;
}

std::expected<TranslatedBytes, FileError> text_bytes(const TextDocument& source, const TranslatedContent& content) {
  const auto* translated = std::get_if<content::Text>(&content);
  if (!translated) return std::unexpected(FileError::MismatchedResults);
  TranslatedBytes out;
  out.bytes = with_source_line_endings(source, translated->text);
  return out;
}

}  // namespace files::adapters
