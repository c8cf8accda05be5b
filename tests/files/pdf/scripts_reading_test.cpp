// The units of both readings, Bilingual and Layout, of PDFs set in scripts
// whose letters carry signs (Devanagari), made at test time by pycairo and
// LibreOffice and opened by the real worker: no unit begins or ends inside a
// grapheme cluster, and every word of a unit is a word pdftotext reads; a
// Layout save puts every translation on some page. A justified Japanese page
// keeps the numbers set among its characters whole.
#include <gtest/gtest.h>
#include <unicode/ubrk.h>
#include <unicode/ustring.h>

#include <set>
#include <sstream>

#include "files/pdf/layout/text.hpp"
#include "files/pdf/worker/client.hpp"
#include "pdf_tools.hpp"
#include "worker_saves.hpp"

namespace files::pdf {
namespace {

namespace fs = std::filesystem;
namespace w = worker;
using pdf_tools::capture;

const std::string kTolvane = TOLVANE_EXECUTABLE;

using pdf_tools::quoted;
using pdf_tools::words_of;

// Whether ICU puts a character boundary at the start and at the end of the text.
bool whole_clusters(const std::string& text) {
  std::u16string utf16(text.size() + 1, u'\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8(utf16.data(), static_cast<int32_t>(utf16.size()), &length, text.data(),
                static_cast<int32_t>(text.size()), &status);
  if (U_FAILURE(status) || length == 0) return false;
  UBreakIterator* it = ubrk_open(UBRK_CHARACTER, "", utf16.data(), length, &status);
  if (U_FAILURE(status)) return false;
  // The unit's own first character must not lean on a letter before it.
  std::size_t pos = 0;
  const bool starts = !layout::is_combining_mark(layout::next_char(text, pos));
  const bool ends = ubrk_isBoundary(it, length) != 0;
  ubrk_close(it);
  return starts && ends;
}

class ScriptsReading : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { dir_ = new fs::path(pdf_tools::make_temp_dir("tolvane-scripts")); }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
  }

  static std::vector<w::Unit> units(const fs::path& pdf, PdfOutputMode mode) {
    auto opened = w::spawn(kTolvane, pdf, mode);
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().message());
    return opened ? (*opened)->units : std::vector<w::Unit>{};
  }

  static std::set<std::string> pdftotext_words(const fs::path& pdf) {
    const auto text = capture("pdftotext -enc UTF-8 " + quoted(pdf) + " -");
    EXPECT_TRUE(text.ok) << text.text;
    const auto words = words_of(text.text);
    return {words.begin(), words.end()};
  }

  // `name`.pdf, converted by LibreOffice from a flat text document of
  // `styles` and `body`; empty when it made none.
  static fs::path libreoffice_pdf(const std::string& name, std::string_view styles, std::string_view body) {
    const fs::path source = *dir_ / (name + ".fodt");
    pdf_tools::write_file(source, pdf_tools::flat_odt(styles, body));
    if (!pdf_tools::run(fmt::format("soffice --headless --norestore -env:UserInstallation=file://{} "
                                    "--convert-to pdf --outdir {} {}",
                                    (*dir_ / "lo-profile").native(), quoted(*dir_), quoted(source))))
      return {};
    const fs::path pdf = *dir_ / (name + ".pdf");
    return fs::exists(pdf) ? pdf : fs::path();
  }

  static fs::path* dir_;
};
fs::path* ScriptsReading::dir_ = nullptr;

constexpr const char* kCommittee = "समिति ने इस वर्ष चार बार बैठक की";
constexpr const char* kHeading = "नदी उद्यान समिति की वार्षिक रिपोर्ट";

// pycairo sets each word in a text object of its own; the vowel signs' ink
// reaches over the gaps between the words.
TEST_F(ScriptsReading, CairoDevanagariKeepsTheSpacesBetweenItsWords) {
  const fs::path pdf = *dir_ / "cairo.pdf";
  const fs::path script = *dir_ / "make_cairo_pdf.py";
  pdf_tools::write_file(script, fmt::format(R"(import cairo
s = cairo.PDFSurface("{}", 595, 842)
c = cairo.Context(s)
c.select_font_face("Noto Sans Devanagari")
c.set_font_size(14)
c.move_to(72, 100)
c.show_text("{}")
c.move_to(72, 160)
c.show_text("{}")
s.finish()
)",
                                            pdf.native(), kCommittee, kHeading));
  const auto made = capture("/usr/bin/python3 " + quoted(script));
  ASSERT_TRUE(made.ok) << made.text;
  for (const PdfOutputMode mode : {PdfOutputMode::Bilingual, PdfOutputMode::Layout}) {
    SCOPED_TRACE(mode == PdfOutputMode::Layout ? "Layout" : "Bilingual");
    std::vector<std::string> texts;
    for (const w::Unit& u : units(pdf, mode)) texts.push_back(u.text);
    EXPECT_EQ(texts, (std::vector<std::string>{kCommittee, kHeading}));
  }
}

