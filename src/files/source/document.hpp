#pragma once

// A source document as the file panel loads it, and the loader that picks the
// reader by the file's extension.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>

#include "files/file_error.hpp"
#include "files/markdown/markdown.hpp"
#include "files/office/loader.hpp"
#include "files/pdf_output_mode.hpp"
#include "files/text.hpp"

namespace files::pdf::worker {
struct OpenedPdf;
}

namespace files {

// A loaded source. A PDF is held as the worker that opened it: its units and
// the worker that serves its later Review and Save requests. An Office package
// is held as its loaded paragraphs.
struct SourceDocument {
  using Text = std::shared_ptr<const TextDocument>;
  using Markdown = std::shared_ptr<const markdown::MarkdownDocument>;
  using Pdf = std::shared_ptr<pdf::worker::OpenedPdf>;
  using Office = office::OfficeSource;
  std::variant<Text, Markdown, Pdf, Office> value;

  const TextDocument* text() const {
    const auto* t = std::get_if<Text>(&value);
    return t != nullptr ? t->get() : nullptr;
  }
  const markdown::MarkdownDocument* markdown() const {
    const auto* m = std::get_if<Markdown>(&value);
    return m != nullptr ? m->get() : nullptr;
  }
  pdf::worker::OpenedPdf* pdf() const {
    const auto* p = std::get_if<Pdf>(&value);
    return p != nullptr ? p->get() : nullptr;
  }
  const Office* office() const { return std::get_if<Office>(&value); }
};

// Reads the document at `path`: a folder is Folder; ".md" is decoded and
// parsed into Markdown units; ".txt" is decoded text; ".pdf" is opened in a
// PDF worker started from the running executable (load_pdf); ".docx",
// ".pptx" and ".xlsx" are read as Office packages into paragraph units. `language` only serves
// plain-text decoding as its region hint. Kinds without a reader here are
// Unsupported.
std::expected<SourceDocument, FileError> load_document(const std::filesystem::path& path,
                                                       PdfOutputMode pdf_mode,
                                                       std::optional<std::string_view> language);

// Opens a PDF in a worker started from `program`: in the Layout mode when
// `pdf_mode` asks for it, else in the Bilingual mode.
std::expected<SourceDocument, FileError> load_pdf(const std::string& program,
                                                  const std::filesystem::path& path, PdfOutputMode pdf_mode);

}  // namespace files
