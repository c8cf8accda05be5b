// Font files and fallback chains with the machine's Debian fonts, the can-draw
// test, and the review of translated texts.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "files/pdf/document/review.hpp"
#include "files/pdf/document/text_document.hpp"
#include "files/pdf/fonts/font_files.hpp"
#include "pdf_tools.hpp"

namespace {

namespace fs = std::filesystem;
using namespace files::pdf;
using namespace files::pdf::fonts;

// Checks font loading against font files installed on the machine, then builds on the result: the
// bytes of the Japanese font and the loaded Noto faces go into fallback chains, and documents
// holding the same fonts go through the review of their translations. The environment is shared by
// the whole process: TOLVANE_PDF_FONT and TOLVANE_PDF_NOTO_DIR steer the loaders, so several tests
// unset the folder variable before they rely on the default folders. Both paths here must exist,
// or the tests that use them fail.
const std::string kIpaGothic = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";
const std::string kDebianNoto = "/usr/share/fonts/truetype/noto";

// Reads in binary mode so that font bytes arrive unchanged. A path that cannot be opened yields an
// empty string, not an error.
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(PdfFonts, ScriptOfALanguage) {
  struct Case {
    const char* code;
    FontScript script;
  };
  // Codes are matched with their case: "zh-hans" is Simplified Chinese, but "zh-Hans" is not
  // recognised and ends at Latin, the same result as for "de" and "pt-BR".
  for (const Case& c :
       {Case{"ja", FontScript::Japanese}, Case{"ja(easy)", FontScript::Japanese},
        Case{"zh", FontScript::SimplifiedChinese}, Case{"zh-hans", FontScript::SimplifiedChinese},
        Case{"zh-Hans", FontScript::Latin}, Case{"zh-hant", FontScript::TraditionalChinese},
        Case{"ko", FontScript::Korean}, Case{"ar", FontScript::Arabic}, Case{"hi", FontScript::Devanagari},
        Case{"th", FontScript::Thai}, Case{"bn", FontScript::Bengali}, Case{"pt-BR", FontScript::Latin},
        Case{"de", FontScript::Latin}})
    EXPECT_EQ(script_for_language(c.code), c.script) << c.code;
}

TEST(PdfFonts, TheCjkFontMustBeAFontThatDrawsJapaneseAndLatin) {
  const fs::path dir = pdf_tools::make_temp_dir("tolvane-fonts");
  pdf_tools::write_file(dir / "not-a-font.ttf", "this is no font file");
  struct Case {
    std::string path;
    bool ok;
  };
  // The refusals come at different depths: no file, a file that is no font, and a sound font that
  // lacks a needed character.
  for (const Case& c : {Case{kIpaGothic, true}, Case{(dir / "missing.ttf").native(), false},
                        Case{(dir / "not-a-font.ttf").native(), false},
                        Case{kDebianNoto + "/NotoSans-Regular.ttf", false},  // no 日
                        Case{std::string(kDebianCjkCollection), true}})
    EXPECT_EQ(load_cjk_font_file(c.path).has_value(), c.ok) << c.path;
  EXPECT_EQ(load_cjk_font_file((dir / "missing.ttf").native()).error(), files::PdfError::Font);

  ::setenv("TOLVANE_PDF_FONT", (dir / "not-a-font.ttf").c_str(), 1);
  // A variable that names an unusable file makes loading fail; no default font is taken in its
  // place.
  EXPECT_FALSE(load_cjk_font());
  ::setenv("TOLVANE_PDF_FONT", kIpaGothic.c_str(), 1);
  EXPECT_TRUE(load_cjk_font());
  ::unsetenv("TOLVANE_PDF_FONT");
  fs::remove_all(dir);
}

TEST(PdfFonts, FontFilesAreMappedNotCopied) {
  const fs::path dir = pdf_tools::make_temp_dir("tolvane-mapped");
  pdf_tools::write_file(dir / "empty.ttf", "");
  const std::string whole = read_all(kIpaGothic);
  // The second argument is an upper limit in bytes. Casting -1 gives the largest size_t, so the
  // whole file is mapped.
  auto mapped = FontBytes::map_file(kIpaGothic, static_cast<std::size_t>(-1));
  ASSERT_TRUE(mapped);
  // Compared inside EXPECT_TRUE, so a mismatch does not print two whole fonts.
  EXPECT_TRUE(mapped->view() == whole);
  const FontBytes copy = *mapped;  // copies share the mapping
  // Equal addresses prove the sharing; equal contents would also hold for a duplicated buffer.
  EXPECT_EQ(copy.view().data(), mapped->view().data());
  auto head = FontBytes::map_file(kIpaGothic, 100);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->view(), std::string_view(whole).substr(0, 100));
  auto empty = FontBytes::map_file((dir / "empty.ttf").native(), 100);
  ASSERT_TRUE(empty);
  // A file of no bytes is a success with an empty view, unlike the missing file and the folder
  // below, which give no value.
  EXPECT_TRUE(empty->empty());
  EXPECT_FALSE(FontBytes::map_file((dir / "missing.ttf").native(), 100));
  EXPECT_FALSE(FontBytes::map_file(dir.native(), 100));  // not a regular file
  // FontBytes can also hold a string of its own. The temporary lives to the end of the statement,
  // so its view is still valid in the comparison.
  EXPECT_EQ(FontBytes(std::string("held")).view(), "held");
  EXPECT_TRUE(FontBytes().empty());
  fs::remove_all(dir);

