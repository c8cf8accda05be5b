/*
 * Turns a path into a loaded source: folders are refused first, then the extension alone picks the
 * Markdown or plain-text reader, and either result is held through a shared pointer to a const
 * object.
 */
#include "files/document.hpp"

#include <system_error>

namespace files {

std::expected<SourceDocument, FileError> load_document(const std::filesystem::path& path,
                                                       PdfOutputMode pdf_mode,
                                                       std::optional<std::string_view> language) {
  (void)pdf_mode;
  std::error_code ec;
  // A failing query is left to the open below, which reports it.
  if (std::filesystem::is_directory(path, ec) && !ec) return std::unexpected(FileError::Folder);

  // A name without a known extension gives an empty optional, which equals neither kind below and
  // so ends as Unsupported, just like the PDF and Office kinds.
  const auto kind = kind_from_path(path);
  if (kind == FileKind::Markdown) {
    auto text = text::load_text(path, language);
    if (!text) return std::unexpected(std::move(text.error()));
    auto doc = std::make_shared<const markdown::MarkdownDocument>(markdown::parse_document(std::move(*text)));
    return SourceDocument{std::move(doc)};
  }
  if (kind == FileKind::Txt) {
    auto text = text::load_text(path, language);
    if (!text) return std::unexpected(std::move(text.error()));
    return SourceDocument{std::make_shared<const TextDocument>(std::move(*text))};
  }
  return std::unexpected(FileError::Unsupported);
}

}  // namespace files
