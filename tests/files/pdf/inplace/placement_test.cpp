// The order of a block's placement tries, and the widened box.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "files/pdf/inplace/placement.hpp"
#include "fit_fixtures.hpp"

namespace files::pdf::inplace {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

class Placing : public testing::FontVariantSuite {};

TextBox box_of(Box b, double size, bool one_line, double spacing = 1.2) {
  TextBox t;
  t.left = b.x0;
  t.right = b.x1;
  t.top = b.y0;
  t.bottom = b.y1;
  t.bottom_limit = b.y1;
  t.font_size = size;
  t.min_ascent = 0.8;
  t.min_descent = 0.2;
  t.line_spacing = spacing;
  t.single_line_source = one_line;
  return t;
}

// One page of unit boxes; the acceptance inputs of block `a` over it.
struct Sheet {
  PageAnalysis analysis;
  std::vector<Box> occupied;
  std::vector<std::optional<BlockLayout>> placed;
  PageRaster raster = testing::white_page(600, 800);
  bool refuse_all = false;

  explicit Sheet(std::vector<std::pair<Box, double>> units) {
    analysis.scan.page_box.view_width = 600;
    analysis.scan.page_box.view_height = 800;
    for (const auto& [b, s] : units) {
      TextBlock t;
      t.box = b;
      t.size = s;
      t.line_boxes = {b};
      analysis.blocks.push_back(t);
      analysis.paragraphs.emplace_back();
    }
    placed.resize(units.size());
  }
  // accept_on_page over the inputs of block a, as the page rewrite checks.
  AcceptCheck check(std::size_t a) {
    current = inputs(a);
    return [this](const BlockLayout& l) { return accept_on_page(current, l); };
  }
  AcceptInputs current;
  AcceptInputs inputs(std::size_t a) {
    occupied = occupied_areas(analysis, a);
    AcceptInputs in;
    in.page_width = 600;
    in.page_height = 800;
    in.units = analysis.blocks;
    in.block = a;
    in.may_grow_down = true;
    in.occupied = occupied;
    in.raster = refuse_all ? nullptr : &raster;  // no raster: every layout is refused
    in.placed = placed;
    return in;
  }
};

std::vector<std::pair<int, double>> tries(const UnitPlacement& p) {
  std::vector<std::pair<int, double>> out;
  for (const FitAttempt& a : p.log) out.emplace_back(a.tag, std::round(a.scale * 100) / 100);
  return out;
}

TEST_F(Placing, ShortLabelsStayOnOneLineDownTo85PercentFirst) {
  Sheet sheet({{{100, 250, 100, 112}, 10}});
  sheet.refuse_all = true;
  const auto atoms = break_lines("Total amount");
  const TextBox own = box_of({100, 250, 100, 112}, 10, true);
  TextBox wide = own;
  wide.right = 400;
  const UnitPlacement p = place_block(atoms, *latin_, own, wide, sheet.check(0), 1.0, 0.5);
  EXPECT_FALSE(p.layout);
  std::vector<std::pair<int, double>> expected = {{0, 1.0},  {2, 1.0},  {3, 0.95}, {3, 0.95},
                                                  {3, 0.9},  {3, 0.9},  {3, 0.85}, {3, 0.85},
                                                  {0, 1.0},  {2, 1.0},  {2, 1.0}};
  for (int j = 1; j <= 10; ++j) {
    expected.emplace_back(3, std::round((1.0 - 0.05 * j) * 100) / 100);
    expected.emplace_back(3, std::round((1.0 - 0.05 * j) * 100) / 100);
  }
  expected.emplace_back(4, 0.5);
  expected.emplace_back(4, 0.5);
  EXPECT_EQ(tries(p), expected);
  for (const FitAttempt& a : p.log) EXPECT_FALSE(a.accepted);

  // A hair wider than 30 sizes is no label: no one-line tries.
  const TextBox wider = box_of({100, 400 + 1e-9, 100, 112}, 10, true);
  const UnitPlacement q = place_block(atoms, *latin_, wider, wide, sheet.check(0), 1.0, 0.5);
  EXPECT_EQ(q.log.size(), expected.size() - 8);
  EXPECT_EQ(tries(q).front(), (std::pair<int, double>{0, 1.0}));
  // Exactly 30 sizes still is.
  const TextBox thirty = box_of({100, 400, 100, 112}, 10, true);
  wide.right = 450;
  EXPECT_EQ(place_block(atoms, *latin_, thirty, wide, sheet.check(0), 1.0, 0.5).log.size(), expected.size());
}

TEST_F(Placing, TighterSpacingSteps) {
  Sheet sheet({{{100, 300, 100, 160}, 10}});
  sheet.refuse_all = true;
  auto spacings = [&](const std::string& text, double spacing) {
    const auto atoms = break_lines(text);
    const TextBox own = box_of({100, 300, 100, 400}, 10, false, spacing);
    const UnitPlacement p = place_block(atoms, *japanese_, own, own, sheet.check(0), 1.0, 1.0);
    std::vector<double> out;
    for (const FitAttempt& a : p.log)
      if (a.tag == kTagTighterSpacing) out.push_back(std::round(a.line_pitch / 10 * 100) / 100);
    return out;
  };
  const std::string cjk = "日本語の文章が何行にもわたって続きます。日本語の文章が何行にもわたって続きます。";
  EXPECT_EQ(spacings(cjk, 1.2), (std::vector<double>{}));
  EXPECT_EQ(spacings(cjk, 1.5), (std::vector<double>{1.4, 1.3}));
  EXPECT_EQ(spacings("one two three four one two three four one two three four one two three four", 1.5),
            (std::vector<double>{1.4, 1.3, 1.2, 1.15}));
}

TEST_F(Placing, OneCandidateWhenTheWidenedBoxKeepsTheRightEdge) {
  Sheet sheet({{{100, 300, 100, 130}, 10}});
  sheet.refuse_all = true;
  const auto atoms = break_lines("some words");
  const TextBox own = box_of({100, 300, 100, 130}, 10, false, 1.15);
  TextBox lower = own;
  lower.bottom = 300;
  const UnitPlacement same = place_block(atoms, *latin_, own, lower, sheet.check(0), 1.0, 0.9);
  // own box, then one candidate at 1.0, 0.95 and 0.9, then its open bottom
  EXPECT_EQ(tries(same), (std::vector<std::pair<int, double>>{{0, 1.0}, {2, 1.0}, {3, 0.95}, {3, 0.9}, {4, 0.9}}));
  lower.right = 350;
  const UnitPlacement two = place_block(atoms, *latin_, own, lower, sheet.check(0), 1.0, 0.9);
  EXPECT_EQ(two.log.size(), 1u + 2 * 4);
}

TEST_F(Placing, TheFirstAcceptedTryWins) {
  Sheet sheet({{{100, 300, 100, 125}, 10}, {{100, 300, 200, 225}, 10}});
  const std::string text =
      "a translation that is a good deal longer than the source line was, and than the two lines of the source box";
  const auto atoms = break_lines(text);
  const TextBox own = box_of({100, 300, 100, 125}, 10, false, 1.2);
  // It fits as it stands in a tall box.
  TextBox tall = own;
  tall.bottom = 190;
  UnitPlacement p = place_block(atoms, *latin_, tall, tall, sheet.check(0), 1.0, 0.5);
  ASSERT_TRUE(p.layout);
  EXPECT_EQ(p.layout->tag, kTagOwnBox);
  EXPECT_EQ(p.log.size(), 1u);
  // In its own two-line box it fits only after the widened box is tried,
  // since the lines would cover the next block's region...
  const TextBox widened = widen_box(sheet.analysis, 0, own);
  EXPECT_EQ(widened.bottom, 199);  // one point above the next block's line
  p = place_block(atoms, *latin_, own, widened, sheet.check(0), 1.0, 0.5);
  ASSERT_TRUE(p.layout);
  EXPECT_EQ(p.layout->tag, kTagCandidateBox);
  EXPECT_EQ(p.layout->scale, 1.0);
  EXPECT_TRUE(p.log.back().accepted);
  EXPECT_FALSE(p.log.front().accepted);
  EXPECT_EQ(p.log.front().reason, std::string(kReasonBoxHeight));
  // ...and with no room below it is set smaller in its own box.
  TextBox no_room = widened;
  no_room.bottom = own.bottom;
  no_room.bottom_limit = own.bottom;
  p = place_block(atoms, *latin_, own, no_room, sheet.check(0), 1.0, 0.5);
  ASSERT_TRUE(p.layout);
  EXPECT_EQ(p.layout->tag, kTagSmallerScale);
  EXPECT_LT(p.layout->scale, 1.0);
  EXPECT_GE(p.layout->scale, 0.5);
}

TEST_F(Placing, BrokenUnitsGetAnOutcomeInBoundedTime) {
  Sheet sheet({{{100, 300, 100, 130}, 10}});
  const auto atoms = break_lines("text");
  const TextBox broken[] = {box_of({kNaN, 300, 100, 130}, 10, false), box_of({100, 300, 100, 130}, kNaN, true),
                            box_of({100, 100, 100, 100}, 10, true), box_of({100, 300, 100, 130}, 0, false)};
  for (const TextBox& b : broken) {
    const UnitPlacement p = place_block(atoms, *latin_, b, b, sheet.check(0), 1.0, 0.5);
    EXPECT_FALSE(p.layout);
    EXPECT_FALSE(p.log.empty());
    for (const FitAttempt& a : p.log) EXPECT_EQ(a.reason, std::string(kReasonBoxHeight));
  }
  std::string words;
  while (words.size() < 50000) words += "translated ";
  std::string ideographs;
  for (int i = 0; i < 50000; ++i) ideographs += "訳";
  const auto t0 = std::chrono::steady_clock::now();
  const TextBox own = box_of({100, 300, 100, 130}, 10, false);
  const TextBox wide = widen_box(sheet.analysis, 0, own);
  const auto word_atoms = break_lines(words), cjk_atoms = break_lines(ideographs);
  EXPECT_FALSE(place_block(word_atoms, *latin_, own, wide, sheet.check(0), 1.0, 0.5).layout);
  EXPECT_FALSE(place_block(cjk_atoms, *japanese_, own, wide, sheet.check(0), 1.0, 0.5).layout);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
}

TEST(Widening, RightEdgeToTheMarginOrTheNextColumn) {
  // A one-line region alone on its line widens to the page margin.
  Sheet alone({{{72, 180, 100, 112}, 10}});
  const TextBox own = box_of({72, 180, 100, 112}, 10, true);
  EXPECT_EQ(widen_box(alone.analysis, 0, own).right, 564);
  // A region already past the margin keeps its own edge.
  Sheet past({{{72, 580, 100, 112}, 10}});
  EXPECT_EQ(widen_box(past.analysis, 0, box_of({72, 580, 100, 112}, 10, true)).right, 580);
  // A neighbour column beside it: one size short of its left edge.
  Sheet columns({{{72, 180, 100, 112}, 10}, {{320, 500, 90, 300}, 10}});
  const TextBox w = widen_box(columns.analysis, 0, own);
  EXPECT_EQ(w.right, 310);
  EXPECT_EQ(w.left, 72);
  // A neighbour that is too narrow, or too close to the left edge, is none.
  Sheet narrow({{{72, 180, 100, 112}, 10}, {{320, 370, 90, 300}, 10}});
  EXPECT_EQ(widen_box(narrow.analysis, 0, own).right, 319);  // its lines still stop the text
  // Boxes that are not one line keep their width.
  EXPECT_EQ(widen_box(alone.analysis, 0, box_of({72, 180, 100, 112}, 10, false)).right, 180);
  // Wider than 12 sizes, with a neighbour, it keeps to its column's edge.
  Sheet wide_columns({{{72, 200, 100, 112}, 10}, {{320, 500, 90, 300}, 10}});
  EXPECT_EQ(widen_box(wide_columns.analysis, 0, box_of({72, 200, 100, 112}, 10, true)).right, 200);
}

TEST(Widening, WideRegionsStopAtTheColumnEdge) {
  // R is wider than 12 sizes; the neighbour allows 390, the column edge less.
  const Box r{72, 250, 100, 112};
  const Box neighbour{400, 560, 90, 130};
  Sheet two({{r, 10}, {{72, 300, 200, 212}, 10}, {neighbour, 10}});
  const TextBox own = box_of(r, 10, true);
  EXPECT_EQ(widen_box(two.analysis, 0, own).right, 250);  // two aligned regions: R's own edge
  Sheet three({{r, 10}, {{72, 300, 200, 212}, 10}, {{72, 280, 300, 312}, 10}, {neighbour, 10}});
  EXPECT_EQ(widen_box(three.analysis, 0, own).right, 280);  // floor(2 x 0.9) = 1: the middle one
}

TEST(Widening, CentredBoxesWidenBothWays) {
  Sheet sheet({{{250, 350, 100, 112}, 10}});
  TextBox own = box_of({250, 350, 100, 112}, 10, true);
  own.centred = true;
  const TextBox w = widen_box(sheet.analysis, 0, own);
  // Centre 300; the right margin is 264 away and the left limit (36) 264 too.
  EXPECT_EQ(w.left, 36);
  EXPECT_EQ(w.right, 564);
  // Something to the left on the same line limits both sides alike.
  Sheet beside({{{250, 350, 100, 112}, 10}, {{100, 200, 100, 112}, 10}});
  const TextBox b = widen_box(beside.analysis, 0, own);
  EXPECT_EQ(b.left, 201);
  EXPECT_EQ(b.right, 399);
}

TEST(Widening, BottomAndBottomLimit) {
  const Box r{72, 300, 100, 130};
  const TextBox own = box_of(r, 10, false);
  // Nothing below: the bottom margin.
  Sheet empty({{r, 10}});
  TextBox w = widen_box(empty.analysis, 0, own);
  EXPECT_EQ(w.bottom, 764);
  EXPECT_EQ(w.bottom_limit, 764);
  // A block below stops both one point above it.
  Sheet below({{r, 10}, {{72, 300, 200, 230}, 10}});
  w = widen_box(below.analysis, 0, own);
  EXPECT_EQ(w.bottom, 199);
  EXPECT_EQ(w.bottom_limit, 199);
  // A drawing straddling the block's last line pins the limit to its bottom,
  // whatever else would allow; the bottom itself stays at the region's bottom.
  Sheet straddle({{r, 10}});
  straddle.analysis.scan.drawings.drawing_boxes = {{50, 400, 120, 140}, {500, 560, 100, 700}};
  straddle.analysis.blocks.emplace_back();  // a second unit so the drawing is not under block 0 alone
  straddle.analysis.blocks.back().box = {45, 405, 115, 145};
  straddle.analysis.paragraphs.emplace_back();
  w = widen_box(straddle.analysis, 0, own);
  EXPECT_EQ(w.bottom_limit, 130);
  EXPECT_EQ(w.bottom, 130);
}

TEST(Widening, ScaleSteps) {
  EXPECT_EQ(scale_steps(1.0, 0.85), 3u);
  EXPECT_EQ(scale_steps(1.0, 0.5), 10u);
  EXPECT_EQ(scale_steps(1.0, 0.52), 10u);
  EXPECT_EQ(scale_steps(1.0, 1.0), 0u);
  EXPECT_EQ(scale_steps(0.8, 1.0), 0u);
  EXPECT_EQ(scale_steps(kNaN, 0.5), 0u);
}

}  // namespace
}  // namespace files::pdf::inplace
