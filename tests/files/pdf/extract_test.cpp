// Opening real PDFs made at test time by LibreOffice from documents written
// here: the units' texts, in order, match the source text, running footers go,
// running headers stay units of their own, paragraphs run on over page breaks,
// and pdftotext reads the same words in the same order.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "files/pdf/document/text_document.hpp"
#include "files/pdf/layout/text.hpp"
#include "files/pdf/reading/page_split.hpp"
#include "pdf_tools.hpp"

namespace {

namespace fs = std::filesystem;
using files::pdf::open_for_translation;
using files::pdf::PdfTextDocument;

std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> out;
  std::string word;
  for (std::size_t pos = 0; pos <= text.size();) {
    const char32_t c = pos == text.size() ? U' ' : files::pdf::layout::next_char(text, pos);
    if (files::pdf::layout::is_unicode_space(c)) {
      if (!word.empty()) out.push_back(std::move(word));
      word.clear();
      if (pos == text.size() && c == U' ') break;
      continue;
    }
    files::pdf::layout::append_char(word, c);
  }
  return out;
}

// The characters of a text without white space, one per element.
std::vector<std::string> chars_of(std::string_view text) {
  std::vector<std::string> out;
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = files::pdf::layout::next_char(text, pos);
    if (files::pdf::layout::is_unicode_space(c)) continue;
    std::string s;
    files::pdf::layout::append_char(s, c);
    out.push_back(s);
  }
  return out;
}

// The share of `source` found in `got`, in any order.
double shared_words(std::vector<std::string> source, std::vector<std::string> got) {
  if (source.empty()) return 1.0;
  std::sort(source.begin(), source.end());
  std::sort(got.begin(), got.end());
  std::vector<std::string> both;
  std::set_intersection(source.begin(), source.end(), got.begin(), got.end(), std::back_inserter(both));
  return static_cast<double>(both.size()) / static_cast<double>(source.size());
}

// The share of `source` found, in order, in `got` (longest common subsequence).
double ordered_overlap(const std::vector<std::string>& source, const std::vector<std::string>& got) {
  if (source.empty()) return got.empty() ? 1.0 : 0.0;
  std::vector<std::size_t> row(got.size() + 1, 0), next(got.size() + 1, 0);
  for (const auto& s : source) {
    for (std::size_t j = 0; j < got.size(); ++j)
      next[j + 1] = s == got[j] ? row[j] + 1 : std::max(row[j + 1], next[j]);
    std::swap(row, next);
  }
  return static_cast<double>(row.back()) / static_cast<double>(source.size());
}

std::string xml_escape(std::string_view s) {
  std::string out;
  for (const char c : s) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}

// A deterministic paragraph of `words` words, sentences of 8 to 15 words.
std::string prose(int seed, int words) {
  static const char* kWords[] = {"translation", "window",   "model",   "paragraph", "column",  "layout",
                                 "reader",      "document", "local",   "quiet",     "careful", "engine",
                                 "river",       "mountain", "garden",  "letter",    "station", "morning",
                                 "silver",      "market",   "harbour", "lantern",   "meadow",  "violet",
                                 "thunder",     "compass",  "pepper",  "candle"};
  std::string out;
  unsigned state = static_cast<unsigned>(seed) * 2654435761u + 12345u;
  int in_sentence = 0;
  int sentence_len = 10;
  for (int i = 0; i < words; ++i) {
    state = state * 1103515245u + 12345u;
    std::string w = kWords[(state >> 16) % (sizeof kWords / sizeof *kWords)];
    if (in_sentence == 0) w[0] = static_cast<char>(w[0] - 'a' + 'A');
    if (!out.empty()) out += ' ';
    out += w;
    if (++in_sentence == sentence_len || i + 1 == words) {
      out += '.';
      in_sentence = 0;
      sentence_len = 8 + static_cast<int>((state >> 8) % 8);
    }
  }
  return out;
}

struct Document {
  int columns = 1;
  std::string header;  // empty: none
  bool page_footer = false;
  std::string font = "Liberation Serif";
  std::string body;  // text:p / table elements
  std::string automatic_styles;
};

std::string fodt(const Document& d) {
  std::string header =
      d.header.empty() ? "" : fmt::format("<style:header><text:p>{}</text:p></style:header>", d.header);
  std::string footer =
      d.page_footer ? "<style:footer><text:p>Page <text:page-number/></text:p></style:footer>" : "";
  return fmt::format(
      R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.text">
<office:styles><style:style style:name="Standard" style:family="paragraph"><style:paragraph-properties fo:margin-bottom="0.25cm"/><style:text-properties style:font-name="{}" fo:font-size="11pt" fo:hyphenate="false"/></style:style></office:styles>
<office:automatic-styles>{}
<style:page-layout style:name="pm1"><style:page-layout-properties fo:page-width="21cm" fo:page-height="29.7cm" fo:margin-top="1.5cm" fo:margin-bottom="1.2cm" fo:margin-left="2cm" fo:margin-right="2cm"><style:columns fo:column-count="{}" fo:column-gap="1cm"/></style:page-layout-properties><style:header-style/><style:footer-style/></style:page-layout>
</office:automatic-styles>
<office:master-styles><style:master-page style:name="Standard" style:page-layout-name="pm1">{}{}</style:master-page></office:master-styles>
<office:body><office:text>{}</office:text></office:body></office:document>
)",
      d.font, d.automatic_styles, d.columns, header, footer, d.body);
}

std::string paragraph(std::string_view text) {
  return fmt::format("<text:p text:style-name=\"Standard\">{}</text:p>", xml_escape(text));
}

class RealPdfs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv("TOLVANE_PDFIUM_LIBRARY", TOLVANE_PDFIUM_PATH, 1);
    dir_ = new fs::path(pdf_tools::make_temp_dir("tolvane-extract"));
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(*dir_, ec);
    delete dir_;
  }

  // Writes the document, converts it with LibreOffice in a profile of its own.
  static fs::path make_pdf(const std::string& name, const Document& d) {
    const fs::path source = *dir_ / (name + ".fodt");
    pdf_tools::write_file(source, fodt(d));
    const fs::path profile = *dir_ / ("profile-" + name);
    const bool ok = pdf_tools::run(
        fmt::format("cd '{}' && soffice -env:UserInstallation=file://{} --headless --convert-to pdf '{}'",
                    dir_->native(), profile.native(), source.native()));
    const fs::path pdf = *dir_ / (name + ".pdf");
    return ok && fs::exists(pdf) ? pdf : fs::path();
  }

  static std::string pdftotext(const fs::path& pdf) {
    const fs::path out = pdf.native() + ".txt";
    if (!pdf_tools::run(fmt::format("pdftotext -enc UTF-8 '{}' '{}'", pdf.native(), out.native()))) return {};
    std::ifstream in(out);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  static fs::path* dir_;
};
fs::path* RealPdfs::dir_ = nullptr;

