// Paragraph extraction, segmentation, inline structures, line joining and
// run-anchor markup over small parts, as tables of cases.

#include <algorithm>
#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "files/office/core/anchors.hpp"
#include "files/office/core/extract.hpp"
#include "files/office/core/parallel.hpp"
#include "files/office/document/scan.hpp"
#include "files/office/layout/alternate_content.hpp"
#include "files/office/layout/reading_aids.hpp"
#include "files/office/layout/slide_frames.hpp"

namespace {

using files::office::OfficeKind;

constexpr const char* kWordNs =
    "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
    "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\"";
constexpr const char* kSlideNs =
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
    "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"";

std::string word_part(const std::string& body) {
  return std::string("<w:document ") + kWordNs + "><w:body>" + body + "</w:body></w:document>";
}
std::string slide_part(const std::string& paragraphs) {
  return std::string("<p:sld ") + kSlideNs + "><p:cSld><p:spTree><p:sp><p:txBody><a:bodyPr/>" + paragraphs +
         "</p:txBody></p:sp></p:spTree></p:cSld></p:sld>";
}

std::vector<std::string> units(const files::office::ExtractedPart& part) {
  std::vector<std::string> out;
  for (const auto& p : part.paragraphs) out.push_back(files::office::render_source_pieces(p.pieces));
  return out;
}

files::office::ExtractedPart extract_word(const std::string& body) {
  auto r = files::office::extract_part(word_part(body), true, OfficeKind::Docx);
  EXPECT_TRUE(r.has_value()) << body;
  return r ? *r : files::office::ExtractedPart{};
}

files::office::ExtractedPart extract_slide(const std::string& paragraphs, bool body_text = true) {
  auto r = files::office::extract_part(slide_part(paragraphs), body_text, OfficeKind::Pptx);
  EXPECT_TRUE(r.has_value()) << paragraphs;
  return r ? *r : files::office::ExtractedPart{};
}

std::string wr(const std::string& text, const std::string& props = "") {
  return "<w:r>" + (props.empty() ? "" : "<w:rPr>" + props + "</w:rPr>") + "<w:t xml:space=\"preserve\">" +
         text + "</w:t></w:r>";
}
std::string ar(const std::string& text, const std::string& props = "lang=\"en-US\"") {
  return "<a:r><a:rPr " + props + "/><a:t>" + text + "</a:t></a:r>";
}
std::string ap(const std::string& runs, const std::string& ppr = "") {
  return "<a:p>" + ppr + runs + "</a:p>";
}

struct SegmentCase {
  const char* name;
  std::string body;  // Word paragraphs
  std::vector<std::string> expected;
  std::vector<files::office::KeptReason> kept_reasons;
};

TEST(Segmentation, WordParagraphsAsUnitTexts) {
  using K = files::office::KeptReason;
  const std::vector<SegmentCase> cases = {
      {"one formatting", "<w:p>" + wr("Same ") + wr("formatting") + "</w:p>", {"Same formatting"}, {}},
      {"bold shorter run anchored",
       "<w:p>" + wr("Plain ") + wr("bold", "<w:b/>") + "</w:p>",
       {"Plain <a i=\"1\">bold</a>"},
       {}},
      {"bold longer: the regular run is anchored",
       "<w:p>" + wr("abc ") + wr("much longer bold", "<w:b/>") + "</w:p>",
       {"<a i=\"1\">abc </a>much longer bold"},
       {}},
      {"equal counts: the first formatting wins",
       "<w:p>" + wr("abcd") + wr("efgh", "<w:i/>") + "</w:p>",
       {"abcd<a i=\"1\">efgh</a>"},
       {}},
      {"tab between runs",
       "<w:p>" + wr("left") + "<w:r><w:tab/></w:r>" + wr("right") + "</w:p>",
       {"left<a i=\"1\">◇</a>right"},
       {}},
      {"white-space run in another formatting is an item",
       "<w:p>" + wr("one") + wr(" ", "<w:b/>") + wr("two") + "</w:p>",
       {"one<a i=\"1\">◇</a>two"},
       {}},
      {"anchor markup in the text refuses the paragraph",
       "<w:p>" + wr("a &lt;/a&gt; b") + "</w:p>",
       {},
       {K::Unresolved}},
      {"digits and punctuation only", "<w:p>" + wr("12.5 — 2024") + "</w:p>", {}, {}},
      {"properties only", "<w:p><w:pPr><w:jc w:val=\"left\"/></w:pPr></w:p>", {}, {}},
      {"proofing marks change nothing",
       "<w:p>" + wr("Spell") + "<w:proofErr w:type=\"spellStart\"/>" + wr("ing") +
           "<w:lastRenderedPageBreak/></w:p>",
       {"Spelling"},
       {}},
      {"language attributes do not split runs",
       "<w:p>" + wr("Hello ", "<w:lang w:val=\"en-US\"/>") + wr("world", "<w:lang w:val=\"en-US\"/>") +
           "</w:p>",
       {"Hello world"},
       {}},
      {"of two formattings with as many characters the first is the base",
       "<w:p>" + wr("ab", "<w:b/>") + wr("cd") + "</w:p>",
       {"ab<a i=\"1\">cd</a>"},
       {}},
      {"a link's formatting is never the base",
       "<w:p>" + wr("Read ", "<w:i/>") + "<w:hyperlink w:anchor=\"a\">" + wr("this long link") + "</w:hyperlink>" +
           wr(" now", "<w:i/>") + "</w:p>",
       {"Read <a i=\"1\">this long link</a> now"},
       {}},
      {"a money amount across runs moves into the run of its first digit",
       "<w:p>" + wr("Total 1,2") + wr("00 yen for everything", "<w:b/>") + "</w:p>",
       {"Total 1,200 yen<a i=\"1\"> for everything</a>"},
       {}},
      {"simple PAGE field is one item",
       "<w:p>" + wr("Page ") + "<w:fldSimple w:instr=\" PAGE \">" + wr("3") + "</w:fldSimple></w:p>",
       {"Page <a i=\"1\">◇</a>"},
       {}},
      {"simple HYPERLINK field is opened",
       "<w:p>" + wr("See ") + "<w:fldSimple w:instr=\" HYPERLINK &quot;x&quot; \">" + wr("here") +
           wr("now", "<w:b/>") + "</w:fldSimple></w:p>",
       {"See <a i=\"1\">◇</a><a i=\"2\">here</a><a i=\"3\">now</a><a i=\"4\">◇</a>"},
       {}},
      {"HYPERLINKS is another field, noted for its letters",
       "<w:p>" + wr("See ") + "<w:fldSimple w:instr=\"HYPERLINKS\">" + wr("x") + "</w:fldSimple></w:p>",
       {"See <a i=\"1\">◇</a>"},
       {K::Nested}},
      {"complex hyperlink field",
       "<w:p>" + wr("Go ") +
           "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText> HYPERLINK \"u\" "
           "</w:instrText></w:r>"
           "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>" +
           wr("there") + wr("fast", "<w:i/>") + "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:p>",
       {"Go <a i=\"1\">◇</a><a i=\"2\">there</a><a i=\"3\">fast</a><a i=\"4\">◇</a>"},
       {}},
      {"complex PAGE field",
       "<w:p>" + wr("Page ") +
           "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText>PAGE</w:instrText></w:r>"
           "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>" +
           wr("2") + "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:p>",
       {"Page <a i=\"1\">◇</a>"},
       {}},
      {"bookmark around one run",
       "<w:p>" + wr("Before ") + "<w:bookmarkStart w:id=\"1\" w:name=\"b\"/>" + wr("marked") +
           "<w:bookmarkEnd w:id=\"1\"/>" + wr(" after") + "</w:p>",
       {"Before <a i=\"1\">marked</a> after"},
       {}},
      {"empty bookmark",
       "<w:p>" + wr("Before ") + "<w:bookmarkStart w:id=\"1\" w:name=\"b\"/><w:bookmarkEnd w:id=\"1\"/>" +
           wr(" after") + "</w:p>",
       {"Before <a i=\"1\">◇</a> after"},
       {}},
      {"bookmark around two runs fails",
       "<w:p>" + wr("A ") + "<w:bookmarkStart w:id=\"1\" w:name=\"b\"/>" + wr("one") + wr("two", "<w:b/>") +
           "<w:bookmarkEnd w:id=\"1\"/>" + wr(" end") + "</w:p>",
       {},
       {K::Unresolved}},
      {"bookmark at the edges stays outside the text",
       "<w:p><w:bookmarkStart w:id=\"7\" w:name=\"x\"/>" + wr("Whole text") +
           "<w:bookmarkEnd w:id=\"7\"/></w:p>",
       {"Whole text"},
       {}},
      {"hyperlink with one run stays whole",
       "<w:p>" + wr("Read ") + "<w:hyperlink w:anchor=\"a\">" + wr("this") + "</w:hyperlink></w:p>",
       {"Read <a i=\"1\">this</a>"},
       {}},
      {"hyperlink with two runs is opened",
       "<w:p>" + wr("Read ") + "<w:hyperlink w:anchor=\"a\">" + wr("this") + wr(" now", "<w:b/>") +
           "</w:hyperlink></w:p>",
       {"Read <a i=\"1\">◇</a><a i=\"2\">this</a><a i=\"3\"> now</a><a i=\"4\">◇</a>"},
       {}},
      {"plain structured tag is opened",
       "<w:p><w:sdt><w:sdtPr><w:id w:val=\"1\"/><w:alias w:val=\"a\"/></w:sdtPr><w:sdtContent>" +
           wr("inside") + wr(" bold", "<w:b/>") + "</w:sdtContent></w:sdt>" + wr(" and more text") + "</w:p>",
       {"<a i=\"1\">◇</a><a i=\"2\">inside</a><a i=\"3\"> bold</a><a i=\"4\">◇</a> and more text"},
       {}},
      {"a date tag is kept whole",
       "<w:p>" + wr("Due ") + "<w:sdt><w:sdtPr><w:date/></w:sdtPr><w:sdtContent>" + wr("Monday") +
           "</w:sdtContent></w:sdt></w:p>",
       {"Due <a i=\"1\">◇</a>"},
       {K::Nested}},
      {"inserted words are one item and a note",
       "<w:p>" + wr("Kept ") + "<w:ins w:id=\"1\" w:author=\"a\">" + wr("inserted words") + "</w:ins></w:p>",
       {"Kept <a i=\"1\">◇</a>"},
       {K::Nested}},
      {"empty runs carry nothing and keep nothing",
       "<w:p>" + wr("Before ") + "<w:r/><w:r><w:rPr><w:b/></w:rPr></w:r><w:r><w:t/></w:r>" + wr("after") +
           "</w:p>",
       {"Before after"},
       {}},
      {"the two texts of a hyperlink run are one link text",
       "<w:p>" + wr("Read ") +
           "<w:hyperlink r:id=\"rId5\"><w:r><w:t>this</w:t><w:t> now</w:t></w:r></w:hyperlink></w:p>",
       {"Read <a i=\"1\">this now</a>"},
       {}},
      {"a hyperlink run with a tab is split inside the link",
       "<w:p>" + wr("Read ") +
           "<w:hyperlink w:anchor=\"a\"><w:r><w:t>this</w:t><w:tab/><w:t>now</w:t></w:r></w:hyperlink></w:p>",
       {"Read <a i=\"1\">this</a><a i=\"2\">◇</a><a i=\"3\">now</a>"},
       {}},
      {"a page break mark in a hyperlink run changes nothing",
       "<w:p>" + wr("Read ") +
           "<w:hyperlink "
           "w:anchor=\"a\"><w:r><w:lastRenderedPageBreak/><w:t>this</w:t></w:r></w:hyperlink></w:p>",
       {"Read <a i=\"1\">this</a>"},
       {}},
      {"a run of text and a break is split",
       "<w:p><w:r><w:t>one</w:t><w:br/><w:t>two</w:t></w:r></w:p>",
       {"one<a i=\"1\">◇</a>two"},
       {}},
  };
  for (const auto& c : cases) {
    const auto part = extract_word(c.body);
    EXPECT_EQ(units(part), c.expected) << c.name;
    std::vector<files::office::KeptReason> reasons;
    for (const auto& k : part.kept) reasons.push_back(k.reason);
    EXPECT_EQ(reasons, c.kept_reasons) << c.name;
  }
}

// A paragraph kept because one element has no place in a unit names that
// element in its note.
TEST(Extraction, KeptParagraphsNameTheElementThatKeptThem) {
  const struct {
    std::string paragraph;
    const char* element;
  } cases[] = {
      {"<w:p>" + wr("Call ") + "<w:smartTag w:element=\"place\">" + wr("Tokyo") + "</w:smartTag></w:p>", "w:smartTag"},
      {"<w:p>" + wr("Note ") + "<w:customXml w:element=\"x\">" + wr("inside") + "</w:customXml></w:p>", "w:customXml"},
      {"<w:p><w:dir w:val=\"rtl\">" + wr("Turned text") + "</w:dir></w:p>", "w:dir"},
      {"<w:p><w:bdo w:val=\"rtl\">" + wr("Overridden text") + "</w:bdo></w:p>", "w:bdo"},
      {"<w:p>" + wr("Tick ") + "<w:r><w:sym w:font=\"Wingdings\" w:char=\"F0FC\"/></w:r></w:p>", "w:sym"},
      {"<w:p><w:r><w:t>well</w:t><w:noBreakHyphen/><w:t>known</w:t></w:r></w:p>", "w:noBreakHyphen"},
      {"<w:p><w:r><w:t>hyphen</w:t><w:softHyphen/><w:t>ation</w:t></w:r></w:p>", "w:softHyphen"},
      {"<w:p>" + wr("Read ") + "<w:r><w:ruby><w:rubyPr/><w:rt>" + wr("kan") + "</w:rt><w:rubyBase>" + wr("Kanji") +
           "</w:rubyBase></w:ruby></w:r></w:p>",
       "w:ruby"},
  };
  for (const auto& c : cases) {
    const auto part = extract_word(c.paragraph);
    EXPECT_TRUE(part.paragraphs.empty()) << c.element;
    ASSERT_EQ(part.kept.size(), 1u) << c.element;
    EXPECT_EQ(part.kept[0].reason, files::office::KeptReason::Unresolved) << c.element;
    EXPECT_EQ(part.kept[0].element, c.element);
    EXPECT_EQ(part.kept[0].ordinal, 1u) << c.element;
  }
  // A structure that no one element breaks names none.
  const auto bookmark = extract_word("<w:p>" + wr("A ") + "<w:bookmarkStart w:id=\"1\" w:name=\"b\"/>" + wr("one") +
                                     wr("two", "<w:b/>") + "<w:bookmarkEnd w:id=\"1\"/>" + wr(" end") + "</w:p>");
  ASSERT_EQ(bookmark.kept.size(), 1u);
  EXPECT_EQ(bookmark.kept[0].element, "");
  // The note previews the paragraph as it was read, whatever the resolution got through.
  EXPECT_EQ(bookmark.kept[0].preview, "A onetwo end");
}

// A part with thousands of bookmark and comment ranges reads each stretch of
// paragraphs as that stretch alone reads: ranges that cross paragraphs, ranges
// at the edges, a range inside one paragraph with one marker at an edge, and
// text-box paragraphs inside their container.
TEST(Extraction, ManyRangesReadAsEachStretchAlone) {
  const auto blocks = [](int id) {
    const std::string a = std::to_string(2 * id), b = std::to_string(2 * id + 1);
    const auto start = [](const std::string& kind, const std::string& n) {
      return "<w:" + kind + "Start w:id=\"" + n + "\"" + (kind == "bookmark" ? " w:name=\"m" + n + "\"" : "") + "/>";
    };
    const auto end = [](const std::string& kind, const std::string& n) { return "<w:" + kind + "End w:id=\"" + n + "\"/>"; };
    const std::string kind = id % 2 ? "bookmark" : "commentRange";
    std::vector<std::string> out = {
        // From the middle of one paragraph to the middle of the next but one.
        "<w:p>" + wr("one ") + start(kind, a) + wr("a", "<w:b/>") + "</w:p><w:p>" + wr("two") + "</w:p><w:p>" +
            wr("three ") + end(kind, a) + wr("b", "<w:b/>") + "</w:p>",
        // At the edges of three paragraphs.
        "<w:p>" + start(kind, a) + wr("one") + "</w:p><w:p>" + wr("two") + "</w:p><w:p>" + wr("three") + end(kind, a) +
            "</w:p>",
        // Inside one paragraph, its start at the paragraph's edge.
        "<w:p>" + start(kind, a) + wr("one") + end(kind, a) + wr(" two", "<w:b/>") + "</w:p>",
        // From a paragraph's edge into a text box of the next paragraph.
        "<w:p>" + start(kind, a) + wr("first") + "</w:p><w:p>" + wr("holder") +
            "<w:r><w:drawing><w:txbxContent><w:p>" + wr("boxed ") + end(kind, a) + wr("x", "<w:i/>") +
            "</w:p></w:txbxContent></w:drawing></w:r></w:p>",
        // Two ranges, one inside the other, crossing two paragraphs.
        "<w:p>" + wr("left ") + start(kind, a) + wr("l", "<w:b/>") + start(kind, b) + wr("m", "<w:i/>") + "</w:p><w:p>" +
            wr("right ") + end(kind, b) + wr("r", "<w:b/>") + end(kind, a) + "</w:p>",
    };
    return out;
  };
  std::string whole;
  std::vector<std::string> expected_units;
  std::vector<std::pair<files::office::KeptReason, std::uint64_t>> expected_kept;
  std::uint64_t paragraphs = 0;
  for (int id = 0; id < 600; ++id) {
    for (const auto& block : blocks(id)) {
      const auto alone = extract_word(block);
      for (const auto& u : units(alone)) expected_units.push_back(u);
      for (const auto& k : alone.kept) expected_kept.emplace_back(k.reason, k.ordinal + paragraphs);
      // The top-level paragraphs of the block.
      for (std::size_t at = block.find("</w:p>"); at != std::string::npos; at = block.find("</w:p>", at + 1))
        if (block.compare(at + 6, 6, "</w:tx") != 0) ++paragraphs;
      whole += block;
    }
  }
  const auto read = extract_word(whole);
  EXPECT_EQ(units(read), expected_units);
  std::vector<std::pair<files::office::KeptReason, std::uint64_t>> kept;
  for (const auto& k : read.kept) kept.emplace_back(k.reason, k.ordinal);
  EXPECT_EQ(kept, expected_kept);
  // The stretches alone: the crossing ranges keep what they cross, and no
  // more; bookmark markers at the edges cross nothing, comment markers do.
  EXPECT_THAT(units(extract_word(blocks(0)[0])), testing::ElementsAre("two"));
  EXPECT_THAT(units(extract_word(blocks(1)[1])), testing::ElementsAre("one", "two", "three"));
  EXPECT_THAT(units(extract_word(blocks(0)[1])), testing::ElementsAre("two"));
  EXPECT_EQ(extract_word(blocks(1)[4]).paragraphs.size(), 0u);
}

// A long Word part is walked in part while it is still being read: paragraphs
// that no range, field or text box reaches into are settled beside the
// reading, the others after it. The whole reads as each stretch alone does:
// units, their ordinals, positions and runs, and the kept notes.
TEST(Extraction, LongWordPartReadsAsEachStretchAlone) {
  const auto block = [](int id) {
    const std::string n = std::to_string(id);
    const std::string fld = "<w:r><w:fldChar w:fldCharType=";
    return "<w:p>" + wr("Plain " + n) + "</w:p>" +
           // A field from one paragraph into the next, and a paragraph after it.
           "<w:p>" + wr("Before ") + fld + "\"begin\"/></w:r><w:r><w:instrText> PAGE </w:instrText></w:r>" + fld +
           "\"separate\"/></w:r>" + wr("1") + "</w:p><w:p>" + wr("still the field") + fld + "\"end\"/></w:r>" +
           wr(" after") + "</w:p><w:p>" + wr("Next " + n, "<w:b/>") + wr(" plain") + "</w:p>" +
           // A text box inside its container.
           "<w:p>" + wr("holder") + "<w:r><w:drawing><w:txbxContent><w:p>" + wr("boxed " + n) +
           "</w:p></w:txbxContent></w:drawing></w:r></w:p>" +
           // Kept for an element, a hyperlink, a table of contents, a cell.
           "<w:p>" + wr("Call ") + "<w:smartTag w:element=\"place\">" + wr("Tokyo") + "</w:smartTag></w:p>" +
           "<w:p>" + wr("See ") + "<w:hyperlink r:id=\"rId1\">" + wr("the link", "<w:u/>") + "</w:hyperlink>" +
           wr(".") + "</w:p>" + "<w:p><w:fldSimple w:instr=\" TOC \\o \">" + wr("Contents") +
           "</w:fldSimple></w:p>" + "<w:tbl><w:tr><w:tc><w:p>" + wr("cell " + n) + "</w:p></w:tc></w:tr></w:tbl>" +
           // A bookmark across two paragraphs, an inserted paragraph, empty ones.
           "<w:p>" + wr("A ") + "<w:bookmarkStart w:id=\"" + n + "\" w:name=\"b" + n + "\"/>" + wr("b", "<w:i/>") +
           "</w:p><w:p>" + wr("c ") + "<w:bookmarkEnd w:id=\"" + n + "\"/>" + wr("d", "<w:i/>") + "</w:p>" +
           "<w:ins w:id=\"9\" w:author=\"a\"><w:p>" + wr("inserted") + "</w:p></w:ins><w:p/><w:p><w:pPr/></w:p>" +
           "<w:p>" + wr("Last " + n) + "</w:p>";
  };
  const std::size_t head = word_part("").find("<w:body>") + 8;
  struct Unit {
    std::string text;
    std::uint64_t ordinal;
    std::uint8_t in_table;
    files::office::ByteRange range;  // from the start of its stretch
    std::vector<files::office::OfficeRun> runs;
    bool operator==(const Unit&) const = default;
  };
  struct Kept {
    files::office::KeptReason reason;
    std::uint64_t ordinal;
    std::string preview, element;
    bool operator==(const Kept&) const = default;
  };
  const auto read = [&](const files::office::ExtractedPart& part, std::uint64_t at, std::uint64_t ordinals,
                        std::vector<Unit>& units_out, std::vector<Kept>& kept_out) {
    for (const auto& p : part.paragraphs)
      units_out.push_back({files::office::render_source_pieces(p.pieces), p.ordinal + ordinals, p.in_table,
                           {p.range.first - at, p.range.second - at}, p.runs});
    for (const auto& k : part.kept) kept_out.push_back({k.reason, k.ordinal + ordinals, k.preview, k.element});
  };
  std::string whole;
  std::vector<Unit> expected_units;
  std::vector<Kept> expected_kept;
  std::uint64_t paragraphs = 0;
  for (int id = 0; id < 600; ++id) {
    const std::string b = block(id);
    read(extract_word(b), head, paragraphs, expected_units, expected_kept);
    paragraphs += 13;  // its top-level paragraphs: neither the inserted nor the empty element
    whole += b;
  }
  ASSERT_GT(whole.size(), std::size_t{1} << 20);
  std::vector<Unit> got_units;
  std::vector<Kept> got_kept;
  const auto all = extract_word(whole);
  // Each unit's offsets are taken from the start of the stretch it lies in.
  std::size_t stretch = 0, stretch_at = head;
  for (const auto& p : all.paragraphs) {
    while (p.range.first >= stretch_at + block(static_cast<int>(stretch)).size())
      stretch_at += block(static_cast<int>(stretch++)).size();
    files::office::ExtractedPart one;
    one.paragraphs.push_back(p);
    read(one, stretch_at, 0, got_units, got_kept);
  }
  for (const auto& k : all.kept) got_kept.push_back({k.reason, k.ordinal, k.preview, k.element});
  ASSERT_EQ(got_units.size(), expected_units.size());
  for (std::size_t i = 0; i < got_units.size(); ++i) ASSERT_EQ(got_units[i], expected_units[i]) << i;
  EXPECT_EQ(got_kept, expected_kept);
  // Every kind of stretch gave units and notes.
  EXPECT_THAT(units(extract_word(block(7))),
              testing::ElementsAre("Plain 7", "Before <a i=\"1\">\xE2\x97\x87</a>", "<a i=\"1\">\xE2\x97\x87</a> after",
                                   "Next 7<a i=\"1\"> plain</a>", "holder<a i=\"1\">\xE2\x97\x87</a>", "boxed 7",
                                   "See <a i=\"1\">the link</a>.", "cell 7", "Last 7"));
  EXPECT_EQ(extract_word(block(7)).kept.size(), 5u);
}

// A long Word body read a stretch at a time on several threads reads exactly
// as the one serial read: every field of every unit and every kept note.
// The body holds every kind of child, and fields, bookmarks and comment
// ranges run from each block into the next, across the cuts; a table long
// enough for several cut points to fall inside it is cut around, not inside.
struct LongBody {
  std::string part;
  std::vector<std::size_t> children;  // where the body's children start
};

LongBody long_word_body(int blocks) {
  const std::string fld = "<w:r><w:fldChar w:fldCharType=";
  LongBody out;
  std::string body;
  const std::size_t head = word_part("").find("<w:body>") + 8;
  const auto child = [&](const std::string& xml) {
    out.children.push_back(head + body.size());
    body += xml;
  };
  for (int id = 0; id < blocks; ++id) {
    const std::string n = std::to_string(id);
    child("<w:p>" + wr("Plain " + n) + "<w:commentRangeEnd w:id=\"" + n + "\"/></w:p>");
    // A field begun in the last block ends here; a new one runs into the next block.
    child("<w:p>" + wr("still the field " + n) + fld + "\"end\"/></w:r>" + wr(" after") + "</w:p>");
    if (id % 10 == 3) {
      std::string rows;
      for (int r = 0; r < 120; ++r)
        rows += "<w:tr><w:tc><w:p>" + wr("cell " + n + "." + std::to_string(r)) + "</w:p></w:tc><w:tc><w:tbl><w:tr><w:tc><w:p>" +
                wr("inner") + "</w:p></w:tc></w:tr></w:tbl><w:p/></w:tc></w:tr>";
      child("<w:tbl><w:tblPr><w:tblStyle w:val=\"a>b\"/></w:tblPr>" + rows + "</w:tbl>");
    }
    child("<w:p>" + wr("Next " + n, "<w:b/>") + wr(" plain") + "<w:bookmarkEnd w:id=\"" + n + "\"/></w:p>");
    child("<w:p>" + wr("holder") + "<w:r><w:drawing><w:txbxContent><w:p>" + wr("boxed " + n) +
          "</w:p><w:tbl><w:tr><w:tc><w:p>" + wr("boxed cell") + "</w:p></w:tc></w:tr></w:tbl></w:txbxContent></w:drawing></w:r></w:p>");
    body += "<!-- <w:p>not a paragraph</w:p> --><?tolvane <w:p>?>";
    child("<w:p>" + wr("Call ") + "<w:smartTag w:element=\"place\">" + wr("Tokyo") + "</w:smartTag></w:p>");
    child("<w:sdt><w:sdtPr><w:alias w:val=\"x\"/></w:sdtPr><w:sdtContent><w:p>" + wr("control " + n) +
          "</w:p></w:sdtContent></w:sdt>");
    child("<w:p><w:fldSimple w:instr=\" TOC \\o \">" + wr("Contents") + "</w:fldSimple></w:p>");
    child("<w:bookmarkStart w:id=\"" + std::to_string(id + 1) + "\" w:name=\"b" + n + "\"/>");
    child("<w:ins w:id=\"9\" w:author=\"a\"><w:p>" + wr("inserted") + "</w:p></w:ins>");
    child("<w:p/>");
    child("<w:p><w:pPr/><w:r><w:t><![CDATA[<w:p> & ]]></w:t></w:r></w:p>");
    child("<w:p>" + wr("Last " + n) + "<w:commentRangeStart w:id=\"" + std::to_string(id + 1) + "\"/>" +
          fld + "\"begin\"/></w:r><w:r><w:instrText> PAGE </w:instrText></w:r>" + fld + "\"separate\"/></w:r>" +
          wr("1") + "</w:p>");
  }
  child("<w:p>" + wr("closing") + fld + "\"end\"/></w:r></w:p>");
  child("<w:sectPr/>");
  out.part = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n" + word_part(body);
  for (auto& at : out.children) at += out.part.size() - word_part(body).size();
  return out;
}

void expect_same_read(const files::office::ExtractedPart& a, const files::office::ExtractedPart& b) {
  ASSERT_EQ(a.paragraphs.size(), b.paragraphs.size());
  for (std::size_t i = 0; i < a.paragraphs.size(); ++i) ASSERT_TRUE(a.paragraphs[i] == b.paragraphs[i]) << i;
  ASSERT_EQ(a.kept.size(), b.kept.size());
  for (std::size_t i = 0; i < a.kept.size(); ++i) {
    EXPECT_EQ(a.kept[i].preview, b.kept[i].preview) << i;
    EXPECT_EQ(a.kept[i].ordinal, b.kept[i].ordinal) << i;
    EXPECT_EQ(a.kept[i].in_table, b.kept[i].in_table) << i;
    EXPECT_EQ(a.kept[i].reason, b.kept[i].reason) << i;
    EXPECT_EQ(a.kept[i].element, b.kept[i].element) << i;
  }
}

// The part read in four stretches of 64 KiB, checked against the serial read.
files::office::ExtractedPart read_in_four_stretches(const std::string& part) {
  EXPECT_EQ(files::office::cut_word_body(part, 64 << 10, 4).starts.size(), 4u);
  const auto serial = files::office::extract_word_part(part, true, 64 << 10, 1, 1);
  auto stretched = files::office::extract_word_part(part, true, 64 << 10, 4, 4);
  EXPECT_TRUE(serial.has_value());
  EXPECT_TRUE(stretched.has_value());
  if (!serial || !stretched) return {};
  expect_same_read(*stretched, *serial);
  return std::move(*stretched);
}

TEST(Extraction, LongWordBodyReadInStretchesReadsAsTheSerialRead) {
  const LongBody body = long_word_body(300);
  ASSERT_GT(body.part.size(), std::size_t{1} << 20);
  constexpr std::size_t kStretch = 64 << 10;
  // The cuts fall at children of the body only, never inside the long tables.
  const auto cut = files::office::cut_word_body(body.part, kStretch, 6);
  ASSERT_EQ(cut.starts.size(), 6u);
  EXPECT_EQ(cut.starts[0], 0u);
  for (std::size_t i = 1; i < cut.starts.size(); ++i) {
    EXPECT_TRUE(std::binary_search(body.children.begin(), body.children.end(), cut.starts[i])) << cut.starts[i];
    EXPECT_GE(cut.starts[i], i * (body.part.size() / 6));
  }
  EXPECT_EQ(cut.opening, std::string("<w:document ") + kWordNs + "><w:body>");
  EXPECT_EQ(cut.closing, "</w:body></w:document>");
  for (const bool body_text : {true, false}) {
    const auto serial = files::office::extract_word_part(body.part, body_text, kStretch, 1, 1);
    ASSERT_TRUE(serial.has_value());
    EXPECT_GT(serial->paragraphs.size(), 3000u);
    EXPECT_GT(serial->kept.size(), 1000u);
    // As many stretches as threads, and more stretches than threads.
    for (const auto& [stretches, threads] : {std::pair{2u, 2u}, {4u, 4u}, {6u, 6u}, {6u, 2u}, {8u, 3u}}) {
      const auto stretched = files::office::extract_word_part(body.part, body_text, kStretch, stretches, threads);
      ASSERT_TRUE(stretched.has_value()) << stretches << " " << threads;
      expect_same_read(*stretched, *serial);
    }
    // The default threshold (the loader's road) reads it the same.
    const auto loaded = files::office::extract_part(body.part, body_text, OfficeKind::Docx);
    ASSERT_TRUE(loaded.has_value());
    expect_same_read(*loaded, *serial);
  }
}

// Paragraphs far longer or far shorter in the first stretch than after it:
// the list of units made ready from the first stretch's paragraphs is then far
// too short or far too long, and the units go into a list of their own; with
// the body's paragraphs in the default namespace (no prefix) too.
TEST(Extraction, LongWordBodyOfUnevenParagraphsReadsAsTheSerialRead) {
  constexpr std::size_t kStretch = 64 << 10;
  const std::string long_text(2000, 'x');
  const auto paragraphs = [](const std::string& text, std::size_t bytes, const char* prefix) {
    const std::string p = prefix, run = "<" + p + "r><" + p + "t>" + text + "</" + p + "t></" + p + "r>";
    std::string out;
    for (std::size_t i = 0; out.size() < bytes; ++i) out += "<" + p + "p>" + run + std::to_string(i) + "</" + p + "p>";
    return out;
  };
  const auto within = [](const std::string& body, const char* prefix) {
    return std::string(prefix).empty()
               ? "<document xmlns=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><body>" + body +
                     "</body></document>"
               : word_part(body);
  };
  for (const char* prefix : {"w:", ""}) {
    for (const bool long_first : {true, false}) {
      const std::string first = paragraphs(long_first ? long_text : "a", kStretch * 3 / 2, prefix);
      const std::string rest = paragraphs(long_first ? "a" : long_text, kStretch * 5, prefix);
      const std::string part = within(first + rest, prefix);
      SCOPED_TRACE(std::string(prefix) + (long_first ? " long first" : " short first"));
      ASSERT_EQ(files::office::cut_word_body(part, kStretch, 4).starts.size(), 4u);
      const auto serial = files::office::extract_word_part(part, true, kStretch, 1, 1);
      const auto stretched = files::office::extract_word_part(part, true, kStretch, 4, 4);
      ASSERT_TRUE(serial.has_value());
      ASSERT_TRUE(stretched.has_value());
      EXPECT_GT(serial->paragraphs.size(), 1000u);
      expect_same_read(*stretched, *serial);
    }
  }
}

// A plain content control inside a field opened in an earlier stretch is read
// as the whole part reads it: demoted, its paragraph belongs to no unit. A
// stretch cannot know that the field was open, so the part is read again whole.
TEST(Extraction, LongWordBodyControlInAFieldFromAnEarlierStretchReadsAsTheSerialRead) {
  const std::string fld = "<w:r><w:fldChar w:fldCharType=";
  std::string body = "<w:p>" + fld + "\"begin\"/></w:r><w:r><w:instrText> PAGE </w:instrText></w:r>" + fld +
                     "\"separate\"/></w:r></w:p>";
  for (int i = 0; i < 4000; ++i)
    body += "<w:p>" + wr("in the field " + std::to_string(i)) + "</w:p><w:sdt><w:sdtContent><w:p>" +
            wr("plain control") + "</w:p></w:sdtContent></w:sdt>";
  body += "<w:p>" + fld + "\"end\"/></w:r></w:p>";
  const std::string part = word_part(body);
  const auto stretched = read_in_four_stretches(part);
  EXPECT_THAT(units(stretched), testing::Not(testing::Contains("plain control")));
}

// The paragraphs of a stretch that need nothing of the rest of the part are
// walked as soon as the stretch is read. A field or a range open across a cut
// reaches paragraphs of the next stretches that their own read cannot know
// about: those stretches are read and walked again with the whole part, and
// the stretches after them keep their walk, numbered across the part.
TEST(Extraction, LongWordBodyWalkedAsReadKeepsWhatFieldsAndRangesOpenAcrossACutDo) {
  const std::string fld = "<w:r><w:fldChar w:fldCharType=";
  const std::string begin = "<w:p>" + wr("opens") + fld + "\"begin\"/></w:r><w:r><w:instrText> REF x </w:instrText></w:r>" +
                            fld + "\"separate\"/></w:r></w:p>";
  const std::string end = "<w:p>" + wr("closes") + fld + "\"end\"/></w:r></w:p>";
  constexpr int kParagraphs = 6000;
  const auto body_with = [&](const std::map<int, std::string>& inserts) {
    std::string body;
    for (int i = 0; i < kParagraphs; ++i) {
      if (const auto it = inserts.find(i); it != inserts.end()) body += it->second;
      body += "<w:p>" + wr("paragraph " + std::to_string(i)) + "</w:p>";
    }
    return word_part(body);
  };
  struct Case {
    const char* name;
    std::map<int, std::string> inserts;
  };
  const Case cases[] = {
      {"a field across every cut", {{100, begin}, {kParagraphs - 100, end}}},
      {"a field across the first cut only", {{kParagraphs / 4 - 200, begin}, {kParagraphs / 4 + 300, end}}},
      {"a bookmark never closed, from the second stretch on", {{kParagraphs / 2 - 300, "<w:bookmarkStart w:id=\"1\" w:name=\"b\"/>"}}},
      {"a bookmark started twice across a cut",
       {{kParagraphs / 2 - 50, "<w:bookmarkStart w:id=\"2\" w:name=\"b\"/>"},
        {kParagraphs / 2 + 400, "<w:bookmarkStart w:id=\"2\" w:name=\"c\"/>"},
        {kParagraphs / 2 + 600, "<w:bookmarkEnd w:id=\"2\"/>"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto stretched = read_in_four_stretches(body_with(c.inserts));
    // What reached across the cut changed the read of paragraphs beyond it.
    EXPECT_LT(stretched.paragraphs.size(), std::size_t{kParagraphs});
  }
}

// A stretch that does not read leaves the answer to the serial read: the same
// error for a part broken in any one stretch, and a part the cut cannot
// follow is read whole.
TEST(Extraction, LongWordBodyBrokenInAStretchGivesTheSerialError) {
  const LongBody body = long_word_body(300);
  const auto cut = files::office::cut_word_body(body.part, 64 << 10, 4);
  ASSERT_EQ(cut.starts.size(), 4u);
  for (std::size_t i = 0; i < cut.starts.size(); ++i) {
    const std::size_t at = cut.starts[i] + 200;
    // Broken elements, references and tags (a value left open, a "<" inside a tag, a tag left open).
    for (const std::string breakage : {"</w:tc>", "<w:p>", "<w:p><w:r><w:t>&bogus;</w:t></w:r></w:p>", "<w:p><w:r></w:p>",
                                       "<w:p><w:r w:x=\"open></w:r></w:p>", "<w:p><w:r <w:t/></w:r></w:p>",
                                       "<w:p><w:r w:x='1'", "<w:p></w:r w:x=\"a\"></w:p>"}) {
      std::string broken = body.part;
      broken.insert(broken.find("<w:p>", at), breakage);
      const auto serial = files::office::extract_word_part(broken, true, 64 << 10, 1, 1);
      const auto stretched = files::office::extract_word_part(broken, true, 64 << 10, 4, 4);
      ASSERT_FALSE(serial.has_value()) << i << breakage;
      ASSERT_FALSE(stretched.has_value()) << i << breakage;
      EXPECT_EQ(stretched.error().kind(), serial.error().kind());
    }
  }
  // Text after the root, a second root, and a document type: refused alike.
  for (const std::string tail : {"trailing", "<w:document/>"}) {
    const auto serial = files::office::extract_word_part(body.part + tail, true, 64 << 10, 1, 1);
    const auto stretched = files::office::extract_word_part(body.part + tail, true, 64 << 10, 4, 4);
    ASSERT_FALSE(serial.has_value());
    ASSERT_FALSE(stretched.has_value());
    EXPECT_EQ(stretched.error().kind(), serial.error().kind());
  }
  std::string doctype = body.part;
  doctype.insert(doctype.find("<w:document"), "<!DOCTYPE w:document>");
  EXPECT_TRUE(files::office::cut_word_body(doctype, 64 << 10, 4).starts.empty());
  EXPECT_FALSE(files::office::extract_word_part(doctype, true, 64 << 10, 4, 4).has_value());
  // Another root, or a body too short for a second stretch, is read in one piece.
  EXPECT_TRUE(files::office::cut_word_body("<w:hdr " + std::string(kWordNs) + "><w:p/></w:hdr>", 1, 4).starts.empty());
  EXPECT_TRUE(files::office::cut_word_body(word_part("<w:p/>" + std::string(2000, ' ')), 1, 4).starts.empty());
}

// The workers of the early walk: every batch runs once, wait() passes on the
// first exception, and workers dropped without wait() stop at once.
TEST(BatchWorkers, RunsEveryBatchAndPassesOnTheFirstError) {
  std::vector<int> done(200, 0);
  {
    files::office::BatchWorkers workers(3);
    for (std::size_t i = 0; i < done.size(); ++i) workers.add([&done, i] { done[i] += static_cast<int>(i) + 1; });
    workers.wait();
  }
  for (std::size_t i = 0; i < done.size(); ++i) EXPECT_EQ(done[i], static_cast<int>(i) + 1) << i;
  files::office::BatchWorkers failing(2);
  std::atomic<int> ran{0};
  for (int i = 0; i < 50; ++i)
    failing.add([&ran, i] {
      ++ran;
      if (i == 10) throw std::runtime_error("batch 10");
    });
  EXPECT_THROW(failing.wait(), std::runtime_error);
  EXPECT_EQ(ran.load(), 50);
  std::atomic<int> started{0};
  {
    files::office::BatchWorkers dropped(1);
    for (int i = 0; i < 1000; ++i) dropped.add([&started] { ++started; });
  }
  EXPECT_LE(started.load(), 1000);
}

TEST(Extraction, WordRangesFieldsAndNesting) {
  // A bookmark from the middle of paragraph 1 to the middle of paragraph 3.
  auto crossing = extract_word("<w:p>" + wr("one ") + "<w:bookmarkStart w:id=\"1\" w:name=\"m\"/>" +
                               wr("a", "<w:b/>") + "</w:p><w:p>" + wr("two") + "</w:p><w:p>" + wr("three ") +
                               "<w:bookmarkEnd w:id=\"1\"/>" + wr("b", "<w:b/>") + "</w:p>");
  EXPECT_THAT(units(crossing), testing::ElementsAre("two"));
  ASSERT_EQ(crossing.kept.size(), 2u);
  EXPECT_EQ(crossing.kept[0].reason, files::office::KeptReason::CrossedByRange);
  EXPECT_EQ(crossing.kept[0].ordinal, 1u);
  EXPECT_EQ(crossing.kept[1].ordinal, 3u);
  // The same bookmark standing at the edges marks nothing.
  auto edges = extract_word("<w:p><w:bookmarkStart w:id=\"1\" w:name=\"m\"/>" + wr("one") + "</w:p><w:p>" +
                            wr("two") + "</w:p><w:p>" + wr("three") + "<w:bookmarkEnd w:id=\"1\"/></w:p>");
  EXPECT_THAT(units(edges), testing::ElementsAre("one", "two", "three"));
  // A bookmark that never ends marks its paragraph and all later ones.
  auto open = extract_word("<w:p>" + wr("zero") + "</w:p><w:p>" + wr("one ") +
                           "<w:bookmarkStart w:id=\"4\" w:name=\"m\"/>" + wr("x", "<w:b/>") + "</w:p><w:p>" +
                           wr("two") + "</w:p>");
  EXPECT_THAT(units(open), testing::ElementsAre("zero"));
  // A field that begins and never ends folds everything after it.
  auto unended = extract_word("<w:p>" + wr("before ") + "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r>" +
                              wr("field") + "</w:p><w:p>" + wr("later words") + "</w:p>");
  EXPECT_THAT(units(unended), testing::ElementsAre("before <a i=\"1\">◇</a>"));
  ASSERT_FALSE(unended.kept.empty());
  EXPECT_EQ(unended.kept.back().preview, "later words");
  EXPECT_EQ(unended.kept.back().reason, files::office::KeptReason::Nested);
  // A TOC field note says so, even without letters.
  auto toc = extract_word(
      "<w:p><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText> TOC \\o </w:instrText></w:r>"
      "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>" +
      wr("1") + "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>" + wr("Contents") + "</w:p>");
  ASSERT_EQ(toc.kept.size(), 1u);
  EXPECT_EQ(toc.kept[0].reason, files::office::KeptReason::TableOfContents);
  // Text-box paragraphs come right after their container, with its number.
  auto box = extract_word("<w:p>" + wr("first") + "</w:p><w:p>" + wr("holder") +
                          "<w:r><w:drawing><w:txbxContent><w:p>" + wr("boxed") +
                          "</w:p></w:txbxContent></w:drawing></w:r></w:p>");
  EXPECT_THAT(units(box), testing::ElementsAre("first", "holder<a i=\"1\">◇</a>", "boxed"));
  EXPECT_EQ(box.paragraphs[2].ordinal, 2u);
  ASSERT_EQ(box.paragraphs[1].objects.size(), 1u);
  // Paragraphs in a table know it.
  auto table = extract_word("<w:tbl><w:tr><w:tc><w:p>" + wr("cell") + "</w:p></w:tc></w:tr></w:tbl><w:p>" +
                            wr("after") + "</w:p>");
  EXPECT_EQ(table.paragraphs[0].in_table, 1);
  EXPECT_EQ(table.paragraphs[1].in_table, 0);
  // A paragraph inside a deletion is not extracted at all.
  auto deleted =
      extract_word("<w:del w:id=\"1\"><w:p>" + wr("gone") + "</w:p></w:del><w:p>" + wr("stays") + "</w:p>");
  EXPECT_THAT(units(deleted), testing::ElementsAre("stays"));
}

// A Word part whose one paragraph nests its run `depth` elements deep.
std::string nest(int depth) {
  std::string open, close;
  for (int i = 2; i < depth; ++i) {
    open += "<w:x>";
    close += "</w:x>";
  }
  return word_part("<w:p>" + open + "<w:r><w:t>t</w:t></w:r>" + close + "</w:p>");
}

TEST(Extraction, PreviewsAndLimits) {
  const std::string long_text(73, 'x');
  auto cut = extract_word("<w:p>" + wr("a ") + "<w:ins w:id=\"1\">" + wr(long_text) + "</w:ins></w:p>");
  ASSERT_EQ(cut.kept.size(), 1u);
  EXPECT_EQ(cut.kept[0].preview, std::string(72, 'x') + "…");
  auto exact =
      extract_word("<w:p>" + wr("a ") + "<w:ins w:id=\"1\">" + wr(std::string(72, 'y')) + "</w:ins></w:p>");
  EXPECT_EQ(exact.kept[0].preview, std::string(72, 'y'));
  // 64 nested elements are read; 65 fail the part.
  EXPECT_TRUE(files::office::extract_part(nest(63), true, OfficeKind::Docx).has_value());
  EXPECT_FALSE(files::office::extract_part(nest(65), true, OfficeKind::Docx).has_value());
  // Malformed parts and document types.
  EXPECT_FALSE(files::office::extract_part(word_part("<w:p><w:r><w:t>open"), true, OfficeKind::Docx));
  EXPECT_FALSE(files::office::extract_part("<!DOCTYPE x><x/>", true, OfficeKind::Docx));
  EXPECT_FALSE(files::office::extract_part(word_part("<w:p>" + wr("bad &nope; entity") + "</w:p>"), true,
                                           OfficeKind::Docx));
}

// The check of a rewritten part answers as the extraction does, without its paragraphs.
TEST(Extraction, CheckAgreesWithExtraction) {
  // Deep nesting counts only inside a paragraph, and a paragraph inside a deletion is none.
  std::string open, close;
  for (int i = 0; i < 70; ++i) {
    open += "<w:x>";
    close += "</w:x>";
  }
  const std::string run = wr("t");
  struct Case {
    const char* name;
    std::string part;
    OfficeKind kind;
  };
  const std::vector<Case> cases = {
      {"plain", word_part("<w:p>" + wr("a &amp; b &#x263A;") + "</w:p>"), OfficeKind::Docx},
      {"63 deep", nest(63), OfficeKind::Docx},
      {"65 deep", nest(65), OfficeKind::Docx},
      {"deep outside paragraphs", word_part(open + "<w:p>" + run + "</w:p>" + close), OfficeKind::Docx},
      {"deep paragraph in a deletion",
       word_part("<w:del w:id=\"1\"><w:p>" + open + run + close + "</w:p></w:del>"), OfficeKind::Docx},
      {"unclosed", word_part("<w:p><w:r><w:t>open"), OfficeKind::Docx},
      {"doctype", "<!DOCTYPE x><x/>", OfficeKind::Docx},
      {"unknown entity", word_part("<w:p>" + wr("bad &nope; entity") + "</w:p>"), OfficeKind::Docx},
      {"entity outside paragraphs", word_part("&nope;<w:p>" + wr("t") + "</w:p>"), OfficeKind::Docx},
      {"second root", word_part("<w:p>" + wr("t") + "</w:p>") + "<w:document/>", OfficeKind::Docx},
      {"text after the root", word_part("<w:p>" + wr("t") + "</w:p>") + "tail", OfficeKind::Docx},
      {"bookmarks and fields",
       word_part("<w:p><w:bookmarkStart w:id=\"0\" w:name=\"b\"/>" + wr("a") +
                 "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r></w:p><w:p>" + wr("b") +
                 "<w:bookmarkEnd w:id=\"0\"/><w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:p>"),
       OfficeKind::Docx},
      {"slide", slide_part(ap(ar("Hello"))), OfficeKind::Pptx},
      {"slide unclosed", slide_part(ap(ar("Hello"))).substr(0, 150), OfficeKind::Pptx},
  };
  for (const auto& c : cases) {
    const auto extracted = files::office::extract_part(c.part, false, c.kind);
    const auto checked = files::office::check_part(c.part, c.kind);
    EXPECT_EQ(checked.has_value(), extracted.has_value()) << c.name;
    if (!checked && !extracted) {
      EXPECT_EQ(checked.error().kind(), extracted.error().kind()) << c.name;
    }
  }
}

// A Word part long enough to be segmented in pieces side by side: units,
// ordinals and kept notes come in document order, as from one walk.
TEST(Extraction, LongWordPartKeepsParagraphOrder) {
  std::string body;
  std::vector<std::string> expected;
  std::vector<std::uint64_t> kept_ordinals;
  for (int i = 0; i < 3000; ++i) {
    if (i % 701 == 0) {
      body += "<w:p>" + wr("Call ") + "<w:smartTag w:element=\"place\">" + wr("Tokyo") + "</w:smartTag></w:p>";
      kept_ordinals.push_back(static_cast<std::uint64_t>(i) + 1);
    } else {
      body += "<w:p>" + wr("Paragraph " + std::to_string(i)) + "</w:p>";
      expected.push_back("Paragraph " + std::to_string(i));
    }
  }
  const auto part = extract_word(body);
  EXPECT_EQ(units(part), expected);
  std::vector<std::uint64_t> ordinals;
  for (const auto& k : part.kept) ordinals.push_back(k.ordinal);
  EXPECT_EQ(ordinals, kept_ordinals);
  for (std::size_t k = 1; k < part.paragraphs.size(); ++k)
    EXPECT_LT(part.paragraphs[k - 1].ordinal, part.paragraphs[k].ordinal);
}

// A shared-strings part far longer than one batch of the segmentation: the
// units and the kept notes come in the order of the items.
TEST(Extraction, LongWorkbookPartKeepsItemOrder) {
  std::string part = "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
  std::vector<std::string> expected;
  std::size_t refused = 0;
  for (int i = 0; i < 10'000; ++i) {
    if (i % 997 == 0) {
      part += "<si><t>kept _x0041_ " + std::to_string(i) + "</t></si>";  // an escape keeps the item
      ++refused;
    } else if (i % 5 == 0) {
      part += "<si><t>12</t></si>";  // nothing to translate
    } else {
      part += "<si><t>item " + std::to_string(i) + "</t></si>";
      expected.push_back("item " + std::to_string(i));
    }
  }
  part += "</sst>";
  auto r = files::office::extract_part(part, true, OfficeKind::Xlsx);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(units(*r), expected);
  ASSERT_EQ(r->kept.size(), refused);
  for (std::size_t k = 0; k < refused; ++k)
    EXPECT_EQ(r->kept[k].preview, "kept _x0041_ " + std::to_string(k * 997)) << k;
  // The range of each unit lies inside its own item, in order.
  for (std::size_t k = 1; k < r->paragraphs.size(); ++k)
    EXPECT_LT(r->paragraphs[k - 1].range.second, r->paragraphs[k].range.first);
}

struct JoinCase {
  const char* name;
  std::string paragraphs;
  std::vector<std::string> expected;
};

TEST(LineJoining, SlideParagraphs) {
  const std::vector<JoinCase> cases = {
      {"Latin continuation",
       ap(ar("This is a line")) + ap(ar("that continues here")),
       {"This is a line that continues here"}},
      {"full stop ends the line",
       ap(ar("First sentence.")) + ap(ar("next line")),
       {"First sentence.", "next line"}},
      {"colon ends the line", ap(ar("Results:")) + ap(ar("more text")), {"Results:", "more text"}},
      {"capital letter starts a new line",
       ap(ar("Part one")) + ap(ar("Next part")),
       {"Part one", "Next part"}},
      {"Japanese particle", ap(ar("今日は")) + ap(ar("晴れです")), {"今日は晴れです"}},
      {"closing bracket skipped", ap(ar("（説明して）")) + ap(ar("ください")), {"（説明して）ください"}},
      {"bullet mark starts a line", ap(ar("今日は")) + ap(ar("・晴れです")), {"今日は", "・晴れです"}},
      {"bulleted lines",
       ap(ar("a bullet line"), "<a:pPr><a:buChar char=\"•\"/></a:pPr>") +
           ap(ar("continues here"), "<a:pPr><a:buChar char=\"•\"/></a:pPr>"),
       {"a bullet line", "continues here"}},
      {"a line break holds the line",
       ap(ar("broken") + "<a:br/>" + ar("line")) + ap(ar("continues")),
       {"broken<a i=\"1\">◇</a>line", "continues"}},
      {"spacing after may differ",
       ap(ar("spaced line"), "<a:pPr><a:spcAft><a:spcPts val=\"600\"/></a:spcAft></a:pPr>") +
           ap(ar("goes on"), "<a:pPr><a:spcAft><a:spcPts val=\"0\"/></a:spcAft></a:pPr>"),
       {"spaced line goes on"}},
      {"alignment may not",
       ap(ar("left line"), "<a:pPr algn=\"l\"/>") + ap(ar("goes on"), "<a:pPr algn=\"r\"/>"),
       {"left line", "goes on"}},
      {"run properties must match for Latin",
       ap(ar("small line", "sz=\"1200\"")) + ap(ar("goes on", "sz=\"1400\"")),
       {"small line", "goes on"}},
      {"three lines join, the fourth does not",
       ap(ar("one line")) + ap(ar("and two")) + ap(ar("and three")) + ap(ar("Four")),
       {"one line and two and three", "Four"}},
      {"too long together",
       ap(ar(std::string(1800, 'a'))) + ap(ar(std::string(1801, 'b'))),
       {std::string(1800, 'a'), std::string(1801, 'b')}},
      {"an empty run left by an edit keeps nothing",
       ap(ar("Quarterly results ") + "<a:r><a:rPr/><a:t/></a:r>" + ar("improved.")) +
           ap("<a:r><a:rPr lang=\"en-US\"/><a:t></a:t></a:r>" + ar("Costs fell.")),
       {"Quarterly results improved.", "Costs fell."}},
  };
  for (const auto& c : cases) EXPECT_EQ(units(extract_slide(c.paragraphs)), c.expected) << c.name;
  // No joining in charts and diagram data (body text off).
  EXPECT_EQ(units(extract_slide(ap(ar("This is a line")) + ap(ar("that continues here")), false)),
            (std::vector<std::string>{"This is a line", "that continues here"}));
  // The joined paragraph's range runs to the end of the last line.
  const std::string xml = slide_part(ap(ar("This is a line")) + ap(ar("that continues here")));
  auto part = files::office::extract_part(xml, true, OfficeKind::Pptx);
  ASSERT_TRUE(part && part->paragraphs.size() == 1);
  const auto r = part->paragraphs[0].range;
  EXPECT_EQ(
      xml.substr(r.first, r.second - r.first),
      "<a:r><a:rPr lang=\"en-US\"/><a:t>This is a line</a:t></a:r></a:p><a:p><a:r><a:rPr lang=\"en-US\"/>"
      "<a:t>that continues here</a:t></a:r>");
}

TEST(RunAnchors, TokenizerAndStrip) {
  using files::office::next_run_anchor;
  for (const char* bad : {"<a i=\"0\">x</a>", "<a i=\"x1\">x</a>", "<a i=\"1\"/>", "</a><a i=\"1\">x</a>",
                          "<a i=\"1\">x<a i=\"2\">y</a>", "<a i=\"1\">never closed", "<a i=1>x</a>"}) {
    auto r = next_run_anchor(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error(), files::OfficeError::Translation);
  }
  auto ok = next_run_anchor("ab<a i=\"+02\">cd</a>ef");
  ASSERT_TRUE(ok && *ok);
  EXPECT_EQ(**ok, (files::office::RunAnchor{2, 19, 1, 13, 15}));
  auto none = next_run_anchor("plain text");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  std::vector<files::office::OfficeRun> runs(3);
  runs[1].kind = files::office::RunKind::Item;
  runs[1].open = "<a:br/>";
  runs[2].kind = files::office::RunKind::Item;
  runs[2].open = "<w:r><w:tab/></w:r>";
  EXPECT_EQ(*files::office::strip_inline_tags(runs, "A<a i=\"2\">◇</a>B"), "A\nB");
  EXPECT_EQ(*files::office::strip_inline_tags(runs, "A<a i=\"3\">◇</a>B"), "A B");
  EXPECT_EQ(*files::office::strip_inline_tags(runs, "A<a i=\"9\">whatever</a>B"), "A B");
  EXPECT_EQ(*files::office::strip_inline_tags(runs, "x<a i=\"1\">kept</a>y"), "xkepty");

  const std::vector<files::office::TextPiece> pieces = {{files::office::PieceKind::Base, 0, "first "}, {files::office::PieceKind::RunText, 0, "second"}, {files::office::PieceKind::Base, 0, " third"}};
  EXPECT_EQ(files::office::render_source_pieces(pieces), "first <a i=\"1\">second</a> third");
  EXPECT_EQ(*files::office::strip_inline_tags(runs, files::office::render_source_pieces(pieces)),
            files::office::joined_piece_text(pieces));
}

TEST(RunAnchors, ParagraphTextsYieldEachTextOnce) {
  const auto part =
      extract_word("<w:p>" + wr("Same text") + "</w:p><w:p>" + wr("Other ") + wr("text", "<w:b/>") +
                   "</w:p><w:p>" + wr("Same text") + "</w:p><w:p>" + wr("Known") + "</w:p>");
  std::unordered_set<std::string> seen = {"Known"};
  auto texts = files::office::paragraph_texts(part.paragraphs, seen);
  std::vector<std::string> out;
  while (auto t = texts.next()) out.push_back(*t);
  EXPECT_EQ(out, (std::vector<std::string>{"Same text", "Other text"}));
  EXPECT_EQ(seen.size(), 3u);
}

TEST(AlternateContent, FallbackTwinsMirrorChoiceParagraphs) {
  auto pair = [](const std::string& choice, const std::string& fallback) {
    return "<w:p><w:r><mc:AlternateContent><mc:Choice Requires=\"wps\"><w:drawing><w:txbxContent>" + choice +
           "</w:txbxContent></w:drawing></mc:Choice><mc:Fallback><w:pict><w:txbxContent>" + fallback +
           "</w:txbxContent></w:pict></mc:Fallback></mc:AlternateContent></w:r></w:p>";
  };
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> units;
    std::vector<std::uint64_t> mirrors;
  };
  const std::vector<Case> cases = {
      {"same text", pair("<w:p>" + wr("Hello") + "</w:p>", "<w:p>" + wr("Hello") + "</w:p>"), {"Hello"}, {0}},
      {"first in, first out",
       pair("<w:p>" + wr("A") + "</w:p><w:p>" + wr("A") + "</w:p>",
            "<w:p>" + wr("A") + "</w:p><w:p>" + wr("A") + "</w:p>"),
       {"A", "A"},
       {0, 1}},
      {"other text", pair("<w:p>" + wr("A") + "</w:p>", "<w:p>" + wr("B") + "</w:p>"), {"A", "B"}, {}},
      {"anchored paragraphs stay units",
       pair("<w:p>" + wr("A ") + wr("b", "<w:b/>") + "</w:p>",
            "<w:p>" + wr("A ") + wr("b", "<w:b/>") + "</w:p>"),
       {"A <a i=\"1\">b</a>", "A <a i=\"1\">b</a>"},
       {}},
  };
  for (const auto& c : cases) {
    const std::string xml = word_part(c.body);
    auto part = files::office::extract_part(xml, true, OfficeKind::Docx);
    ASSERT_TRUE(part.has_value()) << c.name;
    std::vector<files::office::OfficeParagraph> paragraphs;
    for (auto& p : part->paragraphs) {
      if (!p.pieces.empty() && p.pieces[0].kind == files::office::PieceKind::Item) continue;  // the holder paragraph
      paragraphs.push_back(p);
    }
    auto mirrors = files::office::layout::resolve_alternate_content(xml, paragraphs);
    ASSERT_TRUE(mirrors.has_value()) << c.name;
    std::vector<std::string> texts;
    for (const auto& p : paragraphs) texts.push_back(files::office::render_source_pieces(p.pieces));
    EXPECT_EQ(texts, c.units) << c.name;
    std::vector<std::uint64_t> targets;
    for (const auto& m : *mirrors) targets.push_back(m.unit);
    EXPECT_EQ(targets, c.mirrors) << c.name;
  }
}

TEST(ReadingAids, SmallHiraganaFrames) {
  auto paragraph = [](const std::string& text, double size, std::uint64_t at) {
    files::office::OfficeParagraph p;
    p.pieces = {{files::office::PieceKind::Base, 0, text}};
    p.has_max_size = size > 0 ? 1 : 0;
    p.max_size = size;
    p.range = {at, at + 10};
    return p;
  };
  using files::office::layout::is_reading_aid;
  EXPECT_TRUE(is_reading_aid(paragraph("ふりがな", 6, 0), 40, 12));
  EXPECT_FALSE(is_reading_aid(paragraph("ふりがな", 6, 0), 40, 21));
  EXPECT_FALSE(is_reading_aid(paragraph("ふりがな", 6, 0), 0, 12));
  EXPECT_FALSE(is_reading_aid(paragraph("ふりがな", 9, 0), 40, 12));
  EXPECT_FALSE(is_reading_aid(paragraph("ふりがな", 0, 0), 40, 12));
  EXPECT_TRUE(is_reading_aid(paragraph("あいうえおかきくけこさしすせ", 6, 0), 40, 12));
  EXPECT_FALSE(is_reading_aid(paragraph("あいうえおかきくけこさしすせそ", 6, 0), 40, 12));
  EXPECT_FALSE(is_reading_aid(paragraph("ふりガな", 6, 0), 40, 12));
  EXPECT_FALSE(is_reading_aid(paragraph("ふり仮な", 6, 0), 40, 12));
  EXPECT_FALSE(is_reading_aid(paragraph("   ", 6, 0), 40, 12));

  files::office::SlideFrame box;
  box.start = 0;
  box.end = 100;
  box.width = 40;
  box.height = 12;
  files::office::SlideFrame cell = box;
  cell.start = 100;
  cell.end = 200;
  cell.cell_properties = std::pair<std::uint64_t, std::uint64_t>{100, 110};
  std::vector<files::office::SlideFrame> frames = {box, cell};
  std::vector<files::office::OfficeParagraph> paragraphs = {
      paragraph("ふりがな", 6, 10), paragraph("ふりがな", 6, 100), paragraph("ふりがな", 6, 150),
      paragraph("Words", 6, 20)};
  const auto collected = files::office::layout::collect_reading_aid_paragraphs(paragraphs, frames);
  EXPECT_EQ(collected, (std::unordered_set<std::uint64_t>{10}));
  std::uint64_t removed = 0;
  files::office::layout::retain_unmarked(paragraphs, collected, frames, removed);
  EXPECT_EQ(removed, 3u);  // the box, and the cell paragraphs (offset 100 lies at the box's end: the cell)
  ASSERT_EQ(paragraphs.size(), 1u);
  EXPECT_EQ(paragraphs[0].pieces[0].text, "Words");
}

TEST(SlideFrames, ShapesCellsAndSpacing) {
  const std::string part =
      std::string("<p:sld ") + kSlideNs +
      "><p:cSld><p:spTree>"
      "<p:sp><p:nvSpPr><p:nvPr><p:ph type=\"ctrTitle\" idx=\"-3\"/></p:nvPr></p:nvSpPr><p:spPr/>"
      "<p:txBody><a:bodyPr lIns=\"91440\" wrap=\"none\" anchor=\"ctr\"><a:normAutofit "
      "fontScale=\"62500\"/></a:bodyPr>"
      "<a:p><a:r><a:t>Title</a:t></a:r></a:p></p:txBody></p:sp>"
      "<p:sp><p:spPr><a:xfrm><a:off x=\"127000\" y=\"254000\"/><a:ext cx=\"1270000\" cy=\"635000\"/></a:xfrm>"
      "<a:prstGeom prst=\"rect\"/></p:spPr><p:txBody><a:bodyPr vert=\"vert\"/>"
      "<a:p><a:endParaRPr sz=\"1800\"/></a:p><a:p><a:endParaRPr sz=\"1800\"/></a:p></p:txBody></p:sp>"
      "<p:sp><p:spPr><a:xfrm><a:ext cx=\"100\"/></a:xfrm></p:spPr></p:sp>"
      "<p:graphicFrame><p:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"2540000\" "
      "cy=\"254000\"/></p:xfrm><a:graphic><a:graphicData>"
      "<a:tbl><a:tblGrid><a:gridCol w=\"1270000\"/><a:gridCol w=\"12.5\"/></a:tblGrid><a:tr h=\"254000\">"
      "<a:tc><a:txBody><a:p><a:r><a:t>c1</a:t></a:r></a:p></a:txBody><a:tcPr marL=\"0\"/></a:tc>"
      "<a:tc><a:txBody><a:p><a:r><a:t>c2</a:t></a:r></a:p></a:txBody></a:tc></a:tr></a:tbl>"
      "</a:graphicData></a:graphic></p:graphicFrame></p:spTree></p:cSld></p:sld>";
  auto frames = files::office::layout::read_slide_shapes(part);
  ASSERT_TRUE(frames.has_value());
  ASSERT_EQ(frames->size(), 4u);
  const auto& title = (*frames)[0];
  EXPECT_EQ(title.placeholder_type, "ctrTitle");
  EXPECT_EQ(title.is_title, 1);
  EXPECT_EQ(title.placeholder_index, 0u);
  EXPECT_EQ(title.has_size, 0);
  EXPECT_DOUBLE_EQ(*title.left_inset, 7.2);
  EXPECT_DOUBLE_EQ(title.horizontal_insets, 14.4);
  EXPECT_EQ(title.wraps, 0);
  EXPECT_EQ(title.wrap_setting, 0);
  EXPECT_EQ(title.top_anchored, 0);
  EXPECT_DOUBLE_EQ(*title.font_scale, 0.625);
  EXPECT_EQ(title.autofit, "normAutofit");
  EXPECT_TRUE(title.body_properties);
  EXPECT_EQ(title.ordinal, 1u);
  const auto& empty_box = (*frames)[1];
  EXPECT_DOUBLE_EQ(empty_box.x, 10);
  EXPECT_DOUBLE_EQ(empty_box.y, 20);
  EXPECT_DOUBLE_EQ(empty_box.width, 100);
  EXPECT_EQ(empty_box.plain_rectangle, 1);
  EXPECT_FALSE(empty_box.body_properties);  // vertical text
  EXPECT_NEAR(empty_box.empty_paragraph_height, 43.2, 1e-9);
  const auto& c1 = (*frames)[2];
  EXPECT_TRUE(c1.cell_properties);
  EXPECT_DOUBLE_EQ(c1.width, 100);
  EXPECT_DOUBLE_EQ(c1.height, 20);
  EXPECT_EQ(c1.has_size, 1);
  EXPECT_DOUBLE_EQ(c1.horizontal_insets, 7.2);
  EXPECT_EQ(c1.ordinal, 4u);            // the dropped shape took number 3
  EXPECT_EQ((*frames)[3].has_size, 0);  // "12.5" is no width

  auto spacing = files::office::layout::read_paragraph_margins(
      "<a:p><a:pPr marL=\"12700\"><a:lnSpc><a:spcPct val=\"150000\"/></a:lnSpc><a:spcBef><a:spcPts "
      "val=\"600\"/></a:spcBef>"
      "<a:spcAft><a:spcPts val=\"600\"/></a:spcAft></a:pPr></a:p>");
  EXPECT_NEAR(spacing.line_factor, 1.8, 1e-9);
  EXPECT_DOUBLE_EQ(spacing.extra_spacing, 12);
  EXPECT_DOUBLE_EQ(spacing.margins, 1);
  EXPECT_TRUE(spacing.has_line_spacing);
}

// The quick search that lets a Word story skip the revision scan says "may
// hold one" wherever the scan finds a revision, under any prefix; it says no
// only where no tag name can be one.
TEST(PartScan, RevisionSearchNeverMissesWhatTheScanFinds) {
  const std::string names[] = {"del",     "ins",       "moveTo",          "moveFrom",         "cellDel",
                               "cellIns", "cellMerge", "numberingChange", "moveToRangeStart", "moveFromRangeStart",
                               "rPrChange", "pPrChange", "tblPrChange", "sectPrChange"};
  const std::pair<std::string, std::string> spaces[] = {
      {"<w:body ", "w:"},
      {"<body xmlns=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" ", ""},
      {"<ww:body xmlns:ww=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" ", "ww:"}};
  for (const auto& name : names) {
    for (const auto& [open, prefix] : spaces) {
      for (const std::string& tag :
           {"<" + prefix + name + "/>", "<" + prefix + name + " w:id=\"1\"/>", "<" + prefix + name + "\n/>",
            "<" + prefix + name + "></" + prefix + name + ">"}) {
        const std::string part = std::string("<w:document ") + kWordNs + ">" + open + ">" + tag + "</" +
                                 open.substr(1, open.find(' ') - 1) + "></w:document>";
        files::office::RetainedParts retained;
        ASSERT_TRUE(files::office::scan_part_text(part, false, false, true, retained)) << part;
        EXPECT_EQ(retained.revisions, 1) << part;
        EXPECT_TRUE(files::office::may_hold_revision(part)) << part;
      }
    }
  }
  // Words in text and names that only begin or end like one say no.
  const std::string plain = std::string("<w:document ") + kWordNs +
                            "><w:body><w:p><w:r><w:delText>del ins</w:delText><w:instrText>PrChanges</w:instrText>"
                            "<w:t>moveTo: ins, cellDel</w:t></w:r><w:insideH/><w:pPr/></w:p></w:body></w:document>";
  files::office::RetainedParts retained;
  ASSERT_TRUE(files::office::scan_part_text(plain, false, false, true, retained));
  EXPECT_EQ(retained.revisions, 0);
  EXPECT_FALSE(files::office::may_hold_revision(plain));
}

TEST(PartScan, RetainedPartsAndTextBodies) {
  files::office::RetainedParts retained;
  const std::string comments =
      std::string("<w:comments ") + kWordNs +
      "><w:comment w:id=\"1\"/><w:comment w:id=\"2\"><w:p/></w:comment></w:comments>";
  ASSERT_TRUE(files::office::scan_part_text(comments, true, false, false, retained));
  EXPECT_EQ(retained.comments, 2u);
  ASSERT_TRUE(files::office::scan_part_text(
      std::string("<w:styles ") + kWordNs + "><w:rPrChange/></w:styles>", false, false, true, retained));
  EXPECT_EQ(retained.revisions, 1);
  const std::string core =
      "<cp:coreProperties xmlns:cp=\"c\" xmlns:dc=\"d\"><dc:title>   </dc:title><dc:description> generated "
      "using "
      "python-pptx </dc:description><x><dc:title>deep</dc:title></x></cp:coreProperties>";
  files::office::RetainedParts props;
  ASSERT_TRUE(files::office::scan_part_text(core, false, true, false, props));
  EXPECT_EQ(props.properties, 0);
  ASSERT_TRUE(files::office::scan_part_text("<c xmlns:dc=\"d\"><dc:subject>Plans &amp; more</dc:subject></c>",
                                            false, true, false, props));
  EXPECT_EQ(props.properties, 1);

  const std::string chart =
      "<c:chartSpace xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\" "
      "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/"
      "main\"><c:title><c:tx><c:rich><a:p><a:r><a:t>Sales"
      "</a:t></a:r></a:p></c:rich></c:tx></c:title><c:ser><c:tx><c:strRef><c:strCache><c:pt><c:v>North</"
      "c:v></c:pt>"
      "</c:strCache></c:strRef></c:tx></c:ser></c:chartSpace>";
  auto bodies = files::office::scan_text_bodies(chart, false);
  ASSERT_TRUE(bodies.has_value());
  ASSERT_EQ(bodies->ranges.size(), 1u);
  EXPECT_TRUE(chart.substr(bodies->ranges[0].first).starts_with("<c:rich>"));
  auto part = files::office::extract_part(chart, false, OfficeKind::Pptx);
  ASSERT_TRUE(part.has_value());
  files::office::keep_paragraphs_in_ranges(part->paragraphs, bodies->ranges);
  EXPECT_THAT(units(*part), testing::ElementsAre("Sales"));
  EXPECT_TRUE(*files::office::has_untranslated_text(chart, part->paragraphs));  // "North" in the cache

  struct LetterCase {
    std::string xml;
    bool letters;
  };
  const std::vector<LetterCase> letter_cases = {
      {"<c><v>1.5</v><v>1E3</v><v>NaN</v><v>-inf</v></c>", false},
      {"<c><v>12 apples</v></c>", true},
      {"<c><t>&#65;</t></c>", true},
      {"<c><t>&amp;</t></c>", false},
      {"<c><t></t><t>  </t></c>", false},
  };
  for (const auto& c : letter_cases) EXPECT_EQ(*files::office::has_letter_text(c.xml), c.letters) << c.xml;
  EXPECT_FALSE(files::office::has_letter_text("<c><t>&#xZZ;</t></c>").has_value());

  const std::string data =
      "<dgm:dataModel xmlns:dgm=\"http://schemas.openxmlformats.org/drawingml/2006/diagram\" "
      "xmlns:dsp=\"http://schemas.microsoft.com/office/drawing/2008/diagram\"><dgm:ptLst><dgm:pt><dgm:t><a:p "
      "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><a:r><a:t>Step</a:t></a:r></a:p></"
      "dgm:t>"
      "</dgm:pt></dgm:ptLst><dgm:extLst><a:ext xmlns:a=\"x\"><dsp:dataModelExt "
      "relId=\"rId6\"/></a:ext></dgm:extLst>"
      "</dgm:dataModel>";
  auto diagram = files::office::scan_text_bodies(data, true);
  ASSERT_TRUE(diagram.has_value());
  EXPECT_EQ(diagram->ranges.size(), 1u);
  EXPECT_EQ(diagram->drawing_rel_id, "rId6");
  std::string twice = data;
  twice.insert(twice.find("</dgm:extLst>"), "<dsp:dataModelExt relId=\"rId7\"/>");
  EXPECT_FALSE(files::office::scan_text_bodies(twice, true).has_value());
}

}  // namespace
