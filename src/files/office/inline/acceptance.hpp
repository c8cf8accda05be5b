#pragma once

// Whether a translated unit can be written into its paragraph, and the second
// chance when it cannot: a retry text for the model (the one span left
// untranslated, a data label in parentheses, the source with its formatted
// span in protective brackets, or the plain source) and the resolution of
// the retry's answer into the stored translation.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files/office/core/paragraph.hpp"
#include "files/office/document/office_document.hpp"
#include "files/office/render/render.hpp"

namespace files::office::inline_ {

// The repaired text when it renders and keeps the money amounts.
std::optional<std::string> accept_translation(const std::vector<OfficeParagraph>& paragraphs,
                                              std::size_t index, std::string_view translation,
                                              std::string_view target);
// Accepted, adds no markup and leaves no anchored span untranslated.
bool translation_fits(const std::vector<OfficeParagraph>& paragraphs, std::size_t index,
                      std::string_view translation, std::string_view target);
// The text to send again for a refused translation, or nothing.
std::optional<std::string> salvage_translation(const OfficePart& part, std::size_t index,
                                               std::string_view rejected, std::string_view target);
// The stored translation made of the first translation and the retry's answer.
ResolveOutcome resolve_translation(const std::vector<OfficeParagraph>& paragraphs, std::size_t index,
                                   std::string_view first, std::string_view retry, std::string_view target);

bool no_added_markup(const std::vector<TextPiece>& pieces, std::string_view plain);
bool is_doubled_text(std::string_view text);
bool is_foreign_script_char(char32_t c, std::string_view target);
bool copies_foreign_script(const std::vector<TextPiece>& pieces, std::string_view text,
                           std::string_view target);
// The byte ranges of the anchored contents that were left as in the source.
std::vector<std::pair<std::size_t, std::size_t>> untranslated_anchor_spans(std::string_view text,
                                                                           const OfficeParagraph& paragraph,
                                                                           std::string_view target);
// The repaired translation and the range of its only untranslated span.
std::optional<std::pair<std::string, std::pair<std::size_t, std::size_t>>> single_untranslated_span(
    const OfficeParagraph& paragraph, std::string_view translation, std::string_view target);
bool renders_with_amounts(const OfficeParagraph& paragraph, std::string_view text, std::string_view target);

}  // namespace files::office::inline_

namespace files::office {

// The stripped text is not blank and differs from the source.
bool translation_changed(const OfficeParagraph& paragraph, std::string_view text, std::string_view target);
// The money amounts (and a workbook cell's single number) agree with the source.
bool amounts_preserved(const OfficeParagraph& paragraph, std::string_view text, std::string_view target);
// A run-less chart data label such as "Series 1, Q1".
bool paragraph_has_data_label(const OfficeParagraph& paragraph);
// A plain translation checked with a commit render: Plain, or Rejected.
ResolveOutcome commit_paragraph_text(const OfficeParagraph& paragraph, std::string_view translation,
                                     std::string_view target);
// A piece's share of a protected retry text.
std::string protected_piece_text(std::string_view span, const TextPiece& piece);

}  // namespace files::office
