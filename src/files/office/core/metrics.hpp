#pragma once

// Advance widths of characters in three built-in width families and the
// wrapping of a text into lines no wider than a limit, without a font engine.
// Widths are thousandths of an em; limits are em.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace files::office {

// 0 Helvetica metrics (also for unknown typefaces), 1 Georgia, 2 Verdana.
enum class WidthFamily : std::uint8_t { Helvetica = 0, Georgia = 1, Verdana = 2 };

// What a known typeface name yields for measurement.
struct TypefaceMetrics {
  double width_factor = 1.0;
  double line_factor = 1.2;
  WidthFamily family = WidthFamily::Helvetica;

  friend bool operator==(const TypefaceMetrics&, const TypefaceMetrics&) = default;
};

// The metrics of a typeface by name (trimmed, ASCII case ignored); nothing
// for names the tables do not know.
std::optional<TypefaceMetrics> typeface_metrics(std::string_view typeface);

}  // namespace files::office

namespace files::office::metrics {

// The advance width of one character; nothing when the tables do not cover it.
std::optional<double> glyph_width(WidthFamily family, char32_t c, bool bold);

// The regular Helvetica width of one character; nothing when not covered.
std::optional<std::uint16_t> base_glyph_width(char32_t c);

// The lines of `text` broken at line feeds and, greedily at spaces, at
// `limit_em`; nothing when a character has no width, a word is wider than
// the limit, or the limit is not a finite positive number.
std::optional<std::vector<std::string>> wrap_lines(WidthFamily family, std::string_view text, bool bold,
                                                   double limit_em);

}  // namespace files::office::metrics
