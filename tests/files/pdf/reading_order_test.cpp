// The units of both readings of pages whose content streams draw the text in
// another order than it reads, or draw table rows in one go, made at test time
// by ghostscript and LibreOffice Calc and opened by the real worker: three
// justified columns drawn from the last line of the last column up read as
// the same paragraphs, in the same order, as the page drawn top to bottom,
// and as pdftotext reads them; the cells of a sheet, the entries of an index
// page and the items of a bulleted list are units of their own in the Layout
// reading, and a paragraph carried into the next column ends there; what is
// printed under both columns is read after the second.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <variant>

#include "files/pdf/worker/client.hpp"
#include "pdf_tools.hpp"
#include "worker_saves.hpp"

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

// `dir`/`name`.pdf, converted by LibreOffice from the file `dir`/`file`
// holding `text`; empty when it made none.
fs::path libreoffice_pdf(const fs::path& dir, const std::string& file, std::string_view text) {
  pdf_tools::write_file(dir / file, text);
  if (!pdf_tools::run(fmt::format("soffice --headless --norestore -env:UserInstallation=file://{} "
                                  "--convert-to pdf --outdir {} {}",
                                  (dir / "lo-profile").native(), quoted(dir), quoted(dir / file))))
    return {};
  const fs::path pdf = dir / (fs::path(file).stem().native() + ".pdf");
  return fs::exists(pdf) ? pdf : fs::path();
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

// A sheet of 41 rows and 3 columns, printed by Calc without grid lines: each
// row is drawn as one run of text objects, the cells parted by wide gaps.
TEST(ReadingOrder, CellsOfASpreadsheetAreUnitsOfTheirOwn) {
  const fs::path dir = pdf_tools::make_temp_dir("tolvane-sheet");
  std::string csv = "Item,Description,Cost\n";
  // The cells of the rows; of the heading row, the first (the column of numbers is set to
  // the right, so its heading starts a column of one row).
  std::vector<std::string> cells = {"Item"};
  for (int i = 1; i <= 40; ++i) {
    const std::string item = fmt::format("Item {}", i);
    const std::string description = fmt::format("The committee bought supplies for the garden, round {}", i);
    csv += fmt::format("{},\"{}\",{}\n", item, description, 100 + 7 * i);
    cells.push_back(description);
    cells.push_back(item);
  }
  const fs::path pdf = libreoffice_pdf(dir, "sheet.csv", csv);
  ASSERT_FALSE(pdf.empty());
  const std::string read = capture("pdftotext -layout " + quoted(pdf) + " -").text;
  for (const std::string& cell : cells) ASSERT_NE(read.find(cell), std::string::npos) << cell;
  auto opened = w::spawn(kTolvane, pdf, PdfOutputMode::Layout);
  ASSERT_TRUE(opened) << opened.error().message();
  std::vector<std::string> texts;
  for (const w::Unit& u : (*opened)->units) texts.push_back(u.text);
  // Every cell is a unit; no unit holds more than one.
  for (const std::string& cell : cells) EXPECT_NE(std::ranges::find(texts, cell), texts.end()) << cell;
  for (const std::string& text : texts) EXPECT_LE(text.size(), cells[1].size() + 1) << text;
  fs::remove_all(dir);
}

// A back-of-book index set by LibreOffice Writer in two columns, one entry a
// paragraph with no space between them and the page numbers in blue.
TEST(ReadingOrder, TheEntriesOfAnIndexPageAreUnitsOfTheirOwnAndThePageIsKeptAsPrinted) {
  const fs::path dir = pdf_tools::make_temp_dir("tolvane-index");
  const std::vector<std::string> terms = {
      "apt",        "apt-doc",     "apt-get",    "aptitude",    "archive",   "backup",     "bash",
      "boot loader", "bug report", "cron",       "debconf",     "dpkg",      "editor",     "firewall",
      "fstab",      "grub",        "kernel",     "locale",      "mail",      "mount",      "network",
      "package",    "partition",   "printer",    "repository",  "rsync",     "shell",      "ssh",
      "sudo",       "systemd",     "terminal",   "time zone",   "user",      "window manager"};
  std::vector<std::string> entries;
  std::string body = "<text:p text:style-name=\"Head\">Index</text:p>\n<text:section text:style-name=\"Two\" "
                     "text:name=\"Index\">\n";
  for (std::size_t i = 0; i < terms.size(); ++i) {
    const int page = 12 + static_cast<int>(i * 7 % 60);
    std::string numbers = i % 3 == 1 ? fmt::format("{}, {}", page, page + 1) : fmt::format("{}", page);
    entries.push_back(fmt::format("{}, {}", terms[i], numbers));
    body += fmt::format("<text:p>{}, <text:span text:style-name=\"Blue\">{}</text:span></text:p>\n", terms[i], numbers);
  }
  body += "</text:section>\n";
  const std::string styles =
      "<style:style style:name=\"Head\" style:family=\"paragraph\"><style:text-properties fo:font-size=\"16pt\" "
      "fo:font-weight=\"bold\"/></style:style>\n"
      "<style:style style:name=\"Two\" style:family=\"section\"><style:section-properties><style:columns "
      "fo:column-count=\"2\" fo:column-gap=\"1cm\"/></style:section-properties></style:style>\n"
      "<style:style style:name=\"Blue\" style:family=\"text\"><style:text-properties fo:color=\"#1f4fb0\"/>"
      "</style:style>\n";
  const fs::path pdf = libreoffice_pdf(dir, "index.fodt", pdf_tools::flat_odt(styles, body));
  ASSERT_FALSE(pdf.empty());
  // pdftotext reads one entry a line.
  const std::string source = capture("pdftotext -enc UTF-8 -layout " + quoted(pdf) + " -").text;
  for (const std::string& e : entries) ASSERT_NE(source.find(e), std::string::npos) << e << "\n" << source;

  auto opened = w::spawn(kTolvane, pdf, PdfOutputMode::Layout);
  ASSERT_TRUE(opened) << opened.error().message();
  std::vector<std::string> texts;
  for (const w::Unit& u : (*opened)->units) texts.push_back(u.text);
  std::string units;
  for (const std::string& text : texts) units += text + "\n";
  // Each unit is one entry (an entry with more digits than letters, as
  // "sudo, 28, 29", is no text to translate and no unit).
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts[0], "Index");
  for (std::size_t i = 1; i < texts.size(); ++i)
    EXPECT_NE(std::ranges::find(entries, texts[i]), entries.end()) << texts[i] << "\n" << units;
  EXPECT_GE(texts.size(), entries.size() * 3 / 4) << units;

  // Saved with every entry translated, the page shows its source as printed,
  // each entry on its line, and says why.
  w::Targets t;
  t.language = "de";
  for (const std::string& text : texts) t.text.push_back("Eintrag " + text);
  auto saved = w::request(**opened, w::SaveRequest{t}, w::kSaveSeconds);
  ASSERT_TRUE(saved) << saved.error().message();
  const fs::path out = dir / "index-de.pdf";
  pdf_tools::write_file(out, saved->pdf.value_or(""));
  const auto* s = std::get_if<w::Saved>(&saved->response);
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(s->summary);
  ASSERT_FALSE(s->summary->pages.empty());
  EXPECT_EQ(s->summary->pages[0].kind, w::PageKind::Bilingual);
  const std::string first = capture("pdftotext -enc UTF-8 -layout -f 1 -l 1 " + quoted(out) + " -").text;
  for (const std::string& e : entries) EXPECT_NE(first.find(e), std::string::npos) << e << "\n" << first;
  EXPECT_EQ(first.find("Eintrag"), std::string::npos) << first;
  fs::remove_all(dir);
}

