#pragma once

// A source document as the file panel loads it, and the loader that picks the
// reader by the file's extension.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>

#include "files/lib.hpp"
#include "files/markdown/markdown.hpp"
#include "files/text.hpp"

namespace files {

// How a PDF is produced.
enum class PdfOutputMode : std::uint8_t { Bilingual = 0, Layout = 1, TextOnly = 2 };

// A loaded source. The plain-text and Markdown alternatives are here; the PDF
// and Office alternatives join them with their readers.
struct SourceDocument {
  using Text = std::shared_ptr<const TextDocument>;
  using Markdown = std::shared_ptr<const markdown::MarkdownDocument>;
  std::variant<Text, Markdown> value;

  const TextDocument* text() const {
    const auto* t = std::get_if<Text>(&value);
    return t != nullptr ? t->get() : nullptr;
  }
  const markdown::MarkdownDocument* markdown() const {
    const auto* m = std::get_if<Markdown>(&value);
    return m != nullptr ? m->get() : nullptr;
  }
};

// Reads the document at `path`: a folder is Folder; ".md" is decoded and
// parsed into Markdown units; ".txt" is decoded text. `language` only serves
// plain-text decoding as its region hint. Kinds without a reader here are
// Unsupported.
std::expected<SourceDocument, FileError> load_document(const std::filesystem::path& path,
                                                       PdfOutputMode pdf_mode,
                                                       std::optional<std::string_view> language);

}  // namespace files
