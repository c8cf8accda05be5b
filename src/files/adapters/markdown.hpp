#pragma once

// The Markdown adapter: the assembled document, with the source's structure, is written as it
// was assembled.

#include <expected>

#include "files/adapters/content.hpp"
#include "files/adapters/translated_bytes.hpp"
#include "files/file_error.hpp"

namespace files::adapters {

// The bytes of an assembled Markdown translation; another format's content, or none, is
// MismatchedResults.
std::expected<TranslatedBytes, FileError> markdown_bytes(const TranslatedContent& content);

}  // namespace files::adapters
