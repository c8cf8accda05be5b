// The units of the Layout mode's page plans, read from manuals made at test
// time by groff and pdfTeX through the real worker: an item set with a
// hanging indent (its first line at the margin and the rest indented, or the
// other way round) is one unit, no unit ends in half a word broken at a
// hyphen, and the Layout Save sets each item's translation in one size on
// its own page, as pdftotext reads the output. A manual page that ghostscript
// writes from groff's PostScript reads its kerned words whole in both readings.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <sstream>

#include "files/pdf/worker/client.hpp"
#include "pdf_tools.hpp"

namespace files::pdf {
namespace {

namespace fs = std::filesystem;
namespace w = worker;
using pdf_tools::capture;

const std::string kTolvane = TOLVANE_EXECUTABLE;

using pdf_tools::quoted;
using pdf_tools::words_of;

// A stand-in translation: the text's words in reverse order.
std::vector<std::string> reversed_words(const std::string& text) {
  std::vector<std::string> words = words_of(text);
  std::ranges::reverse(words);
  return words;
}

// Options of a manual page, at a line length that breaks two of its first
// lines inside a word: tags with the default indent, a tag with an indent
// of twelve sizes, a hanging paragraph and a paragraph whose first line is
// indented by seven sizes.
constexpr const char* kManPage = R"(.TH SURVEY 1 "2026" "Survey 2.1" "User Commands"
.SH OPTIONS
.TP
.B \-c
Count the birds on the water and on the banks before the tide comes in, and write the numbers into the book that the survey team carries with it on every walk.
.TP
.B \-s
Walk the shore at dawn and note every sandpiper on the banks, whose counting required sophisticated tools and a patient observer in the years before the new survey began.
.TP 24n
.B \-\-weather
Note the weather beside all counts, since the atmospheric conditions change the numbers of birds on the open water.
.HP 7n
A hanging paragraph of the old kind: its first line starts at the margin and every later line stands indented, as the old survey books printed their long notes.
.PP
.ti +7m
The reverse of it: a paragraph whose first line stands deeply indented while every later line starts at the margin, as the letters of the trust were set.
)";

// LaTeX's description list (continuation lines indented by 2.5 em) and an
// entry with a hanging indent of 4 em.
constexpr const char* kTex = R"(\documentclass{article}
\begin{document}
\begin{description}
\item[Shore counts] The survey team walked the shore at dawn, counted the birds on the water and the banks, which required sophisticated tools and a patient observer in the years before the new survey began.
\item[Mill records] The miller wrote the weather of every day into a ledger, and those ledgers hold the oldest record of the floods that the valley remembers.
\end{description}
{\hangindent=4em \hangafter=1 \noindent The bibliography of the trust sets every entry with a hanging indent, so the name of the author stands at the margin and the rest of the entry, with its title and year, stands indented below it.\par}
\end{document}
)";

struct Maker {
  const char* name;
  std::vector<std::string> items;  // each item's text as one unit reads it
  // Whether the Layout Save shows the page rewritten; a pdfTeX page keeps
  // its source page (the eraser finds its glyphs ambiguous), so there
  // only the units are read.
  bool rewritten;
};

const Maker kMakers[] = {
    {"groff",
     {"-c Count the birds on the water and on the banks before the tide comes in, and write the numbers into the book "
      "that the survey team carries with it on every walk.",
      "-s Walk the shore at dawn and note every sandpiper on the banks, whose counting required sophisticated tools "
      "and a patient observer in the years before the new survey began.",
      "--weather Note the weather beside all counts, since the atmospheric conditions change the numbers of birds on "
      "the open water.",
      "A hanging paragraph of the old kind: its first line starts at the margin and every later line stands indented, "
      "as the old survey books printed their long notes.",
      "The reverse of it: a paragraph whose first line stands deeply indented while every later line starts at the "
      "margin, as the letters of the trust were set."},
     true},
    {"pdftex",
     {"Shore counts The survey team walked the shore at dawn, counted the birds on the water and the banks, which "
      "required sophisticated tools and a patient observer in the years before the new survey began.",
      "Mill records The miller wrote the weather of every day into a ledger, and those ledgers hold the oldest record "
      "of the floods that the valley remembers.",
      "The bibliography of the trust sets every entry with a hanging indent, so the name of the author stands at the "
      "margin and the rest of the entry, with its title and year, stands indented below it."},
     false},
};

int page_count(const fs::path& pdf) {
  const auto info = capture("pdfinfo " + quoted(pdf));
  std::smatch m;
  static const std::regex pages("Pages:\\s+([0-9]+)");
  return std::regex_search(info.text, m, pages) ? std::stoi(m[1]) : -1;
}

struct Word {
  std::string text;
  double height = 0;
};

// The words of the first page with their heights, as pdftotext -bbox reads them.
std::vector<Word> first_page_words(const fs::path& pdf) {
  const auto out = capture("pdftotext -bbox -f 1 -l 1 " + quoted(pdf) + " -");
  static const std::regex word(R"re(<word xMin="[-0-9.]+" yMin="([-0-9.]+)" xMax="[-0-9.]+" yMax="([-0-9.]+)">([^<]*)</word>)re");
  std::vector<Word> words;
  for (std::sregex_iterator it(out.text.begin(), out.text.end(), word), end; it != end; ++it)
    words.push_back({(*it)[3], std::stod((*it)[2]) - std::stod((*it)[1])});
  return words;
}

