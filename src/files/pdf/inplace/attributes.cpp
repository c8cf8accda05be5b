/*
 * Measures a paragraph's geometry and text to work out how it is set on its page. block_attributes
 * gathers the results of the alignment, size, table and sentence tests; short_label depends on
 * sentence_end, so that test has to run first. Gaps between chunks and distances to rules are
 * compared with multiples of the paragraph's size, so these thresholds scale with the type. A
 * paragraph needs at least one line, because the alignment test reads the first one
 * unconditionally.
 */
#include "files/pdf/inplace/attributes.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "appdata/utf8.hpp"
#include "files/pdf/inplace/orderings.hpp"
#include "files/pdf/inplace/spaces.hpp"
#include "files/pdf/layout/line_analysis.hpp"
#include "files/pdf/layout/text.hpp"

namespace files::pdf::inplace {

namespace {

using layout::next_char;

// The chunks' texts joined with single spaces, trimmed.
std::string joined_text(const std::vector<TextChunk>& chunks) {
  std::string s;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    if (i) s.push_back(' ');
    s.append(chunks[i].text);
  }
  return std::string(trim_white_space(s));
}

// The result is a view into the caller's text. A word is closed at the white space after it, so
// trailing space does not hide it: "Intro 12 " gives "12".
std::string_view last_word(std::string_view text) {
  std::string_view word;
  std::size_t start = std::string_view::npos;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t at = pos;
    if (layout::is_unicode_space(next_char(text, pos))) {
      if (start != std::string_view::npos) word = text.substr(start, at - start);
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) word = text.substr(start);
  return word;
}

bool ascii_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Below 0xB2 only the ASCII digits count; from there on layout::is_numeric decides.
bool is_digit(char32_t c) { return (c >= '0' && c <= '9') || (c >= 0xB2 && layout::is_numeric(c)); }

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Strips the trailing number and white space, then looks for dots before it: "Intro ... 12" is cut
// to "Intro ...". Without dots, a number set well to the right of its neighbour also makes a
// leader line.
bool is_leader_line(const LayoutLine& line, double s) {
  const std::string text = joined_text(line.chunks);
  std::string_view rest = text;
  while (!rest.empty()) {
    const char c = rest.back();
    if (c >= '0' && c <= '9') {
      rest.remove_suffix(1);
      continue;
    }
    // Step back over continuation bytes to where the last character starts, since next_char
    // decodes forwards.
    std::size_t back = rest.size() - 1;
    while (back > 0 && appdata::utf8::is_continuation(rest[back])) --back;
    std::size_t probe = back;
    if (!layout::is_unicode_space(next_char(rest, probe))) break;
    rest = rest.substr(0, back);
  }
  if (rest.size() >= 3 && (ends_with(rest, "...") || ends_with(rest, "\u2026"))) return true;
  if (rest.size() >= 6 && ends_with(rest, "\uFF0E\uFF0E")) return true;
  const auto visible = visible_chunks_left_to_right(line.chunks);
  // At size 10, a chunk ending at x = 200 with "12" starting at 220 or further right qualifies.
  for (std::size_t k = 1; k < visible.size(); ++k) {
    const TextChunk &l = *visible[k - 1], &r = *visible[k];
    if (r.x - (l.x + l.width) >= 2 * s && ascii_digits(trim_white_space(r.text))) return true;
  }
  return false;
}

bool starts_with_digit_char(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = next_char(text, pos);
    if (layout::is_unicode_space(c)) continue;
    return is_digit(c);
  }
  return false;
}

std::size_t count_digits(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < text.size();)
    if (is_digit(next_char(text, pos))) ++n;
  return n;
}

