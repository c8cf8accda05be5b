// Slide tables: the geometric model read from the slide XML, cell text and
// heights measured with the built-in widths, and the fitting that keeps a
// growing table clear of the shape below it by squeezing margins or
// shrinking one-line labels.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "files/office/slide_tables.hpp"
#include "slide_support.hpp"

namespace {

namespace st = files::office::slide_tables;
using files::office::OfficePart;
using files::office::PreparedText;
using files::office::PreparedTexts;
using slide_support::emu;

PreparedText tr(std::string s) {
  return PreparedText(std::expected<std::string, files::OfficeError>(std::move(s)));
}

// `tc_attributes` is pasted straight after the tag name, so it must begin with a space, and `text`
// must already be escaped. The default run is 10 pt Arial, not bold, with b written out because
// cell_run_font refuses a run without it.
std::string cell(const std::string& text, const std::string& tc_attributes = "",
                 const std::string& tcpr = "<a:tcPr/>",
                 const std::string& rpr =
                     "<a:rPr lang=\"en-US\" sz=\"1000\" b=\"0\" dirty=\"0\"><a:latin "
                     "typeface=\"Arial\"/></a:rPr>") {
  return "<a:tc" + tc_attributes + "><a:txBody><a:bodyPr/><a:lstStyle/><a:p><a:r>" + rpr + "<a:t>" + text +
         "</a:t></a:r></a:p></a:txBody>" + tcpr + "</a:tc>";
}

// A table frame at (x, y) with the given grid widths and rows of (height, cells).
std::string table(double x, double y, const std::vector<double>& grid,
                  const std::vector<std::pair<double, std::vector<std::string>>>& rows,
                  const std::string& xfrm_attributes = "", const std::string& tbl_pr = "<a:tblPr/>",
                  bool grid_first = true) {
  // The frame gets exactly the size of its grid: widths 100 and 50 with rows of 20 and 30 give a
  // frame of 150 by 50 pt.
  double w = 0, h = 0;
  for (double g : grid) w += g;
  for (const auto& r : rows) h += r.first;
  std::string g = "<a:tblGrid>";
  for (double c : grid) g += "<a:gridCol w=\"" + emu(c) + "\"/>";
  g += "</a:tblGrid>";
  std::string body;
  for (const auto& [height, cells] : rows) {
    body += "<a:tr h=\"" + emu(height) + "\">";
    for (const auto& c : cells) body += c;
    body += "</a:tr>";
  }
  return "<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id=\"5\" name=\"T\"/><p:cNvGraphicFramePr/><p:nvPr/>"
         "</p:nvGraphicFramePr><p:xfrm" +
         xfrm_attributes + "><a:off x=\"" + emu(x) + "\" y=\"" + emu(y) + "\"/><a:ext cx=\"" + emu(w) +
         "\" cy=\"" + emu(h) +
         "\"/></p:xfrm><a:graphic><a:graphicData "
         "uri=\"http://schemas.openxmlformats.org/drawingml/2006/table\">"
         "<a:tbl>" +
         tbl_pr + (grid_first ? g + body : body + g) +
         "</a:tbl></a:graphicData></a:graphic></p:graphicFrame>";
}

OfficePart raw_part(const std::string& shapes, std::string name = "ppt/slides/slide1.xml") {
  OfficePart part;
  part.name = std::move(name);
  part.xml = slide_support::slide_xml(shapes);
  return part;
}

// Reads the first shape only. An empty result means that no shape was found or that read_table
// refused the table; XML that cannot be parsed also fails the expectation, so it cannot pass for a
// refusal.
std::optional<st::SlideTable> model(const std::string& frame) {
  const OfficePart part = raw_part(frame);
  const auto shapes = st::slide_shapes(part);
  EXPECT_TRUE(shapes.has_value());
  if (!shapes || shapes->empty()) return std::nullopt;
  return st::read_table(part.xml, shapes->front());
}

// Each case changes one thing in the plain frame of two columns and one row. Merges, rotation,
// vertical text, an unreadable margin or a missing cell lead to no table at all, not to a partly
// read one.
TEST(SlideTableModel, WhichTablesAreRead) {
  const std::string c = cell("x");
  const std::vector<double> grid{100, 50};
  const auto rows = std::vector<std::pair<double, std::vector<std::string>>>{{20, {c, c}}};
  struct Case {
    const char* name;
    std::string frame;
    bool read;
  };
  // Spelling matters: rot="0" passes and rot="0.0" does not, gridSpan="1" passes and rowSpan="01"
  // does not. Values that state the default, such as vMerge="false" or vert="horz", leave the
  // table readable.
  const Case cases[] = {
      {"plain", table(0, 0, grid, rows), true},
      {"rot 0", table(0, 0, grid, rows, " rot=\"0\""), true},
      {"rot 0.0", table(0, 0, grid, rows, " rot=\"0.0\""), false},
      {"rot 5400000", table(0, 0, grid, rows, " rot=\"5400000\""), false},
      {"gridSpan 1", table(0, 0, grid, {{20, {cell("x", " gridSpan=\"1\""), c}}}), true},
      {"gridSpan 2", table(0, 0, grid, {{20, {cell("x", " gridSpan=\"2\""), c}}}), false},
      {"rowSpan 01", table(0, 0, grid, {{20, {cell("x", " rowSpan=\"01\""), c}}}), false},
      {"hMerge 1", table(0, 0, grid, {{20, {cell("x", " hMerge=\"1\""), c}}}), false},
      {"vMerge false", table(0, 0, grid, {{20, {cell("x", " vMerge=\"false\""), c}}}), true},
      {"marL not a number", table(0, 0, grid, {{20, {cell("x", "", "<a:tcPr marL=\"wide\"/>"), c}}}), false},
      {"one cell short", table(0, 0, grid, {{20, {c}}}), false},
      {"grid after the rows", table(0, 0, grid, rows, "", "<a:tblPr/>", false), false},
      {"vert270 on tcPr", table(0, 0, grid, {{20, {cell("x", "", "<a:tcPr vert=\"vert270\"/>"), c}}}), false},
      {"vert horz", table(0, 0, grid, {{20, {cell("x", "", "<a:tcPr vert=\"horz\"/>"), c}}}), true},
      {"no rows", table(0, 0, grid, {}), false},
  };
  for (const Case& k : cases) EXPECT_EQ(model(k.frame).has_value(), k.read) << k.name;
}

TEST(SlideTableModel, GeometryMarginsAndFlags) {
  const std::string c = cell("x");
  // At 12,700 EMU to the point these margins are 0, 1, 2 and 3 pt.
  const std::string m = cell("x", "", "<a:tcPr marL=\"0\" marR=\"12700\" marT=\"25400\" marB=\"38100\"/>");
  const auto t = model(table(10, 20, {100, 50}, {{20, {c, m}}, {30, {c, c}}}));
  ASSERT_TRUE(t.has_value());
  EXPECT_DOUBLE_EQ(t->x, 10);
  EXPECT_DOUBLE_EQ(t->y, 20);
  EXPECT_DOUBLE_EQ(t->width, 150);
  EXPECT_TRUE(t->fills_frame);
  ASSERT_EQ(t->rows.size(), 2u);
  EXPECT_DOUBLE_EQ(t->rows[1].height, 30);
  const st::TableCell& first = t->rows[0].cells[0];
  // Margins missing from tcPr take the DrawingML defaults of 91,440 EMU at the sides and 45,720
  // above and below, 7.2 and 3.6 pt. The text width is the grid column less both sides: 100 - 14.4
  // = 85.6.
  EXPECT_DOUBLE_EQ(first.margin_left, 7.2);
  EXPECT_DOUBLE_EQ(first.margin_top, 3.6);
  EXPECT_DOUBLE_EQ(first.text_width, 100 - 14.4);
  EXPECT_TRUE(first.first_col);
  EXPECT_FALSE(first.last_col);
  const st::TableCell& second = t->rows[0].cells[1];
  EXPECT_DOUBLE_EQ(second.margin_left, 0);
  EXPECT_DOUBLE_EQ(second.margin_right, 1);
  EXPECT_DOUBLE_EQ(second.margin_top, 2);
  EXPECT_DOUBLE_EQ(second.margin_bottom, 3);
  EXPECT_DOUBLE_EQ(second.text_width, 49);
  EXPECT_TRUE(second.last_col);

  const auto flipped = model(table(0, 0, {100}, {{20, {c}}}, " flipH=\"1\""));
  ASSERT_TRUE(flipped.has_value());
  EXPECT_FALSE(flipped->fills_frame);
  // "yes" is no XML boolean, so last_col stays false, while firstRow="1" sets first_row.
  // fills_frame is false here although frame and grid have the same size, so it depends on more
  // than the geometry.
  const auto header = model(table(0, 0, {100}, {{20, {c}}}, "", "<a:tblPr firstRow=\"1\" lastCol=\"yes\"/>"));
  ASSERT_TRUE(header.has_value());
  EXPECT_TRUE(header->first_row);
  EXPECT_FALSE(header->last_col);
  EXPECT_FALSE(header->fills_frame);
}

// A part under another name gives an empty list, not an error, even though it holds a table; the
// second name is one letter short of "ppt/slides/slide". A slide part whose XML does not nest
// properly gives an error.
TEST(SlideTableModel, OnlySlidePartsHoldTables) {
  const std::string t = table(0, 0, {100}, {{20, {cell("x")}}});
  EXPECT_TRUE(st::slide_shapes(raw_part(t, "ppt/slideLayouts/slideLayout1.xml"))->empty());
  EXPECT_TRUE(st::slide_shapes(raw_part(t, "ppt/slides/slid"))->empty());
  EXPECT_EQ(st::slide_shapes(raw_part(t))->size(), 1u);
  OfficePart broken = raw_part(t);
  broken.xml = "<p:sld><p:cSld><p:spTree><p:sp></p:spTree></p:cSld></p:sld>";
  EXPECT_FALSE(st::slide_shapes(broken).has_value());
}

// rot counts 60,000ths of a degree, so 5,400,000 is a quarter turn about the centre. The box of
// 100 by 20 pt has its centre at (50, 10); turned, it is 20 by 100, so its corner lies at (50 -
// 10, 10 - 50) = (40, -40).
TEST(SlideTableModel, RotatedBoxIsItsBoundingBox) {
  const std::string xml = "<a:xfrm rot=\"5400000\"><a:off x=\"0\" y=\"0\"/><a:ext cx=\"" + emu(100) +
                          "\" cy=\"" + emu(20) + "\"/></a:xfrm>";
  const auto elements = files::office::tree::child_elements("<r>" + xml + "</r>", 0, xml.size() + 7);
  ASSERT_TRUE(elements.has_value());
  const auto box = st::read_xfrm_box("<r>" + xml + "</r>", elements->front());
  ASSERT_TRUE(box.has_value());
  EXPECT_NEAR(box->x, 40, 1e-9);
  EXPECT_NEAR(box->y, -40, 1e-9);
  EXPECT_NEAR(box->width, 20, 1e-9);
  EXPECT_NEAR(box->height, 100, 1e-9);
}

// The one cell of a one-cell table, as (part xml, start, end).
struct OneCell {
  OfficePart part;
  std::size_t start = 0, end = 0;
};
OneCell one_cell(const std::string& c) {
  OneCell out{raw_part(table(0, 0, {100}, {{20, {c}}}))};
  // The search finds the opening tag only when the cell has no attributes; the tcPr tag does not
  // match because of the closing bracket. The 7 added below is the length of the end tag, so `end`
  // lies just past the cell.
  out.start = out.part.xml.find("<a:tc>");
  out.end = out.part.xml.find("</a:tc>") + 7;
  return out;
}

// An empty `text` means that the whole cell counts as not measurable: a tab, a field, a line
// spacing of its own or a run without a size each suffice. An empty paragraph can be measured,
// because its end properties give a size.
TEST(CellParagraphs, WhatCanBeMeasured) {
  struct Case {
    const char* name;
    std::string cell;
    std::optional<std::string> text;
    double size;
  };
  const auto tc = [](const std::string& p) {
    return "<a:tc><a:txBody><a:bodyPr/>" + p + "</a:txBody><a:tcPr/></a:tc>";
  };
  // In the case with a line break, runs of 9 and 11 pt give one paragraph with a newline in its
  // text and the larger size, 11.
  const Case cases[] = {
      {"plain run", cell("Net &amp; sales"), "Net & sales", 10},
      {"line break",
       tc("<a:p><a:r><a:rPr sz=\"900\"/><a:t>a</a:t></a:r><a:br/><a:r><a:rPr sz=\"1100\"/>"
          "<a:t>b</a:t></a:r></a:p>"),
       "a\nb", 11},
      {"empty paragraph with end size", tc("<a:p><a:endParaRPr sz=\"1800\"/></a:p>"), "", 18},
      {"tab", tc("<a:p><a:r><a:rPr sz=\"900\"/><a:t>a</a:t></a:r><a:tab/></a:p>"), std::nullopt, 0},
      {"field", tc("<a:p><a:fld id=\"x\"><a:rPr sz=\"900\"/><a:t>1</a:t></a:fld></a:p>"), std::nullopt, 0},
      {"line spacing",
       tc("<a:p><a:pPr><a:lnSpc><a:spcPct val=\"90000\"/></a:lnSpc></a:pPr><a:r><a:rPr sz=\"900\"/>"
          "<a:t>a</a:t></a:r></a:p>"),
       std::nullopt, 0},
      {"no size", tc("<a:p><a:r><a:t>a</a:t></a:r></a:p>"), std::nullopt, 0},
  };
  for (const Case& c : cases) {
    const OneCell oc = one_cell(c.cell);
    const auto paragraphs = st::read_cell_paragraphs(oc.part.xml, oc.start, oc.end, {}, {});
    ASSERT_EQ(paragraphs.has_value(), c.text.has_value()) << c.name;
    if (!paragraphs) continue;
    ASSERT_EQ(paragraphs->size(), 1u) << c.name;
    EXPECT_EQ(paragraphs->front().source_text, *c.text) << c.name;
    EXPECT_EQ(paragraphs->front().translated_text, *c.text) << c.name;
    EXPECT_DOUBLE_EQ(paragraphs->front().font_size, c.size) << c.name;
  }
}

TEST(CellParagraphs, TranslationUnitsTakeTheirTranslation) {
  OneCell oc = one_cell(cell("Umsatz", "", "<a:tcPr/>", "<a:rPr sz=\"1400\" b=\"1\"/>"));
  files::office::OfficeParagraph unit;
  // The unit's range is given in byte offsets of the part's XML and ends just past the paragraph:
  // 6 is the length of the end tag.
  unit.range = {oc.part.xml.find("<a:p>"), oc.part.xml.find("</a:p>") + 6};
  unit.pieces.push_back({.kind = files::office::PieceKind::Base, .run = 0, .text = "Umsatz"});
  unit.has_max_size = 1;
  unit.max_size = 14;
  const std::vector<files::office::OfficeParagraph> units{unit};
  const auto translated = st::read_cell_paragraphs(oc.part.xml, oc.start, oc.end, units, {tr("Revenue")});
  ASSERT_TRUE(translated.has_value());
  EXPECT_EQ(translated->front().source_text, "Umsatz");
  EXPECT_EQ(translated->front().translated_text, "Revenue");
  EXPECT_TRUE(translated->front().bold);
  const auto untranslated = st::read_cell_paragraphs(oc.part.xml, oc.start, oc.end, units, {std::nullopt});
  EXPECT_EQ(untranslated->front().translated_text, "Umsatz");
  // The translation list limits which paragraphs count as units: none here, so the XML is read.
  const auto as_xml = st::read_cell_paragraphs(oc.part.xml, oc.start, oc.end, units, {});
  EXPECT_EQ(as_xml->front().translated_text, "Umsatz");
  // The translation opens a tag that it does not close, and this one bad unit makes the whole cell
  // unmeasurable.
  const auto broken = st::read_cell_paragraphs(oc.part.xml, oc.start, oc.end, units, {tr("<a i=\"1\">x")});
  EXPECT_FALSE(broken.has_value());
}

// Each refused case departs from the Verdana run in one point. A missing b, a size other than the
// paragraph's 20 pt or even an empty pPr is enough to give no metrics.
TEST(CellRunFont, KnownOnlyForOneSimpleRun) {
  const auto verdana = [](const std::string& rpr_attributes, const std::string& extra = "") {
    return cell("Label", "", "<a:tcPr/>",
                "<a:rPr" + rpr_attributes + "><a:latin typeface=\"Verdana\"/>" + extra + "</a:rPr>");
  };
  struct Case {
    const char* name;
    std::string cell;
    std::optional<files::office::WidthFamily> family;
  };
  const Case cases[] = {
      {"Verdana run", verdana(" b=\"0\" sz=\"2000\""), files::office::WidthFamily::Verdana},
      {"without b", verdana(" sz=\"2000\""), std::nullopt},
      {"italic", verdana(" b=\"0\" i=\"1\" sz=\"2000\""), std::nullopt},
      {"size differs", verdana(" b=\"0\" sz=\"1900\""), std::nullopt},
      {"other child", verdana(" b=\"0\" sz=\"2000\"", "<a:highlight/>"), std::nullopt},
      {"unknown typeface",
       cell("Label", "", "<a:tcPr/>",
            "<a:rPr b=\"0\" sz=\"2000\"><a:latin typeface=\"Comic\"/>"
            "</a:rPr>"),
       std::nullopt},
      {"paragraph properties",
       "<a:tc><a:txBody><a:bodyPr/><a:p><a:pPr/><a:r><a:rPr b=\"0\" sz=\"2000\"><a:latin "
       "typeface=\"Verdana\"/></a:rPr><a:t>Label</a:t></a:r></a:p></a:txBody><a:tcPr/></a:tc>",
       std::nullopt},
  };
  for (const Case& c : cases) {
    const OneCell oc = one_cell(c.cell);
    const st::CellParagraph p{
        .source_text = "Label", .translated_text = "Label", .font_size = 20, .bold = false};
    const auto metrics = st::cell_run_font(oc.part.xml, oc.start, oc.end, p);
    ASSERT_EQ(metrics.has_value(), c.family.has_value()) << c.name;
    if (metrics) {
      EXPECT_EQ(metrics->family, *c.family) << c.name;
    }
  }
}

TEST(ParagraphsHeight, LinesTimesLineHeight) {
  // Helvetica, 10 pt, 40 pt wide: "aaa aaa" (3.614 em) is one line of 4 em, "aaa aaa aaa" two.
  const std::vector<st::CellParagraph> two{{"aaa aaa", "aaa aaa aaa", 10, false},
                                           {"a", "aaa aaa aaa", 10, false}};
  // A line is 1.2 × 10 = 12 pt high. The sources take one line each, 24 pt; both translations,
  // 5.56 em wide, take two each, 48 pt.
  EXPECT_NEAR(*st::paragraphs_height(two, false, st::TextChoice::Source, std::nullopt, 40), 24, 1e-9);
  EXPECT_NEAR(*st::paragraphs_height(two, false, st::TextChoice::Translated, std::nullopt, 40), 48, 1e-9);
  const std::vector<st::CellParagraph> mixed{{"a", "aaa aaa", 10, false}, {"a", "aaa aaa aaa", 10, false}};
  EXPECT_NEAR(*st::paragraphs_height(mixed, false, st::TextChoice::Translated, std::nullopt, 40), 36, 1e-9);
  // Bold widens "aaa aaa" past 4 em: two lines, then three.
  EXPECT_NEAR(*st::paragraphs_height(mixed, true, st::TextChoice::Translated, std::nullopt, 40), 60, 1e-9);
  // A line factor below 1.2 counts as 1.2; Verdana's 1.215 stands.
  const files::office::TypefaceMetrics verdana{
      .width_factor = 1.005, .line_factor = 1.215, .family = files::office::WidthFamily::Verdana};
  EXPECT_NEAR(*st::paragraphs_height({{"a", "a", 10, false}}, false, st::TextChoice::Source, verdana, 40),
              12.15, 1e-9);
  // A width of zero cannot hold text, so there is no height; with no paragraphs the answer is 0
  // even at that width.
  EXPECT_FALSE(st::paragraphs_height(two, false, st::TextChoice::Source, std::nullopt, 0).has_value());
  EXPECT_DOUBLE_EQ(*st::paragraphs_height({}, false, st::TextChoice::Source, std::nullopt, 0), 0);
}

// A table cell whose text is a translation unit through the real loader.
struct Fitted {
  // Kept so that the part and its frames outlive the call that fills this struct; `fits` refers to
  // frames by pointer.
  std::shared_ptr<const files::office::OfficeDocument> doc;
  std::string xml;
  std::vector<files::TextEdit> edits;
  std::vector<files::office::FrameFit> fits;
  // Stays false when the load, the search for the slide or the fitting fails. With it true, empty
  // `edits` mean that the table was left as it was.
  bool ok = false;
};

Fitted fit_tables(const std::string& shapes, const std::vector<std::string>& translations,
                  bool with_frame_fits) {
  Fitted out;
  out.doc = slide_support::load_slide(shapes);
  if (!out.doc) return out;
  const OfficePart* part = slide_support::slide_part(*out.doc);
  if (part == nullptr) return out;
  out.xml = part->xml;
  PreparedTexts t;
  // An empty string means no translation. The list is then brought to the slide's paragraph count,
  // so paragraphs of a box below the table also have an entry, without a translation.
  for (const auto& s : translations) t.push_back(s.empty() ? PreparedText() : tr(s));
  t.resize(part->paragraphs.size());
  if (with_frame_fits) {
    const files::office::FrameFitInput input{.part = part, .translations = &t, .render = {}};
    out.fits = files::office::fit_slide_frames(input);
  }
  auto edits = st::fit_tables(*part, t, out.fits);
  out.ok = edits.has_value();
  if (edits) out.edits = std::move(*edits);
  return out;
}

const std::string kLong = "aaaaaaaa aaaaaaaa";  // two lines in 85.6 pt at 10 pt

// The row ends at y = 120. The long text needs two lines, 24 pt, and margins of 7.2 pt, so the row
// grows by 11.2 pt to 131.2. A note at 140 leaves room for that; one at 128.05 does not, and both
// cells of the row get an edit.
TEST(FitTables, RoomBelowDecides) {
  const std::string c = cell("Total");
  const std::string t = table(0, 100, {100, 100}, {{20, {c, c}}});
  struct Case {
    const char* name;
    std::string below;
    std::size_t edits;
  };
  // The note at 119.6 leaves no room, yet there is no edit: the margins hold 7.2 pt in all and
  // cannot give up 11.2. The last box starts 0.4 pt left of the table's right edge at 200 and
  // still counts as beside it.
  const Case cases[] = {
      {"nothing below", "", 0},
      {"room for the growth", slide_support::text_box(0, 140, 200, 20, {"Note"}, 10), 0},
      {"squeeze absorbs it", slide_support::text_box(0, 128.05, 200, 20, {"Note"}, 10), 2},
      {"starts 0.4 pt above the bottom: still below",
       slide_support::text_box(0, 119.6, 200, 20, {"Note"}, 10), 0},
      {"starts 1 pt above the bottom: intrudes", slide_support::text_box(0, 119, 200, 20, {"Note"}, 10), 0},
      {"beside the table", slide_support::text_box(199.6, 121, 100, 20, {"Note"}, 10), 0},
  };
  for (const Case& k : cases) {
    const auto fitted = fit_tables(t + k.below, {kLong, ""}, false);
    ASSERT_TRUE(fitted.ok) << k.name;
    EXPECT_EQ(fitted.edits.size(), k.edits) << k.name;
  }
}

TEST(FitTables, SqueezeRewritesMarginsOfGrowingRows) {
  // Need 24 + 7.2 = 31.2 pt against 20; a box 8.05 pt below: deficit 4.15, squeeze 4.2, margins 3.0 pt.
  const std::string c = cell("Total");
  const auto fitted = fit_tables(
      table(0, 100, {100, 100}, {{20, {c, c}}}) + slide_support::text_box(0, 128.05, 200, 20, {"Note"}, 10),
      {kLong, ""}, false);
  ASSERT_TRUE(fitted.ok);
  // Every cell of the growing row is squeezed.
  ASSERT_EQ(fitted.edits.size(), 2u);
  // The deficit is the 3.15 pt by which 131.2 passes the note at 128.05, plus a gap of 1 pt. The
  // 3.0 pt left are split evenly, 1.5 pt or 19,050 EMU each.
  EXPECT_EQ(fitted.edits[0].replacement, "<a:tcPr marT=\"19050\" marB=\"19050\"/>");
  EXPECT_EQ(fitted.edits[1].replacement, "<a:tcPr marT=\"19050\" marB=\"19050\"/>");
  EXPECT_EQ(fitted.xml.substr(fitted.edits[0].start, fitted.edits[0].end - fitted.edits[0].start),
            "<a:tcPr/>");
  // Uneven margins keep their ratio: 2 + 5.2 pt squeezed to 3.0 pt give 833 / 3000 of it to the top.
  const std::string uneven = cell("Total", "", "<a:tcPr marT=\"25400\" marB=\"66040\"/>");
  const auto ratio = fit_tables(table(0, 100, {100, 100}, {{20, {uneven, c}}}) +
                                    slide_support::text_box(0, 128.05, 200, 20, {"Note"}, 10),
                                {kLong, ""}, false);
  ASSERT_EQ(ratio.edits.size(), 2u);
  // 3.0 pt are 38,100 EMU: 38,100 × 25,400 / 91,440 = 10,583 go to the top and the rest, 27,517,
  // to the bottom.
  EXPECT_EQ(ratio.edits[0].replacement, "<a:tcPr marT=\"10583\" marB=\"27517\"/>");
}

TEST(FitTables, SingleLineLabelsShrinkWhenTheSqueezeCannot) {
  // 16 pt labels, a row of 30 pt and a note 3 pt below: wrapping would need 45.6 pt.
  const std::string rpr =
      "<a:rPr lang=\"en-US\" sz=\"1600\" b=\"0\" dirty=\"0\"><a:latin typeface=\"Arial\"/></a:rPr>";
  const std::string c = cell("Total", "", "<a:tcPr/>", rpr);
  const std::string shapes =
      table(0, 100, {100, 100}, {{30, {c, c}}}) + slide_support::text_box(0, 133, 200, 20, {"Note"}, 10);
  // "Totals summed" is about 109 pt wide at 16 pt, more than the 85.6 pt inside the margins.
  // Wrapped, the row would grow by 15.6 pt with 3 pt of room, and margins of 7.2 pt cannot make
  // that up. Frame fits are asked for because the scale is read from them below.
  const auto fitted = fit_tables(shapes, {"Totals summed", ""}, true);
  ASSERT_TRUE(fitted.ok);
  // Only the translated cell is edited, unlike the squeeze, which rewrites each cell of the
  // growing row. The tag starts with marL, so side margins are written too.
  ASSERT_EQ(fitted.edits.size(), 1u);
  EXPECT_THAT(fitted.edits[0].replacement, testing::StartsWith("<a:tcPr marL=\""));
  const files::office::FrameFit* cell_fit = nullptr;
  for (const auto& f : fitted.fits)
    if (f.frame->cell_properties) cell_fit = &f;
  ASSERT_NE(cell_fit, nullptr);
  EXPECT_FALSE(cell_fit->review);
  EXPECT_GE(cell_fit->scale, 0.82);
  EXPECT_LE(cell_fit->scale, 1.0);
}

TEST(FitCell, ScalesAndMargins) {
  st::ShrinkCandidate c;
  c.paragraph = {"Sum", "aaaa aaaa aaaa", 10, false};
  // The width factor makes the three words about 65.4 pt wide at 10 pt, so they need two lines in
  // 50 pt. The line factor is below 1.2 and counts as 1.2, hence 12 pt a line.
  c.run_metrics = {
      .width_factor = 0.905, .line_factor = 1.149, .family = files::office::WidthFamily::Helvetica};
  c.table_cell.margin_left = c.table_cell.margin_right = 7.2;
  c.table_cell.margin_top = c.table_cell.margin_bottom = 3.6;
  c.table_cell.text_width = 50;
  c.row_height = 20;
  const std::string xml = "<a:tcPr/>";
  c.table_cell.props_start = 0;
  c.table_cell.props_end = xml.size();
  // With 8 pt more, two lines at 10 pt: v = min(floor((28 - 24) * 50) / 100, 3.6) = 2.
  const auto roomy = st::fit_cell(xml, c, 8);
  ASSERT_TRUE(roomy.has_value());
  EXPECT_DOUBLE_EQ(roomy->scale, 1.0);
  EXPECT_EQ(roomy->tag, "<a:tcPr marL=\"91440\" marR=\"91440\" marT=\"25400\" marB=\"25400\"/>");
  // With 6 pt, 10 pt leaves 1 pt (too little) and 9.9 pt 1.12 pt: 9.8 pt leaves 1.24 pt.
  const auto tight = st::fit_cell(xml, c, 6);
  ASSERT_TRUE(tight.has_value());
  // At 9.8 pt two lines take 23.52 of the 26 pt, and half of the remaining 2.48 is 1.24 pt, 15,748
  // EMU.
  EXPECT_DOUBLE_EQ(tight->scale, 0.98);
  EXPECT_EQ(tight->tag, "<a:tcPr marL=\"91440\" marR=\"91440\" marT=\"15748\" marB=\"15748\"/>");
  // Three lines at every scale and margin: nothing.
  c.paragraph.translated_text = "aaaa aaaa aaaa aaaa aaaa aaaa aaaa aaaa";
  // 100 pt more would hold three lines, so it is the number of lines that rules the text out, not
  // the height.
  EXPECT_FALSE(st::fit_cell(xml, c, 100).has_value());
}

}  // namespace