std::vector<std::string> unit_words(const PdfTextDocument& doc, std::string_view skip = "") {
  std::vector<std::string> out;
  for (const auto& u : doc.units) {
    if (!skip.empty() && u.text == skip) continue;
    for (auto& w : words_of(u.text)) out.push_back(std::move(w));
  }
  return out;
}

TEST_F(RealPdfs, OneColumnWithRunningHeaderAndFooter) {
  Document d;
  d.header = "Quarterly field notes";
  d.page_footer = true;
  std::vector<std::string> paragraphs;
  for (int i = 0; i < 14; ++i) paragraphs.push_back(prose(i, 70 + 13 * (i % 4)));
  for (const auto& p : paragraphs) d.body += paragraph(p);
  const fs::path pdf = make_pdf("one-column", d);
  ASSERT_FALSE(pdf.empty());
  auto doc = open_for_translation(pdf);
  ASSERT_TRUE(doc) << doc.error().message();
  ASSERT_GE(doc->pages.size(), 2u);

  // The page-number footers and the running header that comes back on every page are gone.
  const std::regex page_number("^Page [0-9]+$");
  for (const auto& u : doc->units) {
    EXPECT_FALSE(std::regex_match(u.text, page_number)) << u.text;
    EXPECT_NE(u.text, d.header);
  }

  // Every unit is a piece of one paragraph (a line that ends a sentence ends
  // its unit), and a paragraph broken over a page is one unit.
  std::size_t body = 0;
  for (const auto& u : doc->units) {
    if (u.text == d.header) continue;
    ++body;
    EXPECT_TRUE(std::any_of(paragraphs.begin(), paragraphs.end(), [&](const std::string& p) {
      return p.find(u.text) != std::string::npos;
    })) << u.text;
  }
  EXPECT_GE(body, paragraphs.size());
  bool joined_over_a_page = false;
  for (const auto& page : doc->pages)
    for (const auto& row : page.rows)
      for (const auto& p : row) joined_over_a_page |= p.page != doc->units[p.unit].page;
  EXPECT_TRUE(joined_over_a_page);

  std::string source;
  for (const auto& p : paragraphs) source += p + "\n";
  EXPECT_GE(ordered_overlap(words_of(source), unit_words(*doc, d.header)), 0.98);
  // pdftotext finds the units' words in the same order.
  EXPECT_GE(ordered_overlap(unit_words(*doc), words_of(pdftotext(pdf))), 0.98);
}

TEST_F(RealPdfs, TwoColumnsAreReadLeftColumnFirst) {
  Document d;
  d.columns = 2;
  d.page_footer = true;
  std::string source;
  for (int i = 0; i < 16; ++i) {
    const std::string p = prose(100 + i, 60 + 9 * (i % 5));
    d.body += paragraph(p);
    source += p + "\n";
  }
  const fs::path pdf = make_pdf("two-columns", d);
  ASSERT_FALSE(pdf.empty());
  auto doc = open_for_translation(pdf);
  ASSERT_TRUE(doc) << doc.error().message();
  EXPECT_GE(ordered_overlap(words_of(source), unit_words(*doc)), 0.98);
  EXPECT_GE(ordered_overlap(unit_words(*doc), words_of(pdftotext(pdf))), 0.98);
  // A unit never mixes the two columns: each is a piece of one paragraph.
  for (const auto& u : doc->units) EXPECT_NE(source.find(u.text), std::string::npos) << u.text;
}

// The numbers that follow "Sentence " or "Line " in the units, in unit order.
std::vector<int> numbers_after(const PdfTextDocument& doc, const std::string& word) {
  std::vector<int> out;
  const std::regex pattern(word + " ([0-9]+)");
  for (const auto& u : doc.units)
    for (std::sregex_iterator it(u.text.begin(), u.text.end(), pattern), end; it != end; ++it)
      out.push_back(std::stoi((*it)[1]));
  return out;
}

std::vector<int> one_to(int n) {
  std::vector<int> out(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) out[static_cast<std::size_t>(i)] = i + 1;
  return out;
}

// A justified paragraph style for the documents' automatic styles.
constexpr const char* kJustified =
    R"(<style:style style:name="J" style:family="paragraph" style:parent-style-name="Standard"><style:paragraph-properties fo:text-align="justify"/></style:style>)";

std::string justified(std::string_view text) {
  return fmt::format("<text:p text:style-name=\"J\">{}</text:p>", xml_escape(text));
}

// Ragged and justified: in columns this narrow, justified lines stretch their
// word gaps beyond the gap that parts two blocks of a line, and the columns'
// lines, spaced apart by paragraphs, do not line up; the words stay one line
// and the columns are read one after another.
TEST_F(RealPdfs, ThreeColumnsAreReadColumnByColumn) {
  for (const bool justify : {false, true}) {
    Document d;
    d.columns = 3;
    if (justify) d.automatic_styles = kJustified;
    std::vector<std::string> paragraphs;
    for (int i = 1; i <= 120; ++i) {
      paragraphs.push_back(fmt::format("Sentence {} {}", i, prose(300 + i, 7 + i % 9 + (justify ? 12 : 0))));
      d.body += justify ? justified(paragraphs.back()) : paragraph(paragraphs.back());
    }
    const fs::path pdf = make_pdf(justify ? "three-columns-justified" : "three-columns", d);
    ASSERT_FALSE(pdf.empty());
    auto doc = open_for_translation(pdf);
    ASSERT_TRUE(doc) << doc.error().message();
    ASSERT_GE(doc->pages.size(), 2u);
    EXPECT_EQ(numbers_after(*doc, "Sentence"), one_to(120)) << justify;
    // No unit joins two columns: each is a piece of one paragraph.
    for (const auto& u : doc->units)
      EXPECT_TRUE(std::any_of(paragraphs.begin(), paragraphs.end(), [&](const std::string& p) {
        return p.find(u.text) != std::string::npos;
      })) << justify << ": " << u.text;
    EXPECT_GE(shared_words(words_of(pdftotext(pdf)), unit_words(*doc)), 0.99) << justify;
  }
}

TEST_F(RealPdfs, GhostscriptThreeColumnsOfLinesAreReadColumnByColumn) {
  std::string ps = "%!PS\n/Helvetica findfont 9 scalefont setfont\n";
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 50; ++i)
      ps += fmt::format("{} {} moveto (Line {} of the text runs on and) show\n", 40 + 180 * c, 740 - 13 * i,
                        50 * c + i + 1);
  ps += "showpage\n";
  const fs::path pdf = pdf_tools::ghostscript_pdf(*dir_, "gs-three-columns", ps);
  ASSERT_FALSE(pdf.empty());
  auto doc = open_for_translation(pdf);
  ASSERT_TRUE(doc) << doc.error().message();
  EXPECT_EQ(numbers_after(*doc, "Line"), one_to(150));
  EXPECT_TRUE(doc->pages[0].irregular);  // a column layout is complex
}