// Vertical rules on both sides of a narrow paragraph: a boxed cell.
bool boxed(const Paragraph& p, const std::vector<Box>& boxes) {
  const double s = p.size;
  bool left = false, right = false;
  for (const Box& b : boxes) {
    // Only a box at most 1.5 wide that spans the paragraph's full height counts as a rule. At size
    // 10 it must also lie less than 20 from the paragraph's side, without reaching into it.
    if (!(b.x1 - b.x0 <= 1.5 && b.y0 <= p.y0 && b.y1 >= p.y1)) continue;
    if (b.x1 <= p.x0 && p.x0 - b.x1 < 2 * s) left = true;
    if (b.x0 >= p.x1 && b.x0 - p.x1 < 2 * s) right = true;
  }
  return left && right;
}

}  // namespace

// The position moves on before a line is tested, so the next call resumes after the line just
// answered. An empty result means that no lines are left, while false is an answer about a line.
std::optional<bool> LeaderLines::next() {
  while (position_ < paragraph_.lines.size()) {
    const LayoutLine& line = paragraph_.lines[position_++];
    // The joined string is a temporary that lives to the end of this condition, so the view from
    // last_word must not be kept beyond it.
    if (!ascii_digits(last_word(joined_text(line.chunks)))) continue;
    return is_leader_line(line, paragraph_.size);
  }
  return std::nullopt;
}

bool ends_with_sentence_mark(const std::vector<LayoutLine>& lines) {
  // Three or more lines count as ending a sentence, whatever their last character is.
  if (lines.size() >= 3) return true;
  std::string all;
  bool first = true;
  for (const LayoutLine& l : lines)
    for (const TextChunk& c : l.chunks) {
      if (!first) all.push_back(' ');
      all.append(c.text);
      first = false;
    }
  std::string_view t = trim_white_space(all);
  // Closing quotes and brackets are peeled off so that a full stop inside them is still found.
  while (!t.empty()) {
    const char32_t c = layout::last_char(t);
    if (c != '"' && c != ')' && c != U'\u201D' && c != U'\uFF09') break;
    std::size_t back = t.size() - 1;
    while (back > 0 && appdata::utf8::is_continuation(t[back])) --back;
    t = t.substr(0, back);
  }
  if (t.empty()) return false;
  const char32_t c = layout::last_char(t);
  return c == U'\u3002' || c == '.' || c == '!' || c == '?' || c == U'\uFF01' || c == U'\uFF1F';
}

std::uint8_t paragraph_alignment(const Paragraph& p, double page_width) {
  const double s = p.size;
  const auto& first = p.lines.front();
  // A list item stays left-aligned even where its lines would pass the centring tests below.
  if (!first.chunks.empty() && !first.chunks.front().text.empty() &&
      layout::starts_with_list_marker(first.chunks.front().text))
    return kAlignLeft;
  if (p.lines.size() >= 2) {
    double min_x0 = std::numeric_limits<double>::infinity(), max_x0 = -min_x0;
    double min_c = min_x0, max_c = -min_x0;
    for (const LayoutLine& l : p.lines) {
      min_x0 = std::min(min_x0, l.x0);
      max_x0 = std::max(max_x0, l.x0);
      const double c = (l.x0 + l.x1) / 2;
      min_c = std::min(min_c, c);
      max_c = std::max(max_c, c);
    }
    // At size 10, lines from 100 to 300 and from 120 to 280 start 20 apart but share the centre
    // 200, so they are centred.
    if (max_x0 - min_x0 > s && max_c - min_c < 0.5 * s) return kAlignCentred;
    // The last line may end short and is left out; with only two lines, a single full line would
    // be too little evidence.
    if (p.lines.size() >= 3 &&
        std::all_of(p.lines.begin(), p.lines.end() - 1, [&](const LayoutLine& l) { return p.x1 - l.x1 < s; }))
      return kAlignJustified;
    return kAlignLeft;
  }
  const double centre = (first.x0 + first.x1) / 2;
  // On a page 600 wide, the line's centre must lie between 288 and 312 and its width stay below
  // 480. The width limit matters because a line that fills the page is centred too.
  if (std::abs(centre - 0.5 * page_width) < 0.02 * page_width && first.x1 - first.x0 < 0.8 * page_width)
    return kAlignCentred;
  return kAlignLeft;
}