  // Debian's one stand-in file for Simplified and Traditional Chinese is mapped once for both.
  ::unsetenv("TOLVANE_PDF_NOTO_DIR");
  const char* chinese[2] = {nullptr, nullptr};
  for (const auto& f : load_noto_fonts()) {
    if (f.script == FontScript::SimplifiedChinese) chinese[0] = f.bytes.view().data();
    if (f.script == FontScript::TraditionalChinese) chinese[1] = f.bytes.view().data();
  }
  // Needed before the comparison: if neither face were found, two null pointers would count as
  // equal.
  ASSERT_NE(chinese[0], nullptr);
  // For const char* EXPECT_EQ compares addresses, not characters, so this holds only when both
  // scripts point into one mapping.
  EXPECT_EQ(chinese[0], chinese[1]);
}

TEST(PdfFonts, NotoFilesAreTakenFromTheFirstFolderThatHasThem) {
  EXPECT_TRUE(load_noto_fonts_from({}).empty());
  const fs::path dir = pdf_tools::make_temp_dir("tolvane-noto");
  pdf_tools::write_file(dir / "NotoSansThai-Regular.ttf", "broken");
  // Folder order matters: the search is made for each file name, and the first folder with that
  // name settles it, even when its file cannot be loaded.
  const auto fonts = load_noto_fonts_from({dir.native(), kDebianNoto});
  std::vector<FontScript> scripts;
  for (const auto& f : fonts)
    if (!f.bold && !f.italic) scripts.push_back(f.script);
  // The broken Thai file in the first folder is not looked for in the second.
  EXPECT_EQ(scripts, (std::vector<FontScript>{FontScript::Latin, FontScript::Arabic, FontScript::Devanagari,
                                              FontScript::Bengali}));
  // Four regular faces and three styled ones make 7; a Thai face taken from the second folder
  // would make it 8.
  EXPECT_EQ(fonts.size(), 7u);  // and the bold, italic and bold italic Noto Sans
  fs::remove_all(dir);

  // Without a Noto folder of its own, Debian's files stand in for the Chinese and Korean faces.
  ::unsetenv("TOLVANE_PDF_NOTO_DIR");
  std::vector<FontScript> found;
  for (const auto& f : load_noto_fonts())
    if (!f.bold && !f.italic) found.push_back(f.script);
  // Vector equality checks the order too. The four regular scripts found above become eight: Thai
  // loads again, and both Chinese faces and the Korean one join.
  EXPECT_EQ(found,
            (std::vector<FontScript>{FontScript::Latin, FontScript::SimplifiedChinese,
                                     FontScript::TraditionalChinese, FontScript::Korean, FontScript::Arabic,
                                     FontScript::Devanagari, FontScript::Thai, FontScript::Bengali}));
}

