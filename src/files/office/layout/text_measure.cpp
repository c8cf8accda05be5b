/*
 * Estimates how much room text takes in a slide frame, using fixed character widths.
 * overflows_at_scale turns each unit's usable width into em at its effective font size, counts
 * lines per LF-separated piece and adds up their heights. It stops early when a piece cannot fit
 * across the frame.
 */
#include "files/office/layout/text_measure.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>

#include "files/office/core/xml.hpp"

namespace files::office::word_fit {

double character_width_em(char32_t c) {
  switch (c) {
    case U' ':
    case U'!':
    case U'\'':
    case U',':
    case U'.':
    case U':':
    case U'I':
    case U'i':
    case U'l': return 0.28;
    case U'M':
    case U'W':
    case U'm':
    case U'w': return 0.87;
    default: break;
  }
  if (c >= U'A' && c <= U'Z') return 0.69;
  if (c < 0x2E80) return 0.56;
  return 1.0;
}

double estimate_width_em(std::string_view text) {
  double sum = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto c = xml::next_char(text, pos);
    // Bytes that do not decode count as U+FFFD, which is 1 em wide.
    sum += character_width_em(c ? *c : 0xFFFD);
  }
  return sum;
}

}  // namespace files::office::word_fit

namespace files::office {

namespace {

// Lines of one LF-separated piece with wrapping; nothing when it overflows at once.
std::optional<double> wrapped_lines(std::string_view piece, double em) {
  // `word` and `spaces` are widths read but not yet placed; `line` is the width already on the
  // current line.
  double lines = 1, word = 0, spaces = 0, line = 0;
  bool overflow = false;
  // Puts a word or an unbreakable unit of width w on the line.
  auto put = [&](double w) {
    if (w > em) {
      overflow = true;
      return;
    }
    if (line <= 0 || line + spaces + w <= em) {
      line = line + spaces + w;
    } else {
      // The spaces before a wrapped word are dropped, so they take no room on the new line.
      lines += 1;
      line = w;
    }
    spaces = 0;
  };
  auto place = [&](double w) {
    // Without a word the spaces stay, so several in a row add up.
    if (w == 0) return;
    put(w);
    word = 0;
  };
  for (std::size_t pos = 0; pos < piece.size() && !overflow;) {
    const auto decoded = xml::next_char(piece, pos);
    const char32_t c = decoded ? *decoded : 0xFFFD;
    if (u_isUWhiteSpace(static_cast<UChar32>(c))) {
      place(word);
      spaces += 0.28;
    } else if (c < 0x80) {
      word += word_fit::character_width_em(c);
    } else if (c >= 0x85 && c < 0x2E80 && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) {
      word += 0.56;
    } else {
      // Ends the current word, since a line may break before and after such a character, as in
      // Chinese text.
      place(word);
      if (overflow) break;
      put(c < 0x2E80 ? 0.56 : 1.0);
    }
  }
  if (overflow) return std::nullopt;
  if (word > 0) {
    if (word > em) return std::nullopt;
    if (line > 0 && line + spaces + word > em) lines += 1;
  }
  return lines;
}

}  // namespace

double effective_font_size(double font_size, double scale) {
  const double scaled = std::max(font_size * scale, std::min(font_size, 8.0));
  // The small subtraction keeps floating-point noise from adding 0.01 to an exact size. A size of
  // 10 at scale 0.5 gives 8, and 6 stays 6.
  return std::ceil(scaled * 100 - 1e-8) / 100;
}

bool overflows_at_scale(const MeasureContext& context, double scale, bool wrap, double available_height,
                        double width_factor, double line_factor) {
  if (context.lines == nullptr) return false;
  const double arrow =
      context.frame != nullptr && context.frame->arrow_shape != 0 ? 0.28 * context.frame->height : 0;
  double height = 0;
  for (const MeasureLine& unit : *context.lines) {
    const double size = effective_font_size(unit.font_size, unit.translated ? scale : 1.0);
    const double em = width_factor * (context.available_width - unit.indent - arrow) / size;
    // Written as a negation so that NaN is caught as well as zero and negative widths.
    if (!(em > 0)) return true;
    double lines = 0;
    std::size_t start = 0;
    // Runs at least once, so an empty text still takes one line.
    while (true) {
      const std::size_t lf = unit.text.find('\n', start);
      const std::string_view piece = std::string_view(unit.text).substr(
          start, lf == std::string::npos ? std::string_view::npos : lf - start);
      if (wrap) {
        const auto n = wrapped_lines(piece, em);
        if (!n) return true;
        lines += *n;
      } else {
        if (word_fit::estimate_width_em(piece) > em) return true;
        lines += 1;
      }
      if (lf == std::string::npos) break;
      start = lf + 1;
    }
    const double line_height = unit.exact_line ? *unit.exact_line : size * unit.line_multiple;
    height += unit.spacing + lines * line_height * (unit.translated ? line_factor : 1.0);
  }
  return height > available_height;
}

}  // namespace files::office
