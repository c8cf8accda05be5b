#pragma once

// The built-in advance-width tables of the cell-text measurement, in
// thousandths of an em (generated; see tools/glyph-widths).

#include <array>
#include <cstdint>

namespace files::office::metrics::tables {

// [family 1 or 2, less one][0 regular, 1 bold][glyph index].
extern const std::array<std::array<std::array<std::uint16_t, 193>, 2>, 2> kFamilyWidths;
// Helvetica widths of U+0020 to U+007E.
extern const std::array<std::uint16_t, 95> kHelveticaAscii;

}  // namespace files::office::metrics::tables
