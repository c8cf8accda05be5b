#include "files/pdf/layout/blocks.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "appdata/utf8.hpp"
#include "files/pdf/layout/text.hpp"

namespace files::pdf {

using layout::count_chars;
using layout::is_unicode_space;

namespace {

// How far below a line's first character another character's baseline may
// lie and the character still belong to the line, as a share of the first
// character's size: a quarter of it takes in superscripts, subscripts and
// the baseline jitter of one drawn line, and stays well short of the step to
// the next line of text, which is a whole size or more.
constexpr float kLineToleranceShare = 0.26f;
// The bounds of that tolerance in points: small print still takes in the
// rounding of its baselines, and a large heading does not take in the line
// set closely below it.
constexpr float kMinLineTolerance = 1.4f;
constexpr float kMaxLineTolerance = 4.5f;

// The size histogram of a line or block: keys size x 10, first key counted wins ties.
struct SizeVote {
  struct Entry {
    long key;
    std::size_t count;
    float size;
    float baseline;
  };
  std::vector<Entry> entries;
  // The key of the last size added: a run of characters mostly has one size.
  bool keyed = false;
  std::uint32_t keyed_size = 0;
  long last_key = 0;
  void add(float size, float baseline) {
    if (!keyed || std::bit_cast<std::uint32_t>(size) != keyed_size) {
      last_key = std::lround(static_cast<double>(size) * 10.0);
      keyed_size = std::bit_cast<std::uint32_t>(size);
      keyed = true;
    }
    const long key = last_key;
    for (Entry& e : entries)
      if (e.key == key) {
        ++e.count;
        return;
      }
    entries.push_back(Entry{key, 1, size, baseline});
  }
  const Entry* winner() const {
    const Entry* best = nullptr;
    for (const Entry& e : entries)
      if (best == nullptr || e.count > best->count) best = &e;
    return best;
  }
};

bool is_alphanumeric(char32_t c) { return layout::is_alphabetic(c) || layout::is_numeric(c); }

std::array<float, 4> char_box(const PageChar& c) {
  return {c.x, c.y - 0.25f * c.size, c.right, c.y + 0.8f * c.size};
}

// The least and the greatest place in the drawing order among some characters.
struct DrawnSpan {
  std::uint32_t first = UINT32_MAX;
  std::uint32_t last = 0;
  void add(const PageChar& c) {
    first = std::min(first, c.drawn);
    last = std::max(last, c.drawn);
  }
  bool empty() const { return first > last; }
};

struct Building {
  TextBlock block;
  SizeVote vote;
  DrawnSpan drawn;  // of the block's characters other than spaces
};

void finish_block(Building& b) {
  std::string& text = b.block.text;
  while (!text.empty() && is_unicode_space(layout::last_char(text))) {
    std::size_t i = text.size() - 1;
    while (i > 0 && appdata::utf8::is_continuation(text[i])) --i;
    text.resize(i);
  }
  b.block.bold = b.block.bold_letters > b.block.regular_letters;
  b.block.mixed_weight = b.block.bold_letters >= 2 && b.block.regular_letters >= 2;
  if (const auto* w = b.vote.winner()) {
    b.block.size = w->size;
    b.block.baseline = w->baseline;
  }
}

// The page's characters by their place in the drawing order: where each
// stands among the characters sorted into lines, and on which line.
class DrawingOrder {
 public:
  DrawingOrder(const std::vector<PageChar>& chars,
               const std::vector<std::pair<std::size_t, std::size_t>>& lines)
      : chars_(chars), at_(chars.size()), line_(chars.size()) {
    for (std::size_t l = 0; l < lines.size(); ++l)
      for (std::size_t i = lines[l].first; i < lines[l].second; ++i) {
        at_[chars[i].drawn] = static_cast<std::uint32_t>(i);
        line_[chars[i].drawn] = static_cast<std::uint32_t>(l);
      }
  }