// A LibreOffice Writer page of two columns: the second of two paragraphs runs
// from the first column into the second and ends there with a footnote mark,
// a paragraph follows it (and the paragraphs `more`), and a bulleted list (in
// a symbol font whose bullet has no Unicode value) and the table rows `table`
// are printed under both columns; empty when LibreOffice made no PDF.
// The units of a PDF opened in the Bilingual reading: their texts in order,
// and the index of the first that holds a text (the count when none does).
struct BilingualUnits {
  std::string error;
  std::vector<std::string> texts;
  std::string listing;  // one unit a line, for failure messages
  explicit BilingualUnits(const fs::path& pdf) {
    auto opened = w::spawn(kTolvane, pdf, PdfOutputMode::Bilingual);
    if (!opened) {
      error = opened.error().message();
      return;
    }
    for (const w::Unit& u : (*opened)->units) {
      texts.push_back(u.text);
      listing += u.text + "\n";
    }
  }
  std::size_t index_of(std::string_view text) const {
    return static_cast<std::size_t>(
        std::ranges::find_if(texts, [&](const std::string& t) { return t.find(text) != std::string::npos; }) -
        texts.begin());
  }
};

// A two-column LibreOffice page: a paragraph in the first column, one carried
// from the first column into the second and a short one there, then `more`
// paragraphs; under both columns a list of two items and then `table` (in the
// second column instead, after `more`, with `table_in_column`).
fs::path two_column_page(const fs::path& dir, const std::vector<std::string>& more = {},
                         const std::vector<std::pair<std::string, std::string>>& table = {},
                         bool table_in_column = false) {
  const std::vector<std::string> words =
      words_of("the garden club met in the spring and planted rows of beans and tall sunflowers along the fence "
               "while the children painted signs for every bed and the older members repaired the shed roof before "
               "the rain");
  const auto para = [&](std::size_t n, std::size_t offset) {
    std::vector<std::string> w;
    for (std::size_t i = 0; i < n; ++i) w.push_back(words[(offset + i) % words.size()]);
    w.front()[0] = static_cast<char>(w.front()[0] - 'a' + 'A');
    return joined(w);
  };
  std::string body = "<text:section text:style-name=\"Two\" text:name=\"Columns\">\n";
  body += fmt::format("<text:p text:style-name=\"Body\">{}.</text:p>\n", para(40, 0));
  body += fmt::format(
      "<text:p text:style-name=\"Body\">{} and came back to the path.<text:note text:id=\"n1\" "
      "text:note-class=\"footnote\"><text:note-citation>1</text:note-citation><text:note-body><text:p>The path was "
      "repaired in May.</text:p></text:note-body></text:note></text:p>\n",
      para(120, 5));
  body += "<text:p text:style-name=\"Body\">The greenhouse is open every morning from eight until noon for all "
          "members of the club.</text:p>\n";
  for (const std::string& p : more) body += fmt::format("<text:p text:style-name=\"Body\">{}</text:p>\n", p);
  std::string costs;
  if (!table.empty()) {
    costs = "<table:table table:name=\"Costs\"><table:table-column table:number-columns-repeated=\"2\"/>";
    for (const auto& [a, b] : table)
      costs += fmt::format("<table:table-row><table:table-cell><text:p>{}</text:p></table:table-cell>"
                           "<table:table-cell><text:p>{}</text:p></table:table-cell></table:table-row>",
                           a, b);
    costs += "</table:table>\n";
  }
  if (table_in_column) body += costs;
  body += "</text:section>\n";
  body += "<text:list><text:list-item><text:p>Bring your own gloves and a water bottle.</text:p></text:list-item>"
          "<text:list-item><text:p>Leave the tools in the shed after use.</text:p></text:list-item></text:list>\n";
  if (!table_in_column) body += costs;
  const std::string styles =
      "<style:style style:name=\"Two\" style:family=\"section\"><style:section-properties><style:columns "
      "fo:column-count=\"2\" fo:column-gap=\"1cm\"/></style:section-properties></style:style>\n"
      "<style:style style:name=\"Body\" style:family=\"paragraph\"><style:paragraph-properties "
      "fo:margin-bottom=\"0.25cm\" fo:text-align=\"justify\"/></style:style>\n";
  return libreoffice_pdf(dir, "columns.fodt", pdf_tools::flat_odt(styles, body));
}

