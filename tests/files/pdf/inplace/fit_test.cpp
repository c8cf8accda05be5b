// Laying a translation out in a box with the target font, measured against
// FreeType's own advances and glyph boxes; the acceptance checks; the fit
// search's moves, regrowth and reasons on fixtures made to fail each way.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include "files/pdf/inplace/fit.hpp"
#include "fit_fixtures.hpp"

namespace files::pdf::inplace {
namespace {

using testing::kIpaPGothic;
using testing::kNotoSans;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// FreeType's unscaled metrics of one font file, the reference the layout is checked against.
class FreeTypeFace {
 public:
  explicit FreeTypeFace(const char* path) {
    FT_Init_FreeType(&lib_);
    FT_New_Face(lib_, path, 0, &face_);
  }
  ~FreeTypeFace() {
    FT_Done_Face(face_);
    FT_Done_FreeType(lib_);
  }
  double upem() const { return face_->units_per_EM; }
  double advance(char32_t c) const {
    FT_Fixed adv = 0;
    FT_Get_Advance(face_, FT_Get_Char_Index(face_, c), FT_LOAD_NO_SCALE, &adv);
    return adv / upem();
  }
  // Left, right, top and bottom of the glyph's box, em, y upward.
  std::array<double, 4> box(char32_t c) const {
    FT_Load_Glyph(face_, FT_Get_Char_Index(face_, c), FT_LOAD_NO_SCALE);
    const FT_Glyph_Metrics& m = face_->glyph->metrics;
    return {m.horiBearingX / upem(), (m.horiBearingX + m.width) / upem(), m.horiBearingY / upem(),
            (m.horiBearingY - m.height) / upem()};
  }
  double width(std::u32string_view text) const {
    double w = 0;
    for (char32_t c : text) w += advance(c);
    return w;
  }