// LibreOffice sets a conjunct and its vowel sign as one glyph standing for
// several characters, and some signs in text objects of their own.
TEST_F(ScriptsReading, LibreOfficeDevanagariUnitsHoldWholeClustersAndWords) {
  const std::vector<std::string> sentences = {
      "घाटी न्यास ने इस वर्ष चार बार बैठक की और नदी के पास बगीचे की नई योजना पर सहमति दी।",
      "सदस्यों ने सर्दियों की बारिश से पहले किनारे पर पेड़ लगाए और चक्की के पास पुराना पुल ठीक किया।",
      "ग्रीनहाउस रविवार को जनता के लिए खुला रहता है और विद्यालय हर दूसरे गुरुवार को आता है।",
      "सदस्यता शुल्क में दसवें हिस्से की वृद्धि हुई और ग्रीष्म मेले ने पहले से अधिक आय दी।",
      "अगले वर्ष न्यास बाग की दीवार फिर से बनाएगा और जंगली फूलों का घास का मैदान लगाएगा।",
  };
  const std::string font = "Noto Sans Devanagari";
  const std::string styles = fmt::format(
      R"(<style:style style:name="P" style:family="paragraph"><style:text-properties style:font-name="{0}" style:font-name-complex="{0}" fo:font-size="12pt" style:font-size-complex="12pt" fo:language="hi" fo:country="IN" style:language-complex="hi" style:country-complex="IN"/></style:style>
<style:style style:name="H" style:family="paragraph"><style:text-properties style:font-name="{0}" style:font-name-complex="{0}" fo:font-size="18pt" style:font-size-complex="18pt" style:language-complex="hi" style:country-complex="IN"/></style:style>
)",
      font);
  std::string body = fmt::format("<text:p text:style-name=\"H\">{}</text:p>\n", kHeading);
  for (int round = 0; round < 2; ++round) {
    std::string paragraph;
    for (std::size_t i = 0; i < sentences.size(); ++i) paragraph += sentences[(i + round) % sentences.size()] + " ";
    body += "<text:p text:style-name=\"P\">" + paragraph + "</text:p>\n";
    for (const std::string& s : sentences) body += "<text:p text:style-name=\"P\">" + s + "</text:p>\n";
  }
  const fs::path pdf = libreoffice_pdf("hindi", styles, body);
  ASSERT_FALSE(pdf.empty());
  const std::set<std::string> read = pdftotext_words(pdf);
  ASSERT_FALSE(read.empty());
  for (const PdfOutputMode mode : {PdfOutputMode::Bilingual, PdfOutputMode::Layout}) {
    SCOPED_TRACE(mode == PdfOutputMode::Layout ? "Layout" : "Bilingual");
    const std::vector<w::Unit> found = units(pdf, mode);
    ASSERT_FALSE(found.empty());
    for (const w::Unit& u : found) {
      EXPECT_TRUE(whole_clusters(u.text)) << u.text;
      for (const std::string& word : words_of(u.text)) EXPECT_TRUE(read.contains(word)) << word << " in " << u.text;
    }
  }
}


