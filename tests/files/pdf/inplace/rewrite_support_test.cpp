// The page rewrite's small decisions: pages, large boxes, trimmed
// translations, size keys, indented followers and the placed/unplaced split.

#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include "files/pdf/inplace/rewrite_support.hpp"
#include "files/pdf/inplace/rewrite_records.hpp"

namespace files::pdf::inplace {
namespace {

// Pins the limits of the rewrite's helper functions, mostly with pairs of inputs that lie just
// inside and just outside a limit. Tests of simple rules pass plain values. Those that need a page
// describe it with `BlockSpec` and `ChunkSpec`, which `analysis_of` turns into a `PageAnalysis`
// with matching blocks, paragraphs and text objects. Some tests then change that analysis between
// calls, so the order of their expectations matters.
TEST(RewriteSupport, PagesInTheSet) {
  // An empty set contains no page; it does not mean all pages.
  EXPECT_TRUE(page_not_in_set(0, {}));
  EXPECT_TRUE(page_not_in_set(1, {2}));
  EXPECT_FALSE(page_not_in_set(2, {2}));
}

TEST(RewriteSupport, LargeBoxesAreDropped) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Page area 10,000: a fifth is 2,000.
  const std::vector<Box> boxes{{0, 40, 0, 50}, {0, 40, 0, 50.1}, {nan, 1, 0, 1}, {0, 1, 0, 1}};
  // Boxes are given as x0, x1, y0, y1. The first covers 40 x 50 = 2,000, exactly the limit, and
  // stays; the second covers 2,004 and goes. The NaN box must go too, though its area compares
  // false with any limit. The boxes kept hold their order.
  EXPECT_EQ(drop_large_boxes(boxes, 10000), (std::vector<Box>{{0, 40, 0, 50}, {0, 1, 0, 1}}));
}

TEST(RewriteSupport, TranslationsAreTrimmed) {
  // U+3000, the ideographic space, takes several bytes in UTF-8, so trimming ASCII blanks alone
  // would leave it in place. The space between the words stays.
  const TranslationMap map{{"p1-0", " \u3000 Hello world\n"}, {"p1-1", "   "}};
  EXPECT_EQ(translation_for(map, "p1-0"), "Hello world");
  // A blank translation and a missing id give the same empty string, so a caller cannot tell them
  // apart by the result.
  EXPECT_EQ(translation_for(map, "p1-1"), "");
  EXPECT_EQ(translation_for(map, "p9-9"), "");
}

TEST(RewriteSupport, SizeKeys) {
  struct Case {
    double size;
    const char* key;
  };
  // Ties round away from zero: 10.25 is exact in binary and becomes 10.3, where rounding ties to
  // even would give 10.2. The one decimal is written even for whole sizes, as in 12.0, because
  // keys are compared as text.
  for (const Case& c : {Case{10.25, "10.3"}, Case{10.75, "10.8"}, Case{-10.25, "-10.3"}, Case{12, "12.0"},
                        Case{10.125, "10.1"}, Case{10.3, "10.3"}, Case{9.8, "9.8"}, Case{0.25, "0.3"},
                        Case{10.5, "10.5"}}) {
    EXPECT_EQ(size_key(c.size), c.key) << c.size;
  }
}

TEST(RewriteSupport, IndentedFollower) {
  const Box a{72, 272, 100, 112};  // 200 wide, s = 10
  struct Case {
    Box b;
    bool follows;
  };
  // At size 10, the follower's left edge must lie 8 to 20 pt right of 72, and its top from 0.5 pt
  // above to 6 pt below 112. Its right edge may pass 272 by up to 30 pt. Each pair of cases moves
  // one edge across one limit, and the limits themselves are accepted.
  for (const Case& c : {Case{{80, 272, 112, 124}, true}, Case{{79.9, 272, 112, 124}, false},
                        Case{{92, 272, 112, 124}, true}, Case{{92.1, 272, 112, 124}, false},
                        Case{{80, 272, 111.5, 124}, true}, Case{{80, 272, 111.4, 124}, false},
                        Case{{80, 272, 118, 130}, true}, Case{{80, 272, 118.1, 130}, false},
                        Case{{80, 302, 112, 124}, true}, Case{{80, 302.1, 112, 124}, false}}) {
    EXPECT_EQ(is_indented_follower(a, c.b, 10), c.follows) << c.b.x0 << " " << c.b.x1 << " " << c.b.y0;
  }
  // A box narrower than ten sizes has no followers.
  EXPECT_FALSE(is_indented_follower(Box{72, 171, 100, 112}, Box{80, 171, 112, 124}, 10));
}

// A hand-made page analysis: each block one line per entry of `lines`, each
// line's chunks given as (size, bold, font, weight).
struct ChunkSpec {
  double size;
  bool bold;
  const char* font;
  // Ends up as the `count` of the chunk's text object, not in the chunk itself.
  std::uint64_t weight;
};
struct BlockSpec {
  Box box;
  double size;
  // Set apart from `lines`, so a block can claim five lines while listing only one.
  std::uint64_t line_count;
  std::vector<std::vector<ChunkSpec>> lines;
};
// Block i and paragraph i come from the same spec, and the functions under test rely on that
// shared index.
PageAnalysis analysis_of(const std::vector<BlockSpec>& specs) {
  PageAnalysis a;
  for (const BlockSpec& spec : specs) {
    Paragraph p;
    for (const auto& chunks : spec.lines) {
      LayoutLine line;
      for (const ChunkSpec& c : chunks) {
        TextChunk chunk;
        chunk.size = c.size;
        chunk.bold = c.bold;
        chunk.font_name = c.font;
        // Taken before the object is pushed, so it is the position that object will have. Pushing
        // the object first would make every chunk point one past its own.
        chunk.index = a.scan.text_objects.size();
        PageTextObject o;
        o.count = c.weight;
        // Keys are distinct and never 0, because a key of 0 marks a run without an object; tests
        // that need such a run clear the key afterwards.
        o.key = 0x1000 + chunk.index;
        a.scan.text_objects.push_back(o);
        a.scan.chunks.push_back(chunk);
        // The line holds its own copy of the chunk, so a later change to `scan.chunks` would not
        // reach the paragraph. Changes to the text objects do, through `index`.
        line.chunks.push_back(chunk);
      }
      p.lines.push_back(line);
    }
    a.paragraphs.push_back(p);
    TextBlock b;
    b.box = spec.box;
    b.size = spec.size;
    b.line_count = spec.line_count;
    a.blocks.push_back(b);
  }
  return a;
}

TEST(RewriteSupport, DominantStyleByWeight) {
  const PageAnalysis a = analysis_of({{{0, 100, 0, 20}, 10, 2,
                                       {{{10, false, "Serif", 5}, {12, true, "Serif", 3}},
                                        {{12, true, "Serif", 2}, {10, false, "Sans", 1}}}}});
  // Weights add up across lines: the bold 12 pt chunks give 3 + 2 = 5, level with the regular
  // Serif chunk. The Sans chunk has the same size and boldness as that one but counts apart; added
  // to it, it would make 6 and change the winner.
  BlockStyle s = dominant_style(a, 0);
  EXPECT_EQ(s.size, "12.0");
  EXPECT_EQ(s.bold, 1);
  EXPECT_EQ(s.font, "Serif");
  EXPECT_EQ(s.weight, 5u);  // the later of two equal weights wins
  const PageAnalysis b = analysis_of({{{0, 100, 0, 20}, 10, 1, {{{10.25, false, "F", 4}, {10.3, false, "F", 4}}}}});
  EXPECT_EQ(dominant_style(b, 0).weight, 8u);  // 10.25 and 10.3 share a key
}

TEST(RewriteSupport, ContinuedGroups) {
  const ChunkSpec body{10, false, "F", 10};
  // Block 0 ends at 112; candidates start 1 pt and 1.1 pt above that, 30 and 30.1 below.
  const PageAnalysis a = analysis_of({{{72, 300, 100, 112}, 10, 1, {{body}}},
                                      {{72, 300, 111, 123}, 10, 1, {{body}}},
                                      {{72, 300, 110.9, 123}, 10, 1, {{body}}},
                                      {{82, 300, 142, 154}, 10, 1, {{body}}},
                                      {{72, 300, 142.1, 154}, 10, 1, {{body}}},
                                      {{82.1, 300, 120, 130}, 10, 1, {{body}}},
                                      {{72, 300, 115, 127}, 10, 1, {{{10, true, "F", 10}}}}});
  // Groups hold block indices, but the result is the position of a group in this list.
  const std::vector<std::vector<std::size_t>> groups{{0}};
  EXPECT_EQ(find_continued_group(groups, a, 1), 0u);
  EXPECT_EQ(find_continued_group(groups, a, 2), std::nullopt);
  // Both limits are met exactly: the left edge is 10 pt away and the gap is 142 - 112 = 30.
  EXPECT_EQ(find_continued_group(groups, a, 3), 0u);
  EXPECT_EQ(find_continued_group(groups, a, 4), std::nullopt);
  EXPECT_EQ(find_continued_group(groups, a, 5), std::nullopt);  // left edge 10.1 away
  EXPECT_EQ(find_continued_group(groups, a, 6), std::nullopt);  // bold: another style
  // The first group continued wins.
  EXPECT_EQ(find_continued_group({{6}, {2}, {0}}, a, 1), 2u);
}

TEST(RewriteSupport, RunsWithObjectsAndExclusions) {
  PageAnalysis a = analysis_of({{{0, 10, 0, 10}, 10, 1, {{{10, false, "F", 1}, {10, false, "F", 1}}}}});
  a.scan.text_objects[0].key = 0;
  // The result points into the paragraph itself, so it holds only while the paragraph's lines and
  // chunks stay where they are.
  EXPECT_EQ(first_run_with_object(a.paragraphs[0], a.scan.text_objects), &a.paragraphs[0].lines[0].chunks[1]);
  a.scan.text_objects[1].key = 0;
  EXPECT_EQ(first_run_with_object(a.paragraphs[0], a.scan.text_objects), nullptr);
  // Having no object does not exclude a run; the hidden flag set below does, and one such run is
  // enough for the whole paragraph.
  EXPECT_FALSE(has_excluded_run(a.paragraphs[0], a.scan.text_objects));
  a.scan.text_objects[1].hidden = true;
  EXPECT_TRUE(has_excluded_run(a.paragraphs[0], a.scan.text_objects));
}

// `group_scales` asks nothing of a layout but its scale, so the test needs no real one.
struct Placed {
  double scale;
};

TEST(RewriteSupport, GroupScalesThatCount) {
  const ChunkSpec body{10, false, "F", 10};
  PageAnalysis a = analysis_of({{{72, 300, 100, 112}, 10, 1, {{body}}},      // 0: nothing above
                                {{72, 300, 120, 132}, 10, 1, {{body}}},      // 1: below 0
                                {{400, 500, 120, 132}, 10, 1, {{body}}},     // 2: nothing above it
                                {{400, 500, 200, 260}, 10, 5, {{body}}},     // 3: five lines
                                {{72, 300, 140, 152}, 12, 1, {{body}}}});    // 4: no unit of size 12 above
  const std::vector<std::optional<Placed>> layouts{Placed{1.0}, Placed{0.9}, Placed{0.8}, Placed{0.7}, Placed{0.6}};
  // Without the flag, only block 1, with a unit of its size above it, and block 3, with five
  // lines, count. With the flag set, every placed unit here counts, in the order of the group.
  EXPECT_EQ(group_scales({0, 1, 2, 3, 4}, false, a, layouts), (std::vector<double>{0.9, 0.7}));
  EXPECT_EQ(group_scales({0, 1, 2, 3, 4}, true, a, layouts), (std::vector<double>{1.0, 0.9, 0.8, 0.7, 0.6}));
  // Thin rules close on both sides of block 3 leave it out; one side is not enough.
  RuleGroup left, right;
  left.box = Box{385, 386, 190, 270};   // 14 pt left of it: within 2 sizes
  right.box = Box{519, 520, 190, 270};  // 19 pt right of it
  a.rule_groups = {left};
  EXPECT_EQ(group_scales({3}, false, a, layouts), (std::vector<double>{0.7}));
  // Both rules run from 190 to 270, past the block's own 200 to 260, and lie within 20 pt of its
  // sides: 400 - 386 = 14 and 519 - 500 = 19.
  a.rule_groups = {left, right};
  EXPECT_EQ(group_scales({3}, false, a, layouts), (std::vector<double>{}));
  a.rule_groups[1].box = Box{520.1, 521, 190, 270};  // 20.1 pt: too far
  EXPECT_EQ(group_scales({3}, false, a, layouts), (std::vector<double>{0.7}));
  a.rule_groups[1].box = Box{519, 521, 190, 270};  // 2 pt wide: no thin rule
  EXPECT_EQ(group_scales({3}, false, a, layouts), (std::vector<double>{0.7}));
}

TEST(RewriteSupport, PairsSplitByPlacement) {
  const std::vector<std::optional<int>> layouts{1, std::nullopt, 3, std::nullopt};
  const std::vector<std::pair<std::size_t, char>> pairs{{3, 'a'}, {0, 'b'}, {1, 'c'}, {2, 'd'}, {3, 'e'}};
  // The first member of a pair is an index into `layouts`. Both functions keep the order of the
  // input, and both pairs for index 3 survive, so together the two results hold each of the five
  // pairs once.
  EXPECT_EQ(unplaced_pairs(pairs, layouts), (std::vector<std::pair<std::size_t, char>>{{3, 'a'}, {1, 'c'}, {3, 'e'}}));
  EXPECT_EQ(keep_placed_pairs(pairs, layouts), (std::vector<std::pair<std::size_t, char>>{{0, 'b'}, {2, 'd'}}));
}

}  // namespace
}  // namespace files::pdf::inplace