TEST_F(RealPdfs, GhostscriptTableOfThreeShortColumnsIsReadRowByRow) {
  std::string ps = "%!PS\n/Helvetica findfont 10 scalefont setfont\n";
  std::vector<std::string> cells;
  for (int i = 1; i <= 12; ++i) {
    const int y = 718 - 18 * i;
    for (auto [x, text] :
         {std::pair{72, fmt::format("Name {}", i)}, std::pair{250, fmt::format("Value {} here", i)},
          std::pair{430, fmt::format("Unit {}", i)}}) {
      ps += fmt::format("{} {} moveto ({}) show\n", x, y, text);
      cells.push_back(text);
    }
  }
  ps += "showpage\n";
  const fs::path pdf = pdf_tools::ghostscript_pdf(*dir_, "gs-table-three", ps);
  ASSERT_FALSE(pdf.empty());
  auto doc = open_for_translation(pdf);
  ASSERT_TRUE(doc) << doc.error().message();
  std::vector<std::string> got;
  for (const auto& u : doc->units) got.push_back(u.text);
  EXPECT_EQ(got, cells);
}

TEST_F(RealPdfs, TwoColumnsWithAShortRightColumnKeepTheirOrder) {
  Document d;
  d.columns = 2;
  std::vector<std::string> paragraphs;
  for (int i = 1; i <= 38; ++i) {
    paragraphs.push_back(fmt::format("Sentence {} {}", i, prose(500 + i, 18 + i % 7)));
    d.body += paragraph(paragraphs.back());
  }
  const fs::path pdf = make_pdf("two-columns-short", d);
  ASSERT_FALSE(pdf.empty());
  auto doc = open_for_translation(pdf);
  ASSERT_TRUE(doc) << doc.error().message();
  EXPECT_EQ(numbers_after(*doc, "Sentence"), one_to(38));
  for (const auto& u : doc->units)
    EXPECT_TRUE(std::any_of(paragraphs.begin(), paragraphs.end(), [&](const std::string& p) {
      return p.find(u.text) != std::string::npos;
    })) << u.text;
}

// Paragraphs set in columns run on from the foot of one column to the head
// of the next and from the last column of a page to the first of the next,
// and a report's last page holds a column of its own: each paragraph is one
// unit (or, where a line ends a sentence, units that start and end with
// one), never a line or a word of its end on its own ("gathered.", "mill.").
// The last column is measured to its text's right edge, as the first is,
// not to the page's edge, and so is a narrow column of prose alone on a page.
TEST_F(RealPdfs, ParagraphsRunOnAcrossColumnsAndPagesAsWholeUnits) {
  const std::string heading = "Annual report of the valley trust";
  const char* sentences[] = {
      "The valley trust met four times this year and agreed on a new plan for the garden by the river.",
      "Members planted trees along the bank and repaired the old bridge near the mill before the winter "
      "rains.",
      "The greenhouse is open to the public on Sundays, and the school visits it every second Thursday.",
      "Subscriptions rose by a tenth, while the summer fair brought in more than in any year before it.",
      "Next year the trust will rebuild the wall of the orchard and plant a meadow of wild flowers.",
      "Volunteers keep the paths clear, count the birds in spring and write the monthly letter to members.",
  };
  struct Case {
    const char* name;
    int columns;
    bool justify;
    int paragraphs;
  } cases[] = {
      {"run-on-three", 3, false, 40}, {"run-on-three-justified", 3, true, 40}, {"run-on-two", 2, false, 30}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Document d;
    d.columns = c.columns;
    d.page_footer = true;
    d.automatic_styles = fmt::format(
        R"(<style:style style:name="P" style:family="paragraph" style:parent-style-name="Standard"><style:paragraph-properties fo:text-align="{}"/><style:text-properties fo:font-size="10pt"/></style:style>)"
        R"(<style:style style:name="H" style:family="paragraph" style:parent-style-name="Standard"><style:text-properties fo:font-size="14pt" fo:font-weight="bold"/></style:style>)",
        c.justify ? "justify" : "start");
    d.body = "<text:p text:style-name=\"H\">" + heading + "</text:p>";
    std::vector<std::string> paragraphs;
    for (int i = 1; i <= c.paragraphs; ++i) {
      std::string p = fmt::format("Paragraph {}.", i);
      for (int k = 0; k < 2 + i % 3; ++k) p += fmt::format(" {}", sentences[(i * 7 + k * 5) % 6]);
      paragraphs.push_back(p + " The notes were gathered.");
      d.body += fmt::format("<text:p text:style-name=\"P\">{}</text:p>", paragraphs.back());
    }
    const fs::path pdf = make_pdf(c.name, d);
    ASSERT_FALSE(pdf.empty());
    auto doc = open_for_translation(pdf);
    ASSERT_TRUE(doc) << doc.error().message();
    ASSERT_GE(doc->pages.size(), 2u);
    ASSERT_FALSE(doc->units.empty());
    EXPECT_EQ(doc->units[0].text, heading);
    EXPECT_EQ(numbers_after(*doc, "Paragraph"), one_to(c.paragraphs));
    for (std::size_t i = 1; i < doc->units.size(); ++i) {
      const std::string& t = doc->units[i].text;
      EXPECT_TRUE(std::any_of(paragraphs.begin(), paragraphs.end(), [&](const std::string& p) {
        return p.find(t) != std::string::npos;
      })) << t;
      EXPECT_TRUE(!t.empty() && t.front() >= 'A' && t.front() <= 'Z' && t.back() == '.') << t;
    }
    EXPECT_GE(shared_words(words_of(pdftotext(pdf)), unit_words(*doc)), 0.99);
  }
}