// A LibreOffice Hindi report whose first page holds only its heading, its
// body on the three pages after: saved in the Layout reading with every unit
// translated, each translation is on some page of the output (a page kept as
// printed has its translations on a page added after it).
TEST_F(ScriptsReading, EveryTranslationOfALibreOfficeHindiReportIsOnAPage) {
  const std::vector<std::string> sentences = {
      "घाटी न्यास ने इस वर्ष चार बार बैठक की और नदी के पास बगीचे की नई योजना पर सहमति दी।",
      "सदस्यों ने सर्दियों की बारिश से पहले किनारे पर पेड़ लगाए और चक्की के पास पुराना पुल ठीक किया।",
      "ग्रीनहाउस रविवार को जनता के लिए खुला रहता है और विद्यालय हर दूसरे गुरुवार को आता है।",
  };
  const std::string font = "Noto Sans Devanagari";
  const std::string styles = fmt::format(
      R"(<style:style style:name="P" style:family="paragraph"><style:text-properties style:font-name="{0}" style:font-name-complex="{0}" fo:font-size="12pt" style:font-size-complex="12pt" fo:language="hi" fo:country="IN" style:language-complex="hi" style:country-complex="IN"/><style:paragraph-properties fo:margin-bottom="0.3cm"/></style:style>
<style:style style:name="H" style:family="paragraph"><style:paragraph-properties fo:break-after="page"/><style:text-properties fo:font-size="18pt" style:font-size-complex="18pt" style:language-complex="hi" style:country-complex="IN"/></style:style>
)",
      font);
  std::string body = fmt::format("<text:p text:style-name=\"H\">{}</text:p>\n", kHeading);
  for (int round = 0; round < 30; ++round)
    for (const std::string& s : sentences) body += "<text:p text:style-name=\"P\">" + s + "</text:p>\n";
  const fs::path pdf = libreoffice_pdf("report", styles, body);
  ASSERT_FALSE(pdf.empty());
  const std::string first = capture("pdftotext -enc UTF-8 -f 1 -l 1 " + quoted(pdf) + " -").text;
  ASSERT_EQ(words_of(first), words_of(kHeading)) << first;

  auto opened = w::spawn(kTolvane, pdf, PdfOutputMode::Layout);
  ASSERT_TRUE(opened) << opened.error().message();
  std::vector<std::string> translations;
  for (std::size_t i = 0; i < (*opened)->units.size(); ++i)
    translations.push_back(fmt::format("Rendered sentence number {}", i + 1));
  const fs::path out = *dir_ / "report-en.pdf";
  const auto summary = worker_saves::save_translated(**opened, translations, "en", out);
  ASSERT_TRUE(summary);
  ASSERT_GE(summary->pages.size(), 3u);
  std::string kinds;
  for (const w::PageSummary& page : summary->pages)
    kinds += fmt::format("{}:{}+{} ", static_cast<int>(page.kind), page.placed, page.added);
  const std::string read = capture("pdftotext -enc UTF-8 " + quoted(out) + " -").text;
  std::string flat;
  for (const std::string& word : words_of(read)) flat += word + " ";
  for (const std::string& text : translations) EXPECT_NE(flat.find(text + " "), std::string::npos) << text << "\n" << kinds;
}

// The bracketed numbers ("〔12〕", "【３４】") in `text`, as written there: a
// bracket, then digits (ASCII or full width) and any whitespace, then its
// closing bracket.
std::vector<std::string> bracketed_numbers(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const char32_t open = layout::next_char(text, pos);
    if (open != U'\u3014' && open != U'\u3010') continue;
    const char32_t close = open == U'\u3014' ? U'\u3015' : U'\u3011';
    std::size_t at = pos;
    bool digits = false;
    while (at < text.size()) {
      std::size_t after = at;
      const char32_t c = layout::next_char(text, after);
      if (c == close && digits) {
        out.push_back(text.substr(start, after - start));
        break;
      }
      const bool digit = (c >= '0' && c <= '9') || (c >= U'\uFF10' && c <= U'\uFF19');
      if (!digit && !layout::is_unicode_space(c)) break;
      digits = digits || digit;
      at = after;
    }
  }
  return out;
}

std::string without_spaces(const std::string& text) {
  std::string out;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    if (!layout::is_unicode_space(layout::next_char(text, pos))) out.append(text, start, pos - start);
  }
  return out;
}

