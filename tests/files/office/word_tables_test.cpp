// The exact-height rows of Word tables: which documents, tables and rows are
// measured, what a measured row records, and whether a translated row must be
// allowed to grow, as tables of cases over small document texts.

#include <gtest/gtest.h>

#include "files/office/core/anchors.hpp"
#include "files/office/core/extract.hpp"
#include "files/office/core/metrics.hpp"
#include "files/office/layout/word_tables.hpp"

namespace {

namespace fo = files::office;
namespace fl = files::office::layout;

// document() binds the prefix on the root and arial_styles() on w:styles, so the small fixtures
// below can use w: without declaring it themselves.
constexpr const char* kNs = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";

// Arial 10 pt, no spacing around paragraphs, single lines.
fl::WordStyles arial_styles() {
  // w:sz counts half-points, so 20 is 10 pt; under the auto rule w:line counts 240ths of a line,
  // so 240 is single spacing. The 11.49 pt line height and the wrap widths expected further down
  // rest on these two values.
  const std::string styles =
      std::string("<w:styles ") + kNs +
      "><w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii=\"Arial\" "
      "w:hAnsi=\"Arial\"/><w:sz w:val=\"20\"/></w:rPr></w:rPrDefault><w:pPrDefault><w:pPr>"
      "<w:spacing w:after=\"0\" w:line=\"240\" w:lineRule=\"auto\"/></w:pPr></w:pPrDefault>"
      "</w:docDefaults></w:styles>";
  auto read = fl::read_word_styles(styles, std::nullopt);
  // EXPECT and not ASSERT, because ASSERT returns without a value and does not compile in a
  // function that returns one. A failed read is reported here and the test goes on with default
  // styles.
  EXPECT_TRUE(read.has_value());
  return read ? *read : fl::WordStyles{};
}

// The body is pasted in as markup, so a case can set a table beside a section, a shape or a bare
// drawing element.
std::string document(const std::string& body) {
  return std::string("<w:document ") + kNs + "><w:body>" + body + "</w:body></w:document>";
}

// The text is not escaped. A caller writes its own entities, which is also how the undefined
// &bogus; gets into a cell below.
std::string paragraph(const std::string& text) { return "<w:p><w:r><w:t>" + text + "</w:t></w:r></w:p>"; }
std::string cell(const std::string& text) { return "<w:tc>" + paragraph(text) + "</w:tc>"; }

// The height is in twentieths of a point, as Word stores it, so the default of 400 is a row of 20
// pt.
std::string exact_row(const std::string& cells, const std::string& height = "400") {
  return "<w:tr><w:trPr><w:trHeight w:val=\"" + height + "\" w:hRule=\"exact\"/></w:trPr>" + cells +
         "</w:tr>";
}

// A table of two 2000-dxa columns with the rows given.
std::string table(const std::string& rows, const std::string& table_properties = "") {
  // 2000 twentieths of a point make a column of 100 pt. The grid has two columns, so a row needs
  // two cells to be measured; the cases with one and with three cells expect no box.
  return "<w:tbl><w:tblPr>" + table_properties +
         "</w:tblPr><w:tblGrid><w:gridCol w:w=\"2000\"/><w:gridCol w:w=\"2000\"/></w:tblGrid>" + rows +
         "</w:tbl>";
}

const std::string kTwoCells = cell("Tea") + cell("Four euros");
// Built from kTwoCells, which must stay above it: strings like these are initialised in the order
// in which they stand in the file.
const std::string kTable = table(exact_row(kTwoCells) + exact_row(kTwoCells));

std::size_t box_count(const std::string& xml) {
  auto boxes = fl::read_word_tables(xml, arial_styles());
  EXPECT_TRUE(boxes.has_value()) << xml;
  // No case expects 99, so a failed read cannot pass for a document without measured rows, which
  // would be 0.
  return boxes ? boxes->size() : 99;
}

TEST(WordTables, WhichDocumentsTablesAndRowsAreMeasured) {
  // 15840 less two margins of 1440 leaves 12960 of text height, far above the 400 of a row, so
  // adding this section must not change the count.
  const std::string letter =
      "<w:sectPr><w:pgSz w:w=\"12240\" w:h=\"15840\"/><w:pgMar w:top=\"1440\" "
      "w:bottom=\"1440\"/></w:sectPr>";
  // The first cell is a plain one that can be measured, so the cell under test alone decides
  // whether the row counts.
  const auto with_cell = [](const std::string& c) { return table(exact_row(cell("Tea") + c)); };
  const auto with_cell_properties = [&](const std::string& properties) {
    return with_cell("<w:tc><w:tcPr>" + properties + "</w:tcPr>" + paragraph("Four") + "</w:tc>");
  };
  // The children go straight into one run, which lets a case mix text with breaks, tabs and
  // hyphens.
  const auto with_run = [&](const std::string& run_children) {
    return with_cell("<w:tc><w:p><w:r>" + run_children + "</w:r></w:p></w:tc>");
  };
  // The page cases weigh rows of 400 against the page height less its margins: 1200 - 100 - 100 =
  // 1000 gives no boxes, 1201 without margins gives both. Margins of -100 also give none; taken
  // with their sign they would leave 1400, which is more than the 1201 that passes.
  struct Case {
    const char* what;
    // The grid columns are 2000 wide. A cell width of 2001 is still taken as the column's and 2003
    // is not, and a width in per cent is refused even when its number is 2000.
    std::string body;
    // Counted over the whole document. A 0 beside kTable means that something outside the table
    // stops both of its rows; a 1 for a table of two rows means the rows are judged one by one. A
    // nested table gives 0 although its own two rows have exact heights.
    std::size_t boxes;
  } cases[] = {
      {"two exact rows", kTable, 2},
      {"with page size and margins", kTable + letter, 2},
      {"a row of minimum height",
       table(exact_row(kTwoCells) + "<w:tr><w:trPr><w:trHeight w:val=\"400\" w:hRule=\"atLeast\"/></w:trPr>" +
             kTwoCells + "</w:tr>"),
       1},
      {"a row without a height rule",
       table(exact_row(kTwoCells) + "<w:tr><w:trPr><w:trHeight w:val=\"400\"/></w:trPr>" + kTwoCells +
             "</w:tr>"),
       1},
      {"an absolutely positioned VML shape",
       "<w:p><w:r><w:pict><v:rect xmlns:v=\"urn:schemas-microsoft-com:vml\" "
       "style=\"position:absolute;left:0\"/>"
       "</w:pict></w:r></w:p>" +
           kTable,
       0},
      {"a VML shape in the flow",
       "<w:p><w:r><w:pict><v:rect xmlns:v=\"urn:schemas-microsoft-com:vml\" "
       "style=\"width:10pt\"/></w:pict></w:r>"
       "</w:p>" +
           kTable,
       2},
      {"a framed paragraph", "<w:p><w:pPr><w:framePr w:w=\"200\"/></w:pPr></w:p>" + kTable, 0},
      {"a line grid", kTable + "<w:sectPr><w:docGrid w:type=\"lines\" w:linePitch=\"360\"/></w:sectPr>", 0},
      {"the default grid", kTable + "<w:sectPr><w:docGrid w:type=\"default\"/></w:sectPr>", 2},
      {"a grid without a type", kTable + "<w:sectPr><w:docGrid w:linePitch=\"360\"/></w:sectPr>", 2},
      {"a drawing placed on the page", "<wp:positionV xmlns:wp=\"x\" relativeFrom=\"page\"/>" + kTable, 0},
      {"a drawing placed without an anchor", "<wp:positionV xmlns:wp=\"x\"/>" + kTable, 0},
      {"a drawing placed by its paragraph",
       "<wp:positionV xmlns:wp=\"x\" relativeFrom=\"paragraph\"/>" + kTable, 2},
      {"margins without a page size",
       kTable + "<w:sectPr><w:pgMar w:top=\"1440\" w:bottom=\"1440\"/></w:sectPr>", 0},
      {"margins that do not parse",
       kTable + "<w:sectPr><w:pgSz w:h=\"15840\"/><w:pgMar w:top=\"1in\" w:bottom=\"1440\"/></w:sectPr>", 0},
      {"rows as tall as most of the page",
       kTable + "<w:sectPr><w:pgSz w:h=\"1200\"/><w:pgMar w:top=\"100\" w:bottom=\"100\"/></w:sectPr>", 0},
      {"negative margins count like positive ones",
       kTable + "<w:sectPr><w:pgSz w:h=\"1200\"/><w:pgMar w:top=\"-100\" w:bottom=\"-100\"/></w:sectPr>", 0},
      {"rows just under the share of the page",
       kTable + "<w:sectPr><w:pgSz w:h=\"1201\"/><w:pgMar w:top=\"0\" w:bottom=\"0\"/></w:sectPr>", 2},
      {"a floating table", table(exact_row(kTwoCells), "<w:tblpPr w:tblpX=\"100\"/>"), 0},
      {"a grid column without a width",
       "<w:tbl><w:tblGrid><w:gridCol/><w:gridCol w:w=\"2000\"/></w:tblGrid>" + exact_row(kTwoCells) +
           "</w:tbl>",
       0},
      {"a table without a grid", "<w:tbl>" + exact_row(kTwoCells) + "</w:tbl>", 0},
      {"a table in a content control", "<w:sdt><w:sdtContent>" + kTable + "</w:sdtContent></w:sdt>", 0},
      {"a row with one cell too few", table(exact_row(cell("Tea"))), 0},
      {"a row with one cell too many", table(exact_row(kTwoCells + cell("More"))), 0},
      {"a header row",
       table("<w:tr><w:trPr><w:tblHeader/><w:trHeight w:val=\"400\" w:hRule=\"exact\"/></w:trPr>" +
             kTwoCells + "</w:tr>"),
       0},
      {"a row with bookmarks",
       table("<w:tr><w:bookmarkStart w:id=\"1\"/>" +
             std::string("<w:trPr><w:trHeight w:val=\"400\" "
                         "w:hRule=\"exact\"/></w:trPr>") +
             kTwoCells + "<w:bookmarkEnd w:id=\"1\"/></w:tr>"),
       1},
      {"a cell width of the grid", with_cell_properties("<w:tcW w:w=\"2001\" w:type=\"dxa\"/>"), 1},
      {"a cell width off the grid", with_cell_properties("<w:tcW w:w=\"2003\" w:type=\"dxa\"/>"), 0},
      {"a cell width in per cent", with_cell_properties("<w:tcW w:w=\"2000\" w:type=\"pct\"/>"), 0},
      {"a merged cell", with_cell_properties("<w:vMerge/>"), 0},
      {"a cell that does not wrap", with_cell_properties("<w:noWrap/>"), 0},
      {"a span of one column", with_cell_properties("<w:gridSpan w:val=\"1\"/>"), 1},
      {"a span of two columns", with_cell_properties("<w:gridSpan w:val=\"2\"/>"), 0},
      {"rotated text", with_cell_properties("<w:textDirection w:val=\"btLr\"/>"), 0},
      {"text from left to right", with_cell_properties("<w:textDirection w:val=\"lrTb\"/>"), 1},
      {"cell margins in per cent",
       with_cell_properties("<w:tcMar><w:top w:w=\"10\" w:type=\"pct\"/></w:tcMar>"), 0},
      {"a cell without a paragraph", with_cell("<w:tc><w:tcPr/></w:tc>"), 0},
      {"a nested table", with_cell("<w:tc>" + kTable + paragraph("x") + "</w:tc>"), 0},
      {"a line break", with_run("<w:t>a</w:t><w:br/><w:t>b</w:t>"), 1},
      {"a page break", with_run("<w:br w:type=\"page\"/>"), 0},
      {"a tab", with_run("<w:tab/><w:t>a</w:t>"), 0},
      {"a soft hyphen and a rendered page break", with_run("<w:softHyphen/><w:lastRenderedPageBreak/>"), 1},
      {"runs in a hyperlink",
       with_cell("<w:tc><w:p><w:hyperlink><w:r><w:t>a</w:t></w:r></w:hyperlink></w:p></w:tc>"), 1},
      {"a field", with_cell("<w:tc><w:p><w:fldSimple w:instr=\"PAGE\"/></w:p></w:tc>"), 0},
      {"an empty paragraph", with_cell("<w:tc><w:p/></w:tc>"), 1},
      {"a font the estimate does not know",
       with_cell(
           "<w:tc><w:p><w:r><w:rPr><w:rFonts w:ascii=\"Papyrus\"/></w:rPr><w:t>a</w:t></w:r></w:p></w:tc>"),
       0},
  };
  for (const Case& c : cases) EXPECT_EQ(box_count(document(c.body)), c.boxes) << c.what;
}

TEST(WordTables, AMeasuredRowRecordsItsCellsAndItsGrowEdit) {
  // The height element has hRule before val and stands beside w:cantSplit, so reading it must not
  // depend on attribute order or on being alone. The first cell sets its top and left margins and
  // leaves right and bottom to the table.
  const std::string row =
      "<w:tr><w:trPr><w:cantSplit/><w:trHeight w:hRule=\"exact\" w:val=\"500\"/></w:trPr>"
      "<w:tc><w:tcPr><w:tcMar><w:top w:w=\"40\" w:type=\"dxa\"/><w:left w:w=\"200\" "
      "w:type=\"dxa\"/></w:tcMar></w:tcPr><w:p><w:r><w:t>Tea &amp; cake</w:t><w:br/>"
      "<w:noBreakHyphen/></w:r></w:p>" +
      paragraph("Second") + "</w:tc>" + cell("Four") + "</w:tr>";
  const std::string xml = document(
      table(row,
            "<w:tblCellMar><w:bottom w:w=\"60\" w:type=\"dxa\"/><w:right w:w=\"100\" w:type=\"dxa\"/>"
            "</w:tblCellMar>"));
  auto boxes = fl::read_word_tables(xml, arial_styles());
  ASSERT_TRUE(boxes.has_value());
  // Asserted because front() on an empty list is undefined.
  ASSERT_EQ(boxes->size(), 1u);
  const fo::WordBox& box = boxes->front();
  // 500 twentieths of a point are 25 pt.
  EXPECT_DOUBLE_EQ(box.height, 25.0);
  // start and end are offsets into the part's text that enclose w:trHeight and nothing else, so
  // writing the replacement there leaves w:cantSplit and the cells untouched.
  EXPECT_EQ(xml.substr(box.start, box.end - box.start), "<w:trHeight w:hRule=\"exact\" w:val=\"500\"/>");
  // The edit keeps the 500 but turns it into a minimum, which is what lets Word make the row
  // taller. The element is written anew, with val first, whatever the source order was.
  EXPECT_EQ(box.replacement, "<w:trHeight w:val=\"500\" w:hRule=\"atLeast\"/>");
  ASSERT_EQ(box.cells.size(), 2u);
  // The first cell's own margins, the table's for the sides it leaves, 5.4 pt at the sides, 0 above and
  // below.
  EXPECT_DOUBLE_EQ(box.cells[0].width, 100.0 - 10.0 - 5.0);
  // 40 / 20, from the cell's own margins.
  EXPECT_DOUBLE_EQ(box.cells[0].top_margin, 2.0);
  // 60 / 20, from the table, since the cell names no bottom margin.
  EXPECT_DOUBLE_EQ(box.cells[0].bottom_margin, 3.0);
  // This cell sets no margins: the left side falls back to 5.4 pt and the right takes the table's
  // 100 / 20 = 5 pt.
  EXPECT_DOUBLE_EQ(box.cells[1].width, 100.0 - 5.4 - 5.0);
  EXPECT_DOUBLE_EQ(box.cells[1].top_margin, 0.0);
  ASSERT_EQ(box.cells[0].paragraphs.size(), 2u);
  const fo::WordCellParagraph& first = box.cells[0].paragraphs[0];
  // The entity is decoded, w:br becomes a newline and w:noBreakHyphen a plain hyphen, so the
  // measured text has the line break where the page has it.
  EXPECT_EQ(first.text, "Tea & cake\n-");
  // The range is half open and takes in the paragraph's own tags; 5 and 6 are the lengths of the
  // opening and closing tag.
  EXPECT_EQ(xml.substr(first.start, 5), "<w:p>");
  EXPECT_EQ(xml.substr(first.end - 6, 6), "</w:p>");
  EXPECT_DOUBLE_EQ(first.layout.font_size, 10.0);
  EXPECT_NEAR(first.layout.line_height, 11.49, 1e-9);
  EXPECT_EQ(box.cells[0].paragraphs[1].text, "Second");
}

TEST(WordTables, MalformedTextFailsTheCall) {
  // The table before the stray "<" is well formed, yet the call gives an error and not the two
  // boxes read so far.
  EXPECT_FALSE(fl::read_word_tables(document(kTable) + "<", arial_styles()).has_value());
  EXPECT_FALSE(
      fl::read_word_tables(document(table(exact_row(cell("a &bogus; b") + cell("c")))), arial_styles())
          .has_value());
  // No body: nothing to measure.
  auto none = fl::read_word_tables(std::string("<w:document ") + kNs + "/>", arial_styles());
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

TEST(WordTables, AnchoringAndTextDirectionValues) {
  // A missing relativeFrom counts as anchored to the page.
  EXPECT_TRUE(fl::is_page_anchored(std::nullopt));
  // The comparison is exact in case: "Line" and the empty value count as page anchored, "line" in
  // the next loop does not.
  for (const char* v : {"page", "margin", "topMargin", "Line", ""}) EXPECT_TRUE(fl::is_page_anchored(v)) << v;
  for (const char* v : {"line", "paragraph"}) EXPECT_FALSE(fl::is_page_anchored(v)) << v;
  // "TB" differs from the unrotated "tb" only in case and "lrTbV" from "lrTb" only in its last
  // letter, and both still count as rotated.
  for (const char* v : {"btLr", "tbRl", "tbRlV", "lrTbV", "TB"})
    EXPECT_TRUE(fo::word_rows::is_rotated_text(v)) << v;
  for (const char* v : {"lrTb", "tb"}) EXPECT_FALSE(fo::word_rows::is_rotated_text(v)) << v;
}

// A one-row table whose cells hold the texts given, its row measured, and
// its paragraphs as the loader reads them.
struct Row {
  // The ranges in box and in paragraphs are offsets into this one string. Both readers must get
  // the same text, or a cell paragraph could not be matched to the loaded one.
  std::string xml;
  fo::WordBox box;
  std::vector<fo::OfficeParagraph> paragraphs;
};

Row one_row(const std::string& first, const std::string& second, const std::string& height) {
  Row r;
  r.xml = document(table(exact_row(cell(first) + cell(second), height)));
  auto boxes = fl::read_word_tables(r.xml, arial_styles());
  EXPECT_TRUE(boxes && boxes->size() == 1u);
  // With no box, or more than one, the row keeps a default box and the EXPECT above has already
  // failed the test.
  if (boxes && boxes->size() == 1u) r.box = boxes->front();
  auto extracted = fo::extract_part(r.xml, true, fo::OfficeKind::Docx);
  EXPECT_TRUE(extracted.has_value());
  if (extracted) r.paragraphs = std::move(extracted->paragraphs);
  return r;
}

// The marked text of a paragraph whose text is replaced.
fo::PreparedText translated(const fo::OfficeParagraph& p, const std::string& text) {
  std::vector<fo::TextPiece> pieces = p.pieces;
  // A piece that is not an item gets the whole text, so a paragraph with two text pieces would
  // hold it twice. The cells here have one run and therefore one such piece.
  for (fo::TextPiece& piece : pieces)
    if (piece.kind != files::office::PieceKind::Item) piece.text = text;
  // A prepared text holds either a string or an error; nullopt, used for the second cell below,
  // stands for a paragraph without a translation.
  return std::expected<std::string, files::OfficeError>(fo::render_source_pieces(pieces));
}

TEST(WordTables, RowsGrowWhenTheTranslationOverflowsACell) {
  // Cells of 89.2 pt: 8.92 em of Arial 10 pt; a single line is 11.49 pt high.
  const std::string kLong = "A much longer translated sentence that needs several lines";
  struct Case {
    const char* what;
    // Heights in twentieths of a point: 240 is 12 pt, just enough for one line, and 430 is 21.5
    // pt, between the 20.70 and 22.67 pt that two lines take without and with a descender.
    std::string source, target, height;
    // False also when the source itself overflows: 300 is 15 pt, too low for kLong before
    // translation, so a still longer target does not make the row grow.
    bool grows;
  } cases[] = {
      {"unchanged text", "Tea", "Tea", "240", false},
      {"a longer text on one line", "Tea", "Green tea", "240", false},
      {"more lines than the row holds", "Tea", kLong, "400", true},
      {"more lines that still fit", "Tea", kLong, "1600", false},
      {"a source that already overflows", kLong, kLong + " and more", "300", false},
      // Two lines: 11.49 + (0.905 + depth) x 10 pt, 20.70 pt without a descender, 22.67 pt with one.
      {"two lines ending without a descender", "Tea", "Translated into another wide", "430", false},
      {"two lines ending with a descender", "Tea", "Translated into another wing", "430", true},
      {"a descender under a cedilla", "Tea",
       "Translated into another Fa\xC3\xA7"
       "ade",
       "430", true},
  };
  for (const Case& c : cases) {
    const Row r = one_row(c.source, "Four", c.height);
    ASSERT_EQ(r.paragraphs.size(), 2u) << c.what;
    // One entry for each loaded paragraph, in the same order. The second is empty, so "Four" is
    // measured as it stands.
    const fo::PreparedTexts texts{translated(r.paragraphs[0], c.target), std::nullopt};
    EXPECT_EQ(fl::row_needs_growth(r.box, r.paragraphs, texts), c.grows) << c.what;
  }
  for (const char* last : {"wide", "wing"}) {
    // Asks the line breaker directly, at 89.2 / 10 = 8.92 em. Both endings give two lines, so the
    // different answers at height 430 come from the descender and not from a third line.
    const auto lines = fo::metrics::wrap_lines(fo::WidthFamily::Helvetica,
                                               std::string("Translated into another ") + last, false, 8.92);
    ASSERT_TRUE(lines);
    EXPECT_EQ(lines->size(), 2u) << last;
  }
}

TEST(WordTables, RowsThatCannotBeCheckedDoNotGrow) {
  const std::string kLong = "A much longer translated sentence that needs several lines";
  // 400 is 20 pt: room for one line of 11.49 pt, too low for two, which take at least 20.70 pt.
  const Row r = one_row("Tea", "Four", "400");
  ASSERT_EQ(r.paragraphs.size(), 2u);
  // The translation that would make the row grow, then each way the check gives up.
  EXPECT_TRUE(fl::row_needs_growth(r.box, r.paragraphs, {translated(r.paragraphs[0], kLong), std::nullopt}));
  EXPECT_FALSE(fl::row_needs_growth(r.box, r.paragraphs, {std::nullopt, std::nullopt}));
  // An entry that is present but holds an error, unlike the nullopt of the check before.
  const fo::PreparedText failed = std::expected<std::string, files::OfficeError>(
      std::unexpected(files::OfficeError(files::OfficeError::Translation)));
  EXPECT_FALSE(fl::row_needs_growth(r.box, r.paragraphs, {failed, std::nullopt}));
  // A word wider than the cell cannot be broken into lines.
  EXPECT_FALSE(fl::row_needs_growth(r.box, r.paragraphs,
                                    {translated(r.paragraphs[0], std::string(60, 'W')), std::nullopt}));
  // A cell paragraph whose range holds the starts of two paragraphs.
  fo::WordBox merged = r.box;
  // Ends are exclusive, so one past the second paragraph's start brings that start into the range
  // of the first cell.
  merged.cells[0].paragraphs[0].end = r.paragraphs[1].range.first + 1;
  EXPECT_FALSE(
      fl::row_needs_growth(merged, r.paragraphs, {translated(r.paragraphs[0], kLong), std::nullopt}));
  // Paragraphs without translations are measured as their recorded text.
  EXPECT_FALSE(fl::row_needs_growth(r.box, r.paragraphs, {}));
}

}  // namespace