 private:
  FT_Library lib_ = nullptr;
  FT_Face face_ = nullptr;
};

class Fit : public testing::FontVariantSuite {
 protected:
  static TextBox box(double left, double right, double top, double bottom, double size = 10) {
    TextBox b;
    b.left = left;
    b.right = right;
    b.top = top;
    b.bottom = bottom;
    b.bottom_limit = bottom;
    b.font_size = size;
    b.min_ascent = 0.8;
    b.min_descent = 0.2;
    b.line_spacing = 1.2;
    return b;
  }

};

TEST_F(Fit, AdvancesAndGlyphBoxesAreFreeTypes) {
  const FreeTypeFace noto(kNotoSans), ipa(kIpaPGothic);
  const ChainMetrics latin(latin_->chain), japanese(japanese_->chain);
  for (char32_t c : std::u32string_view(U"AVWaegjy.,;1 %Å")) {
    const CharMetrics m = latin.measure(c);
    ASSERT_TRUE(m.has_face);
    EXPECT_DOUBLE_EQ(m.advance, noto.advance(c)) << static_cast<unsigned>(c);
    if (c == U' ') continue;
    const auto b = noto.box(c);
    EXPECT_NEAR(m.left, b[0], 1e-9);
    EXPECT_NEAR(m.right, b[1], 1e-9);
    EXPECT_NEAR(m.top, b[2], 1e-9);
    EXPECT_NEAR(m.bottom, b[3], 1e-9);
  }
  // Japanese comes from the Japanese font first, kana and ideographs alike.
  for (char32_t c : std::u32string_view(U"日本語のテキスト。A")) {
    const CharMetrics m = japanese.measure(c);
    ASSERT_TRUE(m.has_face);
    EXPECT_DOUBLE_EQ(m.advance, ipa.advance(c)) << static_cast<unsigned>(c);
  }
  // Ideographs are not in Noto Sans: the Latin chain draws them with the Japanese font.
  EXPECT_DOUBLE_EQ(latin.measure(U'日').advance, ipa.advance(U'日'));
  EXPECT_DOUBLE_EQ(latin.space_advance(), noto.advance(U' '));
}

// A fit measures its atoms once: each atom's advance is FreeType's width of
// it, the layouts of the measured atoms are those of the atoms, and a context
// given other atoms or another variant measures those.
TEST_F(Fit, AFitMeasuresItsAtomsOnce) {
  const FreeTypeFace noto(kNotoSans), ipa(kIpaPGothic);
  const auto latin_atoms = break_lines("Quarterly report of the garden society, 2026");
  const MeasuredAtoms measured(latin_atoms, latin_->chain);
  ASSERT_EQ(measured.advances.size(), latin_atoms.size());
  for (std::size_t i = 0; i < latin_atoms.size(); ++i) {
    const std::u32string text(latin_atoms[i].text.begin(), latin_atoms[i].text.end());  // ASCII
    EXPECT_NEAR(measured.advances[i], noto.width(text), 1e-12) << latin_atoms[i].text;
  }
  for (const bool single : {false, true})
    for (const double scale : {1.0, 0.75, 0.5})
      for (const TextBox& b : {box(100, 400, 50, 100), box(100, 180, 50, 1000), box(100, 140, 50, 60)}) {
        const auto direct = layout_block(latin_atoms, *latin_, b, single, scale);
        const auto through = layout_block(measured, *latin_, b, single, scale);
        ASSERT_EQ(direct.has_value(), through.has_value()) << single << " " << scale << " " << b.right;
        if (!direct) continue;
        EXPECT_EQ(direct->lines, through->lines);
        EXPECT_EQ(direct->line_rects, through->line_rects);
      }

  // One context, refitted with other atoms and then with the Japanese variant.
  const auto cjk_atoms = break_lines("日本語の文。本文");
  FitContext ctx;
  ctx.accept = [](const BlockLayout&) { return true; };
  ctx.reference = box(0, 300, 40, 1000);
  const auto fitted = [&](const std::vector<TextAtom>& atoms, const FontVariant& v) {
    ctx.atoms = atoms;
    ctx.variant = &v;
    auto l = fit_block(ctx, box(0, 300, 40, 1000), 0, false, 1);
    EXPECT_TRUE(l);
    return l ? l->lines : std::vector<LaidLine>{};
  };
  const auto fresh = [&](const std::vector<TextAtom>& atoms, const FontVariant& v) {
    return layout_block(atoms, v, box(0, 300, 40, 1000), false, 1)->lines;
  };
  EXPECT_EQ(fitted(latin_atoms, *latin_), fresh(latin_atoms, *latin_));
  EXPECT_EQ(fitted(cjk_atoms, *latin_), fresh(cjk_atoms, *latin_));
  EXPECT_EQ(fitted(cjk_atoms, *japanese_), fresh(cjk_atoms, *japanese_));
  EXPECT_NE(fresh(cjk_atoms, *latin_)[0].text.size(), 0u);
  EXPECT_DOUBLE_EQ(MeasuredAtoms(cjk_atoms, japanese_->chain).advances[0], ipa.advance(U'日'));
}

TEST_F(Fit, LineWidthsAndBaselinesFollowTheFont) {
  const FreeTypeFace noto(kNotoSans);
  const auto atoms = break_lines("Hello world");
  const auto l = layout_block(atoms, *latin_, box(100, 400, 50, 100), false, 1.0);
  ASSERT_TRUE(l);
  ASSERT_EQ(l->lines.size(), 1u);
  EXPECT_EQ(l->lines[0].text, "Hello world");
  EXPECT_EQ(l->lines[0].x, 100);
  // The ascent is the box's least (0.8) or the tallest glyph's, whichever is larger.
  const double ascent = std::max(0.8, noto.box(U'H')[2]);
  EXPECT_NEAR(l->lines[0].baseline, 50 + 10 * ascent + 0.5, 1e-9);
  const double width = 10 * noto.width(U"Hello world");
  EXPECT_NEAR(l->line_rects[0].x1, 100 + width + 0.75, 0.5);  // the 'd' ends near its advance
  EXPECT_EQ(l->font_size, 10);
  EXPECT_EQ(l->tag, 0);

  // At half scale the same text is set at 5 pt.
  const auto half = layout_block(atoms, *latin_, box(100, 400, 50, 100), false, 0.5);
  ASSERT_TRUE(half);
  EXPECT_EQ(half->font_size, 5);
}

TEST_F(Fit, AtomExactlyBoxWidthPlusHalfAPointFits) {
  const FreeTypeFace noto(kNotoSans);
  const auto atoms = break_lines("Unbreakable");
  const double w = 10 * noto.width(U"Unbreakable");
  EXPECT_TRUE(layout_block(atoms, *latin_, box(0, w - 0.5, 40, 1000), false, 1.0));
  EXPECT_FALSE(layout_block(atoms, *latin_, box(0, w - 0.5 - 1e-9, 40, 1000), false, 1.0));
  EXPECT_FALSE(layout_block(atoms, *latin_, box(0, w - 0.5 - 1e-9, 40, 1000), true, 1.0));
}

TEST_F(Fit, TextNeedingExactlyTheBoxHeightFits) {
  const auto atoms = break_lines("Two lines of text here");
  auto b = box(0, 80, 40, 1000);
  const auto tall = layout_block(atoms, *latin_, b, false, 1.0);
  ASSERT_TRUE(tall);
  ASSERT_EQ(tall->lines.size(), 2u);
  // Last baseline plus the descent is the bottom the text needs.
  const double descent = tall->line_rects.back().y1 - 0.5 - tall->lines.back().baseline;
  b.bottom = tall->lines.back().baseline + descent;
  EXPECT_TRUE(layout_block(atoms, *latin_, b, false, 1.0));
  b.bottom -= 1e-6;
  EXPECT_FALSE(layout_block(atoms, *latin_, b, false, 1.0));
}

TEST_F(Fit, WrapsAtAtomsAndKeepsKinsoku) {
  const auto latin = layout_block(break_lines("one two three four five six"), *latin_, box(0, 60, 40, 1000), false, 1);
  ASSERT_TRUE(latin);
  std::vector<std::string> texts;
  for (const LaidLine& l : latin->lines) texts.push_back(l.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"one two", "three four", "five six"}));
  EXPECT_GT(latin->line_gap, 0);  // Latin text computes its gap
  EXPECT_NEAR(latin->lines[1].baseline - latin->lines[0].baseline, latin->line_pitch, 1e-9);