TEST(PdfFonts, FallbackChainsPerScript) {
  const std::string cjk = read_all(kIpaGothic);
  // No Noto faces: the CJK font alone, and no chain for scripts that need their own face.
  for (const char* code : {"ja", "en", "zh", "ko"}) {
    auto chain = faces_for_language(cjk, {}, script_for_language(code));
    ASSERT_TRUE(chain) << code;
    EXPECT_EQ(chain->faces.size(), 1u);
    // With a single face this is true for each of these languages; once Noto faces are loaded,
    // further down, it is true for Japanese alone.
    EXPECT_TRUE(chain->cjk_first);
  }
  for (const char* code : {"ar", "hi", "th", "bn"})
    EXPECT_FALSE(faces_for_language(cjk, {}, script_for_language(code))) << code;

  ::unsetenv("TOLVANE_PDF_NOTO_DIR");
  const std::vector<NotoFont> noto = load_noto_fonts();
  struct Case {
    const char* code;
    FontScript first;
    std::size_t faces;
    const char* drawable;
    const char* not_drawable;
  };
  for (const Case& c : {
           Case{"ja", FontScript::Japanese, 5, "日本語のテキスト", nullptr},
           Case{"en", FontScript::Latin, 5, "Plain English text", nullptr},
           Case{"zh", FontScript::SimplifiedChinese, 5, "简体中文", nullptr},
           Case{"zh-hant", FontScript::TraditionalChinese, 5, "繁體中文", nullptr},
           Case{"ko", FontScript::Korean, 5, "한국어 텍스트", nullptr},
           Case{"ar", FontScript::Arabic, 6, "نص عربي", "\U0001F600"},
           Case{"hi", FontScript::Devanagari, 6, "हिन्दी पाठ", "\U0001F600"},
           Case{"th", FontScript::Thai, 6, "ภาษาไทย", "\U0001F600"},
           Case{"bn", FontScript::Bengali, 6, "বাংলা লেখা", "\U0001F600"},
       }) {
    auto chain = faces_for_language(cjk, noto, script_for_language(c.code));
    ASSERT_TRUE(chain) << c.code;
    EXPECT_EQ(chain->first_script, c.first) << c.code;
    EXPECT_EQ(chain->faces.size(), c.faces) << c.code;
    EXPECT_EQ(chain->cjk_first, c.first == FontScript::Japanese) << c.code;
    // Rests on the order of FontScript: inserting or moving an enumerator among the first five
    // shifts this boundary.
    EXPECT_EQ(chain->own_face_first, static_cast<int>(c.first) >= 5) << c.code;
    EXPECT_TRUE(faces_cover_text(std::string(c.drawable), &*chain)) << c.code;
    // A null entry means there is no negative check for this language, and it must not reach the
    // std::string constructor, which needs a valid pointer.
    if (c.not_drawable != nullptr) {
      EXPECT_FALSE(faces_cover_text(std::string(c.not_drawable), &*chain)) << c.code;
    }
  }

  auto latin = faces_for_language(cjk, {}, FontScript::Latin);
  ASSERT_TRUE(latin);
  // White space alone does not count as drawable text, though a space between letters does no
  // harm, as the next check shows.
  EXPECT_FALSE(faces_cover_text(std::string(" \n\t "), &*latin));
  EXPECT_TRUE(faces_cover_text(std::string("a b"), &*latin));
  // A missing text and a missing chain both answer false, so callers may pass either.
  EXPECT_FALSE(faces_cover_text(std::nullopt, &*latin));
  EXPECT_FALSE(faces_cover_text(std::string("a"), nullptr));
  EXPECT_FALSE(faces_cover_text(std::string("ภาษาไทย"), &*latin));
}

// A document of one unit per page, each in a row of its own.
PdfTextDocument document_of(const std::vector<std::string>& sources, std::string cjk,
                            std::vector<NotoFont> noto = {}) {
  PdfTextDocument d;
  d.cjk_font = std::move(cjk);
  d.noto_fonts = std::move(noto);
  for (std::size_t i = 0; i < sources.size(); ++i) {
    // Pages count from 1 but units are referred to by index from 0: the second source is unit 1 on
    // page 2.
    d.units.push_back(Unit{sources[i], i + 1});
    PdfTextPage page;
    UnitPlacement p;
    p.unit = i;
    p.page = i + 1;
    page.rows.push_back({p});
    page.has_text = true;
    d.pages.push_back(page);
  }
  return d;
}

