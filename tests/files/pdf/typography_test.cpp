// Note texts, line wrapping, translation page composition and shaping, with
// Debian's Noto fonts and HarfBuzz's own hb-shape as the reference.
#include <array>
#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>

#include "files/pdf/document/notes.hpp"
#include "files/pdf/writer/compose.hpp"
#include "files/pdf/writer/shape.hpp"
#include "pdf_tools.hpp"

namespace files::pdf {
namespace {

constexpr const char* kNoto = "/usr/share/fonts/truetype/noto/";

std::string read_all(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Keeps the font bytes alive beside the chain that borrows them.
struct TestChain {
  std::vector<std::string> bytes;
  fonts::FontFallbackChain chain;
  TestChain(const std::vector<std::string>& files, fonts::FontScript script) {
    bytes.reserve(files.size());
    for (const auto& f : files) {
      bytes.push_back(read_all(std::string(kNoto) + f));
      auto face = fonts::FontFace::parse(bytes.back());
      EXPECT_TRUE(face) << f;
      chain.faces.push_back(std::move(*face));
    }
    chain.first_script = script;
  }
};

std::string run_texts(const std::vector<ShapedRun>& runs) {
  std::string out;
  for (const auto& r : runs) out += (out.empty() ? "" : "|") + r.text;
  return out;
}

TEST(NoteTexts, TheFourteenLabelLanguages) {
  struct Row {
    const char* code;
    NoteTexts texts;
  };
  const Row rows[] = {
      {"ja", {"機械翻訳", "補足訳文", "原本 {} ページ", "原本 {} ページ", "～", "未翻訳の箇所や読み順は原本で確認してください。", "[原本参照]", "（原本 {} ページの同じ見出しも同じ訳文）"}},
      {"ja(easy)", {"機械翻訳", "補足訳文", "原本 {} ページ", "原本 {} ページ", "～", "未翻訳の箇所や読み順は原本で確認してください。", "[原本参照]", "（原本 {} ページの同じ見出しも同じ訳文）"}},
      {"zh-hans", {"机器翻译", "补充译文", "原文第 {} 页", "原文第 {} 页", "-", "未翻译的部分和阅读顺序请参照原文。", "[参见原文]", "（原文第 {} 页的相同标题也采用此译文）"}},
      {"zh-hant", {"機器翻譯", "補充譯文", "原文第 {} 頁", "原文第 {} 頁", "-", "未翻譯的部分與閱讀順序請參照原文。", "[參見原文]", "（原文第 {} 頁的相同標題也採用此譯文）"}},
      {"ko", {"기계 번역", "보충 번역", "원본 {}쪽", "원본 {}쪽", "-", "번역되지 않은 부분과 읽는 순서는 원본에서 확인하십시오.", "[원본 참조]", "(원본 {}쪽의 같은 제목에도 이 번역이 적용됩니다.)"}},
      {"es", {"Traducción automática", "Traducción complementaria", "Página original {}", "Páginas originales {}", "-", "Consulte el original para el texto no traducido y el orden de lectura.", "[Ver original]", "(Esta traducción se aplica también a este encabezado en las páginas originales {}.)"}},
      {"fr", {"Traduction automatique", "Traduction complémentaire", "Page originale {}", "Pages originales {}", "-", "Consultez l’original pour le texte non traduit et l’ordre de lecture.", "[Voir l’original]", "(Cette traduction s’applique aussi à ce titre aux pages originales {}.)"}},
      {"de", {"Maschinelle Übersetzung", "Ergänzende Übersetzung", "Originalseite {}", "Originalseiten {}", "-", "Nicht übersetzten Text und die Lesereihenfolge bitte im Original prüfen.", "[Siehe Original]", "(Diese Übersetzung gilt auch für diese Überschrift auf den Originalseiten {}.)"}},
      {"pt", {"Tradução automática", "Tradução complementar", "Página original {}", "Páginas originais {}", "-", "Confira no original o texto não traduzido e a ordem de leitura.", "[Ver original]", "(Esta tradução também vale para este título nas páginas originais {}.)"}},
      {"ar", {"ترجمة آلية", "ترجمة تكميلية", "الصفحة الأصلية {}", "الصفحات الأصلية من {}", " إلى ", "راجع المستند الأصلي للنص غير المترجم وترتيب القراءة.", "[انظر الأصل]", "(تنطبق هذه الترجمة أيضًا على هذا العنوان في الصفحات الأصلية {}.)"}},
      {"hi", {"मशीन अनुवाद", "पूरक अनुवाद", "मूल पृष्ठ {}", "मूल पृष्ठ {}", "-", "बिना अनुवाद वाले पाठ और पढ़ने के क्रम के लिए मूल दस्तावेज़ देखें।", "[मूल देखें]", "(यही अनुवाद मूल पृष्ठ {} के इस शीर्षक पर भी लागू है।)"}},
      {"th", {"คำแปลด้วยเครื่อง", "คำแปลเสริม", "ต้นฉบับหน้า {}", "ต้นฉบับหน้า {}", "-", "ดูต้นฉบับสำหรับข้อความที่ไม่ได้แปลและลำดับการอ่าน", "[ดูต้นฉบับ]", "(ใช้คำแปลเดียวกันกับหัวข้อนี้ในต้นฉบับหน้า {})"}},
      {"bn", {"যান্ত্রিক অনুবাদ", "পরিপূরক অনুবাদ", "মূল পৃষ্ঠা {}", "মূল পৃষ্ঠা {}", "-", "অনুবাদ না হওয়া পাঠ ও পড়ার ক্রমের জন্য মূল নথি দেখুন।", "[মূল নথি দেখুন]", "(মূল নথির {} পৃষ্ঠায় এই শিরোনামের অনুবাদও একই।)"}},
      {"id", {"Terjemahan mesin", "Terjemahan tambahan", "Halaman asli {}", "Halaman asli {}", "-", "Periksa dokumen asli untuk teks yang tidak diterjemahkan dan urutan baca.", "[Lihat dokumen asli]", "(Terjemahan ini juga berlaku untuk judul ini di halaman asli {}.)"}},
      {"en", {"Machine translation", "Supplementary translation", "Original page {}", "Original pages {}", "-", "Check the original for retained text and reading order.", "[See original]", "(The same translation applies to this heading on original pages {}.)"}},
  };
  for (const Row& row : rows) {
    const NoteTexts& t = note_texts(row.code);
    SCOPED_TRACE(row.code);
    EXPECT_EQ(t.machine_translation, row.texts.machine_translation);
    EXPECT_EQ(t.supplementary_translation, row.texts.supplementary_translation);
    EXPECT_EQ(t.original_page, row.texts.original_page);
    EXPECT_EQ(t.original_pages, row.texts.original_pages);
    EXPECT_EQ(t.range_joiner, row.texts.range_joiner);
    EXPECT_EQ(t.check_original, row.texts.check_original);
    EXPECT_EQ(t.see_original, row.texts.see_original);
    EXPECT_EQ(t.same_heading, row.texts.same_heading);
  }
  // Codes are compared byte for byte: anything else is English.
  for (const char* other : {"JA", "ja-JP", "zh", "zh-hansx", "kor", ""})
    EXPECT_EQ(note_texts(other).machine_translation, "Machine translation") << other;
  EXPECT_EQ(fill_placeholder("{} and {} {x}", "7"), "7 and 7 {x}");
}

TEST(Compose, PagesOfFortySixLinesUnderAHeaderAndANote) {
  std::vector<LaidLine> lines(47, LaidLine{LineItem{44, "line"}});
  auto pages = compose_translation_pages(lines, 2, 4, "en", true, false);
  ASSERT_EQ(pages.size(), 2u);
  ASSERT_EQ(pages[0].size(), 48u);
  EXPECT_EQ(pages[0][0].text, "Machine translation  |  Original pages 3-5  |  1");
  EXPECT_EQ(pages[0][0].y, 798);
  EXPECT_EQ(pages[0][0].size, 12);
  EXPECT_EQ(pages[0][1].text, "Check the original for retained text and reading order.");
  EXPECT_EQ(pages[0][1].y, 781);
  EXPECT_EQ(pages[0][2].y, 764);
  EXPECT_EQ(pages[0][47].y, 44);
  ASSERT_EQ(pages[1].size(), 3u);
  EXPECT_EQ(pages[1][0].text, "Machine translation  |  Original pages 3-5  |  2");

  // Empty lines at the start of a chunk are dropped; later ones keep their 16 points.
  std::vector<LaidLine> gaps = {{}, {}, {}, {LineItem{44, "a"}}, {}, {LineItem{60, "b"}, LineItem{200, "c"}}};
  auto ja = compose_translation_pages(gaps, 2, 4, "ja", false, true);
  ASSERT_EQ(ja.size(), 1u);
  ASSERT_EQ(ja[0].size(), 4u);
  EXPECT_EQ(ja[0][0].text, "補足訳文  |  原本 3～5 ページ  |  1");
  EXPECT_EQ(ja[0][1].y, 764);
  EXPECT_EQ(ja[0][2].y, 732);
  EXPECT_EQ(ja[0][3].x, 200);
  EXPECT_EQ(compose_translation_pages(gaps, 2, 2, "ar", false, false)[0][0].text,
            "ترجمة آلية  |  الصفحة الأصلية 3  |  1");
  EXPECT_EQ(compose_translation_pages(gaps, 2, 4, "ar", false, false)[0][0].text,
            "ترجمة آلية  |  الصفحات الأصلية من 3 إلى 5  |  1");
  EXPECT_TRUE(compose_translation_pages({}, 0, 0, "en", true, false).empty());
}

TEST(Wrap, GreedyByCharactersAtTheLastSpace) {
  TestChain latin({"NotoSans-Regular.ttf"}, fonts::FontScript::Latin);
  const auto& faces = latin.chain.faces;
  EXPECT_TRUE(wrap_to_width("", faces, 100).empty());
  EXPECT_EQ(wrap_to_width("   ", faces, 100), (std::vector<std::string_view>{""}));
  // One letter per line when only one fits; the space belongs to neither.
  EXPECT_EQ(wrap_to_width("a b", faces, 7), (std::vector<std::string_view>{"a", "b"}));
  EXPECT_EQ(wrap_to_width("  lead", faces, 100), (std::vector<std::string_view>{"  lead"}));
  const auto broken = wrap_to_width("abcdefghij", faces, 20);
  EXPECT_GT(broken.size(), 2u);
  std::string joined;
  for (auto l : broken) {
    EXPECT_FALSE(l.empty());
    joined += l;
  }
  EXPECT_EQ(joined, "abcdefghij");
  EXPECT_EQ(wrap_to_width("one two three four", faces, 60),
            (std::vector<std::string_view>{"one two", "three four"}));
  // A character no face maps counts one em (11 points): five fit in 55, not in 54.
  EXPECT_EQ(wrap_to_width("\u0E01\u0E01\u0E01\u0E01\u0E01", faces, 55).size(), 1u);
  EXPECT_EQ(wrap_to_width("\u0E01\u0E01\u0E01\u0E01\u0E01", faces, 54).size(), 2u);
}

TEST(Shape, RightToLeftLinesInVisualOrderWithLinksKept) {
  TestChain arabic({"NotoSansArabic-Regular.ttf", "NotoSans-Regular.ttf"}, fonts::FontScript::Arabic);
  const auto shaper = shape::line_shaper(arabic.chain);
  EXPECT_TRUE(shape::shape_line(shaper, "").empty());
  EXPECT_EQ(shape::shaped_width(shaper, 11, ""), 0);
  // A leading right-to-left mark is dropped and makes the paragraph right to left.
  const auto marked = shape::shape_line(shaper, "\u200Fabc");
  EXPECT_EQ(run_texts(marked), "a|b|c");
  // Latin letters and digits alone are left to right; one Arabic word turns the paragraph.
  EXPECT_EQ(run_texts(shape::shape_line(shaper, "ab 12")), "a|b| |1|2");
  const auto mixed = shape::shape_line(shaper, "مرحبا ab");
  ASSERT_FALSE(mixed.empty());
  EXPECT_EQ(mixed.front().text, "a");
  EXPECT_EQ(mixed.back().text, "\u0645");  // the first letter stands at the right end
  EXPECT_EQ(mixed.back().face, 0u);
  EXPECT_EQ(mixed.front().face, 1u);
  // An e-mail address stays left to right; the full stop after it is not part of it.
  const auto mail = shape::shape_line(shaper, "راسل me@x.org.");
  std::string visual;
  for (const auto& r : mail) visual += r.text;
  EXPECT_TRUE(visual.starts_with(".me@x.org ")) << visual;
  // A character no face maps becomes the white square.
  TestChain latin({"NotoSans-Regular.ttf"}, fonts::FontScript::Latin);
  const auto latin_shaper = shape::line_shaper(latin.chain);
  EXPECT_EQ(run_texts(shape::shape_line(latin_shaper, "a\u0E01")), "a|\u25A1");
  // A ligature stands for both letters.
  const auto fi = shape::shape_line(latin_shaper, "fi");
  EXPECT_TRUE(run_texts(fi) == "fi" || run_texts(fi) == "f|i") << run_texts(fi);
}

TEST(Shape, ClustersOfIndicAndThaiScripts) {
  TestChain hindi({"NotoSansDevanagari-Regular.ttf", "NotoSans-Regular.ttf"}, fonts::FontScript::Devanagari);
  const auto shaper = shape::line_shaper(hindi.chain);
  // The vowel sign i is drawn before its consonant but is one cluster with it.
  const auto ki = shape::shape_line(shaper, "कि");
  ASSERT_EQ(ki.size(), 1u);
  EXPECT_EQ(ki[0].text, "कि");
  EXPECT_EQ(ki[0].glyphs.size(), 2u);
  // A Hebrew word in a Devanagari line is reordered, but the paragraph stays left to right.
  TestChain with_hebrew({"NotoSansDevanagari-Regular.ttf", "NotoSansHebrew-Regular.ttf"},
                        fonts::FontScript::Devanagari);
  const auto hs = shape::line_shaper(with_hebrew.chain);
  EXPECT_EQ(run_texts(shape::shape_line(hs, "क שלום")), "क| |ם|ו|ל|ש");

  TestChain thai({"NotoSansThai-Regular.ttf"}, fonts::FontScript::Thai);
  const auto ts = shape::line_shaper(thai.chain);
  // A long Thai word is broken at grapheme boundaries, never right after a preposed vowel.
  const std::string word = "เกเกเกเกเกเกเกเกเกเกเกเก";
  const auto lines = shape::wrap_shaped_to_width(word, ts, 30);
  ASSERT_GT(lines.size(), 1u);
  std::string joined;
  for (const auto& l : lines) {
    EXPECT_FALSE(l.ends_with("เ")) << l;
    joined += l;
  }
  EXPECT_EQ(joined, word);
  EXPECT_EQ(shape::wrap_shaped_to_width("a b", shape::line_shaper(thai.chain), 1000).size(), 1u);
}

// A Thai word of 4 MiB (1,398,103 characters) wider than the line breaks into
// full pieces: the wrap finds the word's grapheme boundaries once and each
// piece costs a few shapings of about its own length, so the whole word takes
// a few seconds. Finding the boundaries of the whole rest of the word for
// every piece took 25 s for 1 MiB and would take about seven minutes for this
// word, past the test's time limit.
TEST(Shape, AHugeWordWiderThanTheLineBreaksInLinearWork) {
  TestChain thai({"NotoSansThai-Regular.ttf"}, fonts::FontScript::Thai);
  const auto shaper = shape::line_shaper(thai.chain);
  const std::string syllables[] = {"กา", "เก", "ไม้", "น้ำ", "ข้าว", "สี", "ปลา", "ร่ม"};
  std::string word;
  for (std::size_t i = 0; word.size() < (4u << 20); ++i) word += syllables[(i * 5 + i / 3) % std::size(syllables)];
  const float width = 507;
  const auto lines = shape::wrap_shaped_to_width(word, shaper, width);
  ASSERT_GT(lines.size(), 1000u);
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    joined += lines[i];
    EXPECT_LE(shape::shaped_width(shaper, kBodySize, lines[i]), width) << i;
    EXPECT_FALSE(lines[i].ends_with("เ")) << i;
  }
  EXPECT_EQ(joined, word);
  // Every piece but the last is full: the next syllable would not have fitted.
  for (std::size_t i : {std::size_t{0}, lines.size() / 2, lines.size() - 2})
    EXPECT_GT(shape::shaped_width(shaper, kBodySize, lines[i] + lines[i + 1].substr(0, 6)), width) << i;
}

// The glyph ids HarfBuzz's own hb-shape gives for the text in the font, in order.
std::string reference_glyphs(const std::string& font, const std::string& text) {
  auto out = pdf_tools::capture(fmt::format("hb-shape --no-glyph-names --no-positions --no-clusters '{}{}' '{}'",
                                            kNoto, font, text));
  while (!out.text.empty() && out.text.back() == '\n') out.text.pop_back();
  return out.text;
}

std::string our_glyphs(const std::vector<ShapedRun>& runs) {
  std::string out;
  for (const auto& r : runs)
    for (const auto& g : r.glyphs) out += (out.empty() ? "[" : "|") + std::to_string(g.glyph_id);
  return out + "]";
}

TEST(Shape, GlyphsAreThoseOfHarfBuzzItself) {
  struct Case {
    std::vector<std::string> fonts;
    fonts::FontScript script;
    std::string text;
  };
  const Case cases[] = {
      {{"NotoSansDevanagari-Regular.ttf"}, fonts::FontScript::Devanagari, "यह अनुच्छेद का अनुवाद है"},
      {{"NotoSansBengali-Regular.ttf"}, fonts::FontScript::Bengali, "এটি অনুচ্ছেদের অনুবাদ"},
      {{"NotoSansThai-Regular.ttf"}, fonts::FontScript::Thai, "นี่คือคำแปลของย่อหน้า"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TestChain chain(c.fonts, c.script);
    const auto shaper = shape::line_shaper(chain.chain);
    EXPECT_EQ(our_glyphs(shape::shape_line(shaper, c.text)), reference_glyphs(c.fonts[0], c.text));
  }
  // Right to left, the glyphs come out in visual order, as hb-shape gives them.
  TestChain arabic({"NotoSansArabic-Regular.ttf"}, fonts::FontScript::Arabic);
  const auto shaper = shape::line_shaper(arabic.chain);
  EXPECT_EQ(our_glyphs(shape::shape_line(shaper, "هذه ترجمة الفقرة")),
            reference_glyphs("NotoSansArabic-Regular.ttf", "هذه ترجمة الفقرة"));
}

TEST(Shape, ArabicLinesWithoutArabicGetAMark) {
  TestChain arabic({"NotoSansArabic-Regular.ttf", "NotoSans-Regular.ttf"}, fonts::FontScript::Arabic);
  const auto shaper = shape::line_shaper(arabic.chain);
  const auto lines = shape::wrap_shaped_to_width("مرحبا بالعالم abcdefgh 12345678", shaper, 60);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_FALSE(lines.front().starts_with("\u200F"));
  EXPECT_TRUE(lines.back().starts_with("\u200F")) << lines.back();
  EXPECT_EQ(shape::wrap_shaped_to_width("abc def", shaper, 1000), (std::vector<std::string>{"abc def"}));
}

}  // namespace
}  // namespace files::pdf
