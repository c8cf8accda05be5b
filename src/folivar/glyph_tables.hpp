// Built-in glyph data: the Adobe Glyph List and the one-byte encoding
// vectors of the standard PDF font encodings, as UTF-16 units (0 = no value).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace folivar::glyph_tables {

struct GlyphEntry {
  std::string_view name;
  std::uint16_t unit;
};

extern const std::array<std::uint16_t, 256> kStandardEncoding;
extern const std::array<std::uint16_t, 256> kMacRomanEncoding;
extern const std::array<std::uint16_t, 256> kMacExpertEncoding;
extern const std::array<std::uint16_t, 256> kWinAnsiEncoding;
extern const std::array<GlyphEntry, 4281> kGlyphList;  // sorted by name bytes

// The unit of a glyph name of the list (whole-name match), if any.
std::optional<std::uint16_t> glyph_unit(std::string_view name);

}  // namespace folivar::glyph_tables