TEST(PdfReview, TranslationsChangesAndPagesToCheck) {
  using Texts = std::vector<std::optional<std::string>>;
  const std::string cjk = read_all(kIpaGothic);
  std::vector<NotoFont> korean;
  for (auto& f : load_noto_fonts())
    if (f.script == FontScript::Korean) korean.push_back(std::move(f));
  // Without a Korean face the two-face case below would silently become the one-face case.
  ASSERT_FALSE(korean.empty());

  struct Case {
    const char* name;
    PdfTextDocument document;
    Texts targets;
    std::string language;
    // The targets expected after the review; nullopt marks a translation that was dropped.
    Texts prepared;
    bool has_changes;
    bool check_pdf;
    // Page numbers from 1. In these cases the list is non-empty exactly when check_pdf is true.
    std::vector<std::uint64_t> pages;
  };
  std::vector<Case> cases;
  // Only the first translation is dropped. The second still counts as a change, yet its page is
  // not listed: a page that merely changed needs no check.
  cases.push_back({"a Hebrew letter in the source drops the translation",
                   document_of({"Shalom \u05D0 friends", "Second page"}, cjk),
                   {std::string("Hello friends"), std::string("Zweite Seite")},
                   "de",
                   {std::nullopt, std::string("Zweite Seite")},
                   true,
                   true,
                   {1}});
  // White space is ignored for the comparison only; the targets come back with theirs intact.
  cases.push_back({"the same text apart from white space is no change",
                   document_of({"Same text", "Other"}, cjk),
                   {std::string("  Same text\n"), std::string("Other ")},
                   "de",
                   {std::string("  Same text\n"), std::string("Other ")},
                   false,
                   false,
                   {}});
  // The source says 1億, which is 100 million, against 200 million in the translation. With its
  // only target gone the document has no changes, but the page is still listed.
  cases.push_back({"an English translation that changes an amount is dropped",
                   document_of({"価格は1億円です。"}, cjk),
                   {std::string("The price is 200 million yen.")},
                   "en",
                   {std::nullopt},
                   false,
                   true,
                   {1}});
  cases.push_back({"Korean with a character no face has: one face",
                   document_of({"Source text"}, cjk),
                   {std::string("한국어 \U0001F600")},
                   "ko",
                   {std::string("한국어 \U0001F600")},
                   false,
                   true,
                   {1}});
  // Differs from the case above only in the added Korean face, which turns has_changes to true.
  // The undrawable character does not drop the text in either case; it puts page 1 on the list.
  // The faces are moved from here, so later cases cannot use them.
  cases.push_back({"Korean with a character no face has: two faces",
                   document_of({"Source text"}, cjk, std::move(korean)),
                   {std::string("한국어 \U0001F600")},
                   "ko",
                   {std::string("한국어 \U0001F600")},
                   true,
                   true,
                   {1}});
  {
    Case c{"an irregular page and a page without text are checked",
           document_of({"One", "Two"}, cjk),
           {std::string("Eins"), std::string("Zwei")},
           "de",
           {std::string("Eins"), std::string("Zwei")},
           true,
           true,
           {2, 3}};
    // Index 1 is page 2, and the blank page appended next becomes page 3, which gives the expected
    // {2, 3}.
    c.document.pages[1].irregular = true;
    c.document.pages.push_back(PdfTextPage{});
    cases.push_back(std::move(c));
  }
  for (Case& c : cases) {
    auto review = review_text_document(c.document, c.targets, c.language);
    ASSERT_TRUE(review) << c.name;
    EXPECT_EQ(review->targets, c.prepared) << c.name;
    EXPECT_EQ(review->has_changes, c.has_changes) << c.name;
    EXPECT_EQ(review->check_pdf, c.check_pdf) << c.name;
    // Takes the targets the review returned, not the ones passed in, so dropped translations are
    // seen as missing.
    EXPECT_EQ(review_changed_pages(c.document, review->targets, c.language), c.pages) << c.name;
  }

  // A document without units holds no CJK font: no chain can be built.
  PdfTextDocument empty;
  auto refused = review_text_document(empty, {}, "de");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), files::PdfError::Font);
}

}  // namespace