  // Ten-point ideographs, 4.5 to a line: the full stop never starts a line.
  const auto cjk = layout_block(break_lines("日本語の文。本文"), *japanese_, box(0, 45, 40, 1000), false, 1);
  ASSERT_TRUE(cjk);
  texts.clear();
  for (const LaidLine& l : cjk->lines) texts.push_back(l.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"日本語の", "文。本文"}));
  EXPECT_EQ(cjk->line_gap, 0);
  EXPECT_DOUBLE_EQ(cjk->line_pitch, 12);
}

TEST_F(Fit, SingleLineModesAndRewrapping) {
  const auto atoms = break_lines("one two three four");
  auto b = box(0, 60, 40, 1000);
  b.single_line_source = true;
  const auto wrapped = layout_block(atoms, *latin_, b, false, 1);
  ASSERT_TRUE(wrapped);
  EXPECT_TRUE(wrapped->rewrapped);
  b.single_line_only = true;
  EXPECT_FALSE(layout_block(atoms, *latin_, b, false, 1));
  EXPECT_FALSE(layout_block(atoms, *latin_, b, true, 1));
  b.right = 400;
  const auto one = layout_block(atoms, *latin_, b, true, 1);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->lines.size(), 1u);
  EXPECT_EQ(one->lines[0].text, "one two three four");
  EXPECT_FALSE(one->rewrapped);
}

TEST_F(Fit, CentredLinesAndMissingCharacters) {
  const FreeTypeFace noto(kNotoSans);
  auto b = box(100, 300, 40, 1000);
  b.centred = true;
  const auto l = layout_block(break_lines("Title"), *latin_, b, false, 1);
  ASSERT_TRUE(l);
  EXPECT_NEAR(l->lines[0].x, 100 + (200 - 10 * noto.width(U"Title")) / 2, 1e-9);

  // The line's width is FreeType's advances times the used size, at any size
  // and scale, in either font: a centred line starts half the rest in.
  const FreeTypeFace ipa(kIpaPGothic);
  for (const double size : {7.0, 10.5, 24.0})
    for (const double scale : {1.0, 0.65}) {
      auto wide = box(0, 1000, 40, 2000, size);
      wide.centred = true;
      const auto latin = layout_block(break_lines("Quarterly report, 2026"), *latin_, wide, false, scale);
      const auto cjk = layout_block(break_lines("四半期報告書、二〇二六年"), *japanese_, wide, false, scale);
      ASSERT_TRUE(latin && cjk);
      const double fs = size * scale;
      EXPECT_NEAR(latin->lines[0].x, (1000 - fs * noto.width(U"Quarterly report, 2026")) / 2, 1e-9) << size;
      EXPECT_NEAR(cjk->lines[0].x, (1000 - fs * ipa.width(U"四半期報告書、二〇二六年")) / 2, 1e-9) << size;
      EXPECT_DOUBLE_EQ(latin->font_size, fs);
    }

  // U+E000 is drawn by no face: it counts 1 em in the width but adds no ink.
  const ChainMetrics m(latin_->chain);
  EXPECT_FALSE(m.measure(0xE000).has_face);
  EXPECT_EQ(m.measure(0xE000).advance, 1);
  const auto with = layout_block(break_lines("ab\uE000"), *latin_, box(0, 300, 40, 1000), false, 1);
  const auto without = layout_block(break_lines("ab"), *latin_, box(0, 300, 40, 1000), false, 1);
  ASSERT_TRUE(with && without);
  const double em = 10;
  // The line is one em wider, so the ink rectangle's tracked maximum is too, but no glyph reaches past it.
  EXPECT_NEAR(with->line_rects[0].x1 - without->line_rects[0].x1, em, 1.5);
  EXPECT_TRUE(has_uncovered_char("ab\uE000", latin_->chain));
  EXPECT_FALSE(has_uncovered_char("a b\u00A0日本 \u2022", latin_->chain));
}