  // Whether the text of a line parts at the gap from `gap_start` to
  // `gap_end` because the drawing ends a line of text left of it and starts
  // another right of it: the characters `left` of the gap (those of a block)
  // and the word `right` of it are drawn one after the other with text of
  // other lines in between. A mark or a piece of a formula that stands a
  // little higher or lower within the gap (a footnote mark, a subscript),
  // drawn between the two, keeps the line whole.
  bool parts(DrawnSpan left, DrawnSpan right, float gap_start, float gap_end, float size) const {
    if (left.empty() || right.empty()) return false;
    std::uint32_t from = 0, to = 0;
    if (left.last < right.first) from = left.last, to = right.first;
    else if (right.last < left.first) from = right.last, to = left.first;
    else return false;
    const std::uint32_t line = line_[from];
    // The drawing goes on to another line at once, but for spaces, marks
    // and the characters of this line; a few are looked at.
    constexpr std::uint32_t kLook = 64;
    for (std::uint32_t d = from + 1; d < to && d - from <= kLook; ++d) {
      const PageChar& n = chars_[at_[d]];
      if (line_[d] == line || is_unicode_space(static_cast<char32_t>(n.code))) continue;
      if (n.x >= gap_start - 0.2f * size && n.right <= gap_end + 0.2f * size) continue;
      return true;
    }
    return false;
  }

