// The units of both readings of pages whose content streams draw the text in
// another order than it reads, made at test time by ghostscript and opened by
// the real worker: three justified columns drawn from the last line of the
// last column up read as the same paragraphs, in the same order, as the page
// drawn top to bottom, and as pdftotext reads them.
#include <gtest/gtest.h>

#include <algorithm>

#include "files/pdf/worker/client.hpp"
#include "pdf_tools.hpp"

namespace files::pdf {
namespace {

namespace fs = std::filesystem;
namespace w = worker;
using pdf_tools::capture;
using pdf_tools::quoted;
using pdf_tools::words_of;

const std::string kTolvane = TOLVANE_EXECUTABLE;

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& word : words) out += (out.empty() ? "" : " ") + word;
  return out;
}

// Fifteen paragraphs of 34 to 53 words.
std::vector<std::string> paragraphs() {
  const std::vector<std::string> words =
      words_of("the valley trust met four times this year and agreed on a new plan for the garden by the river "
               "while members planted trees along the bank and repaired the old bridge near the mill before winter");
  std::vector<std::string> out;
  for (std::size_t p = 0; p < 15; ++p) {
    std::vector<std::string> w;
    for (std::size_t i = 0; i < 34 + (p * 7) % 20; ++i) w.push_back(words[(p * 5 + i) % words.size()]);
    w.front()[0] = static_cast<char>(w.front()[0] - 'a' + 'A');
    out.push_back(joined(w) + ".");
  }
  return out;
}

// Three columns of five paragraphs each, set justified in 9-point Helvetica
// (the spaces of every line but a paragraph's last stretched to the column
// width), drawn in reading order or in its reverse.
std::string three_columns(const std::vector<std::string>& paras, bool reverse) {
  struct Line {
    int x, y;
    std::string text;
    bool last;
  };
  std::vector<Line> lines;
  for (std::size_t column = 0; column < 3; ++column) {
    int y = 740;
    for (std::size_t p = column * 5; p < column * 5 + 5; ++p) {
      std::vector<std::string> line;
      std::size_t length = 0;
      for (const std::string& word : words_of(paras[p])) {
        if (!line.empty() && length + 1 + word.size() > 34) {
          lines.push_back({50 + static_cast<int>(column) * 176, y, joined(line), false});
          y -= 12;
          line.clear();
          length = 0;
        }
        length += (line.empty() ? 0 : 1) + word.size();
        line.push_back(word);
      }
      lines.push_back({50 + static_cast<int>(column) * 176, y, joined(line), true});
      y -= 22;
    }
  }
  if (reverse) std::ranges::reverse(lines);
  std::string ps = "%!PS\n/Helvetica findfont 9 scalefont setfont\n";
  for (const Line& l : lines) {
    const auto spaces = std::ranges::count(l.text, ' ');
    if (l.last || spaces == 0)
      ps += fmt::format("{} {} moveto ({}) show\n", l.x, l.y, l.text);
    else
      ps += fmt::format("{} {} moveto 160 ({}) stringwidth pop sub {} div 0 32 ({}) widthshow\n", l.x, l.y, l.text,
                        spaces, l.text);
  }
  return ps + "showpage\n";
}

TEST(ReadingOrder, ThreeColumnsDrawnInReverseReadAsTheyAreDrawnInOrder) {
  const fs::path dir = pdf_tools::make_temp_dir("tolvane-order");
  const std::vector<std::string> paras = paragraphs();
  const fs::path forward = pdf_tools::ghostscript_pdf(dir, "forward", three_columns(paras, false));
  const fs::path reverse = pdf_tools::ghostscript_pdf(dir, "reverse", three_columns(paras, true));
  ASSERT_FALSE(forward.empty());
  ASSERT_FALSE(reverse.empty());
  // pdftotext reads the paragraphs' words in order from either file.
  std::string all;
  for (const std::string& p : paras) all += (all.empty() ? "" : " ") + p;
  for (const fs::path& pdf : {forward, reverse})
    EXPECT_EQ(joined(words_of(capture("pdftotext -enc UTF-8 " + quoted(pdf) + " -").text)), all) << pdf;
  for (const PdfOutputMode mode : {PdfOutputMode::Bilingual, PdfOutputMode::Layout}) {
    for (const fs::path& pdf : {forward, reverse}) {
      SCOPED_TRACE(fmt::format("{} {}", mode == PdfOutputMode::Layout ? "Layout" : "Bilingual", pdf.native()));
      auto opened = w::spawn(kTolvane, pdf, mode);
      ASSERT_TRUE(opened) << opened.error().message();
      std::vector<std::string> texts;
      for (const w::Unit& u : (*opened)->units) texts.push_back(joined(words_of(u.text)));
      EXPECT_EQ(texts, paras);
    }
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace files::pdf