TEST_F(Fit, BrokenBoxesGiveNoLayoutInBoundedTime) {
  const auto atoms = break_lines("Some words");
  const TextBox broken[] = {
      box(kNaN, 100, 40, 100),   box(0, kNaN, 40, 100),  box(0, 100, kNaN, 100),
      box(0, 100, 40, kNaN),     box(0, 100, 40, 100, 0), box(0, 100, 40, 100, kNaN),
      box(0, 100, 40, 100, -10), box(0, 0, 40, 40),       box(50, 50, 40, 40),
  };
  for (const TextBox& b : broken) EXPECT_FALSE(layout_block(atoms, *latin_, b, false, 1));
  EXPECT_FALSE(layout_block(atoms, *latin_, box(0, 100, 40, 100), false, kNaN));
  EXPECT_FALSE(layout_block(atoms, *latin_, box(0, 100, 40, 100), false, 0));

  // 50,000 characters in a box far too small, and in an open-bottomed one.
  std::string words;
  while (words.size() < 50000) words += "lengthy ";
  std::string ideographs;
  for (int i = 0; i < 50000; ++i) ideographs += "日";
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(layout_block(break_lines(words), *latin_, box(0, 300, 40, 200), false, 1));
  EXPECT_FALSE(layout_block(break_lines(ideographs), *japanese_, box(0, 300, 40, 200), false, 1));
  const auto open = layout_block(break_lines(words), *latin_, box(0, 300, 40, std::numeric_limits<double>::infinity()),
                                 false, 1);
  ASSERT_TRUE(open);
  EXPECT_GT(open->lines.size(), 500u);
  // Generous: a few layouts of this size take well under a second.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
}

TEST_F(Fit, BoxFromBlockClampsAscentAndDescent) {
  Paragraph p;
  p.x0 = 72;
  p.x1 = 300;
  p.y0 = 100;
  p.y1 = 130;
  p.size = 10;
  LayoutLine a, b;
  a.y = 109;  // 0.9 em below the top
  b.y = 128;  // 0.2 em above the bottom
  p.lines = {a, b};
  auto t = box_from_block(p, true, 1.3, 150);
  EXPECT_EQ(t.left, 72);
  EXPECT_EQ(t.right, 300);
  EXPECT_EQ(t.top, 100);
  EXPECT_EQ(t.bottom, 150);
  EXPECT_EQ(t.bottom_limit, 150);
  EXPECT_DOUBLE_EQ(t.min_ascent, 0.9);
  EXPECT_DOUBLE_EQ(t.min_descent, 0.2);
  EXPECT_EQ(t.line_spacing, 1.3);
  EXPECT_TRUE(t.centred);
  EXPECT_FALSE(t.single_line_source);
  EXPECT_FALSE(t.single_line_only);
  p.lines = {a};
  p.lines[0].y = 101;  // 0.1 em: clamped up to 0.6; descent 2.9 em clamped down to 0.4
  t = box_from_block(p, false, 1.15, 130);
  EXPECT_DOUBLE_EQ(t.min_ascent, 0.6);
  EXPECT_DOUBLE_EQ(t.min_descent, 0.4);
  EXPECT_TRUE(t.single_line_source);
}

using testing::white_page;

BlockLayout laid(std::vector<Box> rects) {
  BlockLayout l;
  for (const Box& b : rects) {
    l.line_rects.push_back(b);
    l.lines.push_back(LaidLine{"x", b.x0, b.y1});
    l.bounds = {std::min(l.bounds.x0, b.x0), std::max(l.bounds.x1, b.x1), std::min(l.bounds.y0, b.y0),
                std::max(l.bounds.y1, b.y1)};
  }
  return l;
}

struct Page {
  std::vector<LayoutUnit> units;
  std::vector<Box> occupied;
  std::vector<std::optional<BlockLayout>> placed;
  std::vector<std::size_t> excluded;
  PageRaster raster = white_page(600, 800);
  AcceptInputs inputs(std::size_t block, bool grow) const {
    AcceptInputs in;
    in.page_width = 600;
    in.page_height = 800;
    in.units = units;
    in.block = block;
    in.may_grow_down = grow;
    in.occupied = occupied;
    in.raster = &raster;
    in.placed = placed;
    in.excluded = excluded;
    return in;
  }
};

