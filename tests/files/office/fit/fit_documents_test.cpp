// Fitting on real documents: a pptxgenjs deck and a python-docx document are
// translated by a stand-in that makes every text 1.6 times longer and written
// back; LibreOffice's PDF of the deck must show every word inside its text
// box, or inside its table and the room below it, except under frames the
// fitting left for review, and every font scale stays within its limits.

#include <gtest/gtest.h>

#include <cmath>
#include <regex>

#include "files/office/core/anchors.hpp"
#include "files/office/core/zip.hpp"
#include "files/office/inline/acceptance.hpp"
#include "files/office/loader.hpp"
#include "files/office/slide_tables.hpp"
#include "files/office/writeback.hpp"
#include "fit/longer_text.hpp"
#include "office_test_support.hpp"

namespace {

namespace fo = files::office;

const std::filesystem::path kDocuments = TOLVANE_FIT_DOCUMENTS;

struct Written {
  std::shared_ptr<const fo::OfficeDocument> source;
  std::string bytes;
  fo::FitReport report;
};

Written translate(const std::filesystem::path& file, fo::OfficeKind kind) {
  Written w;
  auto loaded = fo::load_office_file(file, kind);
  EXPECT_TRUE(loaded.has_value()) << (loaded ? "" : loaded.error().message());
  if (!loaded) return w;
  w.source = loaded->document;
  std::vector<std::vector<fo::ResolveOutcome>> outcomes;
  for (const auto& part : w.source->parts) {
    auto& list = outcomes.emplace_back();
    for (std::size_t i = 0; i < part.paragraphs.size(); ++i) {
      std::vector<fo::TextPiece> pieces = part.paragraphs[i].pieces;
      for (auto& piece : pieces)
        if (piece.kind != files::office::PieceKind::Item) piece.text = fit_test::longer(piece.text);
      const auto accepted =
          fo::inline_::accept_translation(part.paragraphs, i, fo::render_source_pieces(pieces), "de");
      list.push_back(accepted ? fo::ResolveOutcome::marked(*accepted) : fo::ResolveOutcome::rejected());
    }
  }
  auto written = fo::write_back_part(*w.source, "de", outcomes, &w.report);
  EXPECT_TRUE(written.has_value()) << (written ? "" : written.error().message());
  if (written) w.bytes = std::move(*written);
  return w;
}

// The text of one entry of a package; empty when it is missing.
std::string entry_text(const std::string& package, std::string_view name) {
  auto archive = fo::zip::Archive::open(package);
  EXPECT_TRUE(archive.has_value());
  if (!archive) return {};
  for (std::size_t i = 0; i < archive->size(); ++i)
    if (archive->entry(i).name == name) return fo::zip::read_entry(*archive, i, 16u << 20).value_or("");
  return {};
}

// The main document part of a translated Word document, if loaded.
const fo::OfficePart* main_document(const Written& w) {
  for (const auto& p : w.source->parts)
    if (p.name == "word/document.xml") return &p;
  return nullptr;
}

struct Box {
  double x0, y0, x1, y1;
  bool contains(const Box& b, double tolerance) const {
    return b.x0 >= x0 - tolerance && b.x1 <= x1 + tolerance && b.y0 >= y0 - tolerance &&
           b.y1 <= y1 + tolerance;
  }
};

struct Word {
  Box box;
  std::string text;
};

std::vector<Word> pdf_words(const office_test::TempDir& dir, const std::filesystem::path& file) {
  const auto profile = dir / "profile";
  const auto out = dir / "pdf";
  const auto converted = office_test::run(
      "soffice --headless --norestore -env:UserInstallation=file://" + profile.string() +
      " --convert-to pdf --outdir " + office_test::shell_quoted(out) + " " + office_test::shell_quoted(file));
  EXPECT_EQ(converted.status, 0) << converted.output;
  const auto pdf = out / (file.stem().string() + ".pdf");
  const auto html = dir / "words.html";
  const auto listed = office_test::run("pdftotext -bbox " + office_test::shell_quoted(pdf) + " " +
                                       office_test::shell_quoted(html));
  EXPECT_EQ(listed.status, 0) << listed.output;
  const std::string text = office_test::read_file(html);
  static const std::regex word(
      R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="([0-9.]+)">([^<]*)</word>)re");
  std::vector<Word> words;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), word); it != std::sregex_iterator(); ++it)
    words.push_back(
        {{std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]), std::stod((*it)[4])}, (*it)[5]});
  return words;
}

