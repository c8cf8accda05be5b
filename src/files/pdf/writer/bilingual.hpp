#pragma once

// The bilingual PDF of a document opened for translation: a new document in
// which every source page is followed by A4 pages of its translated text.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/pdf/document/text_document.hpp"
#include "files/pdf_error.hpp"

namespace files::pdf {

// The bilingual PDF of a text document (one translation or none per unit).
std::expected<std::string, PdfError> save_translated(const PdfTextDocument& document,
                                                     const std::vector<std::optional<std::string>>& texts,
                                                     std::string_view language);

}  // namespace files::pdf