LayoutUnit unit_at(Box b) {
  LayoutUnit u;
  u.box = b;
  return u;
}

TEST(FitAcceptance, PageMarginsGrowthAndOccupiedAreas) {
  Page page;
  page.units = {unit_at({100, 300, 100, 140}), unit_at({100, 300, 200, 240})};
  page.placed.resize(2);
  page.occupied = {{100, 300, 200, 240}};
  struct Case {
    const char* name;
    Box bounds;
    bool grow;
    bool on_page, in_region;
  };
  const Case cases[] = {
      {"inside its region", {100, 290, 100, 139}, false, true, true},
      {"half a point lower", {100, 290, 100, 140.5}, false, true, true},
      {"lower than that", {100, 290, 100, 141}, false, false, false},
      {"lower, growing down", {100, 290, 100, 180}, true, true, false},
      {"into the bottom margin", {100, 290, 100, 765}, true, false, false},
      {"to the right margin", {100, 564, 100, 139}, false, true, false},
      {"into the right margin", {100, 565, 100, 139}, false, false, false},
      {"onto the next block's lines", {100, 290, 100, 201}, true, false, false},
      {"touching the next block", {100, 290, 100, 200}, true, true, false},
  };
  for (const Case& c : cases) {
    const BlockLayout l = laid({c.bounds});
    EXPECT_EQ(accept_on_page(page.inputs(0, c.grow), l), c.on_page) << c.name;
    EXPECT_EQ(accept_in_region(page.inputs(0, c.grow), l), c.in_region) << c.name;
  }
  // A region already covering an occupied area may keep covering as much of it.
  page.occupied = {{150, 200, 120, 160}};
  EXPECT_TRUE(accept_on_page(page.inputs(0, true), laid({{100, 290, 100, 140}})));
  EXPECT_FALSE(accept_on_page(page.inputs(0, true), laid({{100, 290, 100, 141}})));
}

// A region that itself runs past the page's right edge (the glyph box of an
// italic line's last letter overhangs it) lets the translation come as far as
// the page edge, not as far as the region.
TEST(FitAcceptance, ARegionPastThePageEdgeStillKeepsTheLinesOnThePage) {
  Page page;
  page.units = {unit_at({100, 602.3, 100, 140})};
  page.placed.resize(1);
  struct Case {
    const char* name;
    Box bounds;
    bool accepted;
  };
  const Case cases[] = {
      {"to the page edge", {100, 600.75, 100, 139}, true},
      {"past the page edge, within the region", {100, 601.5, 100, 139}, false},
  };
  for (const Case& c : cases) {
    const BlockLayout l = laid({c.bounds});
    EXPECT_EQ(accept_on_page(page.inputs(0, false), l), c.accepted) << c.name;
    EXPECT_EQ(accept_in_region(page.inputs(0, false), l), c.accepted) << c.name;
  }
}

TEST(FitAcceptance, InkUnderALineRefusesIt) {
  Page page;
  page.units = {unit_at({100, 300, 100, 140})};
  page.placed.resize(1);
  page.raster = white_page(600, 800, Box{250, 260, 120, 125});
  EXPECT_FALSE(accept_on_page(page.inputs(0, false), laid({{100, 290, 100, 139}})));
  EXPECT_TRUE(accept_on_page(page.inputs(0, false), laid({{100, 249, 100, 139}})));
  // Without a raster no line is clear.
  AcceptInputs none = page.inputs(0, false);
  none.raster = nullptr;
  EXPECT_FALSE(accept_on_page(none, laid({{100, 249, 100, 139}})));
}

TEST(FitAcceptance, PlacedLinesCollideBeyondHalfAPointBothWays) {
  Page page;
  page.units = {unit_at({100, 300, 100, 140}), unit_at({100, 300, 140, 180})};
  page.placed = {std::nullopt, laid({{100, 300, 140, 160}})};
  struct Case {
    Box line;
    bool collides;
  };
  const Case cases[] = {
      {{100, 300, 120, 140.5}, false},  // 0.5 pt down
      {{100, 300, 120, 140.6}, true},   // 0.6 pt down, far across
      {{299.4, 400, 120, 150}, true},   // 0.6 pt across
      {{299.5, 400, 120, 150}, false},  // 0.5 pt across
  };
  for (const Case& c : cases) {
    const BlockLayout l = laid({c.line});
    // In a region wide and tall enough, only the collision decides.
    Page wide = page;
    wide.units[0].box = {0, 600, 0, 400};
    EXPECT_EQ(accept_in_region(wide.inputs(0, true), l), !c.collides) << c.line.x0 << " " << c.line.y1;
    wide.excluded = {1};
    EXPECT_TRUE(accept_in_region(wide.inputs(0, true), l));
  }
}