TEST(ReadingOrder, AParagraphCarriedIntoTheNextColumnEndsThereAndListItemsStayApart) {
  const fs::path dir = pdf_tools::make_temp_dir("tolvane-columns");
  const fs::path pdf = two_column_page(dir);
  ASSERT_FALSE(pdf.empty());
  // The second column opens with the end of the carried paragraph.
  const std::string read = capture("pdftotext -enc UTF-8 -layout " + quoted(pdf) + " -").text;
  ASSERT_NE(read.substr(0, read.find('\n')).find("to the path."), std::string::npos) << read;

  auto opened = w::spawn(kTolvane, pdf, PdfOutputMode::Layout);
  ASSERT_TRUE(opened) << opened.error().message();
  std::string units;
  for (const w::Unit& u : (*opened)->units) units += u.text + "\n";
  const auto unit_with = [&](std::string_view text) -> std::string {
    for (const w::Unit& u : (*opened)->units)
      if (u.text.find(text) != std::string::npos) return u.text;
    return {};
  };
  EXPECT_EQ(unit_with("The greenhouse"),
            "The greenhouse is open every morning from eight until noon for all members of the club.")
      << units;
  EXPECT_EQ(unit_with("to the path.").find("greenhouse"), std::string::npos) << units;
  // The footnote's mark after the sentence is no text of the unit.
  EXPECT_TRUE(unit_with("to the path.").ends_with("to the path.")) << units;
  EXPECT_EQ(unit_with("Bring your own gloves").find("Leave"), std::string::npos) << units;
  EXPECT_NE(unit_with("Leave the tools"), "") << units;

  // Saved with every unit translated, each translation is on a page.
  std::vector<std::string> translations;
  for (std::size_t i = 0; i < (*opened)->units.size(); ++i)
    translations.push_back(fmt::format("Satz {} ist übersetzt.", i + 1));
  const fs::path out = dir / "columns-de.pdf";
  ASSERT_TRUE(worker_saves::save_translated(**opened, translations, "de", out));
  const std::string output = joined(words_of(capture("pdftotext -enc UTF-8 " + quoted(out) + " -").text));
  for (const std::string& text : translations) EXPECT_NE(output.find(text), std::string::npos) << text << "\n" << output;
  fs::remove_all(dir);
}

