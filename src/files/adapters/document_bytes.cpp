/*
 * Picks the writer by the type the source document holds, not by the type of the content. Each
 * adapter gets the content whole and takes out its own alternative, so a pairing that does not fit
 * is found there.
 */
#include "files/adapters/document_bytes.hpp"

#include <type_traits>
#include <variant>

#include "files/adapters/markdown.hpp"
#include "files/adapters/office.hpp"
#include "files/adapters/pdf.hpp"
#include "files/adapters/text.hpp"

namespace files::adapters {

namespace {

std::expected<TranslatedBytes, FileError> mismatched() { return std::unexpected(FileError::MismatchedResults); }

}  // namespace

std::expected<TranslatedBytes, FileError> document_bytes(const SourceDocument& document,
                                                         const TranslatedContent& content, const std::string& target) {
  return std::visit(
      [&](const auto& held) -> std::expected<TranslatedBytes, FileError> {
        using Held = std::decay_t<decltype(held)>;
        // Office is held as a value and has no null state; the other formats are pointers, checked
        // before they are dereferenced.
        if constexpr (std::is_same_v<Held, SourceDocument::Office>) {
          return office_bytes(held, content, target);
        } else {
          if (!held) return mismatched();
          // The last branch takes whatever type is left, so a format added to the document needs
          // its own branch before it.
          if constexpr (std::is_same_v<Held, SourceDocument::Text>) return text_bytes(*held, content);
          else if constexpr (std::is_same_v<Held, SourceDocument::Markdown>) return markdown_bytes(content);
          else return pdf_bytes(*held, content, target);
        }
      },
      document.value);
}

}  // namespace files::adapters