// Justified lines whose word gaps are drawn without space characters, and
// ligatures that PDFium reads as two or three letters of one glyph: the units
// hold every word pdftotext finds, none glued to the next, none missing a letter.
TEST_F(RealPdfs, JustifiedLinesAndLigaturesKeepEveryWord) {
  struct Case {
    const char* name;
    const char* font;
    std::string text;
  };
  std::string russian, ligatures;
  for (int i = 0; i < 8; ++i)
    russian += fmt::format(
        "Предложение {} осторожный рынок серебро документ река письмо страница окно "
        "фонарь утро станция тихий перевод модель читатель гавань сад абзац. ",
        i + 1);
  for (int i = 0; i < 6; ++i)
    ligatures +=
        "The different offices of the staff were effective and efficient; the official affidavit "
        "offers a baffling fifty effects, and the stiff fluffy waffles suffice. ";
  const std::vector<Case> cases = {
      {"russian", "DejaVu Serif", russian},
      {"dejavu-ligatures", "DejaVu Serif", ligatures},
      {"noto-ligatures", "Noto Serif", ligatures},
      {"c059-ligatures", "C059", ligatures},
  };
  for (const Case& c : cases) {
    Document d;
    d.font = c.font;
    d.automatic_styles = kJustified;
    d.body = justified(c.text) + justified(c.text);
    const fs::path pdf = make_pdf(c.name, d);
    ASSERT_FALSE(pdf.empty()) << c.name;
    auto doc = open_for_translation(pdf);
    ASSERT_TRUE(doc) << c.name << ": " << doc.error().message();
    const auto got = unit_words(*doc);
    const auto reference = words_of(pdftotext(pdf));
    EXPECT_GE(ordered_overlap(reference, got), 0.99) << c.name;
    EXPECT_GE(shared_words(got, reference), 0.99) << c.name;  // no glued words
    EXPECT_GE(ordered_overlap(words_of(c.text + c.text), got), 0.99) << c.name;
  }
}

// A page printed by Qt: every glyph set apart in a scaled text space and no
// space drawn, so that every word gap is a space PDFium inserts; it places
// those spaces as if the text space were not scaled. The units hold the words
// pdftotext reads, none broken or glued, the heading and the columns' paragraphs whole.
TEST_F(RealPdfs, QtPrintedPageKeepsEveryWord) {
  const fs::path pdf = *dir_ / "qt-printed.pdf";
  ASSERT_TRUE(pdf_tools::run(fmt::format("'{}' '{}'", TOLVANE_QT_PDF_MAKER, pdf.native())));
  auto doc = open_for_translation(pdf);
  ASSERT_TRUE(doc) << doc.error().message();
  const auto got = unit_words(*doc);
  // pdftotext keeps the "fi" ligature as one character.
  const auto reference = words_of(std::regex_replace(pdftotext(pdf), std::regex("\xEF\xAC\x81"), "fi"));
  ASSERT_GE(reference.size(), 300u);
  EXPECT_GE(shared_words(got, reference), 0.99);  // no broken or glued words
  EXPECT_GE(shared_words(reference, got), 0.99);
  const auto has_unit = [&](std::string_view text) {
    return std::any_of(doc->units.begin(), doc->units.end(), [&](const auto& u) { return u.text == text; });
  };
  EXPECT_TRUE(has_unit("Field notes on the valley"));
  // The left column, heading first, then the right one.
  ASSERT_EQ(doc->units.size(), 13u);
  EXPECT_EQ(doc->units[0].text, "Field notes on the valley");
  for (std::size_t i = 1; i <= 6; ++i)
    EXPECT_TRUE(doc->units[i].text.starts_with("The first week was dry and warm. ")) << doc->units[i].text;
}

// Two columns set closer together than the gap that parts two blocks of a
// line, each drawn as a flow of its own: Qt printing rich text with a narrow
// gap, and pdfTeX's two-column pages (a 10 pt gap, justified lines, some
// running a little into the gap, the columns' baselines a little apart). No
// unit mixes the two columns: Qt's page reads as with a wide gap, and the TeX
// paragraphs come in order, each in units of its own text.
TEST_F(RealPdfs, ColumnsSetCloseTogetherAreReadColumnByColumn) {
  const fs::path wide = *dir_ / "qt-wide.pdf", narrow = *dir_ / "qt-narrow.pdf";
  ASSERT_TRUE(pdf_tools::run(fmt::format("'{}' '{}'", TOLVANE_QT_PDF_MAKER, wide.native())));
  ASSERT_TRUE(pdf_tools::run(fmt::format("'{}' '{}' 3", TOLVANE_QT_PDF_MAKER, narrow.native())));
  const auto texts = [](const fs::path& pdf) {
    std::vector<std::string> out;
    auto doc = open_for_translation(pdf);
    EXPECT_TRUE(doc) << doc.error().message();
    if (doc)
      for (const auto& u : doc->units) out.push_back(u.text);
    return out;
  };
  const auto qt = texts(narrow);
  EXPECT_EQ(qt, texts(wide));
  std::vector<std::string> qt_words;
  for (const auto& t : qt)
    for (auto& w : words_of(t)) qt_words.push_back(std::move(w));
  const auto reference = words_of(std::regex_replace(pdftotext(narrow), std::regex("\xEF\xAC\x81"), "fi"));
  EXPECT_GE(shared_words(reference, qt_words), 0.99);

  std::vector<std::string> paragraphs;
  std::string tex =
      "\\documentclass[11pt,a4paper,twocolumn]{article}\n\\usepackage[T1]{fontenc}\n\\begin{document}\n";
  for (int i = 1; i <= 24; ++i) {
    paragraphs.push_back(fmt::format("Paragraph {}. {}", i, prose(900 + i, 40 + 11 * (i % 4))));
    tex += paragraphs.back() + "\n\n";
  }
  tex += "\\end{document}\n";
  pdf_tools::write_file(*dir_ / "columns.tex", tex);
  ASSERT_TRUE(pdf_tools::run(
      fmt::format("cd '{}' && pdflatex -interaction=batchmode -halt-on-error columns.tex", dir_->native())));
  auto doc = open_for_translation(*dir_ / "columns.pdf");
  ASSERT_TRUE(doc) << doc.error().message();
  ASSERT_GE(doc->pages.size(), 2u);
  EXPECT_EQ(numbers_after(*doc, "Paragraph"), one_to(24));
  // A first line stretched wide, most after the label's full stop, is one line.
  const std::regex label_alone("Paragraph [0-9]+\\.");
  for (const auto& u : doc->units) {
    EXPECT_TRUE(std::any_of(paragraphs.begin(), paragraphs.end(), [&](const std::string& p) {
      return p.find(u.text) != std::string::npos;
    })) << u.text;
    EXPECT_FALSE(std::regex_match(u.text, label_alone)) << u.text;
  }
}

