#pragma once

// The review of a PDF's translations before they are saved.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/pdf/document/text_document.hpp"
#include "files/pdf_error.hpp"

namespace files::pdf {

// Review of translations: translations of right-to-left sources and those
// that change an amount are removed; a change is a drawable translation that
// differs from its source; pages to check are those without text, irregular
// ones and those holding a translation the fonts cannot draw.
// The first step for one unit, as both output modes take it.
void review_prepare_target(std::string_view source, std::optional<std::string>& target, std::string_view language);
void review_prepare_targets(const std::vector<Unit>& units, std::vector<std::optional<std::string>>& targets,
                            std::string_view language);
std::vector<std::size_t> review_changed_units(const PdfTextDocument& document,
                                              const std::vector<std::optional<std::string>>& targets,
                                              std::string_view language);
std::vector<std::uint64_t> review_changed_pages(const PdfTextDocument& document,
                                                const std::vector<std::optional<std::string>>& targets,
                                                std::string_view language);
// The three steps in order, after the font chain for the language is built
// (its failure is the Font error).
std::expected<ReviewResult, PdfError> review_text_document(
    const PdfTextDocument& document, const std::vector<std::optional<std::string>>& texts,
    std::string_view language);

}  // namespace files::pdf
