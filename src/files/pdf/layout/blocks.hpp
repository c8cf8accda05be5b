#pragma once

// The characters of a page as lines and text blocks, and the geometry tests
// with which the page reading order is found: long blocks either side of a
// gutter, lines that continue one another, and paragraph gaps of a column.
// Page points, y growing upwards (the top line has the largest baseline).

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "files/pdf/layout/text.hpp"

namespace files::pdf {

struct PageChar {
  std::uint32_t code = 0;
  float x = 0;
  float right = 0;
  float y = 0;
  float size = 0;
  bool bold = false;
  // The character's place in the order the page draws its text, which
  // build_blocks sets from the order it is given the characters in.
  std::uint32_t drawn = 0;
};

struct TextBlock {
  std::optional<std::uint64_t> source_page;
  std::string text;
  std::array<float, 4> box{};  // left, bottom, right, top
  std::uint64_t line_count = 1;
  std::uint64_t bold_letters = 0;
  std::uint64_t regular_letters = 0;
  float x0 = 0;
  float x1 = 0;
  float continuation_x = 0;
  float size = 0;
  float baseline = 0;
  // The width of its first line's first word (0 when it has none, or one in
  // CJK), and the right edge of the text its lines are set in.
  float lead_word = 0;
  float text_right = 0;
  bool full_width = false;
  bool bold = false;
  bool mixed_weight = false;
};

struct TextLine {
  std::vector<TextBlock> blocks;
  float baseline = 0;
  float size = 0;
};

using BlockRow = std::vector<TextBlock>;

struct PathRule {
  float position = 0;
  float start = 0;
  float end = 0;
};

struct PathRules {
  std::vector<PathRule> horizontal;
  std::vector<PathRule> vertical;
};

struct ColumnSplit {
  std::uint64_t band_start = 0;
  std::uint64_t band_end = 0;
  float split_x = 0;
};

struct ParagraphGap {
  float upper_bottom = 0;
  float lower_top = 0;
  float size = 0;
};

enum class Side : std::uint8_t { Left, Right };

namespace layout {
// A key that orders floats as the IEEE 754 total order does. Inline, as is
// box_union: the line building calls both for every character of a page.
inline std::int32_t total_order_key(float v) {
  const auto bits = std::bit_cast<std::int32_t>(v);
  return bits < 0 ? static_cast<std::int32_t>(bits ^ 0x7FFFFFFF) : bits;
}
// The union of two boxes.
inline std::array<float, 4> box_union(const std::array<float, 4>& a, const std::array<float, 4>& b) {
  return {std::min(a[0], b[0]), std::min(a[1], b[1]), std::max(a[2], b[2]), std::max(a[3], b[3])};
}

// Filters and reorders the characters (given in the order the page draws
// them); returns the page's lines top to bottom. Two blocks of a line part at
// a gap wider than a word gap where the drawing ends a line of text and starts
// another: the lines of two columns set close together, each drawn as a flow
// of its own.
std::vector<TextLine> build_blocks(std::vector<PageChar>& chars);
// Lines with exactly one block as one-chunk layout lines (y negated).
std::vector<LayoutLine> single_run_lines(std::vector<TextLine> lines);
// Appends to `rules` the horizontal or vertical rule a straight segment draws.
void add_rule_segment(PathRules& rules, float xa, float ya, float xb, float yb);
// Whether block `b`, below `a`, may go on with its text: the next line down,
// in line with it and in its size, after a line that ends no sentence, and
// no list item of its own.
bool continues_below(const TextBlock& a, const TextBlock& b);
}  // namespace layout

std::vector<const TextBlock*> column_blocks(const std::vector<TextLine>& lines, std::size_t begin,
                                            std::size_t end, Side side, float page_width, float split_x);
std::size_t count_continuations(const std::vector<const TextBlock*>& blocks);
std::vector<ParagraphGap> paragraph_gaps(const std::vector<TextLine>& lines, std::size_t begin,
                                         std::size_t end, Side side, float split_x);

}  // namespace files::pdf
