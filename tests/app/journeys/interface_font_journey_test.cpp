// The interface's faces for CJK text: a label that mixes kana or Han characters with digits and
// Latin letters is drawn in proportional faces, not in the fixed-pitch face fontconfig offers
// first for Japanese. Check boxes grow with the text at a larger interface scale.

#include <QCheckBox>
#include <QFontDatabase>
#include <QStyle>
#include <QProxyStyle>
#include <QStyleOptionButton>
#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>
#include <set>

#include "journey.hpp"

namespace tolvane_journey {
namespace {

// The faces the text is drawn in with the font.
std::set<std::string> faces_of(const QString& text, const QFont& font) {
  QTextLayout layout(text, font);
  layout.beginLayout();
  layout.createLine();
  layout.endLayout();
  std::set<std::string> faces;
  for (const QGlyphRun& run : layout.glyphRuns()) faces.insert(run.rawFont().familyName().toStdString());
  return faces;
}

struct CjkInterface {
  const char* language;
  const char* text;
  const char* face;
};

class InterfaceFont : public Journey, public ::testing::WithParamInterface<CjkInterface> {};

// A Chinese, Japanese or Korean interface draws its words, digits and Latin letters alike in its
// own CJK face.
TEST_P(InterfaceFont, ACjkInterfaceDrawsItsTextInItsOwnFace) {
  const CjkInterface& c = GetParam();
  if (!QFontDatabase::hasFamily(c.face)) GTEST_SKIP() << c.face << " is not installed (fonts-noto-cjk)";
  write_settings(std::string(R"({"first_run_setup_pending": false, "ui_language": ")") + c.language + "\"}");
  start();
  EXPECT_EQ(faces_of(QString::fromUtf8(c.text), find("status")->font()), std::set<std::string>({c.face}));
}

INSTANTIATE_TEST_SUITE_P(
    Languages, InterfaceFont,
    ::testing::Values(CjkInterface{"ja", "バージョン 0.0.1 · 3 秒で完了 · Tolvane", "Noto Sans CJK JP"},
                      CjkInterface{"zh-Hans", "版本 0.0.1 · 3 秒", "Noto Sans CJK SC"},
                      CjkInterface{"zh-Hant", "版本 0.0.1 · 3 秒", "Noto Sans CJK TC"},
                      CjkInterface{"ko", "버전 0.0.1 · 3초", "Noto Sans CJK KR"}),
    [](const ::testing::TestParamInfo<CjkInterface>& c) {
      std::string name = c.param.language;
      std::erase(name, '-');
      return name;
    });

// Another interface keeps the desktop's face for its own text, and Japanese text in it is drawn in
// the proportional CJK face with its digits in the desktop's face, never in a fixed-pitch one.
TEST_F(Journey, JapaneseTextInAGermanInterfaceIsDrawnInProportionalFaces) {
  if (!QFontDatabase::hasFamily("Noto Sans CJK JP")) GTEST_SKIP() << "Noto Sans CJK JP is not installed";
  write_settings(R"({"first_run_setup_pending": false, "ui_language": "de"})");
  start();
  const QFont font = find("status")->font();
  const std::set<std::string> german = faces_of("Fertig in 3 s", font);
  ASSERT_EQ(german.size(), 1u);
  EXPECT_FALSE(german.begin()->starts_with("Noto Sans CJK")) << *german.begin();
  std::set<std::string> expected = german;
  expected.insert("Noto Sans CJK JP");
  EXPECT_EQ(faces_of(QString::fromUtf8("バージョン 0.0.1 · 3 秒"), font), expected);
}

// At 150% interface scale the check box beside "Automatisch" grows with its text: its box is half
// as large again as the platform style draws it at 100%, and the check box holds it whole.
TEST_F(Journey, CheckBoxesGrowWithTheInterfaceScale) {
  write_settings(R"({"first_run_setup_pending": false, "ui_language": "de", "ui_scale": 150})");
  start();
  auto* box = find<QCheckBox>("auto-translate");
  ASSERT_NE(box, nullptr);
  QStyleOptionButton option;
  option.initFrom(box);
  const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
  // The platform style, under the application's own touches.
  auto* proxy = qobject_cast<QProxyStyle*>(QApplication::style());
  const QStyle* platform = proxy ? proxy->baseStyle() : QApplication::style();
  const int plain = platform->pixelMetric(QStyle::PM_IndicatorHeight, &option, box);
  EXPECT_GE(indicator.height(), plain * 3 / 2) << "the platform style's box is " << plain << " px";
  EXPECT_GE(box->height(), indicator.height());
}

}  // namespace
}  // namespace tolvane_journey
