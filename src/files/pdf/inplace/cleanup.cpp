/*
 * Picks the blank chunks to drop from a page and puts the chunks of each line in reading order,
 * judging by geometry, colour and the shape of the text. find_value_gaps walks the chunks three at
 * a time, puts a label and a percentage through cheap tests first, then looks for a drawn box
 * between them, and returns chunk positions. order_line_chunks removes the chunks whose index
 * field is in that set, so a chunk's index has to equal its position in the scan.
 */
#include "files/pdf/inplace/cleanup.hpp"

#include <cmath>
#include <optional>

#include "appdata/utf8.hpp"
#include "files/pdf/inplace/orderings.hpp"
#include "files/pdf/inplace/spaces.hpp"
#include "files/pdf/layout/text.hpp"

namespace files::pdf::inplace {

namespace {

using layout::first_char;
using layout::last_char;
using layout::next_char;

bool is_digit_char(char32_t c) { return (c >= '0' && c <= '9') || (c >= 0xFF10 && c <= 0xFF19); }

bool has_cjk(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();)
    if (layout::is_cjk(next_char(text, pos))) return true;
  return false;
}

// The rest of the text after its first character, when that is one of three.
std::optional<std::string_view> strip_leading_of(std::string_view text, char32_t a, char32_t b, char32_t c) {
  if (text.empty()) return std::nullopt;
  std::size_t pos = 0;
  const char32_t first = next_char(text, pos);
  if (first != a && first != b && first != c) return std::nullopt;
  return text.substr(pos);
}

// One visible chunk of a third object on the line is enough to fail, as in a table row with
// several values. At e = 10 a chunk is on the line when its y is less than 6 away from a's.
bool only_pair_on_line(const std::vector<TextChunk>& chunks, const std::vector<PageTextObject>& objects,
                       const TextChunk& a, double e, ObjectKey ka, ObjectKey kc) {
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const TextChunk& x = chunks[i];
    if (!(std::abs(x.y - a.y) < 0.6 * e) || is_blank(x.text)) continue;
    const ObjectKey k = objects[i].key;
    if (k != ka && k != kc) return false;
  }
  return true;
}

// The box must lie wholly between the label's right edge and the value's left edge. With e = 10
// and base = 100 it must also stay within y 87 to 103; a bar is then at least 40 wide and 2 high,
// while a rule is at least 20 wide and at most 1.5 high, a limit that does not grow with the text
// size.
bool box_between(const std::vector<Box>& boxes, const TextChunk& a, const TextChunk& c, double base, double e,
                 bool bar) {
  for (const Box& b : boxes) {
    const double w = b.x1 - b.x0, h = b.y1 - b.y0;
    if (!(b.x0 > a.x + a.width && b.x1 < c.x && b.y0 >= base - 1.3 * e && b.y1 <= base + 0.3 * e)) continue;
    if (bar ? (w >= 4 * e && h >= 0.2 * e) : (w >= 2 * e && h <= 1.5)) return true;
  }
  return false;
}

bool usable_value_object(const PageTextObject& o) {
  return o.key != 0 && o.plain_fill && !o.hidden && !o.faint && !o.stroke_matches_fill;
}

}  // namespace

// A label has at least one letter, at most 80 characters that are not spaces, and no
// sentence-ending mark at its end, so a full sentence beside a percentage is not taken for one.
bool is_label_text(std::string_view text) {
  const std::string_view t = trim_white_space(text);
  if (t.empty()) return false;
  bool letter = false;
  std::size_t visible = 0;
  for (std::size_t pos = 0; pos < t.size();) {
    const char32_t c = next_char(t, pos);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0xAA && layout::is_alphabetic(c))) letter = true;
    if (!layout::is_unicode_space(c)) ++visible;
  }
  if (!letter || visible > 80) return false;
  const char32_t end = last_char(t);
  return end != U'\u3002' && end != '.' && end != '!' && end != '?' && end != U'\uFF01' && end != U'\uFF1F';
}

bool starts_with_digit(std::string_view text) { return !text.empty() && is_digit_char(first_char(text)); }