TEST(FitDocuments, DeckTextStaysInItsBoxesAfterFitting) {
  const Written w = translate(kDocuments / "fit-deck.pptx", fo::OfficeKind::Pptx);
  ASSERT_TRUE(w.source);
  ASSERT_FALSE(w.bytes.empty());
  const fo::OfficePart* slide = nullptr;
  for (const auto& p : w.source->parts)
    if (p.name == "ppt/slides/slide1.xml") slide = &p;
  ASSERT_NE(slide, nullptr);

  // Where text may stand: each text box, and each table down to the next shape below it.
  std::vector<Box> allowed;
  std::vector<Box> shapes;
  for (const auto& f : slide->slide_frames)
    if (f.has_size && !f.cell_properties) shapes.push_back({f.x, f.y, f.x + f.width, f.y + f.height});
  allowed = shapes;
  const auto tree = fo::slide_tables::slide_shapes(*slide);
  ASSERT_TRUE(tree.has_value());
  // A table with a cell left for review may grow down to the bottom of the slide.
  const auto table_reviewed = [&](const fo::tree::TreeElement& shape) {
    for (const auto& item : w.report.slides) {
      const auto& f = slide->slide_frames.at(item.frame - 1);
      if (item.overflow && f.cell_properties && f.start >= shape.start && f.start < shape.end) return true;
    }
    return false;
  };
  std::size_t tables = 0;
  for (const auto& shape : *tree) {
    if (shape.name != "graphicFrame") continue;
    const auto table = fo::slide_tables::read_table(slide->xml, shape);
    ASSERT_TRUE(table.has_value());
    ++tables;
    double bottom = table->y;
    for (const auto& r : table->rows) bottom += r.height;
    double room = 405;
    for (const Box& s : shapes)
      if (s.y0 >= bottom - 0.5 && s.x0 < table->x + table->width && s.x1 > table->x)
        room = std::min(room, s.y0);
    if (table_reviewed(shape)) room = 405;
    allowed.push_back({table->x, table->y, table->x + table->width, room});
  }
  EXPECT_EQ(tables, 1u);

  // Text boxes left for review: their text may run out below them.
  std::vector<Box> reviewed;
  for (const auto& item : w.report.slides) {
    EXPECT_EQ(item.part, "ppt/slides/slide1.xml");
    EXPECT_GE(item.percent, 80u);
    EXPECT_LE(item.percent, 100u);
    const auto& f = slide->slide_frames.at(item.frame - 1);
    if (f.cell_properties) {
      EXPECT_GE(item.percent, 82u) << item.source;
    }
    if (item.overflow && !f.cell_properties) reviewed.push_back({f.x, f.y, f.x + f.width, 405});
  }
  // Something had to be fitted: the texts grew by 60 %.
  EXPECT_FALSE(w.report.slides.empty());

  const office_test::TempDir dir;
  const auto file = dir / "fit-deck.pptx";
  office_test::write_file(file, w.bytes);
  const auto words = pdf_words(dir, file);
  ASSERT_GT(words.size(), 40u);
  std::size_t checked = 0;
  for (const Word& word : words) {
    const bool exempt = std::any_of(reviewed.begin(), reviewed.end(), [&](const Box& r) {
      return word.box.x1 > r.x0 && word.box.x0 < r.x1 && word.box.y0 >= r.y0;
    });
    if (exempt) continue;
    ++checked;
    const bool inside =
        std::any_of(allowed.begin(), allowed.end(), [&](const Box& a) { return a.contains(word.box, 1.5); });
    EXPECT_TRUE(inside) << "\"" << word.text << "\" at " << word.box.x0 << "," << word.box.y0 << " - "
                        << word.box.x1 << "," << word.box.y1;
  }
  EXPECT_GT(checked, 20u);

  // Run sizes in the written slide: the source's 12 to 18 pt, or shrunk to no less than 80 % of 12 pt.
  const std::string written = entry_text(w.bytes, "ppt/slides/slide1.xml");
  static const std::regex size(R"re(<a:rPr[^>]* sz="([0-9]+)")re");
  std::size_t scaled = 0;
  for (auto it = std::sregex_iterator(written.begin(), written.end(), size); it != std::sregex_iterator();
       ++it) {
    const int sz = std::stoi((*it)[1]);
    EXPECT_GE(sz, 960);
    EXPECT_LE(sz, 1800);
    if (sz != 1200 && sz != 1400 && sz != 1600 && sz != 1800) ++scaled;
  }
  EXPECT_GT(scaled, 0u);
}

TEST(FitDocuments, ExactRowsOfAWordTableAreCountedOnce) {
  const Written w = translate(kDocuments / "fit-rows.docx", fo::OfficeKind::Docx);
  ASSERT_TRUE(w.source);
  ASSERT_FALSE(w.bytes.empty());
  const fo::OfficePart* body = main_document(w);
  ASSERT_NE(body, nullptr);
  ASSERT_EQ(body->word_fit_boxes.size(), 2u);
  for (const auto& box : body->word_fit_boxes) {
    EXPECT_TRUE(box.exact_height);
    EXPECT_TRUE(box.edits.empty());
  }
  // Both rows grew; each is one place to check, and the rows themselves are not changed.
  EXPECT_EQ(w.report.word_overflow(), 2u);
  EXPECT_TRUE(w.report.slides.empty());
}