 private:
  const std::vector<PageChar>& chars_;
  std::vector<std::uint32_t> at_;    // by place in the drawing: index in `chars_`
  std::vector<std::uint32_t> line_;  // by place in the drawing: line number
};

// The drawing span of the word that starts at `it`: its characters up to a
// space or a gap between letters.
DrawnSpan word_drawn(std::vector<PageChar>::const_iterator it, std::vector<PageChar>::const_iterator last) {
  DrawnSpan span;
  for (auto prev = it; it != last && !is_unicode_space(static_cast<char32_t>(it->code)); prev = it++) {
    if (it != prev && it->x - prev->right > 0.2f * it->size) break;
    span.add(*it);
  }
  return span;
}

// The blocks of one line, its characters sorted left to right.
std::vector<TextBlock> line_blocks(std::vector<PageChar>::const_iterator first,
                                   std::vector<PageChar>::const_iterator last, const DrawingOrder& order) {
  std::vector<Building> built;
  for (auto it = first; it != last; ++it) {
    const PageChar& c = *it;
    const auto u = static_cast<char32_t>(c.code);
    const bool space = is_unicode_space(u);
    if (built.empty() && space) continue;
    const float gap = built.empty() ? 0.0f : c.x - built.back().block.x1;
    const float threshold = std::max(1.3f * c.size, 12.0f);
    const bool drawn_apart =
        !space && !built.empty() && gap >= 0.4f * c.size && gap < threshold &&
        order.parts(built.back().drawn, word_drawn(it, last), built.back().block.x1, c.x, c.size);
    if (built.empty() || (!space && gap >= threshold) || drawn_apart) {
      Building b;
      if (!space) b.drawn.add(c);
      layout::append_char(b.block.text, u);
      b.block.box = char_box(c);
      b.block.x0 = b.block.continuation_x = c.x;
      b.block.x1 = c.right;
      if (is_alphanumeric(u)) ++(c.bold ? b.block.bold_letters : b.block.regular_letters);
      b.vote.add(c.size, c.y);
      built.push_back(std::move(b));
      continue;
    }
    Building& b = built.back();
    TextBlock& t = b.block;
    const char32_t last = layout::last_char(t.text);
    if (!t.text.empty() && last == u && c.right > t.x1 - 0.5f && c.right < t.x1 + 0.5f) continue;
    if (!space && gap > 0.2f * c.size && !t.text.empty() && layout::takes_word_space(last) &&
        layout::takes_word_space(u))
      t.text.push_back(' ');
    layout::append_char(t.text, u);
    // A zero-width space (one the PDF reader inserted at a word gap) only
    // breaks the words; it does not carry the block's right end into the gap.
    if (!space || c.right > c.x) t.x1 = std::max(t.x1, c.right);
    if (!space) {
      b.drawn.add(c);
      t.box = layout::box_union(t.box, char_box(c));
      b.vote.add(c.size, c.y);
      if (is_alphanumeric(u)) ++(c.bold ? t.bold_letters : t.regular_letters);
    }
  }
  std::vector<TextBlock> out;
  for (Building& b : built) {
    finish_block(b);
    TextBlock& next = b.block;
    if (!out.empty()) {
      TextBlock& p = out.back();
      if (layout::is_marker_only(p.text) && count_chars(p.text) <= 3 &&
          next.x0 - p.x1 < 4.0f * std::max(p.size, next.size)) {
        p.text += ' ';
        p.text += next.text;
        p.x1 = next.x1;
        p.continuation_x = next.x0;
        p.box = layout::box_union(p.box, next.box);
        p.size = next.size;
        p.baseline = next.baseline;
        p.bold = next.bold;
        p.mixed_weight = next.mixed_weight;
        p.bold_letters = next.bold_letters;
        p.regular_letters = next.regular_letters;
        continue;
      }
    }
    out.push_back(std::move(next));
  }
  return out;
}

// The order of a line's characters, left to right.
constexpr auto left_to_right = [](const PageChar& a, const PageChar& b) {
  return layout::total_order_key(a.x) < layout::total_order_key(b.x);
};

// A raised or lowered piece of a line that the top-down sort set on a line of
// its own: a few letters (the small raised A of the LaTeX logo, the lowered E
// of TeX's) inside the line's width and closer to its baseline than half its
// size, where the next line stands at least a whole size away. Its characters
// join that line, so the line's text stays whole and the paragraph is not cut
// around it. Raised digits (note marks, powers), accents and other marks drawn
// apart stay as they were read.
void join_raised_fragments(std::vector<PageChar>& chars, std::vector<TextLine>& lines,
                           std::vector<std::pair<std::size_t, std::size_t>>& ranges) {
  constexpr std::size_t kMostFragmentLetters = 3;
  constexpr float kMostShift = 0.5f;  // of the line's size
  struct Extent {
    std::size_t letters = 0;
    bool letters_only = true;
    float x0 = std::numeric_limits<float>::max();
    float x1 = std::numeric_limits<float>::lowest();
    float largest = 0.0f;
  };
  // Of a line's characters other than spaces, up to the first past `most`.
  const auto extent = [&](std::size_t l, std::size_t most) {
    Extent e;
    for (std::size_t i = ranges[l].first; i < ranges[l].second; ++i) {
      const PageChar& c = chars[i];
      const auto u = static_cast<char32_t>(c.code);
      if (is_unicode_space(u)) continue;
      if (++e.letters > most) break;
      e.letters_only = e.letters_only && layout::is_alphabetic(u);
      e.x0 = std::min(e.x0, c.x);
      e.x1 = std::max(e.x1, c.right);
      e.largest = std::max(e.largest, c.size);
    }
    return e;
  };
  for (std::size_t l = 0; l < lines.size();) {
    const Extent piece = extent(l, kMostFragmentLetters);
    std::size_t into = lines.size();
    if (piece.letters >= 1 && piece.letters <= kMostFragmentLetters && piece.letters_only) {
      float nearest = 0.0f;
      for (const std::size_t n : {l - 1, l + 1}) {
        if (n >= lines.size()) continue;  // also l - 1 at the first line
        const Extent line = extent(n, std::numeric_limits<std::size_t>::max());
        const float shift = std::fabs(lines[l].baseline - lines[n].baseline);
        if (line.letters <= kMostFragmentLetters || piece.largest > lines[n].size * 1.01f ||
            shift > kMostShift * lines[n].size || piece.x0 < line.x0 || piece.x1 > line.x1)
          continue;
        if (into == lines.size() || shift < nearest) into = n, nearest = shift;
      }
    }
    if (into == lines.size()) {
      ++l;
      continue;
    }
    const std::size_t a = std::min(l, into), b = std::max(l, into);
    ranges[a].second = ranges[b].second;
    std::stable_sort(chars.begin() + static_cast<std::ptrdiff_t>(ranges[a].first),
                     chars.begin() + static_cast<std::ptrdiff_t>(ranges[a].second), left_to_right);
    if (into == b) lines[a] = std::move(lines[b]);
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(b));
    ranges.erase(ranges.begin() + static_cast<std::ptrdiff_t>(b));
    l = a + 1;
  }
}

}  // namespace

