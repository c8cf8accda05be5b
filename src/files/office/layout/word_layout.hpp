#pragma once

// What the layout of a Word paragraph in a table cell rests on: the spacing,
// indents, sizes, bold and fonts of its paragraph and run properties, the
// document's styles and theme fonts, and the paragraph's resolved layout
// (font size and metrics, spacing, line height, indents). Whatever the
// estimate does not model marks the paragraph as one that cannot be measured.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "files/office_error.hpp"

namespace files::office::layout {

// How "rFonts" names the font of one character class.
struct ThemeFontRef {
  bool major = false;
  friend bool operator==(const ThemeFontRef&, const ThemeFontRef&) = default;
};
using FontSlot = std::variant<std::monostate, std::string, ThemeFontRef>;

struct WordParagraphProperties {
  std::optional<double> space_before;
  std::optional<double> space_after;
  std::optional<double> start_indent;
  std::optional<double> end_indent;
  std::optional<double> first_line_indent;
  double line = 0;
  std::uint8_t line_rule = 255;  // 0 auto, 1 at least, 2 other, 255 no "line"
  std::uint8_t unmeasurable = 0;

  friend bool operator==(const WordParagraphProperties&, const WordParagraphProperties&) = default;
};

struct WordRunProperties {
  std::optional<double> size;
  FontSlot ascii_font;
  FontSlot high_ansi_font;
  std::uint8_t unmeasurable = 0;
  std::uint8_t bold = 2;  // 0 off, 1 on, 2 not set

  friend bool operator==(const WordRunProperties&, const WordRunProperties&) = default;
};

// The "pPr" element over [start, end) of `text`. Errors: `Xml`.
std::expected<WordParagraphProperties, OfficeError> read_paragraph_properties(std::string_view text,
                                                                              std::size_t start,
                                                                              std::size_t end);
// The "rPr" element over [start, end) of `text`. Errors: the child listing's.
std::expected<WordRunProperties, OfficeError> read_run_properties(std::string_view text, std::size_t start,
                                                                  std::size_t end);
// One slot of an "rFonts" element: the theme attribute first, then the plain one.
FontSlot read_font_slot(std::string_view text, std::size_t start, std::size_t end, std::string_view plain,
                        std::string_view theme);

}  // namespace files::office::layout

namespace files::office::word_rows {

struct CellMargins {
  std::optional<double> top, bottom, left, right;
  bool non_dxa_unit = false;

  friend bool operator==(const CellMargins&, const CellMargins&) = default;
};

// The margins element (such as "tblCellMar" or "tcMar") over [start, end). Errors: `Xml`.
std::expected<CellMargins, OfficeError> read_cell_margins(std::string_view text, std::size_t start,
                                                          std::size_t end);

}  // namespace files::office::word_rows

namespace files::office::layout {

using word_rows::CellMargins;

struct WordStyle {
  CellMargins cell_margins;
  WordParagraphProperties paragraph_properties;
  WordRunProperties run_properties;
  std::optional<std::string> based_on;
  bool has_cell_formatting = false;
  bool has_paragraph_properties = false;
  bool has_run_properties = false;
};

struct WordStyles {
  WordParagraphProperties default_paragraph_properties;
  WordRunProperties default_run_properties;
  std::optional<std::string> default_paragraph_style;
  std::optional<std::string> default_table_style;
  std::optional<std::string> minor_latin_font;
  std::optional<std::string> major_latin_font;
  std::unordered_map<std::string, WordStyle> styles;
};

using StyleChain = std::vector<const WordStyle*>;

// The styles part and the theme part, either of which may be absent. Errors: `Xml`.
std::expected<WordStyles, OfficeError> read_word_styles(std::optional<std::string_view> styles,
                                                        std::optional<std::string_view> theme);
// The style and the styles it is based on, at most 33, none twice.
StyleChain word_style_chain(const WordStyles& styles, std::optional<std::string_view> id);

struct FontMetrics {
  double ascent = 0;
  double line_ratio = 0;
  std::uint8_t group = 255;
};
// The metrics of the fonts the estimate knows (name trimmed, ASCII lower-cased); group 255 otherwise.
FontMetrics font_metrics(std::string_view name);

struct WordParagraphLayout {
  double ascent = 0;
  double line_ratio = 0;
  std::uint8_t font_group = 0;
  double font_size = 0;
  double space_before = 0;
  double space_after = 0;
  double line_height = 0;
  double indent = 0;
  std::uint8_t bold = 2;  // 1 some run bold, 0 none, 2 cannot be measured
};

// The layout of a paragraph from its own properties, its runs, the style
// chains and the document defaults; `table_first` consults the table style
// chain before the paragraph style chain. Never fails.
WordParagraphLayout resolve_paragraph_layout(const WordStyles& styles, const WordParagraphProperties& own,
                                             const std::vector<WordRunProperties>& runs,
                                             const std::vector<StyleChain>& run_chains,
                                             const StyleChain& paragraph_chain, const StyleChain& table_chain,
                                             bool table_first);
bool same_paragraph_layout(const WordParagraphLayout& a, const WordParagraphLayout& b);

}  // namespace files::office::layout