// The TeX and LaTeX logos set their E lower and their small A higher than the
// line: the logos' letters are read in their line, in the order printed (as
// pdftotext reads them), and never make a unit of their own that cuts the
// paragraph around it.
TEST_F(RealPdfs, RaisedAndLoweredLettersOfTexLogosStayInTheirParagraph) {
  std::vector<std::string> paragraphs;
  std::string tex = "\\documentclass[11pt]{article}\n\\begin{document}\n";
  for (int i = 1; i <= 6; ++i) {
    const std::string a = prose(1200 + i, 14 + 3 * i), b = prose(1300 + i, 20 + 2 * i),
                      c = prose(1400 + i, 12 + 4 * i);
    tex += fmt::format("Paragraph {}. {} \\TeX{{}} Live {} \\LaTeX{{}} packages {}\n\n", i, a, b, c);
    paragraphs.push_back(fmt::format("Paragraph {}. {} TEX Live {} LATEX packages {}", i, a, b, c));
  }
  tex += "\\end{document}\n";
  pdf_tools::write_file(*dir_ / "logos.tex", tex);
  ASSERT_TRUE(pdf_tools::run(
      fmt::format("cd '{}' && pdflatex -interaction=batchmode -halt-on-error logos.tex", dir_->native())));
  const std::string reference = std::regex_replace(pdftotext(*dir_ / "logos.pdf"), std::regex("\\s+"), " ");
  ASSERT_NE(reference.find("TEX Live"), std::string::npos) << reference;
  ASSERT_NE(reference.find("LATEX packages"), std::string::npos) << reference;
  auto doc = open_for_translation(*dir_ / "logos.pdf");
  ASSERT_TRUE(doc) << doc.error().message();
  // A line that ends a sentence may end a unit; the page numbers are units of their own.
  std::string got, want;
  for (const auto& u : doc->units)
    if (u.text.find_first_not_of("0123456789") != std::string::npos) got += (got.empty() ? "" : " ") + u.text;
  for (const auto& p : paragraphs) want += (want.empty() ? "" : " ") + p;
  EXPECT_EQ(got, want);
}

// Ragged columns of long words, narrow enough that many a line stops far
// short of the column's edge because the next word would not fit: such a
// line neither ends its paragraph (in the column, at the foot of a column or
// of a page) nor keeps the columns from being read as text, and a ragged line
// that runs into the gutter does not cross it. Every paragraph is one unit.
TEST_F(RealPdfs, RaggedColumnsOfLongWordsKeepTheirParagraphsWhole) {
  static const char* const kWords[] = {"internationalisation",
                                       "responsibilities",
                                       "characteristically",
                                       "telecommunications",
                                       "the",
                                       "and",
                                       "of",
                                       "a",
                                       "counterrevolutionary",
                                       "in",
                                       "extraordinarily",
                                       "with",
                                       "uncharacteristically",
                                       "to",
                                       "misunderstanding",
                                       "is",
                                       "photosynthesis",
                                       "by",
                                       "electroencephalogram",
                                       "for"};
  Document d;
  d.columns = 3;
  std::vector<std::string> paragraphs;
  unsigned state = 7;
  for (int i = 1; i <= 36; ++i) {
    std::string p = fmt::format("Paragraph {} begins", i);
    for (int k = 0; k < 22 + i % 9; ++k) {
      state = state * 1103515245u + 12345u;
      p += std::string(" ") + kWords[(state >> 16) % std::size(kWords)];
    }
    paragraphs.push_back(p + ".");
    d.body += paragraph(paragraphs.back());
  }
  const fs::path pdf = make_pdf("ragged-columns", d);
  ASSERT_FALSE(pdf.empty());
  auto doc = open_for_translation(pdf);
  ASSERT_TRUE(doc) << doc.error().message();
  ASSERT_GE(doc->pages.size(), 2u);
  std::vector<std::string> got;
  for (const auto& u : doc->units) got.push_back(u.text);
  EXPECT_EQ(got, paragraphs);
  EXPECT_GE(ordered_overlap(words_of(pdftotext(pdf)), unit_words(*doc)), 0.99);
}