namespace layout {

std::vector<TextLine> build_blocks(std::vector<PageChar>& chars) {
  std::erase_if(chars, [](const PageChar& c) {
    return c.code < 0x20 || (c.code >= 0x7F && c.code <= 0x9F) || c.code == 0x200B || c.code == 0x200E ||
           c.code == 0x200F;
  });
  std::vector<TextLine> lines;
  if (chars.empty()) return lines;
  for (std::size_t i = 0; i < chars.size(); ++i) chars[i].drawn = static_cast<std::uint32_t>(i);
  const auto top_down = [](const PageChar& a, const PageChar& b) {
    return total_order_key(a.y) > total_order_key(b.y);
  };
  if (!std::is_sorted(chars.begin(), chars.end(), top_down)) std::stable_sort(chars.begin(), chars.end(), top_down);
  // The lines' characters, each line's size and baseline voted in that order,
  // and then each line sorted left to right (characters mostly come in
  // reading order already; a sorted run needs no sort).
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  for (auto first = chars.begin(); first != chars.end();) {
    const float tolerance = std::clamp(kLineToleranceShare * first->size, kMinLineTolerance, kMaxLineTolerance);
    const float floor = first->y - tolerance;
    auto last =
        std::partition_point(first + 1, chars.end(), [floor](const PageChar& c) { return c.y >= floor; });
    TextLine line;
    SizeVote vote;
    for (auto it = first; it != last; ++it)
      if (!is_unicode_space(static_cast<char32_t>(it->code))) vote.add(it->size, it->y);
    if (const auto* w = vote.winner()) {
      line.size = w->size;
      line.baseline = w->baseline;
    } else {
      line.size = first->size;
      line.baseline = first->y;
    }
    if (!std::is_sorted(first, last, left_to_right)) std::stable_sort(first, last, left_to_right);
    ranges.emplace_back(static_cast<std::size_t>(first - chars.begin()),
                        static_cast<std::size_t>(last - chars.begin()));
    lines.push_back(std::move(line));
    first = last;
  }
  join_raised_fragments(chars, lines, ranges);
  const DrawingOrder order(chars, ranges);
  for (std::size_t l = 0; l < lines.size(); ++l) {
    const auto begin = chars.cbegin();
    lines[l].blocks = line_blocks(begin + static_cast<std::ptrdiff_t>(ranges[l].first),
                                  begin + static_cast<std::ptrdiff_t>(ranges[l].second), order);
  }
  std::erase_if(lines, [](const TextLine& l) { return l.blocks.empty(); });
  return lines;
}

std::vector<LayoutLine> single_run_lines(std::vector<TextLine> lines) {
  std::vector<LayoutLine> out;
  for (TextLine& l : lines) {
    if (l.blocks.size() != 1) continue;
    TextBlock& b = l.blocks.front();
    const double y = -static_cast<double>(l.baseline);
    const double s = l.size;
    LayoutLine line;
    line.x0 = b.x0;
    line.x1 = b.x1;
    line.y = y;
    line.size = s;
    line.top = y - 0.8 * s;
    line.bottom = y + 0.2 * s;
    for (std::size_t pos = 0; pos < b.text.size();)
      line.char_count += !is_unicode_space(next_char(b.text, pos));
    TextChunk chunk;
    chunk.text = std::move(b.text);
    chunk.x = b.x0;
    chunk.y = y;
    chunk.width = static_cast<double>(b.x1) - b.x0;
    chunk.size = s;
    chunk.top = line.top;
    chunk.bottom = line.bottom;
    line.chunks.push_back(std::move(chunk));
    out.push_back(std::move(line));
  }
  return out;
}

}  // namespace layout

namespace {

// A straight segment is a rule of a table or a frame only when it runs this
// far along its axis, in points: shorter strokes are underlines of a word,
// ticks and the parts of drawn glyphs. A vertical rule may be shorter than a
// horizontal one, since a table's rows are lower than its columns are wide.
constexpr float kMinHorizontalRule = 18.0f;
constexpr float kMinVerticalRule = 12.0f;
// How far, in points, a rule's two ends may lie off its axis: a rule is drawn
// straight, and less than a point takes in the rounding of its coordinates.
constexpr float kRuleOffAxis = 0.8f;

// The blocks that show a column of body text: at least a fifth of the page
// wide and holding a sentence's worth of letters, not a label or a number.
constexpr float kColumnBlockWidthShare = 0.2f;
constexpr std::size_t kColumnBlockLetters = 15;
// A left column starts in the left three tenths of the page, where a page's
// text starts; a right column's text starts within three character sizes
// right of the gutter, so that a block far out in it (a figure label, a
// number in a table) is not taken for the column.
constexpr float kLeftColumnStartShare = 0.3f;
constexpr float kRightColumnStartSizes = 3.0f;

// The next line of the same paragraph lies at least nearly one size below the
// line before (closer: the same line, or text drawn over it) and at most two
// and a half sizes below (wider: a gap between paragraphs), in sizes of the
// line before.
constexpr float kMinLineStepSizes = 0.95f;
constexpr float kMaxLineStepSizes = 2.5f;
// It starts within a size and a quarter of where the line before starts: the
// same left edge give or take a first-line indent, not another column.
constexpr float kContinuationStartSizes = 1.25f;
// Text of one size: sizes less than a point apart, which rounding and
// embedded font metrics make of one size.
constexpr float kSameSizePoints = 1.0f;

}  // namespace