// The sign may stand at either end, but only one is removed: "12.5%" and "%50" pass, "50%%" fails
// because a sign is left where a digit must be. A lone sign leaves nothing and fails too.
bool is_percent_value(std::string_view text) {
  std::string_view t = trim_white_space(text);
  auto is_sign = [](char32_t c) { return c == '%' || c == U'\uFF05'; };
  if (t.empty()) return false;
  if (is_sign(last_char(t))) {
    // The full-width sign takes three bytes in UTF-8, so the cut steps back over continuation
    // bytes to the sign's lead byte.
    std::size_t back = t.size() - 1;
    while (back > 0 && appdata::utf8::is_continuation(t[back])) --back;
    t = t.substr(0, back);
  } else if (is_sign(first_char(t))) {
    std::size_t pos = 0;
    next_char(t, pos);
    t = t.substr(pos);
  } else {
    return false;
  }
  t = trim_white_space(t);
  if (t.empty() || !is_digit_char(first_char(t)) || !is_digit_char(last_char(t))) return false;
  int separators = 0;
  for (std::size_t pos = 0; pos < t.size();) {
    const char32_t c = next_char(t, pos);
    if (is_digit_char(c)) continue;
    if (c == ',' || c == '.' || c == U'\uFF0C' || c == U'\uFF0E') {
      // A single separator is allowed whichever it is, so "1,234.5%" is refused for having two.
      if (++separators > 1) return false;
      continue;
    }
    return false;
  }
  return true;
}

// One channel more than 23 apart is enough: 100 against 123 counts as the same colour, 100 against
// 124 does not. The larger value comes first in the subtraction because the unsigned difference
// would wrap otherwise.
bool colors_differ(const PageTextObject& a, const PageTextObject& b) {
  auto far = [](std::uint32_t x, std::uint32_t y) { return (x > y ? x - y : y - x) > 23; };
  return far(a.fill.r, b.fill.r) || far(a.fill.g, b.fill.g) || far(a.fill.b, b.fill.b);
}