// A text box beside the body text, its lines level with the body's: its
// text is a unit of its own, and the body's paragraph, which the box's lines
// stood between, is whole (in English, where the box stands closer to the
// text than the gap that parts two blocks, and in Russian, where it stands
// farther).
TEST_F(RealPdfs, TextBoxBesideTheTextIsAUnitOfItsOwn) {
  struct Case {
    const char* name;
    std::string box;
    std::string body;
  };
  const Case cases[] = {
      {"box-en",
       "Next year the trust will rebuild the wall of the orchard and plant a meadow of wild flowers.",
       "The greenhouse is open to the public on Sundays, and the school visits it every second Thursday. "
       "Members planted trees along the bank and repaired the old bridge near the mill before the winter "
       "rains."},
      {"box-ru", "В следующем году совет восстановит стену фруктового сада и засеет луг полевыми цветами.",
       "Теплица открыта для посетителей по воскресеньям, а школа приходит туда каждый второй четверг. "
       "Участники посадили деревья вдоль берега и починили старый мост у мельницы до зимних дождей."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Document d;
    d.automatic_styles =
        R"(<style:style style:name="Box" style:family="graphic"><style:graphic-properties fo:border="0.5pt solid #000000" fo:padding="0.15cm" style:wrap="parallel" style:horizontal-pos="from-left" style:vertical-pos="from-top"/></style:style>)"
        R"(<style:style style:name="BoxText" style:family="paragraph" style:parent-style-name="Standard"><style:text-properties fo:font-size="10pt" fo:font-style="italic"/></style:style>)";
    const std::string before = prose(950, 60), after = prose(951, 60);
    d.body = paragraph(before) +
             "<text:p text:style-name=\"Standard\"><draw:frame draw:style-name=\"Box\" draw:name=\"Box1\" "
             "text:anchor-type=\"paragraph\" svg:x=\"10.5cm\" svg:y=\"0cm\" svg:width=\"6cm\" "
             "draw:z-index=\"0\"><draw:text-box fo:min-height=\"2cm\"><text:p text:style-name=\"BoxText\">" +
             xml_escape(c.box) + "</text:p></draw:text-box></draw:frame>" + xml_escape(c.body) + "</text:p>" +
             paragraph(after);
    const fs::path pdf = make_pdf(c.name, d);
    ASSERT_FALSE(pdf.empty());
    auto doc = open_for_translation(pdf);
    ASSERT_TRUE(doc) << doc.error().message();
    // The paragraphs around may part where a line ends a sentence; the body's
    // paragraph and the box's are units of their own.
    std::string all;
    for (const auto& u : doc->units) all += (all.empty() ? "" : " ") + u.text;
    EXPECT_EQ(all, before + " " + c.body + " " + c.box + " " + after);
    const auto has_unit = [&](std::string_view text) {
      return std::any_of(doc->units.begin(), doc->units.end(), [&](const auto& u) { return u.text == text; });
    };
    EXPECT_TRUE(has_unit(c.body));
    EXPECT_TRUE(has_unit(c.box));
  }
}

// A manual page set by groff: the running header (name, section, manual) and
// footer (source, date, page number) on every page are no units; the body is.
TEST_F(RealPdfs, ManualRunningHeadersAndFootersAreNoUnits) {
  std::string man =
      ".TH WIDGET 1 \"2024-01-01\" \"Widget 5.2\" \"General Commands Manual\"\n.SH NAME\n"
      "widget \\- make different offers of the effort\n.SH DESCRIPTION\n";
  for (int i = 1; i <= 150; ++i) man += fmt::format(".PP\nSentence {} {}\n", i, prose(700 + i, 14 + i % 6));
  const fs::path source = *dir_ / "widget.1";
  const fs::path pdf = *dir_ / "widget.pdf";
  pdf_tools::write_file(source, man);
  ASSERT_TRUE(
      pdf_tools::run(fmt::format("groff -man -Tps '{}' | ps2pdf - '{}'", source.native(), pdf.native())));
  auto doc = open_for_translation(pdf);
  ASSERT_TRUE(doc) << doc.error().message();
  ASSERT_GE(doc->pages.size(), 4u);
  const std::regex running("WIDGET\\(1\\)|General Commands Manual|Widget 5\\.2|2024-01-01|[0-9]+");
  for (const auto& u : doc->units) EXPECT_FALSE(std::regex_match(u.text, running)) << u.text;
  EXPECT_EQ(numbers_after(*doc, "Sentence"), one_to(150));
  // Every word of pdftotext's reading but those of the running lines.
  std::vector<std::string> reference;
  for (auto& w : words_of(pdftotext(pdf)))
    if (!std::regex_match(w,
                          std::regex("WIDGET\\(1\\)|General|Commands|Manual|Widget|5\\.2|2024-01-01|[0-9]+")))
      reference.push_back(std::move(w));
  EXPECT_GE(ordered_overlap(reference, unit_words(*doc)), 0.99);
}

TEST_F(RealPdfs, TablesAndFootnotes) {
  Document d;
  std::string source;
  const std::string intro = prose(200, 40);
  d.body += paragraph(intro);
  source += intro + "\n";
  // A table without rules reads as two columns: the left cells, then the right ones.
  d.body += "<table:table table:name=\"T\"><table:table-column table:number-columns-repeated=\"2\"/>";
  std::string columns[2];
  for (int r = 0; r < 4; ++r) {
    d.body += "<table:table-row>";
    for (int c = 0; c < 2; ++c) {
      const std::string cell = prose(300 + r * 2 + c, 6);
      d.body += "<table:table-cell office:value-type=\"string\">" + paragraph(cell) + "</table:table-cell>";
      columns[c] += cell + "\n";
    }
    d.body += "</table:table-row>";
  }
  d.body += "</table:table>";
  source += columns[0] + columns[1];
  const std::string noted = prose(400, 30);
  const std::string note = prose(401, 12);
  d.body += fmt::format(
      "<text:p text:style-name=\"Standard\">{}<text:note text:note-class=\"footnote\"><text:note-citation>1</"
      "text:note-citation><text:note-body>{}</text:note-body></text:note></text:p>",
      xml_escape(noted), paragraph(note));
  source += noted + "\n" + note + "\n";
  const fs::path pdf = make_pdf("table-notes", d);
  ASSERT_FALSE(pdf.empty());
  auto doc = open_for_translation(pdf);
  ASSERT_TRUE(doc) << doc.error().message();
  std::vector<std::string> got;
  for (auto& w : unit_words(*doc)) {
    if (w.starts_with("1") && w.size() > 1 && w[1] >= 'A' && w[1] <= 'Z') w.erase(0, 1);  // the note's number
    got.push_back(w);
  }
  EXPECT_GE(ordered_overlap(words_of(source), got), 0.98);
  // pdftotext reads the table row by row: the same words, in another order.
  EXPECT_GE(shared_words(unit_words(*doc), words_of(pdftotext(pdf))), 0.98);
}

TEST_F(RealPdfs, RuledTablesAreReadRowByRow) {
  Document d;
  d.automatic_styles =
      "<style:style style:name=\"Cell\" style:family=\"table-cell\"><style:table-cell-properties "
      "fo:border=\"0.5pt solid #000000\" fo:padding=\"0.1cm\"/></style:style>";
  std::string source;
  const std::string intro = prose(500, 40);
  d.body += paragraph(intro);
  source += intro + "\n";
  d.body += "<table:table table:name=\"T\"><table:table-column table:number-columns-repeated=\"2\"/>";
  for (int r = 0; r < 5; ++r) {
    d.body += "<table:table-row>";
    for (int c = 0; c < 2; ++c) {
      const std::string cell = prose(600 + r * 2 + c, 5);
      d.body += "<table:table-cell table:style-name=\"Cell\" office:value-type=\"string\">" +
                paragraph(cell) + "</table:table-cell>";
      source += cell + "\n";
    }
    d.body += "</table:table-row>";
  }
  d.body += "</table:table>";
  const std::string outro = prose(700, 30);
  d.body += paragraph(outro);
  source += outro + "\n";
  const fs::path pdf = make_pdf("ruled-table", d);
  ASSERT_FALSE(pdf.empty());
  auto doc = open_for_translation(pdf);
  ASSERT_TRUE(doc) << doc.error().message();
  EXPECT_GE(ordered_overlap(words_of(source), unit_words(*doc)), 0.98);
  EXPECT_GE(ordered_overlap(unit_words(*doc), words_of(pdftotext(pdf))), 0.98);
  EXPECT_TRUE(doc->pages[0].irregular);
}

TEST_F(RealPdfs, JapaneseLinesJoinWithoutSpaces) {
  Document d;
  d.font = "IPAGothic";
  const std::string sentence = "日本語の文章は行の終わりで折り返されても一つの段落として読まれます。";
  std::string p1, p2;
  for (int i = 0; i < 6; ++i) p1 += sentence;
  for (int i = 0; i < 4; ++i) p2 += "東京の天気は晴れで、明日も暖かい一日になるでしょう。";
  d.body = paragraph(p1) + paragraph(p2);
  const fs::path pdf = make_pdf("japanese", d);
  ASSERT_FALSE(pdf.empty());
  auto doc = open_for_translation(pdf);
  ASSERT_TRUE(doc) << doc.error().message();
  // Lines join without spaces; a line that ends on a full stop ends its unit.
  std::string all;
  for (const auto& u : doc->units) {
    EXPECT_EQ(u.text.find(' '), std::string::npos) << u.text;
    all += u.text;
  }
  EXPECT_EQ(all, p1 + p2);
  EXPECT_LT(doc->units.size(), 6u);
  EXPECT_FALSE(doc->cjk_font.empty());
  EXPECT_GE(ordered_overlap(chars_of(p1 + p2), chars_of(pdftotext(pdf))), 0.98);
}

// Japanese paragraphs in two columns over three pages, the last holding a
// short column of its own: a paragraph that runs on into the next column or
// onto the next page, where its line goes on with a kanji as any line
// starts, is one unit with its rest, and the last page's few lines join.
TEST_F(RealPdfs, JapaneseParagraphsRunOnAcrossColumnsAndPages) {
  const char* const sentences[] = {
      "会員は冬の雨の前に川岸に木を植え、水車小屋の近くの古い橋を修理しました。",
      "当会は今年四回の会合を開き、川沿いの庭園の新しい計画について合意しました。",
      "温室は日曜日に一般に公開されており、学校は隔週の木曜日に見学に来ます。",
      "会費は一割増え、夏祭りの収入はこれまでのどの年よりも多くなりました。",
      "来年は果樹園の塀を建て直し、野の花の草地を作る予定です。",
      "ボランティアは小道を整え、春には鳥を数え、会員への月刊の手紙を書いています。",
  };
  Document d;
  d.font = "IPAGothic";
  d.columns = 2;
  std::vector<std::string> paragraphs;
  std::string source;
  for (int i = 1; i <= 24; ++i) {
    std::string p = fmt::format("第{}段落。", i);
    for (int k = 0; k < 3 + i % 4; ++k) p += sentences[(i * 7 + k * 5) % 6];
    paragraphs.push_back(p);
    source += p;
    d.body += paragraph(p);
  }
  const fs::path pdf = make_pdf("japanese-columns", d);
  ASSERT_FALSE(pdf.empty());
  auto doc = open_for_translation(pdf);
  ASSERT_TRUE(doc) << doc.error().message();
  ASSERT_GE(doc->pages.size(), 3u);
  // Each unit is a piece of one paragraph that ends a sentence; a line that
  // ends on a full stop may end its unit.
  std::string all;
  for (const auto& u : doc->units) {
    all += u.text;
    EXPECT_TRUE(u.text.ends_with("。")) << u.text;
    EXPECT_TRUE(std::any_of(paragraphs.begin(), paragraphs.end(), [&](const std::string& p) {
      return p.find(u.text) != std::string::npos;
    })) << u.text;
  }
  EXPECT_EQ(all, source);
  EXPECT_GE(ordered_overlap(chars_of(source), chars_of(pdftotext(pdf))), 0.98);
}

TEST_F(RealPdfs, ArabicDocumentsAreRefused) {
  Document d;
  std::string p;
  for (int i = 0; i < 12; ++i) p += "هذا نص عربي طويل يكتب من اليمين إلى اليسار في الصفحة ";
  d.body = paragraph(p);
  const fs::path pdf = make_pdf("arabic", d);
  ASSERT_FALSE(pdf.empty());
  auto doc = open_for_translation(pdf);
  ASSERT_FALSE(doc);
  ASSERT_NE(doc.error().pdf_error(), nullptr);
  EXPECT_EQ(doc.error().pdf_error()->kind(), files::PdfError::RightToLeft);
}

TEST_F(RealPdfs, GhostscriptPageWithoutTextHasNoUnitsAndNeedsNoFont) {
  const fs::path pdf =
      pdf_tools::ghostscript_pdf(*dir_, "blank", "%!PS\n0 0 moveto 100 100 lineto stroke showpage\n");
  ASSERT_FALSE(pdf.empty());
  ::setenv("TOLVANE_PDF_FONT", "/nonexistent/font.ttf", 1);
  auto doc = open_for_translation(pdf);
  ::unsetenv("TOLVANE_PDF_FONT");
  ASSERT_TRUE(doc) << doc.error().message();
  EXPECT_TRUE(doc->units.empty());
  EXPECT_TRUE(doc->cjk_font.empty());
  ASSERT_EQ(doc->pages.size(), 1u);
  EXPECT_FALSE(doc->pages[0].has_text);
}

TEST_F(RealPdfs, AMissingCjkFontFailsOnlyADocumentWithUnits) {
  const fs::path text = pdf_tools::ghostscript_pdf(*dir_, "font-text", pdf_tools::kTextPostscript);
  ASSERT_FALSE(text.empty());
  ::setenv("TOLVANE_PDF_FONT", "/nonexistent/font.ttf", 1);
  auto doc = open_for_translation(text);
  ::unsetenv("TOLVANE_PDF_FONT");
  ASSERT_FALSE(doc);
  ASSERT_NE(doc.error().pdf_error(), nullptr);
  EXPECT_EQ(doc.error().pdf_error()->kind(), files::PdfError::Font);
  // With the font found, the same file opens with it.
  auto found = open_for_translation(text);
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_FALSE(found->units.empty());
  EXPECT_FALSE(found->cjk_font.empty());
}

// A worker that ends once the units are sent opens the document with the same
// units and CJK font check, without the Noto fonts that only a Save takes.
TEST_F(RealPdfs, AnOpeningThatEndsTheProcessLeavesOutTheNotoFonts) {
  const fs::path text = pdf_tools::ghostscript_pdf(*dir_, "ends-text", pdf_tools::kTextPostscript);
  ASSERT_FALSE(text.empty());
  auto kept = open_for_translation(text);
  ASSERT_TRUE(kept) << kept.error().message();
  ASSERT_FALSE(kept->noto_fonts.empty());
  std::vector<std::string> units;
  for (const auto& u : kept->units) units.push_back(u.text);
  // In a child: the reading leaves PDFium loaded and its lock held for the process's end.
  const auto child = [&](bool missing_cjk) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (missing_cjk) ::setenv("TOLVANE_PDF_FONT", "/nonexistent/font.ttf", 1);
      auto ended = open_for_translation(text, nullptr, nullptr, files::pdf::AfterReading::ProcessEnds);
      if (missing_cjk)
        ::_exit(!ended && ended.error().pdf_error() != nullptr &&
                        ended.error().pdf_error()->kind() == files::PdfError::Font
                    ? 0
                    : 1);
      std::vector<std::string> got;
      if (ended)
        for (const auto& u : ended->units) got.push_back(u.text);
      ::_exit(ended && got == units && ended->noto_fonts.empty() && !ended->cjk_font.empty() ? 0 : 1);
    }
    int status = -1;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  };
  EXPECT_TRUE(child(false));
  EXPECT_TRUE(child(true));
}