bool same_body_size(double size, double body_size) { return layout::size_key(size) == layout::size_key(body_size); }

bool is_tabular(const Paragraph& p, const PageScan& scan) {
  const double s = p.size;
  std::size_t wide = 0, chunks = 0, numeric = 0;
  for (const LayoutLine& l : p.lines) {
    const auto visible = visible_chunks_left_to_right(l.chunks);
    for (std::size_t k = 1; k < visible.size(); ++k)
      if (visible[k]->x - (visible[k - 1]->x + visible[k - 1]->width) > 1.5 * s) ++wide;
    for (const TextChunk* c : visible) {
      ++chunks;
      if (starts_with_digit_char(c->text)) ++numeric;
    }
  }
  const auto& boxes = scan.drawings.drawing_boxes;
  if (!boxes.empty() && !scan.chunks.empty()) {
    bool decided = false;
    for (const Box& a : boxes) {
      if (decided) break;
      // The upper rule: thin, longer than 8 sizes, less than 3 sizes above the paragraph, and
      // covering its width to within one size at each side.
      if (!(a.y1 - a.y0 <= 1.5 && a.x1 - a.x0 > 8 * s && a.y0 <= p.y0 && p.y0 - a.y1 < 3 * s && a.x0 <= p.x0 + s &&
            a.x1 >= p.x1 - s))
        continue;
      for (const Box& b : boxes) {
        if (!(b.y1 - b.y0 <= 1.5 && b.x0 <= p.x0 + s && b.x1 >= p.x1 - s && b.y0 >= p.y1 && b.y0 - a.y1 < 15 * s))
          continue;
        std::size_t digits = 0;
        // Digits are counted over the whole page's chunks between the two rules, so a header row
        // without numbers is recognised by the rows below it.
        for (const TextChunk& c : scan.chunks)
          if (c.y >= a.y1 && c.y <= b.y0 && c.x >= a.x0 && c.x + c.width <= a.x1 + s) digits += count_digits(c.text);
        if (digits >= 8) {
          if (wide > 0) return true;
          // Enough digits but no wide gap in this paragraph ends the search for rules, yet the
          // tests after the loop still run.
          decided = true;
          break;
        }
      }
    }
  }
  if (!boxes.empty() && p.x1 - p.x0 < 20 * s && boxed(p, boxes)) return true;
  // Two wide gaps suffice when a tenth of the chunks start with a digit, as with 2 of 20. The next
  // test accepts a smaller share if there are also at least as many gaps as lines.
  if (wide >= 2 && 10 * numeric >= chunks) return true;
  if (wide >= std::max<std::size_t>(2, p.lines.size()) && numeric > 0) return true;
  LeaderLines leaders(p);
  while (auto r = leaders.next())
    if (*r) return true;
  return false;
}

BlockAttributes block_attributes(const Paragraph& p, const PageScan& scan, double body_size) {
  BlockAttributes a;
  // Gaps of 12, 12 and 18 at size 10 give 1.2; a paragraph without gaps gets the default.
  a.line_spacing = p.lines.size() > 1 && !p.gaps.empty() ? median_value(p.gaps) / p.size : 1.15;
  a.alignment = paragraph_alignment(p, scan.page_box.view_width);
  a.body_size = same_body_size(p.size, body_size);
  a.tabular = is_tabular(p, scan);
  a.sentence_end = ends_with_sentence_mark(p.lines);
  if (!a.sentence_end && p.lines.size() < 3) {
    std::size_t visible = 0;
    for (std::size_t i = 0; i < p.lines.size(); ++i)
      for (const TextChunk& c : p.lines[i].chunks)
        for (std::size_t pos = 0; pos < c.text.size();)
          if (!layout::is_unicode_space(next_char(c.text, pos))) ++visible;
    a.short_label = visible <= 80;
  }
  return a;
}

}  // namespace files::pdf::inplace
