#pragma once

// The Office adapter: the paragraphs' outcomes are written back into the package, part by
// part, and the parts the written package holds past the loader's read limit are named.

#include <expected>
#include <string>

#include "files/adapters/content.hpp"
#include "files/adapters/translated_bytes.hpp"
#include "files/file_error.hpp"
#include "files/office/loader.hpp"

namespace files::adapters {

// The translated package of the paragraphs' outcomes (none: every paragraph as it was).
std::expected<std::string, FileError> office_package(const office::OfficeDocument& document,
                                                     const content::Office& content, const std::string& target);

// The bytes of a translated Office package; another format's content, or a source without its
// loaded document, is MismatchedResults.
std::expected<TranslatedBytes, FileError> office_bytes(const office::OfficeSource& source,
                                                       const TranslatedContent& content, const std::string& target);

}  // namespace files::adapters
