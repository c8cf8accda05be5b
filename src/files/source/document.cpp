/*
 * Picks a reader from the kind that the path's extension gives and wraps its result in the one
 * variant that SourceDocument holds. Text and Markdown share one decoder and end as shared
 * read-only objects, while a PDF goes through load_pdf, which starts a worker. Every failure comes
 * back as a FileError, so callers handle one error type for all sources.
 */
#include "files/source/document.hpp"

#include <system_error>

#include "files/file_kind.hpp"
#include "files/pdf/fonts/location.hpp"
#include "files/pdf/worker/client.hpp"

namespace files {

std::expected<SourceDocument, FileError> load_document(const std::filesystem::path& path,
                                                       PdfOutputMode pdf_mode,
                                                       std::optional<std::string_view> language) {
  // Tested before the extension, so a folder named "notes.md" is reported as Folder and never
  // reaches the Markdown reader.
  std::error_code ec;
  // A failing query is left to the open below, which reports it.
  if (std::filesystem::is_directory(path, ec) && !ec) return std::unexpected(FileError::Folder);

  const auto kind = kind_from_path(path);
  if (kind == FileKind::Markdown) {
    auto text = text::load_text(path, language);
    if (!text) return std::unexpected(std::move(text.error()));
    auto doc = std::make_shared<const markdown::MarkdownDocument>(markdown::parse_document(std::move(*text)));
    return SourceDocument{std::move(doc)};
  }
  if (kind == FileKind::Docx || kind == FileKind::Pptx || kind == FileKind::Xlsx) {
    // The enclosing test admits three kinds, so the last branch can only mean Pptx.
    const auto office_kind = kind == FileKind::Docx   ? office::OfficeKind::Docx
                             : kind == FileKind::Xlsx ? office::OfficeKind::Xlsx
                                                      : office::OfficeKind::Pptx;
    auto office = office::load_office_file(path, office_kind);
    if (!office) return std::unexpected(FileError::office(std::move(office.error())));
    return SourceDocument{std::move(*office)};
  }
  if (kind == FileKind::Txt) {
    auto text = text::load_text(path, language);
    if (!text) return std::unexpected(std::move(text.error()));
    return SourceDocument{std::make_shared<const TextDocument>(std::move(*text))};
  }
  if (kind == FileKind::Pdf) {
    // Checked before spawning: the worker needs this path, so NotFound here concerns the
    // executable, not the PDF.
    const auto program = pdf::fonts::executable_path();
    if (program.empty()) {
      return std::unexpected(
          FileError::io(IoError::custom(IoErrorKind::NotFound, "the running executable's path is unknown")));
    }
    return load_pdf(program.native(), path, pdf_mode);
  }
  return std::unexpected(FileError::Unsupported);
}

std::expected<SourceDocument, FileError> load_pdf(const std::string& program,
                                                  const std::filesystem::path& path, PdfOutputMode pdf_mode) {
  // Any mode but Layout becomes Bilingual, so the worker gets one of two values.
  const PdfOutputMode mode =
      pdf_mode == PdfOutputMode::Layout ? PdfOutputMode::Layout : PdfOutputMode::Bilingual;
  auto opened = pdf::worker::spawn(program, path, mode);
  if (!opened) return std::unexpected(opened.error());
  return SourceDocument{std::move(*opened)};
}

}  // namespace files