void layout::add_rule_segment(PathRules& rules, float xa, float ya, float xb, float yb) {
  if (std::fabs(xa - xb) >= kMinHorizontalRule && std::fabs(ya - yb) < kRuleOffAxis)
    rules.horizontal.push_back(PathRule{(ya + yb) / 2, std::min(xa, xb), std::max(xa, xb)});
  else if (std::fabs(xa - xb) < kRuleOffAxis && std::fabs(ya - yb) >= kMinVerticalRule)
    rules.vertical.push_back(PathRule{(xa + xb) / 2, std::min(ya, yb), std::max(ya, yb)});
}

std::vector<const TextBlock*> column_blocks(const std::vector<TextLine>& lines, std::size_t begin,
                                            std::size_t end, Side side, float page_width, float split_x) {
  std::vector<const TextBlock*> out;
  for (std::size_t i = begin; i < end && i < lines.size(); ++i)
    for (const TextBlock& b : lines[i].blocks) {
      if (b.x1 - b.x0 < kColumnBlockWidthShare * page_width ||
          layout::count_letters(b.text) < kColumnBlockLetters)
        continue;
      const bool ok = side == Side::Left ? (b.x0 < kLeftColumnStartShare * page_width && b.x1 < split_x)
                                         : (b.x0 >= split_x && b.x0 < split_x + kRightColumnStartSizes * b.size);
      if (ok) out.push_back(&b);
    }
  return out;
}

bool layout::continues_below(const TextBlock& a, const TextBlock& b) {
  const float step = a.baseline - b.baseline;
  return step >= kMinLineStepSizes * a.size && step <= kMaxLineStepSizes * a.size &&
         std::fabs(a.x0 - b.x0) < kContinuationStartSizes * a.size &&
         std::fabs(a.size - b.size) < kSameSizePoints && layout::lacks_sentence_end(a.text) &&
         !layout::starts_with_list_marker(b.text);
}

std::size_t count_continuations(const std::vector<const TextBlock*>& blocks) {
  std::size_t n = 0;
  for (std::size_t i = 1; i < blocks.size(); ++i) n += layout::continues_below(*blocks[i - 1], *blocks[i]);
  return n;
}

std::vector<ParagraphGap> paragraph_gaps(const std::vector<TextLine>& lines, std::size_t begin,
                                         std::size_t end, Side side, float split_x) {
  std::vector<const TextBlock*> blocks;
  for (std::size_t i = begin; i < end && i < lines.size(); ++i)
    for (const TextBlock& b : lines[i].blocks)
      if ((side == Side::Left) == (b.x0 < split_x) && count_chars(b.text) > 4) blocks.push_back(&b);
  std::vector<float> ratios;
  for (std::size_t i = 1; i < blocks.size(); ++i) {
    const float r = (blocks[i - 1]->baseline - blocks[i]->baseline) / blocks[i - 1]->size;
    if (r >= 0.9f && r <= 2.2f) ratios.push_back(r);
  }
  float threshold = 1.56f;
  if (!ratios.empty()) {
    std::sort(ratios.begin(), ratios.end());
    threshold = std::max(1.3f * ratios[ratios.size() / 2], 1.55f);
  }
  std::vector<ParagraphGap> gaps;
  for (std::size_t i = 1; i < blocks.size(); ++i) {
    const TextBlock& a = *blocks[i - 1];
    const TextBlock& b = *blocks[i];
    const float m = std::max(a.size, b.size);
    if (a.baseline - b.baseline >= threshold * m && std::fabs(a.x0 - b.x0) < 1.6f * m &&
        std::fabs(a.size - b.size) <= 0.15f * m)
      gaps.push_back(ParagraphGap{a.box[1], b.box[3], m});
  }
  return gaps;
}

}  // namespace files::pdf
