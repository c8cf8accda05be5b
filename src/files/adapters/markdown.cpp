#include "files/adapters/markdown.hpp"

namespace files::adapters {

std::expected<TranslatedBytes, FileError> markdown_bytes(const TranslatedContent& content) {
  const auto* assembled = std::get_if<content::Markdown>(&content);
  if (!assembled || !assembled->text) return std::unexpected(FileError::MismatchedResults);
  TranslatedBytes out;
  out.bytes = *assembled->text;
  return out;
}

}  // namespace files::adapters