// LibreOffice spreads the characters of a justified Japanese line apart, the
// digits of a number set among them too (in a Latin font, or in the Japanese
// font that also sets the Latin text), and breaks lines between a bracket or a
// digit and the rest of the number: each numbered sentence's number reads
// whole in both readings (pdftotext, which reads the spread as spaces, gives
// the numbers the page draws once its spaces are taken out).
TEST_F(ScriptsReading, JustifiedJapaneseColumnsKeepTheirBracketedNumbersWhole) {
  static const char* const kPhrases[] = {
      "本発明は", "文書の翻訳に関する", "ものである", "第一の実施形態では", "装置が", "入力された", "テキストを",
      "解析し", "結果を出力する", "さらに", "この方法によれば", "効率が向上する", "図面を参照して",
      "説明する", "PDFファイルを", "LibreOfficeで", "約25%の", "2026年12月に", "Version 7.4の", "第12条により"};
  constexpr std::size_t kCount = std::size(kPhrases);
  // The Latin font and the language of the Latin text: a Japanese document
  // may set its Latin text in its Japanese font, and in Japanese.
  const std::pair<const char*, const char*> kWestern[] = {{"DejaVu Sans", "fo:language=\"en\" fo:country=\"US\""},
                                                          {"Noto Sans CJK JP", "fo:language=\"ja\" fo:country=\"JP\""}};
  for (const auto& [western, language] : kWestern) {
    SCOPED_TRACE(western);
    const std::string styles = fmt::format(
        R"(<style:style style:name="P" style:family="paragraph"><style:paragraph-properties fo:text-align="justify" fo:margin-bottom="0.2cm"/><style:text-properties fo:font-family="{}" fo:font-size="10.5pt" {} style:font-family-asian="Noto Sans CJK JP" style:font-size-asian="10.5pt" style:language-asian="ja" style:country-asian="JP"/></style:style>
<style:page-layout style:name="L"><style:page-layout-properties fo:page-width="21cm" fo:page-height="29.7cm" fo:margin-top="2cm" fo:margin-bottom="2cm" fo:margin-left="2cm" fo:margin-right="2cm"><style:columns fo:column-count="2" fo:column-gap="0.8cm"/></style:page-layout-properties></style:page-layout>
)",
        western, language);
    const std::string master = R"(<style:master-page style:name="Standard" style:page-layout-name="L"/>)";
    std::string body;
    unsigned state = 11, number = 1;
    const auto next = [&](unsigned n) {
      state = state * 1103515245u + 12345u;
      return (state >> 16) % n;
    };
    for (int p = 0; p < 30; ++p) {
      std::string paragraph;
      for (unsigned s = 0, sentences = 2 + next(4); s < sentences; ++s, ++number) {
        // Every third number is written in full-width digits within the other brackets.
        std::string digits = std::to_string(number);
        if (number % 3 == 0) {
          std::string wide;
          for (const char d : digits) layout::append_char(wide, U'\uFF10' + static_cast<char32_t>(d - '0'));
          paragraph += "【" + wide + "】";
        } else {
          paragraph += "〔" + digits + "〕";
        }
        for (unsigned w = 0, words = 3 + next(6); w < words; ++w) paragraph += kPhrases[next(kCount)];
        paragraph += "。";
      }
      body += "<text:p text:style-name=\"P\">" + paragraph + "</text:p>\n";
    }
    const fs::path source = *dir_ / "columns.fodt";
    pdf_tools::write_file(source, pdf_tools::flat_odt(styles, body, master));
    ASSERT_TRUE(pdf_tools::run(fmt::format("soffice --headless --norestore -env:UserInstallation=file://{} "
                                           "--convert-to pdf --outdir {} {}",
                                           (*dir_ / "lo-profile").native(), quoted(*dir_), quoted(source))));
    const fs::path pdf = *dir_ / "columns.pdf";
    const auto text = capture("pdftotext -enc UTF-8 " + quoted(pdf) + " -");
    ASSERT_TRUE(text.ok) << text.text;
    const std::vector<std::string> drawn = bracketed_numbers(without_spaces(text.text));
    ASSERT_GE(drawn.size(), 90u);
    // The page spreads some of the numbers, as pdftotext shows.
    std::size_t spread = 0;
    for (const std::string& n : bracketed_numbers(text.text)) spread += n != without_spaces(n);
    ASSERT_GT(spread, 0u);
    for (const PdfOutputMode mode : {PdfOutputMode::Bilingual, PdfOutputMode::Layout}) {
      SCOPED_TRACE(mode == PdfOutputMode::Layout ? "Layout" : "Bilingual");
      std::set<std::string> whole;
      for (const w::Unit& u : units(pdf, mode))
        for (const std::string& n : bracketed_numbers(u.text)) {
          EXPECT_EQ(n, without_spaces(n)) << u.text;
          whole.insert(without_spaces(n));
        }
      // A number the page breaks over a page end is read in two units.
      std::size_t found = 0;
      for (const std::string& n : drawn) found += whole.contains(n);
      EXPECT_GE(found + 3, drawn.size());
    }
  }
}

}  // namespace
}  // namespace files::pdf