class PagePlans : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new fs::path(pdf_tools::make_temp_dir("tolvane-page-plans"));
    pdf_tools::write_file(*dir_ / "items.man", kManPage);
    capture(fmt::format("groff -man -rLL=5.3i -Tpdf {} > {}", quoted(*dir_ / "items.man"), quoted(source("groff"))));
    fs::create_directories(*dir_ / "tex");
    pdf_tools::write_file(*dir_ / "tex" / "items.tex", kTex);
    capture(fmt::format("cd {} && pdflatex -interaction=batchmode items.tex", quoted(*dir_ / "tex")));
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
  }
  static fs::path source(std::string_view maker) {
    return maker == "groff" ? *dir_ / "items-groff.pdf" : *dir_ / "tex" / "items.pdf";
  }
  static fs::path* dir_;
};
fs::path* PagePlans::dir_ = nullptr;

TEST_F(PagePlans, AnItemSetWithAHangingIndentIsOneUnitAndItsTranslationOneSize) {
  for (const Maker& maker : kMakers) {
    SCOPED_TRACE(maker.name);
    const fs::path pdf = source(maker.name);
    ASSERT_EQ(page_count(pdf), 1) << maker.name << " made no PDF of one page";
    auto opened = w::spawn(kTolvane, pdf, PdfOutputMode::Layout);
    ASSERT_TRUE(opened) << opened.error().message();
    std::vector<std::string> texts;
    for (const w::Unit& u : (*opened)->units) texts.push_back(fmt::format("{}", fmt::join(words_of(u.text), " ")));
    for (const std::string& item : maker.items) EXPECT_TRUE(std::ranges::count(texts, item) == 1) << item;
    static const std::regex broken(R"([A-Za-z]-$)");
    for (const std::string& text : texts) EXPECT_FALSE(std::regex_search(text, broken)) << text;
    if (!maker.rewritten) continue;

    // Each item's translation stands on the rewritten page word after word,
    // every word in the same size (the page's head, set as a table, has its
    // translation on a page of its own after it).
    w::Targets t;
    t.language = "de";
    for (const w::Unit& u : (*opened)->units) t.text.push_back(fmt::format("{}", fmt::join(reversed_words(u.text), " ")));
    auto saved = w::request(**opened, w::SaveRequest{t}, w::kSaveSeconds);
    ASSERT_TRUE(saved) << saved.error().message();
    ASSERT_TRUE(std::holds_alternative<w::Saved>(saved->response));
    const fs::path out = *dir_ / fmt::format("{}-layout.pdf", maker.name);
    pdf_tools::write_output(out, saved->pdf.value_or(""));
    const std::vector<Word> words = first_page_words(out);
    for (const std::string& item : maker.items) {
      const std::vector<std::string> want = reversed_words(item);
      const auto at = std::ranges::search(words, want, {}, &Word::text, {});
      ASSERT_FALSE(at.empty()) << item;
      const auto [low, high] = std::ranges::minmax(at, {}, &Word::height);
      EXPECT_LT(high.height - low.height, 0.3) << item;
    }
  }
}

// groff's PostScript sets a kern within a word ("PA" and "TTERN", "Ke" and
// "ywords") as a space drawn with its width taken back; ghostscript's PDF of
// it draws each such word as one, and pdftotext reads it so. Both readings
// read every word of the page's lines as pdftotext does.
TEST_F(PagePlans, AGhostscriptManualPageReadsItsKernedWordsWhole) {
  const std::vector<std::string> kerned = {"PATTERN", "Keywords", "Avoid", "given", "Megabytes", "reverse", "WAVE",
                                           "Tolerance", "TAVERN", "Yellow", "Village", "AVATAR"};
  std::string man = ".TH KERNS 1 \"2026\" \"Kerns 1.0\" \"User Commands\"\n.SH OPTIONS\n";
  for (std::size_t i = 0; i < kerned.size(); ++i) {
    const std::string& w = kerned[i];
    man += fmt::format(".TP\n\\fB\\-\\-option{}\\fR=\\fI{}\\fR\n", i, w);
    man += fmt::format("Match every name against {0}, as the {0} of the survey reads, and leave {0} "
                       "\\fB{0}\\fR \\fI{0}\\fR for the birds of the shore.\n",
                       w);
  }
  const fs::path source_file = *dir_ / "kerns.1";
  const fs::path pdf = *dir_ / "kerns.pdf";
  pdf_tools::write_file(source_file, man);
  ASSERT_TRUE(pdf_tools::run(fmt::format("groff -man -Tps {} | ps2pdf - {}", quoted(source_file), quoted(pdf))));
  const auto read = capture("pdftotext -enc UTF-8 " + quoted(pdf) + " -");
  ASSERT_TRUE(read.ok) << read.text;
  std::map<std::string, int> expected;
  for (const std::string& word : words_of(read.text)) ++expected[word];
  for (const std::string& w : kerned) ASSERT_GE(expected[w], 3) << w << " in\n" << read.text;
  for (const PdfOutputMode mode : {PdfOutputMode::Bilingual, PdfOutputMode::Layout}) {
    SCOPED_TRACE(mode == PdfOutputMode::Layout ? "Layout" : "Bilingual");
    auto opened = w::spawn(kTolvane, pdf, mode);
    ASSERT_TRUE(opened) << opened.error().message();
    std::map<std::string, int> found;
    std::string all;
    for (const w::Unit& u : (*opened)->units) {
      for (const std::string& word : words_of(u.text)) ++found[word];
      all += u.text + "\n";
    }
    for (const std::string& w : kerned) EXPECT_EQ(found[w], expected[w]) << w << " in\n" << all;
  }
}

}  // namespace
}  // namespace files::pdf
