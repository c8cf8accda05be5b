// The rewrite pass's options and font variants.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "files/pdf/fonts/font_files.hpp"
#include "files/pdf/inplace/rewrite_records.hpp"

namespace files::pdf::inplace {
namespace {

// Checks the value records around the rewrite pass: the limits and defaults of its options, the
// font variants built from real font files, and the byte pairs in which unit fates and block
// decisions are stored. The plain tests build their values by hand, while the `FontVariants` tests
// share a fixture that loads the fonts again before each test. The byte tests run in both
// directions, from value to bytes and back, and also list pairs that must be refused.
TEST(RewriteRecords, MinScaleIsClampedToHalfAndOne) {
  struct Case {
    double given, used;
  };
  // Values in range pass unchanged, as 0.75 does, and values outside it land on the nearer end.
  // NaN must give 0.5: comparisons with NaN are false, so a clamp made of plain comparisons would
  // hand the NaN on.
  const Case cases[] = {{0.3, 0.5}, {0.5, 0.5}, {0.75, 0.75}, {1.0, 1.0}, {1.4, 1.0},
                        {-2, 0.5},  {std::numeric_limits<double>::quiet_NaN(), 0.5},
                        {std::numeric_limits<double>::infinity(), 1.0}};
  for (const Case& c : cases) EXPECT_EQ(clamped_min_scale(c.given), c.used) << c.given;
}

TEST(RewriteRecords, DefaultOptionsAreTheExports) {
  const InplaceOptions o;
  EXPECT_EQ(o.min_scale, 0.5);
  EXPECT_TRUE(o.widen_boxes);
  EXPECT_TRUE(o.harmonize_sizes);
  // A value-initialised variant holds its first alternative, so this also fixes the order in which
  // the alternatives are declared.
  EXPECT_TRUE(std::holds_alternative<RewriteMeasure>(RewriteBase{}));
}

TEST(RewriteRecords, PlanRecordsReadAsLayoutUnits) {
  LayoutUnit u;
  u.alignment = kAlignCentred;
  EXPECT_TRUE(unit_centred(u));
  PageAnalysis a;
  // Width and height differ so that a swap of the two would fail.
  a.scan.page_box.view_width = 842;
  a.scan.page_box.view_height = 595;
  EXPECT_EQ(page_width(a), 842);
  EXPECT_EQ(page_height(a), 595);
}

// A failed assertion in `SetUp` keeps the test body from running, so the tests may use `font`
// without checking it again.
class FontVariants : public ::testing::Test {
 protected:
  void SetUp() override {
    auto cjk = fonts::load_cjk_font_file("/usr/share/fonts/opentype/ipafont-gothic/ipagp.ttf");
    ASSERT_TRUE(cjk) << "fonts-ipafont-gothic is installed by scripts/setup";
    font = std::move(*cjk);
    noto = fonts::load_noto_fonts_from({"/usr/share/fonts/truetype/noto"});
  }
  fonts::FontBytes font;
  std::vector<fonts::NotoFont> noto;
};

TEST_F(FontVariants, LatinHasFourVariantsWithoutFontMetrics) {
  auto v = build_font_variants(font, noto, FontScript::Latin);
  ASSERT_TRUE(v);
  ASSERT_EQ(v->size(), 4u);
  // The position in the list encodes the style: the low bit of the index is bold and the next is
  // italic, so index 2 is italic alone and index 3 is both.
  const std::pair<bool, bool> flags[] = {{false, false}, {true, false}, {false, true}, {true, true}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ((*v)[i].bold, flags[i].first) << i;
    EXPECT_EQ((*v)[i].italic, flags[i].second) << i;
    EXPECT_EQ(primary_script((*v)[i]), FontScript::Latin);
    EXPECT_EQ((*v)[i].ascent, 0);
    EXPECT_EQ((*v)[i].descent, 0);
  }
  // The styled face comes first, ahead of the regular Latin face.
  EXPECT_EQ((*v)[1].chain.faces.size(), (*v)[0].chain.faces.size() + 1);
}

TEST_F(FontVariants, JapaneseHasTheRegularVariantAloneWithTheFontsMetrics) {
  auto v = build_font_variants(font, noto, FontScript::Japanese);
  ASSERT_TRUE(v);
  ASSERT_EQ(v->size(), 1u);
  EXPECT_EQ(primary_script(v->front()), FontScript::Japanese);
  // IPA PGothic: ascender 1802 and descender -246 over 2048 units per em.
  EXPECT_NEAR(v->front().ascent, 1802.0 / 2048, 1e-9);
  // The descent is kept as a positive distance, about 0.12 em, although the font's own descender
  // is negative.
  EXPECT_NEAR(v->front().descent, 246.0 / 2048, 1e-9);
}

TEST_F(FontVariants, BytesThatAreNoFontAreTheFontError) {
  // The fixture's Noto fonts are still passed in, so the bad bytes of the main font are the only
  // difference from the Latin test above.
  const std::string junk(4096, 'x');
  auto v = build_font_variants(junk, noto, FontScript::Latin);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error(), PdfError::Font);
}

// The stored bytes of each fate, as plans and page records have always held
// them, read back to the same fate; the plan's own pair is Planned first.
TEST(RewriteRecords, UnitFatesTravelAsTheirTwoBytes) {
  const BlockDecision replace{};
  const BlockDecision struck = BlockDecision::keep(KeepReason::StruckThrough);
  const BlockDecision hidden = BlockDecision::skip(SkipReason::HiddenText);
  // Bytes cannot be read without the decision: {1, 8} is `ExcludedRun` on a replaced unit but
  // `Planned` on a struck-through one. {1, 9} means `Restored` under both decisions tested.
  struct Case {
    UnitFate fate;
    BlockDecision decision;
    FateBytes bytes;
  };
  const Case cases[] = {
      {UnitFate::Placed, replace, {0, 5}},        {UnitFate::NotPlaced, replace, {1, 5}},
      {UnitFate::NoTranslation, replace, {1, 3}}, {UnitFate::UncoveredChar, replace, {1, 4}},
      {UnitFate::ExcludedRun, replace, {1, 8}},   {UnitFate::Refused, replace, {1, 6}},
      {UnitFate::Restored, replace, {1, 9}},      {UnitFate::Planned, struck, {1, 8}},
      {UnitFate::Planned, hidden, {2, 1}},        {UnitFate::Restored, hidden, {1, 9}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fate_bytes(c.fate, c.decision), c.bytes) << static_cast<int>(c.fate);
    EXPECT_EQ(fate_of_bytes(c.bytes, c.decision), c.fate) << static_cast<int>(c.fate);
  }
  // Bytes no fate of the unit stores are refused: a plan's pair on a replaced
  // unit, another plan's pair, an unknown reason.
  EXPECT_FALSE(fate_of_bytes({2, 1}, replace));
  // {2, 0} is the pair of `NotText`, while this unit was skipped as `HiddenText`, whose pair is
  // {2, 1}.
  EXPECT_FALSE(fate_of_bytes({2, 0}, hidden));
  EXPECT_FALSE(fate_of_bytes({1, 7}, replace));
  EXPECT_FALSE(fate_of_bytes({0, 3}, replace));
}

TEST(RewriteRecords, BlockDecisionsReadBackOnlyFromPairsTheyStore) {
  for (const KeepReason r : {KeepReason::Formula, KeepReason::NotErasable, KeepReason::SharedObject,
                             KeepReason::MixedHidden, KeepReason::StruckThrough, KeepReason::Tabular,
                             KeepReason::CrossedByRule})
    EXPECT_EQ(BlockDecision::from_bytes(1, static_cast<std::uint8_t>(r)), BlockDecision::keep(r));
  for (const SkipReason r : {SkipReason::NotText, SkipReason::HiddenText, SkipReason::HiddenOverImage})
    EXPECT_EQ(BlockDecision::from_bytes(2, static_cast<std::uint8_t>(r)), BlockDecision::skip(r));
  EXPECT_EQ(BlockDecision::from_bytes(0, 0), BlockDecision{});
  // Keep and Skip share numbers: the disposition tells them apart.
  EXPECT_TRUE(BlockDecision::from_bytes(1, 0)->is(KeepReason::Formula));
  EXPECT_TRUE(BlockDecision::from_bytes(2, 0)->is(SkipReason::NotText));
  struct Pair {
    std::uint8_t disposition, reason;
  };
  // Disposition 0 takes reason 0 but not 1, and disposition 3 does not exist. {1, 3} and {1, 9}
  // are valid fate bytes in the test above, yet no block decision stores them, so the two readers
  // are not interchangeable.
  for (const Pair p : {Pair{0, 1}, Pair{1, 3}, Pair{1, 9}, Pair{1, 12}, Pair{2, 3}, Pair{3, 0}})
    EXPECT_FALSE(BlockDecision::from_bytes(p.disposition, p.reason)) << int(p.disposition) << "/" << int(p.reason);
}

}  // namespace
}  // namespace files::pdf::inplace
