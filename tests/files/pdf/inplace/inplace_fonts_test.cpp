// Where the in-place font is looked for, and which variant a block is written in.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "files/pdf/inplace/inplace_fonts.hpp"
#include "support/temp_dir.hpp"

namespace files::pdf::inplace {
namespace {

using Paths = std::vector<std::filesystem::path>;
constexpr const char* kDebian = "/usr/share/fonts/opentype/ipafont-gothic/ipagp.ttf";

TEST(InplaceFonts, CandidatesInSearchOrder) {
  EXPECT_EQ(inplace_font_candidates("/opt/fonts/ipag.ttf", "/usr/lib/tolvane/tolvane", "/home/u"),
            (Paths{"/opt/fonts/ipagp.ttf", "/usr/lib/tolvane/resources/ipafont/ipagp.ttf",
                   "/usr/lib/tolvane/resources/ipagp.ttf", "/usr/lib/tolvane/ipafont/ipagp.ttf",
                   "/usr/lib/tolvane/ipagp.ttf", kDebian, "/home/u/.local/share/fonts/ipagp.ttf"}));
  // An installed program also looks in its share folder.
  EXPECT_EQ(inplace_font_candidates(std::nullopt, "/usr/bin/tolvane", std::nullopt),
            (Paths{"/usr/bin/resources/ipafont/ipagp.ttf", "/usr/bin/resources/ipagp.ttf",
                   "/usr/share/tolvane/ipafont/ipagp.ttf", "/usr/share/tolvane/ipagp.ttf", "/usr/bin/ipafont/ipagp.ttf",
                   "/usr/bin/ipagp.ttf", kDebian}));
  // A bare file name has the empty folder as its parent; an empty value gives nothing.
  EXPECT_EQ(inplace_font_candidates("ipag.ttf", "", std::nullopt), (Paths{"ipagp.ttf", kDebian}));
  EXPECT_EQ(inplace_font_candidates("", "", std::nullopt), (Paths{kDebian}));
}

class InplaceFontLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"TOLVANE_PDF_INPLACE_FONT", "TOLVANE_PDF_FONT"}) {
      if (const char* v = std::getenv(name)) saved_.emplace_back(name, v);
      ::unsetenv(name);
    }
  }
  void TearDown() override {
    ::unsetenv("TOLVANE_PDF_INPLACE_FONT");
    ::unsetenv("TOLVANE_PDF_FONT");
    for (const auto& [k, v] : saved_) ::setenv(k.c_str(), v.c_str(), 1);
  }
  std::vector<std::pair<std::string, std::string>> saved_;
  tolvane_test::TempDir dir_;
};

TEST_F(InplaceFontLoad, TheNamedFileMustBeAFont) {
  ::setenv("TOLVANE_PDF_INPLACE_FONT", (dir_.path() / "missing.ttf").c_str(), 1);
  auto missing = load_inplace_font();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), PdfError::Font);
  const auto junk = dir_.path() / "junk.ttf";
  std::ofstream(junk) << "not a font";
  ::setenv("TOLVANE_PDF_INPLACE_FONT", junk.c_str(), 1);
  EXPECT_FALSE(load_inplace_font());
  // Any font will do, without the glyph test: Noto Sans has no U+65E5.
  ::setenv("TOLVANE_PDF_INPLACE_FONT", "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf", 1);
  auto noto = load_inplace_font();
  ASSERT_TRUE(noto);
  EXPECT_FALSE(fonts::FontFace::parse(noto->view())->has_glyph(U'\u65E5'));
  // A font larger than 20 MiB is read whole, never cut short.
  const char* serif = "/usr/share/fonts/opentype/noto/NotoSerifCJK-Regular.ttc";
  ::setenv("TOLVANE_PDF_INPLACE_FONT", serif, 1);
  auto large = load_inplace_font();
  ASSERT_TRUE(large);
  EXPECT_GT(large->size(), std::size_t{20971520});
  EXPECT_EQ(large->size(), static_cast<std::size_t>(std::filesystem::file_size(serif)));
}

TEST_F(InplaceFontLoad, CandidatesWithoutTheTestGlyphsAreSkipped) {
  // TOLVANE_PDF_FONT's folder holds an "ipagp.ttf" that is really Noto Sans
  // (no U+65E5): it is skipped and the next candidate, Debian's, is taken.
  const auto fake = dir_.path() / "ipagp.ttf";
  std::filesystem::copy_file("/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf", fake);
  ::setenv("TOLVANE_PDF_FONT", (dir_.path() / "ipag.ttf").c_str(), 1);
  EXPECT_EQ(find_inplace_font().front(), fake);
  auto bytes = load_inplace_font();
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->size(), static_cast<std::size_t>(std::filesystem::file_size(kDebian)));
  EXPECT_TRUE(fonts::FontFace::parse(bytes->view())->has_glyph(U'\u65E5'));
  // A real proportional font in that folder is taken first.
  std::filesystem::remove(fake);
  std::filesystem::copy_file(kDebian, fake);
  EXPECT_TRUE(load_inplace_font());
}

