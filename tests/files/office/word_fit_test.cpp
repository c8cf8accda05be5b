// Word text boxes and fixed rows: the load-time scan that lists them with
// the edits that let a text box grow, and the check after translation of
// which boxes may overflow, with the count the file panel shows.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "files/office/layout/word_fit.hpp"

namespace {

using files::office::OfficeParagraph;
using files::office::PreparedTexts;
using files::office::WordFitBox;
using files::office::word_fit::plan_text_box_fit;

// The string opens the document and its body without closing them, so it is only usable through
// doc(). Box and edit offsets count from the start of the whole text, this prefix included.
constexpr const char* kRoot =
    "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
    "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
    "xmlns:wps=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\" "
    "xmlns:v=\"urn:schemas-microsoft-com:vml\" "
    "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\"><w:body>";

std::string doc(const std::string& body) { return std::string(kRoot) + body + "</w:body></w:document>"; }

// The row sets no height, so this table adds no box of its own. A test that puts it inside a text
// box still counts that text box alone.
const std::string kTable = "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>x</w:t></w:r></w:p></w:tc></w:tr></w:tbl>";

// The wrap element lands directly under the anchor and the autofit element directly inside
// wps:bodyPr. The planner reads both by place, so a case can move or replace either one. With the
// default noAutofit the text box can be made to grow by a single edit.
std::string anchor(const std::string& behind, const std::string& wrap, const std::string& content,
                   const std::string& autofit = "<a:noAutofit/>") {
  return "<wp:anchor behindDoc=\"" + behind + "\">" + wrap +
         "<a:graphic><a:graphicData><wps:wsp><wps:txbx><w:txbxContent>" + content +
         "</w:txbxContent></wps:txbx><wps:bodyPr>" + autofit +
         "</wps:bodyPr></wps:wsp></a:graphicData></a:graphic></wp:anchor>";
}

// The style attribute stands before inset here. A rewritten tag has inset first and style last,
// which lets the tests tell a rewritten tag from an untouched one.
std::string vml(const std::string& style, const std::string& content) {
  return "<v:shape id=\"s1\"><v:textbox style=\"" + style + "\" inset=\"0,0\"><w:txbxContent>" + content +
         "</w:txbxContent></v:textbox></v:shape>";
}

// Edits hold offsets into the unedited text. After sorting they are applied from the back, so a
// replacement of another length never shifts the offsets still to be used. The list is taken by
// value because sorting reorders it.
std::string apply(const std::string& xml, std::vector<files::TextEdit> edits) {
  files::sort_text_edits(edits);
  std::string out = xml;
  for (auto it = edits.rbegin(); it != edits.rend(); ++it)
    out.replace(it->start, it->end - it->start, it->replacement);
  return out;
}

TEST(PlanTextBoxFit, AnchoredTextBoxWithTable) {
  const std::string xml =
      doc("<w:p><w:r><w:drawing>" + anchor("0", "<wp:wrapSquare/>", kTable) + "</w:drawing></w:r></w:p>");
  const auto boxes = plan_text_box_fit(xml);
  ASSERT_TRUE(boxes.has_value());
  ASSERT_EQ(boxes->size(), 1u);
  const WordFitBox& box = boxes->front();
  EXPECT_TRUE(box.holds_table);
  EXPECT_TRUE(box.has_text_box);
  EXPECT_TRUE(box.wraps_text);
  EXPECT_FALSE(box.behind_text);
  EXPECT_FALSE(box.exact_height);
  // Both offsets point at a "<": start at the opening tag and end at the closing tag. The closing
  // tag itself is therefore outside the box's range.
  EXPECT_EQ(xml.substr(box.start, 11), "<wp:anchor ");
  EXPECT_EQ(xml.substr(box.end, 12), "</wp:anchor>");
  ASSERT_EQ(box.edits.size(), 1u);
  EXPECT_THAT(apply(xml, box.edits), testing::HasSubstr("<wps:bodyPr><a:spAutoFit/></wps:bodyPr>"));
}

TEST(PlanTextBoxFit, AlternateContentKeepsBothRepresentationsTogether) {
  // The style already carries the fit property, set to f, and ends in a semicolon. The rewrite has
  // to drop the old value and leave no empty entry behind.
  const std::string fallback = vml("width:100pt;mso-fit-shape-to-text:f;", kTable);
  const std::string xml =
      doc("<w:p><w:r><mc:AlternateContent><mc:Choice Requires=\"wps\"><w:drawing>" +
          anchor("0", "<wp:wrapTopAndBottom/>", kTable) + "</w:drawing></mc:Choice><mc:Fallback><w:pict>" +
          fallback + "</w:pict></mc:Fallback></mc:AlternateContent></w:r></w:p>");
  const auto boxes = plan_text_box_fit(xml);
  ASSERT_TRUE(boxes.has_value());
  ASSERT_EQ(boxes->size(), 2u);
  const WordFitBox& choice = (*boxes)[0];
  const WordFitBox& shape = (*boxes)[1];
  EXPECT_EQ(xml.substr(choice.start, 10), "<wp:anchor");
  EXPECT_EQ(xml.substr(shape.start, 8), "<v:shape");
  // The edits for both representations hang on the first box, and the VML shape carries none.
  // Whoever applies the choice's edits thus changes the drawing and its fallback in one go, and
  // the two cannot drift apart.
  ASSERT_EQ(choice.edits.size(), 2u);
  EXPECT_TRUE(shape.edits.empty());
  const std::string out = apply(xml, choice.edits);
  EXPECT_THAT(out, testing::HasSubstr("<a:spAutoFit/>"));
  EXPECT_THAT(out,
              testing::HasSubstr("<v:textbox inset=\"0,0\" style=\"width:100pt;mso-fit-shape-to-text:t\">"));
}

// An edit is only planned when one choice and one fallback clearly describe the same text box. In
// the irregular shapes below the boxes are still listed, so overflow can be noticed, but none of
// them offers a way to grow.
TEST(PlanTextBoxFit, IrregularAlternateContentDropsItsEdits) {
  const std::string choice = "<mc:Choice Requires=\"wps\"><w:drawing>" +
                             anchor("0", "<wp:wrapSquare/>", kTable) + "</w:drawing></mc:Choice>";
  const std::string with_table = "<mc:Fallback><w:pict>" + vml("", kTable) + "</w:pict></mc:Fallback>";
  const std::string without_table =
      "<mc:Fallback><w:pict>" + vml("", "<w:p><w:r><w:t>x</w:t></w:r></w:p>") + "</w:pict></mc:Fallback>";
  // The choice alone would earn an edit, as the plain anchored box above does. What takes it away
  // is the structure around it: a second choice, a fallback whose content differs, nesting, or a
  // choice that comes too late.
  const std::pair<const char*, std::string> cases[] = {
      {"two choices", "<mc:AlternateContent>" + choice + choice + with_table + "</mc:AlternateContent>"},
      {"fallback without table", "<mc:AlternateContent>" + choice + without_table + "</mc:AlternateContent>"},
      {"nested", "<mc:AlternateContent>" + choice + "<mc:Fallback><mc:AlternateContent>" + choice +
                     with_table + "</mc:AlternateContent></mc:Fallback></mc:AlternateContent>"},
      {"choice after fallback",
       "<mc:AlternateContent>" + choice + with_table + choice + "</mc:AlternateContent>"},
  };
  for (const auto& [name, body] : cases) {
    const auto boxes = plan_text_box_fit(doc("<w:p><w:r>" + body + "</w:r></w:p>"));
    ASSERT_TRUE(boxes.has_value()) << name;
    // The bound is the smallest count among the cases: "fallback without table" has one anchor and
    // one shape, while the others hold two anchors and a shape.
    EXPECT_GE(boxes->size(), 2u) << name;
    for (const WordFitBox& box : *boxes) EXPECT_TRUE(box.edits.empty()) << name;
  }
}

TEST(PlanTextBoxFit, BoxesByKind) {
  // The edit count and the flags describe the last box of the plan. They are not read when boxes
  // is 0, so the values in those rows are only fillers.
  struct Case {
    const char* name;
    std::string body;
    std::size_t boxes;
    std::size_t edits;
    bool exact, wraps, behind, table;
  };
  // An exact height cannot follow its content, so the row becomes a box, but one with no edits.
  // The atLeast row below can grow by itself and yields no box at all.
  const std::string row_exact =
      "<w:tbl><w:tr><w:trPr><w:trHeight w:val=\"400\" w:hRule=\"exact\"/></w:trPr>"
      "<w:tc><w:p/></w:tc></w:tr></w:tbl>";
  const std::string row_at_least =
      "<w:tbl><w:tr><w:trPr><w:trHeight w:val=\"400\" w:hRule=\"atLeast\"/></w:trPr>"
      "<w:tc><w:p/></w:tc></w:tr></w:tbl>";
  const std::string text = "<w:p><w:r><w:t>x</w:t></w:r></w:p>";
  // The flag behindDoc counts as set for "1" and for "true". Wrapping is only seen when the wrap
  // element is a direct child of the anchor, so the one inside effectExtent leaves wraps false. A
  // noAutofit written as a tag pair and an inline drawing still give a box, but no edit.
  const Case cases[] = {
      {"exact row", row_exact, 1, 0, true, false, false, false},
      {"at-least row", row_at_least, 0, 0, false, false, false, false},
      {"text box without table", "<w:p><w:r>" + anchor("1", "<wp:wrapSquare/>", text) + "</w:r></w:p>", 1, 1,
       false, true, true, false},
      {"behindDoc true", "<w:p><w:r>" + anchor("true", "", text) + "</w:r></w:p>", 1, 1, false, false, true,
       false},
      {"noAutofit as a pair",
       "<w:p><w:r>" + anchor("0", "", text, "<a:noAutofit></a:noAutofit>") + "</w:r></w:p>", 1, 0, false,
       false, false, false},
      {"wrapSquare not under the anchor",
       "<w:p><w:r>" + anchor("0", "<wp:effectExtent><wp:wrapSquare/></wp:effectExtent>", text) +
           "</w:r></w:p>",
       1, 1, false, false, false, false},
      {"inline drawing",
       "<w:p><w:r><wp:inline>" + std::string("<wps:wsp><w:txbxContent>") + text +
           "</w:txbxContent></wps:wsp></wp:inline></w:r></w:p>",
       1, 0, false, false, false, false},
      {"drawing without text box",
       "<w:p><w:r><wp:anchor behindDoc=\"0\"><wp:wrapSquare/></wp:anchor></w:r></w:p>", 0, 0, false, false,
       false, false},
  };
  for (const Case& c : cases) {
    const auto boxes = plan_text_box_fit(doc(c.body));
    ASSERT_TRUE(boxes.has_value()) << c.name;
    ASSERT_EQ(boxes->size(), c.boxes) << c.name;
    // Calling back() on an empty vector is undefined, so cases without a box must leave the loop
    // body here.
    if (c.boxes == 0) continue;
    const WordFitBox& box = boxes->back();
    EXPECT_EQ(box.edits.size(), c.edits) << c.name;
    EXPECT_EQ(box.exact_height, c.exact) << c.name;
    EXPECT_EQ(box.wraps_text, c.wraps) << c.name;
    EXPECT_EQ(box.behind_text, c.behind) << c.name;
    EXPECT_EQ(box.holds_table, c.table) << c.name;
  }
}

TEST(PlanTextBoxFit, StyleRewrite) {
  // Entries are split at semicolons, blank ones vanish, and the fit property is matched without
  // regard to case or surrounding spaces. From the third style only " width:5pt " survives, with
  // its spaces kept, and the new entry follows. In the last one the semicolon that ends &quot;
  // belongs to the entity, so a second one is needed as separator.
  const std::pair<std::string, std::string> cases[] = {
      {"mso-fit-shape-to-text:t", "mso-fit-shape-to-text:t"},
      {"", "mso-fit-shape-to-text:t"},
      {" ; width:5pt ;; MSO-Fit-Shape-To-Text : f", " width:5pt ;mso-fit-shape-to-text:t"},
      {"a:&quot;b&quot;", "a:&quot;b&quot;;mso-fit-shape-to-text:t"},
  };
  for (const auto& [style, expected] : cases) {
    // Neither Requires on the choice nor a w:pict around the shape is present here, and the two
    // are paired all the same.
    const std::string choice =
        "<mc:Choice><w:drawing>" + anchor("0", "<wp:wrapSquare/>", kTable) + "</w:drawing></mc:Choice>";
    const std::string xml = doc("<w:p><w:r><mc:AlternateContent>" + choice + "<mc:Fallback>" +
                                vml(style, kTable) + "</mc:Fallback></mc:AlternateContent></w:r></w:p>");
    const auto boxes = plan_text_box_fit(xml);
    ASSERT_TRUE(boxes.has_value());
    // Two edits are expected for each style, even the one that already says t: one for the drawing
    // and one for the VML tag.
    ASSERT_EQ(boxes->front().edits.size(), 2u) << style;
    EXPECT_THAT(apply(xml, boxes->front().edits),
                testing::HasSubstr("<v:textbox inset=\"0,0\" style=\"" + expected + "\">"))
        << style;
  }
}

TEST(PlanTextBoxFit, MalformedXmlAndBadTextBoxTagAreXmlErrors) {
  EXPECT_EQ(plan_text_box_fit(doc("<w:p></w:r>")).error(), files::OfficeError::Xml);
  // The byte 0xFF never occurs in UTF-8. It sits inside the tag that would have to be rewritten,
  // and the whole plan fails rather than just this box.
  const std::string bad =
      "<mc:AlternateContent><mc:Fallback><v:shape><v:textbox style=\"\xFF\"></v:textbox></v:shape>"
      "</mc:Fallback></mc:AlternateContent>";
  EXPECT_EQ(plan_text_box_fit(doc(bad)).error(), files::OfficeError::Xml);
  // Strict namespaces count as well.
  const std::string strict =
      "<w:document xmlns:w=\"http://purl.oclc.org/ooxml/wordprocessingml/main\"><w:body><w:tbl><w:tr><w:trPr>"
      "<w:trHeight w:hRule=\"exact\"/></w:trPr></w:tr></w:tbl></w:body></w:document>";
  // The row has neither a w:val nor a cell, so the exact rule alone makes it a box.
  EXPECT_EQ(plan_text_box_fit(strict)->size(), 1u);
}

// The quick search that lets a part skip the plan says "may hold a box"
// wherever the plan finds one, and no for a part whose plan is empty.
TEST(PlanTextBoxFit, BoxSearchNeverMissesAPlannedBox) {
  const std::string text = "<w:p><w:r><w:t>x</w:t></w:r></w:p>";
  // One text for each way a box arises: an exact row, an anchored text box, and a choice with its
  // fallback.
  const std::string with_boxes[] = {
      doc("<w:tbl><w:tr><w:trPr><w:trHeight w:val=\"400\" w:hRule=\"exact\"/></w:trPr><w:tc><w:p/></w:tc></w:tr>"
          "</w:tbl>"),
      doc("<w:p><w:r>" + anchor("1", "<wp:wrapSquare/>", text) + "</w:r></w:p>"),
      doc("<w:p><w:r><mc:AlternateContent><mc:Choice><w:drawing>" + anchor("0", "<wp:wrapSquare/>", kTable) +
          "</w:drawing></mc:Choice><mc:Fallback>" + vml("", kTable) + "</mc:Fallback></mc:AlternateContent></w:r></w:p>"),
  };
  for (const auto& xml : with_boxes) {
    const auto boxes = plan_text_box_fit(xml);
    ASSERT_TRUE(boxes.has_value());
    EXPECT_FALSE(boxes->empty());
    // A wrong yes from the search costs only a needless plan, whereas a wrong no would lose the
    // boxes of that part.
    EXPECT_TRUE(files::office::word_fit::may_hold_fit_box(xml));
  }
  // This text still contains trHeight and hRule, so looking for either name alone would not be
  // enough to answer no.
  const std::string without = doc("<w:tbl><w:tr><w:trPr><w:trHeight w:val=\"400\" w:hRule=\"atLeast\"/></w:trPr>"
                                  "<w:tc>" + text + "</w:tc></w:tr></w:tbl>" + text);
  ASSERT_TRUE(plan_text_box_fit(without).has_value());
  EXPECT_TRUE(plan_text_box_fit(without)->empty());
  EXPECT_FALSE(files::office::word_fit::may_hold_fit_box(without));
}

// Paragraphs at given offsets with one text piece each.
OfficeParagraph paragraph(std::uint64_t position, std::string text, bool keyed = true,
                          std::uint64_t key = 7) {
  OfficeParagraph p;
  // The range is one byte long, so whether a paragraph lies in a box depends on its position
  // alone.
  p.range = {position, position + 1};
  p.pieces.push_back(files::office::TextPiece{.kind = files::office::PieceKind::Base, .run = 0, .text = std::move(text)});
  // A keyed paragraph is also marked as standing in a table. The ordinal is set in both cases,
  // since LayoutKeys expects new keys to equal it.
  p.in_table = keyed ? 1 : 0;
  p.ordinal = key;
  if (keyed) p.layout_key = key;
  return p;
}

// An answer with no edits differs from no answer: the first means the box may overflow and cannot
// be made to grow, the second that nothing needs attention.
TEST(CheckFit, Cases) {
  using files::office::word_fit::check_fit;
  struct Case {
    const char* name;
    WordFitBox box;
    std::vector<OfficeParagraph> paragraphs;
    PreparedTexts translations;
    std::optional<std::size_t> edits;  // nothing: no answer
  };
  WordFitBox row;
  row.start = 10;
  row.end = 100;
  row.exact_height = true;
  // The fixed row gets an edit as well. When a case then expects 0 edits, they were held back
  // because of the box's flags and not because the list was empty.
  row.edits.push_back(files::TextEdit{.start = 0, .end = 1, .replacement = "x"});
  WordFitBox grow = row;
  grow.exact_height = false;
  grow.has_text_box = grow.holds_table = grow.wraps_text = true;
  WordFitBox behind = grow;
  behind.behind_text = true;
  using files::office::PreparedText;
  // A translation slot has three states: nullopt for none, an error for one that could not be
  // prepared, and a string. This helper builds the third.
  const auto tr = [](std::string s) {
    return PreparedText(std::expected<std::string, files::OfficeError>(s));
  };
  // "Summe" and "Total" have five letters each, so only measured width can tell them apart, and
  // "Summe" is the wider. In a box with a table any change counts, even a narrower text. The
  // position 100 equals the row's end and is already outside. When the first overflowing paragraph
  // has no key, the search ends there without trying the keyed one after it.
  const Case cases[] = {
      {"untranslated", row, {paragraph(20, "Summe")}, {std::nullopt}, std::nullopt},
      {"equal to source", row, {paragraph(20, "Summe")}, {tr("Summe")}, std::nullopt},
      {"narrower translation", row, {paragraph(20, "Summe")}, {tr("Total")}, std::nullopt},
      {"wider in a fixed row", row, {paragraph(20, "Total")}, {tr("Summe")}, 0},
      {"wider in a growing text box", grow, {paragraph(20, "Total")}, {tr("Summe")}, 1},
      {"behind the text", behind, {paragraph(20, "Total")}, {tr("Summe")}, 0},
      {"table box counts any change", grow, {paragraph(20, "Summe")}, {tr("Total")}, 1},
      {"added line break", row, {paragraph(20, "Summe")}, {tr("To\ntal")}, 0},
      {"found paragraph without key",
       row,
       {paragraph(20, "Tot", false), paragraph(30, "Tot")},
       {tr("Summe"), tr("Summe")},
       std::nullopt},
      {"paragraph outside the box",
       row,
       {paragraph(5, "Total"), paragraph(100, "Total")},
       {tr("Summe"), tr("Summe")},
       std::nullopt},
      {"translations shorter than the list",
       row,
       {paragraph(20, "Tot"), paragraph(30, "Tot")},
       {std::nullopt},
       std::nullopt},
      {"unpreparable translation passed over",
       row,
       {paragraph(20, "Tot"), paragraph(30, "Tot")},
       {PreparedText(std::unexpected(files::OfficeError::Translation)), tr("Summe")},
       0},
      {"broken anchors passed over", row, {paragraph(20, "Tot")}, {tr("<a i=\"1\">Summe")}, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto fit = check_fit(c.box, c.paragraphs, c.translations);
    ASSERT_EQ(fit.has_value(), c.edits.has_value()) << c.name;
    if (!fit) continue;
    EXPECT_EQ(fit->edits.size(), *c.edits) << c.name;
    // The key is the layout key of the paragraph that overflows, which paragraph() sets to 7 by
    // default.
    EXPECT_EQ(fit->key, 7u) << c.name;
  }
}

TEST(LayoutKeys, TablesAndTextBoxes) {
  std::vector<OfficeParagraph> paragraphs{paragraph(5, "a", false, 1), paragraph(20, "b", false, 2),
                                          paragraph(40, "c", true, 3), paragraph(60, "d", false, 4)};
  // The helper has already given "c" a key, so all keys are cleared to make sure that those
  // checked below come from assign_layout_keys. The table mark stays.
  for (auto& p : paragraphs) p.layout_key.reset();
  WordFitBox text_box;
  text_box.start = 10;
  text_box.end = 30;
  text_box.has_text_box = true;
  WordFitBox row;  // an exact row keys its paragraphs through their table
  row.start = 50;
  row.end = 70;
  row.exact_height = true;
  files::office::word_fit::assign_layout_keys(paragraphs, {text_box, row});
  EXPECT_EQ(paragraphs[0].layout_key, std::nullopt);
  // Paragraph "b" is in no table, but its position 20 lies in the text box from 10 to 30, which is
  // enough for a key.
  EXPECT_EQ(paragraphs[1].layout_key, std::optional<std::uint64_t>(2));
  // Paragraph "c" at 40 is in neither box and gets its key through its table. Paragraph "d" at 60
  // lies in the exact row but has no table mark, so it stays without one.
  EXPECT_EQ(paragraphs[2].layout_key, std::optional<std::uint64_t>(3));
  EXPECT_EQ(paragraphs[3].layout_key, std::nullopt);
}

TEST(FitItems, SortedAndCountedOnce) {
  using files::office::word_fit::FitItem;
  std::vector<FitItem> items{{"word/header1.xml", 3},  {"word/document.xml", 9}, {"word/document.xml", 2},
                             {"word/document.xml", 9}, {"word/header1.xml", 2},  {"word/document.xm", 40}};
  // Items are ordered by part name and then by number, so "word/document.xm" comes first despite
  // its 40. Sorting keeps the repeated 9, and only the count merges it.
  files::office::word_fit::sort_fit_items(items);
  EXPECT_EQ(items, (std::vector<FitItem>{{"word/document.xm", 40},
                                         {"word/document.xml", 2},
                                         {"word/document.xml", 9},
                                         {"word/document.xml", 9},
                                         {"word/header1.xml", 2},
                                         {"word/header1.xml", 3}}));
  EXPECT_EQ(files::office::word_fit::count_fit_items(items), 5u);
  std::vector<FitItem> many;
  // The part repeats every 2 steps and the number every 5, so the pairs repeat every 10. The 30
  // items hold each of 10 pairs three times, and they are passed unsorted.
  for (int i = 0; i < 30; ++i) many.push_back({i % 2 ? "b" : "a", static_cast<std::uint64_t>(i % 5)});
  EXPECT_EQ(files::office::word_fit::count_fit_items(many), 10u);
}

}  // namespace