// The same page with a second column of four paragraphs and a table under
// the list, in the Bilingual reading: the carried sentence is one unit, the
// list and the table come after the second column, as pdftotext reads them,
// and each cell is a unit of its own.
TEST(ReadingOrder, WhatIsPrintedUnderBothColumnsIsReadAfterTheSecond) {
  const fs::path dir = pdf_tools::make_temp_dir("tolvane-under");
  const std::vector<std::string> more = {
      "The tool shed is locked at noon and the key is kept by the warden at the gate house beside the road.",
      "Visitors may walk the paths on weekdays but are asked to keep to the gravel and to leave the beds alone "
      "while the new plants settle in for the season.",
      "Members who wish to rent a bed for the next year should write to the secretary before the end of the "
      "month, naming the size of the bed they would like and the crops they mean to grow there."};
  const std::vector<std::pair<std::string, std::string>> table = {
      {"Month", "Cost"}, {"March", "420"}, {"April", "380"}};
  const fs::path pdf = two_column_page(dir, more, table);
  ASSERT_FALSE(pdf.empty());
  // pdftotext reads the second column beside the first, and the list and
  // the table below both.
  const std::string read = capture("pdftotext -enc UTF-8 -layout " + quoted(pdf) + " -").text;
  ASSERT_NE(read.substr(0, read.find('\n')).find("to the path."), std::string::npos) << read;
  ASSERT_LT(read.find("grow there."), read.find("Bring your own gloves")) << read;
  ASSERT_LT(read.find("Leave the tools"), read.find("Month")) << read;

  const BilingualUnits r(pdf);
  ASSERT_TRUE(r.error.empty()) << r.error;
  const std::size_t carried = r.index_of("and came back");
  ASSERT_LT(carried, r.texts.size()) << r.listing;
  EXPECT_TRUE(r.texts[carried].ends_with("and came back to the path.")) << r.listing;
  EXPECT_EQ(r.index_of("to the path."), carried) << r.listing;
  EXPECT_LT(carried, r.index_of("The greenhouse")) << r.listing;
  EXPECT_LT(r.index_of("grow there."), r.index_of("Bring your own gloves")) << r.listing;
  EXPECT_LT(r.index_of("Bring your own gloves"), r.index_of("Leave the tools")) << r.listing;
  EXPECT_LT(r.index_of("Leave the tools"), r.index_of("Month")) << r.listing;
  for (const auto& [a, b] : table) {
    EXPECT_NE(std::ranges::find(r.texts, a), r.texts.end()) << a << "\n" << r.listing;
    EXPECT_NE(std::ranges::find(r.texts, b), r.texts.end()) << b << "\n" << r.listing;
  }
  fs::remove_all(dir);
}