// A page of blocks, each with its runs: font name, the run's bold and italic
// marks, the formula mark, and its text object's weight and marks.
struct SourceRun {
  std::string font;
  std::uint64_t weight = 1;
  bool bold = false, italic = false, formula = false, object_bold = false, object_italic = false;
};

PageAnalysis page_of(const std::vector<std::vector<SourceRun>>& blocks) {
  PageAnalysis a;
  for (const auto& runs : blocks) {
    Paragraph p;
    LayoutLine line;
    for (const SourceRun& r : runs) {
      TextChunk c;
      c.font_name = r.font;
      c.bold = r.bold;
      c.italic = r.italic;
      c.formula = r.formula;
      c.index = a.scan.text_objects.size();
      PageTextObject o;
      o.count = r.weight;
      o.stroke_matches_fill = r.object_bold;
      o.sheared = r.object_italic;
      a.scan.text_objects.push_back(o);
      a.scan.chunks.push_back(c);
      line.chunks.push_back(c);
    }
    p.lines.push_back(line);
    a.paragraphs.push_back(p);
    a.blocks.emplace_back();
  }
  return a;
}

std::vector<FontVariant> variants(std::initializer_list<std::pair<bool, bool>> flags) {
  std::vector<FontVariant> out;
  for (auto [b, i] : flags) {
    FontVariant v;
    v.bold = b;
    v.italic = i;
    out.push_back(std::move(v));
  }
  return out;
}

TEST(InplaceFontVariants, BoldAndItalicByWeightAndName) {
  const auto all = variants({{false, false}, {true, false}, {false, true}, {true, true}});
  struct Case {
    const char* name;
    std::vector<SourceRun> runs;
    std::size_t variant;
  };
  const Case cases[] = {
      {"regular", {{"Helvetica"}}, 0},
      {"bold mark", {{"Helvetica-Bold", 1, true}}, 1},
      {"half bold is not bold", {{"Helvetica", 5}, {"Helvetica-Bold", 5, true}}, 0},
      {"one more unit is", {{"Helvetica", 5}, {"Helvetica-Bold", 6, true}}, 1},
      {"Medium with the bold mark is not bold", {{"Foo-Medium", 1, true}}, 0},
      {"MediumBold is", {{"Foo-MediumBold", 1, true}}, 1},
      {"W6 without a mark", {{"HiraKakuPro-W6"}}, 1},
      {"lower-case w6 is not", {{"HiraKakuPro-w6"}}, 0},
      {"W6 not at the end is not", {{"HiraKakuPro-W6x"}}, 0},
      {"W5 is not", {{"HiraKakuPro-W5"}}, 0},
      {"stroked text object", {{"Helvetica", 1, false, false, false, true}}, 1},
      {"italic mark", {{"Times-Italic", 1, false, true}}, 2},
      {"sheared text object", {{"Times", 1, false, false, false, false, true}}, 2},
      {"mathematics is never italic", {{"CMMI10", 1, false, true, true}}, 0},
      {"bold italic", {{"Times-BoldItalic", 1, true, true}}, 3},
  };
  for (const Case& c : cases) {
    const auto chosen = choose_font_variants(page_of({c.runs}), all, 0, 1);
    ASSERT_EQ(chosen.size(), 1u) << c.name;
    EXPECT_EQ(chosen[0], c.variant) << c.name;
  }
}

TEST(InplaceFontVariants, TheClosestVariantTheListHas) {
  const auto page = page_of({{{"Times-BoldItalic", 1, true, true}}, {{"Times-Italic", 1, false, true}}, {{"Times"}}});
  // Regular and bold only: bold italic takes bold, italic takes regular.
  EXPECT_EQ(choose_font_variants(page, variants({{false, false}, {true, false}}), 0, 3),
            (std::vector<std::size_t>{1, 0, 0}));
  // Regular and italic only: bold italic takes italic.
  EXPECT_EQ(choose_font_variants(page, variants({{false, false}, {false, true}}), 0, 1), (std::vector<std::size_t>{1}));
  // The regular variant alone, or none at all.
  EXPECT_EQ(choose_font_variants(page, variants({{false, false}}), 0, 3), (std::vector<std::size_t>{0, 0, 0}));
  EXPECT_EQ(choose_font_variants(page, {}, 0, 3), (std::vector<std::size_t>{0, 0, 0}));
  // A range: blocks 1 and 2; an empty or reversed range gives nothing.
  EXPECT_EQ(choose_font_variants(page, variants({{false, false}, {false, true}}), 1, 3),
            (std::vector<std::size_t>{1, 0}));
  EXPECT_TRUE(choose_font_variants(page, variants({{false, false}}), 2, 2).empty());
  EXPECT_TRUE(choose_font_variants(page, variants({{false, false}}), 3, 1).empty());
}

}  // namespace
}  // namespace files::pdf::inplace
