#pragma once

// Symbol-font runs of rewritten slide parts: a run whose text is only
// private-use characters drawn from a symbol typeface gets that typeface as
// its East Asian typeface too, and the next text run gets the East Asian
// typeface in force back, so that both keep drawing after translation.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files/markdown/text_edit.hpp"
#include "files/office/core/paragraph.hpp"
#include "files/office/layout/slide_frames.hpp"
#include "files/office_error.hpp"

namespace files::office::symbols {

// One paragraph of the part as the symbol pass needs it.
struct SymbolParagraph {
  ByteRange range{};
  std::optional<std::string> east_asian_typeface;
  bool translated = false;
};

// Applies the edits (sorted by start, stable) and then fixes the symbol runs
// of the translated paragraphs. Errors: `Xml`.
std::expected<std::string, OfficeError> apply_part_edits(std::string_view text, std::vector<TextEdit> edits,
                                                         const std::vector<SymbolParagraph>& paragraphs,
                                                         const ThemeFonts& fonts);

// The pass over a rewritten text: `rewritten` holds the new extents of the
// translated paragraphs, `typefaces` the inherited East Asian typeface by the
// offset where a paragraph's inner XML begins; both sorted. Errors: `Xml`.
std::expected<std::string, OfficeError> fix_symbol_runs(
    std::string_view text, const std::vector<std::pair<std::uint64_t, std::uint64_t>>& rewritten,
    const std::vector<std::pair<std::uint64_t, std::string>>& typefaces, const ThemeFonts& fonts);

// The run properties with the East Asian element set (an existing "ea" gets
// the typeface, otherwise the element goes in its schema place). Errors: `Xml`.
std::expected<std::string, OfficeError> set_run_ea_typeface(std::string_view run_properties,
                                                            std::string_view ea_element,
                                                            std::string_view escaped_typeface);

}  // namespace files::office::symbols
