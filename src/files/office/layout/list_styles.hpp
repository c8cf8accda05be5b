#pragma once

// What the list styles and themes of a presentation say per list level:
// paragraph direction and alignment, East Asian typefaces, and the theme's
// font map, as the style chain of a slide reads them.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "files/office/layout/slide_frames.hpp"
#include "files/office_error.hpp"

namespace files::office {

// The direction and alignment of a paragraph or list level; absent fields stay absent.
struct ParagraphAlignment {
  enum class Align : std::uint8_t { Left = 0, Right = 1, Other = 2 };
  std::optional<bool> rtl;
  std::optional<Align> algn;

  friend bool operator==(const ParagraphAlignment&, const ParagraphAlignment&) = default;
};

using LevelAlignments = std::array<ParagraphAlignment, 9>;
using LevelTypefaces = std::array<std::optional<std::string>, 9>;

}  // namespace files::office

namespace files::office::direction {

// "algn" and "rtl" of one start or empty tag, by their exact names.
ParagraphAlignment read_paragraph_alignment(std::string_view tag);

}  // namespace files::office::direction

namespace files::office::symbols {

// The nine levels of the list style inside `container`, each falling back to "defPPr". Errors: `Xml`.
std::expected<LevelAlignments, OfficeError> read_list_style_alignment(std::string_view xml_text,
                                                                      std::string_view container);

// The East Asian typeface of each level's default run properties, falling back to "defPPr". Errors: `Xml`.
std::expected<LevelTypefaces, OfficeError> read_list_style_ea_fonts(std::string_view xml_text,
                                                                    std::string_view container);

// "+mj-lt" ... "+mn-cs" of a theme part. Errors: `Xml`.
std::expected<ThemeFonts, OfficeError> read_theme_fonts(std::string_view theme);

// The raw "typeface" of a tag; nothing when missing or not UTF-8.
std::optional<std::string_view> typeface_attribute(std::string_view tag);

}  // namespace files::office::symbols