bool ends_with_linking_word(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = std::string_view::npos;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t at = pos;
    const char32_t c = next_char(text, pos);
    if (layout::is_unicode_space(c)) {
      if (start != std::string_view::npos) words.push_back(text.substr(start, at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  // Two words such as "Revenue is" do not count. The match is exact, so "Is" or "is:" at the end
  // does not count either.
  if (words.size() < 3) return false;
  const std::string_view last = words.back();
  return last == "are" || last == "was" || last == "were" || last == "is" || last == "by";
}

bool has_rule_between(const std::vector<Box>& boxes, const TextChunk& a, const TextChunk& c, double base, double e) {
  return box_between(boxes, a, c, base, e, false);
}

bool has_bar_between(const std::vector<Box>& boxes, const TextChunk& a, const TextChunk& c, double base, double e) {
  return box_between(boxes, a, c, base, e, true);
}

std::set<std::size_t> find_value_gaps(const PageScan& scan) {
  std::set<std::size_t> gaps;
  const auto& chunks = scan.chunks;
  const auto& objects = scan.text_objects;
  // Chunks and objects are read by the same position below, so lists of different lengths give no
  // gaps at all.
  if (scan.turned || chunks.size() < 3 || objects.size() != chunks.size()) return gaps;
  // Each candidate scans every chunk of the page and a list of boxes, so a page
  // examines only so many.
  constexpr int kMaxCandidates = 16;
  int candidates = 0;
  for (std::size_t i = 0; i + 2 < chunks.size(); ++i) {
    const TextChunk &a = chunks[i], &b = chunks[i + 1], &c = chunks[i + 2];
    const PageTextObject &sa = objects[i], &sb = objects[i + 1], &sc = objects[i + 2];
    if (sb.key != 0 || !is_blank(b.text)) continue;
    if (!usable_value_object(sa) || !usable_value_object(sc) || sc.key == sa.key) continue;
    if (sa.fill.a != 255 || sc.fill.a != 255 || a.formula || c.formula) continue;
    const double e = std::max(a.size, c.size);
    // The negated comparisons also turn away NaN widths, which a plain "less than or equal" test
    // would let through.
    if (!std::isfinite(e) || !(e > 0) || !(a.width > 0) || !(c.width > 0)) continue;
    if (!(std::abs(a.y - c.y) < 0.6 * e && c.x - (a.x + a.width) >= 6 * e)) continue;
    if (!is_label_text(a.text)) continue;
    const std::string_view t = trim_white_space(c.text);
    bool negative = false;
    // A minus sign makes is_percent_value fail on the whole text, so it is taken off first. A
    // digit must follow it directly: "-5%" is a negative value, "-%5" is not.
    if (auto s = strip_leading_of(t, '-', U'\u2212', U'\uFF0D'); s && starts_with_digit(*s) && is_percent_value(*s))
      negative = true;
    else if (!is_percent_value(t))
      continue;
    bool bar = false;
    // A positive value in another colour than its label needs only a thin rule between them. Equal
    // colours, a negative value or a label ending in a linking word call for a filled bar, and
    // then both objects must be erasable as well.
    if (!negative && colors_differ(sa, sc) && !ends_with_linking_word(a.text)) {
      bar = false;
    } else if (!scan.drawings.filled_bars.empty() && scan.erasable_keys.contains(sa.key) &&
               scan.erasable_keys.contains(sc.key)) {
      bar = true;
    } else {
      continue;
    }
    // Only triples that passed all the cheap tests count towards the limit, and the gaps found
    // before it was reached are still returned.
    if (candidates == kMaxCandidates) break;
    ++candidates;
    const bool same = only_pair_on_line(chunks, objects, a, e, sa.key, sc.key);
    const double base = std::max(a.y, c.y);
    const bool found = bar ? has_bar_between(scan.drawings.filled_bars, a, c, base, e)
                           : has_rule_between(scan.drawings.drawing_boxes, a, c, base, e);
    if (same && found) gaps.insert(i + 1);
  }
  return gaps;
}

// A line is a run of consecutive chunks whose y is within 0.1 of the run's first chunk, not of the
// one before, so small steps cannot add up into a drift.
std::vector<TextChunk> order_line_chunks(const std::vector<TextChunk>& chunks, const std::set<std::size_t>& gaps) {
  std::vector<TextChunk> out;
  out.reserve(chunks.size());
  std::size_t start = 0;
  while (start < chunks.size()) {
    std::size_t end = start + 1;
    while (end < chunks.size() && std::abs(chunks[end].y - chunks[start].y) <= 0.1) ++end;
    std::vector<const TextChunk*> visible;
    for (std::size_t i = start; i < end; ++i)
      if (!is_blank(chunks[i].text)) visible.push_back(&chunks[i]);
    bool reorder = false;
    for (std::size_t k = 1; k < visible.size(); ++k) {
      const TextChunk &p = *visible[k - 1], &q = *visible[k];
      // Stepping back to the left is not enough for a reorder: both pieces must hold CJK text and
      // have different fonts. Other lines keep the order they came in.
      if (q.x < p.x && q.font_name != p.font_name && has_cjk(p.text) && has_cjk(q.text)) {
        reorder = true;
        break;
      }
    }
    bool placed = false;
    if (reorder) {
      stable_sort_by(visible, ChunksLeftToRight{});
      const double s = chunks[start].size;
      bool touching = true;
      // The sorted order is kept only if the pieces really adjoin. At size 10 each gap may run
      // from an overlap of 5 to a space of 6; one wider gap leaves the whole line as it was.
      for (std::size_t k = 1; k < visible.size() && touching; ++k) {
        const double gap = visible[k]->x - visible[k - 1]->x - visible[k - 1]->width;
        touching = gap >= -0.5 * s && gap <= 0.6 * s;
      }
      if (touching) {
        // Only the visible chunks are copied, so a reordered line loses its blank ones, whose
        // places between the pieces no longer hold.
        for (const TextChunk* c : visible) out.push_back(*c);
        placed = true;
      }
    }
    if (!placed)
      for (std::size_t i = start; i < end; ++i) out.push_back(chunks[i]);
    start = end;
  }
  // Removal goes by the index each chunk carries, since positions in the output may have changed
  // by now.
  if (!gaps.empty())
    std::erase_if(out, [&](const TextChunk& c) { return gaps.contains(static_cast<std::size_t>(c.index)); });
  return out;
}

}  // namespace files::pdf::inplace