TEST_F(RealPdfs, GhostscriptRotatedPageIsReadUpright) {
  // Text drawn a quarter turn round, on a page shown turned back upright.
  const fs::path ps = *dir_ / "rotated.ps";
  const fs::path pdf = *dir_ / "rotated.pdf";
  pdf_tools::write_file(ps,
                        "%!PS\n<< /PageSize [612 792] >> setpagedevice\n"
                        "/Helvetica findfont 12 scalefont setfont\n"
                        "gsave 500 72 translate 90 rotate\n"
                        "0 0 moveto (First line of the turned page and) show\n"
                        "0 -14 moveto (it ran.) show\ngrestore showpage\n");
  ASSERT_TRUE(pdf_tools::run(fmt::format(
      "gs -q -dNOPAUSE -dBATCH -dSAFER -dAutoRotatePages=/None -sDEVICE=pdfwrite -sOutputFile='{}' '{}'",
      pdf.native(), ps.native())));
  const fs::path turned = *dir_ / "rotated-90.pdf";
  ASSERT_TRUE(pdf_tools::run(fmt::format("qpdf --rotate=+90 '{}' '{}'", pdf.native(), turned.native())));
  auto doc = open_for_translation(turned);
  ASSERT_TRUE(doc) << doc.error().message();
  ASSERT_EQ(doc->units.size(), 1u);
  EXPECT_EQ(doc->units[0].text, "First line of the turned page and it ran.");
  EXPECT_FALSE(doc->pages[0].irregular);

  // Turned the other way, the characters run at an angle: none is taken and the page is irregular.
  const fs::path wrong = *dir_ / "rotated-270.pdf";
  ASSERT_TRUE(pdf_tools::run(fmt::format("qpdf --rotate=+270 '{}' '{}'", pdf.native(), wrong.native())));
  auto sideways = open_for_translation(wrong);
  ASSERT_TRUE(sideways) << sideways.error().message();
  EXPECT_TRUE(sideways->units.empty());
  EXPECT_TRUE(sideways->pages[0].irregular);
}

