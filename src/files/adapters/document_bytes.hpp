#pragma once

// The bytes of a translated document: the adapter of the source's format (plain text,
// Markdown, PDF, Office) writes its own content, picked by the document's type.

#include <expected>
#include <string>

#include "files/adapters/content.hpp"
#include "files/adapters/translated_bytes.hpp"
#include "files/file_error.hpp"
#include "files/source/document.hpp"

namespace files::adapters {

// A content that is not of the document's format, or has nothing to write, is
// MismatchedResults; a PDF is written by its worker, which may take minutes.
std::expected<TranslatedBytes, FileError> document_bytes(const SourceDocument& document,
                                                         const TranslatedContent& content, const std::string& target);

}  // namespace files::adapters
