// The interface's faces for CJK text: a label that mixes kana or Han characters with digits and
// Latin letters is drawn in proportional faces, not in the fixed-pitch face fontconfig offers
// first for Japanese.

#include <QFontDatabase>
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

}  // namespace
}  // namespace tolvane_journey