TEST(FitAcceptance, AmongBlocksRegionsOfUnplacedBlocksCount) {
  Page page;
  page.units = {unit_at({100, 300, 100, 140}), unit_at({100, 300, 150, 190})};
  page.placed.resize(2);
  // Growing onto the other block's region is refused while it has no layout...
  const BlockLayout down = laid({{100, 290, 100, 139}, {100, 290, 139, 160}});
  EXPECT_TRUE(accept_on_page(page.inputs(0, true), down));
  EXPECT_FALSE(accept_among_blocks(page.inputs(0, true), down));
  // ...and allowed once its layout stands clear of this one.
  page.placed[1] = laid({{100, 200, 170, 190}});
  EXPECT_TRUE(accept_among_blocks(page.inputs(0, true), down));
}

struct SearchLog {
  std::vector<BlockLayout> seen;
};

FitContext context(const std::vector<TextAtom>& atoms, const FontVariant& v, const TextBox& reference,
                   SearchLog& log, std::function<bool(const BlockLayout&)> decide) {
  FitContext ctx;
  ctx.atoms = atoms;
  ctx.variant = &v;
  ctx.reference = reference;
  ctx.accept = [&log, decide](const BlockLayout& l) {
    log.seen.push_back(l);
    return decide(l);
  };
  return ctx;
}

TEST_F(Fit, SearchReasonsOnFixturesMadeToFail) {
  // An unbreakable word wider than its box.
  {
    const auto atoms = break_lines("Donaudampfschifffahrtsgesellschaft");
    SearchLog log;
    auto ctx = context(atoms, *latin_, box(100, 150, 100, 140), log, [](const BlockLayout&) { return true; });
    EXPECT_FALSE(fit_block(ctx, box(100, 150, 100, 140), 0, false, 1));
    ASSERT_EQ(ctx.log.size(), 1u);
    EXPECT_EQ(ctx.log[0].reason, std::string(kReasonBoxHeight));
    EXPECT_FALSE(ctx.log[0].has_layout);
    EXPECT_DOUBLE_EQ(ctx.log[0].line_pitch, 1 * 1.2 * 10);
    EXPECT_TRUE(log.seen.empty());
  }
  // A box too low for its lines.
  {
    const auto atoms = break_lines("many words that need more lines than the box holds");
    SearchLog log;
    auto ctx = context(atoms, *latin_, box(100, 200, 100, 115), log, [](const BlockLayout&) { return true; });
    EXPECT_FALSE(fit_block(ctx, box(100, 200, 100, 115), 2, false, 1));
    EXPECT_EQ(ctx.log.back().reason, std::string(kReasonBoxHeight));
    EXPECT_EQ(ctx.log.back().tag, 2);
  }
  // A layout that exists but runs down onto a drawing below its region.
  {
    Page page;
    page.units = {unit_at({100, 300, 100, 140})};
    page.placed.resize(1);
    page.occupied = {{0, 600, 141, 800}};
    const auto atoms = break_lines("a text of several lines that runs on below the source region of the block, as translations that are longer than their source text often do");
    SearchLog log;
    auto ctx = context(atoms, *latin_, box(100, 300, 100, 140), log,
                       [&](const BlockLayout& l) { return accept_on_page(page.inputs(0, true), l); });
    EXPECT_FALSE(fit_block(ctx, box(100, 300, 100, 400), 2, false, 1));
    ASSERT_EQ(ctx.log.size(), 1u);
    EXPECT_EQ(ctx.log[0].reason, std::string(kReasonOccupied));
    EXPECT_TRUE(ctx.log[0].has_layout);
    EXPECT_FALSE(ctx.log[0].accepted);
    EXPECT_EQ(log.seen.size(), 12u);  // the box, nine moves and two narrowings
    // Without the drawing the same layout stands.
    page.occupied.clear();
    EXPECT_TRUE(fit_block(ctx, box(100, 300, 100, 400), 2, false, 1));
    EXPECT_TRUE(ctx.log.back().accepted);
    EXPECT_FALSE(ctx.log.back().reason);
  }
}