// The same page with only the carried sentence's end and one short paragraph
// in the second column, whose lines stand between the first column's lines,
// and the table under both columns or at the foot of the second: the
// Bilingual reading reads the first column and then the second instead of
// across them line by line, and each cell is a unit of its own.
TEST(ReadingOrder, AShortSecondColumnIsReadAfterTheFirst) {
  const std::vector<std::pair<std::string, std::string>> table = {
      {"Month", "Cost"}, {"March", "420"}, {"April", "380"}};
  for (const bool in_column : {false, true}) {
    SCOPED_TRACE(in_column ? "table in the second column" : "table under both columns");
    const fs::path dir = pdf_tools::make_temp_dir("tolvane-short");
    const fs::path pdf = two_column_page(dir, {}, table, in_column);
    ASSERT_FALSE(pdf.empty());
    // pdftotext reads each column's lines one after the other.
    const std::string read = capture("pdftotext -enc UTF-8 " + quoted(pdf) + " -").text;
    ASSERT_NE(read.find("The garden club met in the spring and planted\nrows of beans"), std::string::npos) << read;
    ASSERT_NE(read.find("The greenhouse is open every morning from\neight until noon"), std::string::npos) << read;

    const BilingualUnits r(pdf);
    ASSERT_TRUE(r.error.empty()) << r.error;
    const std::size_t first = r.index_of("The garden club met");
    ASSERT_LT(first, r.texts.size()) << r.listing;
    EXPECT_TRUE(r.texts[first].ends_with("before the rain the garden club.")) << r.listing;
    const std::size_t carried = r.index_of("and came back");
    ASSERT_LT(carried, r.texts.size()) << r.listing;
    EXPECT_EQ(r.texts[carried].find("greenhouse"), std::string::npos) << r.listing;
    EXPECT_NE(std::ranges::find(r.texts, "The greenhouse is open every morning from eight until noon for all members "
                                       "of the club."),
              r.texts.end())
        << r.listing;
    EXPECT_LT(carried, r.index_of("The greenhouse")) << r.listing;
    if (in_column) {
      EXPECT_LT(r.index_of("The greenhouse"), r.index_of("Month")) << r.listing;
    }
    for (const auto& [a, b] : table) {
      EXPECT_NE(std::ranges::find(r.texts, a), r.texts.end()) << a << "\n" << r.listing;
      EXPECT_NE(std::ranges::find(r.texts, b), r.texts.end()) << b << "\n" << r.listing;
    }
    fs::remove_all(dir);
  }
}

}  // namespace
}  // namespace files::pdf
