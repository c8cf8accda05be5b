// The file panel's decision per Office paragraph at the end of a run: which
// unit results are written with their anchors, which without formatting,
// which keep the source, and what the summary counts.

#include <gtest/gtest.h>

#include "app/files/office_result.hpp"
#include "files/office/core/extract.hpp"

namespace {

namespace tf = tolvane::files;
namespace fo = files::office;

// The text goes into the XML unescaped, so a test text must not hold `&` or `<`. `props` is raw
// XML for the run's formatting; when it is empty the `w:rPr` element is left out.
// `xml:space="preserve"` matters for pieces such as "Ein " and " Wort", whose outer blanks are
// part of the sentence.
std::string wr(const std::string& text, const std::string& props = "") {
  return "<w:r>" + (props.empty() ? "" : "<w:rPr>" + props + "</w:rPr>") + "<w:t xml:space=\"preserve\">" +
         text + "</w:t></w:r>";
}

// Paragraphs one and three are a single run without formatting; two and four each hold a bold or
// italic run. The tests match results to paragraphs by position, so a new paragraph here changes
// every result list and the count of 4.
fo::OfficeDocument document() {
  const std::string body = "<w:p>" + wr("Plain paragraph") + "</w:p>" + "<w:p>" + wr("Ein ") +
                           wr("fettes", "<w:b/>") + wr(" Wort") + "</w:p>" + "<w:p>" + wr("Same text") +
                           "</w:p>" + "<w:p>" + wr("Dritter ") + wr("Satz", "<w:i/>") + "</w:p>";
  const std::string xml =
      "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
      "<w:body>" +
      body + "</w:body></w:document>";
  fo::OfficeDocument doc;
  fo::OfficePart part;
  part.name = "word/document.xml";
  part.xml = xml;
  part.paragraphs = fo::extract_part(xml, false, fo::OfficeKind::Docx).value().paragraphs;
  doc.parts.push_back(std::move(part));
  return doc;
}

TEST(OfficeResult, EachParagraphGetsItsOutcome) {
  const auto doc = document();
  ASSERT_EQ(doc.parts[0].paragraphs.size(), 4u);
  std::vector<tf::UnitResult> results = {
      tf::unit_result::Text{"Ein einfacher Absatz", 1},
      tf::unit_result::Text{"A bold word", 1},  // a plain answer that drops the anchor: kept as plain
      tf::unit_result::Text{"Same text", 1},    // written, but no change
      tf::unit_result::Rejected{},
  };
  auto r = tf::apply_office_translation(doc, std::move(results), 4, "de");
  ASSERT_TRUE(r.has_value());
  const auto& parts = *std::get<tf::content::Office>(r->content).parts;
  ASSERT_EQ(parts.size(), 1u);
  using K = fo::ResolveOutcome::Kind;
  std::vector<K> kinds;
  for (const auto& o : parts[0]) kinds.push_back(o.kind);
  // The third result repeats its source and still counts as Marked: the outcome tells how a result
  // is written, not whether it differs. The summary below follows from this list: the refused
  // fourth paragraph is the one kept, the second the one simplified.
  EXPECT_EQ(kinds, (std::vector<K>{K::Marked, K::Plain, K::Marked, K::Rejected}));
  EXPECT_EQ(r->summary.kept_paragraphs, 1u);
  EXPECT_EQ(r->summary.simplified_paragraphs, 1u);
  EXPECT_TRUE(r->summary.partial);
  EXPECT_TRUE(r->has_changes);
}

TEST(OfficeResult, AMissingUnitGivesNoResultAndUnchangedTextNoChanges) {
  const auto doc = document();
  // Four pending results, with 3 as the count, give no result at all rather than a partial one.
  EXPECT_FALSE(
      tf::apply_office_translation(doc, std::vector<tf::UnitResult>(4, tf::unit_result::Pending{}), 3, "de"));
  // Two texts repeat their source, and the other two outcomes leave the source in place. So the
  // call succeeds with two kept paragraphs and has nothing to change in the document.
  std::vector<tf::UnitResult> same = {tf::unit_result::Text{"Plain paragraph", 1},
                                      tf::unit_result::NotTranslated{}, tf::unit_result::Text{"Same text", 1},
                                      tf::unit_result::DoesNotFit{}};
  auto r = tf::apply_office_translation(doc, std::move(same), 4, "de");
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->has_changes);
  EXPECT_EQ(r->summary.kept_paragraphs, 2u);
}

}  // namespace