// Two openings of one document give the same units and the same placements, bit for bit.
void expect_same_document(const PdfTextDocument& a, const PdfTextDocument& b) {
  EXPECT_EQ(a.units, b.units);
  ASSERT_EQ(a.pages.size(), b.pages.size());
  for (std::size_t i = 0; i < a.pages.size(); ++i) {
    const auto &p = a.pages[i], &q = b.pages[i];
    EXPECT_EQ(p.irregular, q.irregular) << i;
    EXPECT_EQ(p.has_text, q.has_text) << i;
    ASSERT_EQ(p.rows.size(), q.rows.size()) << i;
    for (std::size_t r = 0; r < p.rows.size(); ++r) {
      ASSERT_EQ(p.rows[r].size(), q.rows[r].size()) << i << " " << r;
      for (std::size_t k = 0; k < p.rows[r].size(); ++k) {
        const auto &x = p.rows[r][k], &y = q.rows[r][k];
        EXPECT_EQ(std::memcmp(x.bbox.data(), y.bbox.data(), sizeof x.bbox), 0) << i << " " << r;
        EXPECT_EQ(x.unit, y.unit);
        EXPECT_EQ(x.page, y.page);
        EXPECT_EQ(std::memcmp(&x.indent, &y.indent, sizeof x.indent), 0);
      }
    }
  }
}

TEST_F(RealPdfs, HelperProcessesReadALongDocumentAsOneProcessDoes) {
  namespace split = files::pdf::page_split;
  using Outcomes = std::optional<std::vector<files::pdf::PageOutcome>>;
  Document d;
  d.header = "Annual survey of the valley";
  d.page_footer = true;
  std::string source;
  for (int i = 0; i < 280; ++i) {
    const std::string p = prose(700 + i, 60 + 11 * (i % 6));
    d.body += paragraph(p);
    source += p + "\n";
  }
  const fs::path pdf = make_pdf("long-report", d);
  ASSERT_FALSE(pdf.empty());
  auto single = open_for_translation(pdf);
  ASSERT_TRUE(single) << single.error().message();
  const int page_count = static_cast<int>(single->pages.size());
  const auto parts = split::plan_parts(page_count, 3);
  ASSERT_EQ(parts.size(), 4u) << page_count;  // the worker's part and three helpers' parts

  // What a single process finds: no running header, no page number, the
  // source's words in order, paragraphs run on over page breaks.
  bool joined_over_a_page = false;
  for (const auto& u : single->units) {
    EXPECT_NE(u.text, d.header);
    EXPECT_FALSE(std::regex_match(u.text, std::regex("^Page [0-9]+$"))) << u.text;
  }
  for (const auto& page : single->pages)
    for (const auto& row : page.rows)
      for (const auto& p : row) joined_over_a_page |= p.page != single->units[p.unit].page;
  EXPECT_TRUE(joined_over_a_page);
  EXPECT_GE(ordered_overlap(words_of(source), unit_words(*single, d.header)), 0.98);

  // Helpers that read, and helpers that fail in the ways a process can: each
  // failed part is read by the opening process itself, so the result is the same.
  const auto reading = [](std::string_view bytes, split::PageRange range) {
    return files::pdf::read_page_range(bytes, range.first, range.last);
  };
  // As the worker's helpers read: PDFium and the document are left loaded for their exit.
  const auto reading_to_the_end = [](std::string_view bytes, split::PageRange range) {
    return files::pdf::read_page_range(bytes, range.first, range.last, nullptr,
                                       files::pdf::AfterReading::ProcessEnds);
  };
  const auto failing = [&](std::string_view bytes, split::PageRange range) -> Outcomes {
    if (range == parts[1]) std::abort();
    if (range == parts[2]) {
      const char junk[] = "\x01\x00\x00\x00\x00\x00\x00\x00";
      (void)!::write(1, junk, sizeof junk);
      ::_exit(0);
    }
    if (range == parts[3]) return std::nullopt;
    return reading(bytes, range);
  };
  const auto no_core = [] {
    const struct rlimit none { 0, 0 };
    return ::setrlimit(RLIMIT_CORE, &none) == 0;
  };
  struct Case {
    const char* what;
    std::function<bool()> confine;
    split::ReadRange read_range;
  };
  const Case cases[] = {
      {"helpers that read", no_core, reading},
      {"helpers that read and end with PDFium loaded", no_core, reading_to_the_end},
      {"helpers that crash, send garbage or cannot read", no_core, failing},
      {"helpers that cannot confine themselves", [] { return false; }, reading},
  };
  const auto previous = ::signal(SIGCHLD, SIG_IGN);
  for (const Case& c : cases) {
    split::PageHelpers helpers = split::PageHelpers::start(3, c.confine, c.read_range);
    ASSERT_EQ(helpers.size(), 3u);
    const auto pids = helpers.pids();
    auto split_open = files::pdf::open_for_translation(pdf, &helpers);
    ASSERT_TRUE(split_open) << c.what << ": " << split_open.error().message();
    expect_same_document(*split_open, *single);
    // No helper outlives the opening.
    EXPECT_TRUE(pdf_tools::all_gone_within(pids, std::chrono::seconds(5))) << c.what;
  }
  ::signal(SIGCHLD, previous);
}

}  // namespace