TEST_F(Fit, TheReasonDependsOnTheUnmovedBoxOnly) {
  const auto atoms = break_lines("Two lines of text here");
  const auto fitted = layout_block(atoms, *latin_, box(0, 80, 40, 1000), false, 1);
  ASSERT_TRUE(fitted);
  const double needed = fitted->lines.back().baseline + (fitted->line_rects.back().y1 - 0.5 - fitted->lines.back().baseline);
  // Refused as it stands, and every move (all one point lower or narrower) has no layout.
  {
    SearchLog log;
    auto b = box(0, 80, 40, needed);
    auto ctx = context(atoms, *latin_, b, log, [](const BlockLayout&) { return false; });
    EXPECT_FALSE(fit_block(ctx, b, 0, false, 1));
    EXPECT_EQ(ctx.log.back().reason, std::string(kReasonOccupied));
  }
  // No layout as it stands, and a move upward has one, refused.
  {
    SearchLog log;
    auto b = box(0, 80, 40, needed - 0.25);
    auto ctx = context(atoms, *latin_, b, log, [](const BlockLayout&) { return false; });
    EXPECT_FALSE(fit_block(ctx, b, 0, false, 1));
    EXPECT_FALSE(log.seen.empty());
    EXPECT_EQ(ctx.log.back().reason, std::string(kReasonBoxHeight));
  }
}

TEST_F(Fit, UpwardMovesStopAtTheTopMargin) {
  const auto atoms = break_lines("Short");
  struct Case {
    double top;
    std::size_t tries;  // layouts the check saw
  };
  // All moves of a Latin box, plus the box itself: 12; the upward ones need top + dtop >= 36.
  const Case cases[] = {{20, 5}, {38, 10}, {39, 12}};
  for (const Case& c : cases) {
    SearchLog log;
    const auto b = box(100, 300, c.top, c.top + 100);
    auto ctx = context(atoms, *latin_, b, log, [](const BlockLayout&) { return false; });
    fit_block(ctx, b, 0, false, 1);
    EXPECT_EQ(log.seen.size(), c.tries) << c.top;
  }
  // Text that already stood higher may rise as far as it stood.
  SearchLog log;
  auto ctx = context(atoms, *latin_, box(100, 300, 20, 120), log, [](const BlockLayout&) { return false; });
  fit_block(ctx, box(100, 300, 30, 120), 0, false, 1);
  EXPECT_EQ(log.seen.size(), 12u);
  // Japanese has no narrowings and the single-line mode none either.
  SearchLog cjk;
  const auto japanese_atoms = break_lines("日本");
  auto jctx = context(japanese_atoms, *japanese_, box(100, 300, 100, 200), cjk, [](const BlockLayout&) { return false; });
  fit_block(jctx, box(100, 300, 100, 200), 0, false, 1);
  EXPECT_EQ(cjk.seen.size(), 10u);
}

TEST_F(Fit, CentredBoxesKeepTheirLeftEdgeUnlessNarrowed) {
  const auto atoms = break_lines("Centred");
  auto b = box(100, 300, 100, 200);
  b.centred = true;
  SearchLog log;
  auto ctx = context(atoms, *latin_, b, log, [](const BlockLayout&) { return false; });
  fit_block(ctx, b, 0, false, 1);
  ASSERT_EQ(log.seen.size(), 12u);
  const double x = log.seen[0].lines[0].x;
  EXPECT_DOUBLE_EQ(log.seen[1].lines[0].x, x);        // (0.5, 0.5, 0)
  EXPECT_DOUBLE_EQ(log.seen[2].lines[0].x, x);        // (1, 1, 0)
  EXPECT_DOUBLE_EQ(log.seen[10].lines[0].x, x);       // (1, 1, 1): both edges in by one, centre kept
  EXPECT_DOUBLE_EQ(log.seen[11].lines[0].x, x);       // (2, 1, 2)
  // A left-aligned box moves its left edge.
  b.centred = false;
  SearchLog left;
  auto lctx = context(atoms, *latin_, b, left, [](const BlockLayout&) { return false; });
  fit_block(lctx, b, 0, false, 1);
  EXPECT_DOUBLE_EQ(left.seen[1].lines[0].x, 100.5);
  EXPECT_DOUBLE_EQ(left.seen[11].lines[0].x, 102);
}

