// The rewrite pass's options and font variants.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "files/pdf/fonts/font_files.hpp"
#include "files/pdf/inplace/rewrite_records.hpp"

namespace files::pdf::inplace {
namespace {

TEST(RewriteRecords, MinScaleIsClampedToHalfAndOne) {
  struct Case {
    double given, used;
  };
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
  EXPECT_TRUE(std::holds_alternative<RewriteMeasure>(RewriteBase{}));
}

TEST(RewriteRecords, PlanRecordsReadAsLayoutUnits) {
  LayoutUnit u;
  u.disposition = BlockDisposition::Skip;
  u.reason = PlanReason::HiddenText;
  u.alignment = kAlignCentred;
  EXPECT_EQ(unit_kind(u), 2);
  EXPECT_EQ(unit_reason(u), 1);
  EXPECT_TRUE(unit_centred(u));
  PageAnalysis a;
  a.scan.page_box.view_width = 842;
  a.scan.page_box.view_height = 595;
  EXPECT_EQ(page_width(a), 842);
  EXPECT_EQ(page_height(a), 595);
}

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
  EXPECT_NEAR(v->front().descent, 246.0 / 2048, 1e-9);
}

TEST_F(FontVariants, BytesThatAreNoFontAreTheFontError) {
  const std::string junk(4096, 'x');
  auto v = build_font_variants(junk, noto, FontScript::Latin);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error(), PdfError::Font);
}

}  // namespace
}  // namespace files::pdf::inplace