TEST(FitDocuments, TextBoxHoldingATableGrowsWithItsText) {
  const Written w = translate(kDocuments / "fit-textbox.docx", fo::OfficeKind::Docx);
  ASSERT_TRUE(w.source);
  ASSERT_FALSE(w.bytes.empty());
  const fo::OfficePart* body = main_document(w);
  ASSERT_NE(body, nullptr);
  const fo::WordFitBox* drawing = nullptr;
  for (const auto& box : body->word_fit_boxes)
    if (box.edits.size() == 2) drawing = &box;
  ASSERT_NE(drawing, nullptr);
  EXPECT_TRUE(drawing->holds_table);
  EXPECT_TRUE(drawing->wraps_text);
  EXPECT_EQ(w.report.word_overflow(), 1u);

  const std::string written = entry_text(w.bytes, "word/document.xml");
  EXPECT_NE(written.find("<a:spAutoFit/>"), std::string::npos);
  EXPECT_EQ(written.find("noAutofit"), std::string::npos);
  EXPECT_NE(written.find("style=\"mso-fit-shape-to-text:t\""), std::string::npos);

  const office_test::TempDir dir;
  const auto file = dir / "fit-textbox.docx";
  office_test::write_file(file, w.bytes);
  std::string shown;
  for (const Word& word : pdf_words(dir, file)) shown += word.text + " ";
  EXPECT_NE(shown.find("Opening hours Opening"), std::string::npos) << shown;
}

}  // namespace

namespace {

TEST(FitDocuments, AnExactRowGrowsWhenItsTranslationWouldOverflowIt) {
  const Written w = translate(kDocuments / "fit-exact-row.docx", fo::OfficeKind::Docx);
  ASSERT_TRUE(w.source);
  ASSERT_FALSE(w.bytes.empty());
  const fo::OfficePart* body = main_document(w);
  ASSERT_NE(body, nullptr);
  ASSERT_EQ(body->word_boxes.size(), 2u);
  EXPECT_DOUBLE_EQ(body->word_boxes[0].height, 20.0);
  ASSERT_EQ(body->word_boxes[0].cells.size(), 3u);

  // The first row's long text breaks into more lines than the row holds: only
  // that row becomes one of minimum height, each row by one edit.
  const std::string written = entry_text(w.bytes, "word/document.xml");
  const std::regex height(R"re(<w:trHeight [^>]*>)re");
  std::vector<std::string> heights;
  for (auto it = std::sregex_iterator(written.begin(), written.end(), height); it != std::sregex_iterator();
       ++it)
    heights.push_back(it->str());
  ASSERT_EQ(heights.size(), 2u);
  EXPECT_NE(heights[0].find("w:hRule=\"atLeast\""), std::string::npos) << heights[0];
  EXPECT_EQ(heights[0].find("exact"), std::string::npos) << heights[0];
  EXPECT_NE(heights[1].find("w:hRule=\"exact\""), std::string::npos) << heights[1];
  EXPECT_EQ(w.report.word_overflow(), 2u);

  // LibreOffice shows the whole translated text of the first row above the second row.
  const office_test::TempDir dir;
  const auto file = dir / "fit-exact-row.docx";
  office_test::write_file(file, w.bytes);
  const std::vector<Word> words = pdf_words(dir, file);
  double second_row_top = 0;
  for (const Word& word : words)
    if (word.text == "Marker") second_row_top = word.box.y0;
  ASSERT_GT(second_row_top, 0.0);
  const std::string first_cell = fit_test::longer("Opening hours of the shop");
  std::vector<std::string> expected;
  for (std::size_t at = 0; at < first_cell.size();) {
    const std::size_t space = std::min(first_cell.find(' ', at), first_cell.size());
    expected.push_back(first_cell.substr(at, space - at));
    at = space + 1;
  }
  double first_top = 1e9, last_bottom = 0;
  std::size_t next = 0;
  for (const Word& word : words) {
    if (next < expected.size() && word.text == expected[next]) {
      ++next;
      first_top = std::min(first_top, word.box.y0);
      last_bottom = std::max(last_bottom, word.box.y1);
    }
  }
  EXPECT_EQ(next, expected.size());
  EXPECT_LT(last_bottom, second_row_top);
  // The cell's text takes more than the row's fixed 20 pt: the row did grow.
  EXPECT_GT(last_bottom - first_top, 20.0);
}

}  // namespace
