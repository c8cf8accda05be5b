#pragma once

// What the glyph matcher needs of one font resource: how many bytes make a
// character code, how far each code moves the pen and which text it stands
// for. Only fonts whose codes can be read with certainty are accepted.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "folivar/document.hpp"

namespace files::pdf::erase {

struct FontDecoding {
  // Glyph-space width of codes without their own entry: MissingWidth of a
  // simple font, DW (1000 when absent) of a Type0 font.
  std::optional<double> default_width;
  std::map<std::uint32_t, double> widths;
  // Never empty, never holding U+FFFD.
  std::map<std::uint32_t, std::u32string> texts;
  std::uint8_t code_length = 1;
};

struct FontDecodingContext {
  const folivar::Document& document;
  std::vector<std::string>& notes;
  std::uint32_t page = 1;  // one-based
};

// The text of a glyph name in Differences, from a small built-in table.
std::optional<std::u32string> glyph_text_for_name(std::string_view name);

// Simple Type1 and TrueType fonts with FirstChar and Widths, and Type0 fonts
// with Identity-H; any other font gives nothing, after the note
// "page {}: unsupported font {}" has been appended to the context's notes.
std::optional<std::pair<std::string, FontDecoding>> decode_font(FontDecodingContext& context,
                                                                std::string_view resource_name,
                                                                const folivar::Dictionary& font);

}  // namespace files::pdf::erase