TEST_F(Fit, SpacingGrowsBackTowardTheReference) {
  const auto atoms = break_lines("one two three four");
  auto reference = box(0, 60, 100, 1000);
  reference.line_spacing = 1.2;
  auto b = reference;
  b.line_spacing = 1.0;
  SearchLog log;
  auto ctx = context(atoms, *japanese_, reference, log, [](const BlockLayout&) { return true; });
  const auto l = fit_block(ctx, b, 1, false, 1);
  ASSERT_TRUE(l);
  std::vector<double> ratios;
  for (const BlockLayout& s : log.seen) ratios.push_back(std::round(s.line_pitch / s.font_size * 100) / 100);
  EXPECT_EQ(ratios, (std::vector<double>{1.0, 1.05, 1.1, 1.15, 1.2}));
  EXPECT_DOUBLE_EQ(l->line_pitch, 12);
  EXPECT_EQ(l->tag, 1);
  ASSERT_EQ(ctx.log.size(), 1u);
  EXPECT_TRUE(ctx.log[0].accepted);
  EXPECT_DOUBLE_EQ(ctx.log[0].line_pitch, 12);
  EXPECT_EQ(ctx.log[0].bounds, log.seen[0].bounds);  // the bounds before the regrowth

  // The check stops the regrowth at the first refusal and keeps the last accepted.
  SearchLog stop;
  auto sctx = context(atoms, *japanese_, reference, stop,
                      [](const BlockLayout& s) { return s.line_pitch / s.font_size < 1.12; });
  const auto kept = fit_block(sctx, b, 1, false, 1);
  ASSERT_TRUE(kept);
  EXPECT_NEAR(kept->line_pitch / kept->font_size, 1.1, 1e-9);

  // One line is never regrown.
  SearchLog one;
  const auto one_atom = break_lines("one");
  auto octx = context(one_atom, *japanese_, reference, one, [](const BlockLayout&) { return true; });
  fit_block(octx, b, 1, false, 1);
  EXPECT_EQ(one.seen.size(), 1u);
}

TEST(FitOccupied, OtherBlocksLinesAndObstacles) {
  PageAnalysis a;
  a.scan.page_box.view_width = 600;
  a.scan.page_box.view_height = 800;
  auto block = [](Box b, BlockDecision d) {
    TextBlock t;
    t.box = b;
    t.line_boxes = {b};
    t.decision = d;
    return t;
  };
  a.blocks = {block({100, 300, 100, 120}, BlockDecision{}),
              block({100, 300, 200, 220}, BlockDecision::keep(KeepReason::Tabular)),
              block({100, 300, 300, 320}, BlockDecision::skip(SkipReason::HiddenText)),
              block({100, 300, 400, 420}, BlockDecision::skip(SkipReason::NotText))};
  a.paragraphs.resize(4);
  // A drawn frame under block 0 alone, and one reaching block 3 as well.
  a.scan.drawings.drawing_boxes = {{90, 310, 95, 125}, {90, 310, 95, 425}};
  const auto occupied = occupied_areas(a, 0);
  auto count = [&](Box b) { return std::count(occupied.begin(), occupied.end(), b); };
  auto has = [&](Box b) { return count(b) > 0; };
  EXPECT_FALSE(has({100, 300, 100, 120}));  // its own line
  EXPECT_EQ(count({100, 300, 200, 220}), 2);  // a kept block's line, and its box as a page region
  EXPECT_EQ(count({100, 300, 300, 320}), 1);  // a block skipped for hidden text: its region, not its lines
  EXPECT_EQ(count({100, 300, 400, 420}), 2);  // text that is not translated stays in the way
  EXPECT_FALSE(has({90, 310, 95, 125}));    // the frame under block 0 alone
  EXPECT_TRUE(has({90, 310, 95, 425}));     // the frame shared with block 3
}

TEST(FitOccupied, FiveThousandBlocksAndDrawings) {
  PageAnalysis a;
  a.scan.page_box.view_width = 600;
  a.scan.page_box.view_height = 800;
  for (int i = 0; i < 5000; ++i) {
    TextBlock t;
    const double x = (i % 50) * 12.0, y = (i / 50) * 8.0;
    t.box = {x, x + 10, y, y + 6};
    t.line_boxes = {t.box};
    a.blocks.push_back(t);
    a.paragraphs.emplace_back();
    a.scan.drawings.drawing_boxes.push_back({x, x + 11, y, y + 7});
  }
  a.scan.drawings.drawing_boxes.push_back({kNaN, 10, 0, 10});
  a.non_text_lines.push_back({0, 10, kNaN, 10});
  const auto t0 = std::chrono::steady_clock::now();
  std::size_t total = 0;
  for (std::size_t k = 0; k < 50; ++k) total += occupied_areas(a, k * 100).size();
  // Each block sees the other 4,999 lines and the drawings shared with a neighbour.
  EXPECT_GT(total, 50u * 4999);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
}

}  // namespace
}  // namespace files::pdf::inplace
