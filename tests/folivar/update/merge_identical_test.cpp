// Copies of one object kept once: fonts that pages copied one by one each
// brought along, while pages, annotations, optional content and objects on
// reference cycles keep their identity. The saved file is judged by qpdf.
#include <gtest/gtest.h>

#include "../support/test_support.hpp"
#include "folivar/merge_identical.hpp"
#include "folivar/parser.hpp"
#include "folivar/prune.hpp"
#include "folivar/writer.hpp"

using namespace folivar;
using namespace folivar_test;

namespace {

Object stream(std::string_view dict, std::string content, std::optional<std::uint64_t> at = std::nullopt) {
  Stream s = object::new_stream(*parse(dict).if_dictionary(), std::move(content));
  s.start_position = at;
  return Object(std::move(s));
}

// Two pages, each with its own copy of one font (dictionary, descriptor and
// program), of one link annotation and of one optional-content group, and a
// pair of equal arrays that refer to each other.
Document two_pages_with_copies() {
  Document d = document::new_with_trailer(*parse("<</Root 1 0 R /Size 20>>").if_dictionary());
  const auto put = [&d](std::uint32_t n, Object o) { d.objects.emplace(ObjectId{n, 0}, std::move(o)); };
  put(1, parse("<</Type /Catalog /Pages 2 0 R /OCProperties <</OCGs [13 0 R 14 0 R]>> /Extra 15 0 R>>"));
  put(2, parse("<</Type /Pages /Kids [3 0 R 4 0 R] /Count 2>>"));
  put(3, parse("<</Type /Page /Parent 2 0 R /Resources <</Font <</F1 5 0 R>> /Properties <</oc 13 0 R>>>> "
               "/Annots [9 0 R] /Contents 17 0 R>>"));
  put(4, parse("<</Type /Page /Parent 2 0 R /Resources <</Font <</F1 7 0 R>> /Properties <</oc 14 0 R>>>> "
               "/Annots [10 0 R] /Contents 18 0 R>>"));
  put(5, parse("<</Type /Font /Subtype /Type1 /BaseFont /Body /FontDescriptor 6 0 R>>"));
  put(6, parse("<</Type /FontDescriptor /FontName /Body /Flags 32 /FontFile 11 0 R>>"));
  put(7, parse("<</Type /Font /Subtype /Type1 /BaseFont /Body /FontDescriptor 8 0 R>>"));
  put(8, parse("<</Type /FontDescriptor /FontName /Body /Flags 32 /FontFile 12 0 R>>"));
  put(9, parse("<</Type /Annot /Subtype /Link /Rect [0 0 10 10] /A <</S /URI /URI (https://example.org/)>>>>"));
  put(10, parse("<</Type /Annot /Subtype /Link /Rect [0 0 10 10] /A <</S /URI /URI (https://example.org/)>>>>"));
  // The same program read at two places of a file.
  put(11, stream("<</Length1 4>>", "font", 100));
  put(12, stream("<</Length1 4>>", "font", 900));
  put(13, parse("<</Type /OCG /Name (Layer)>>"));
  put(14, parse("<</Type /OCG /Name (Layer)>>"));
  put(15, parse("[16 0 R]"));
  put(16, parse("[15 0 R]"));
  put(17, stream("<<>>", "BT /F1 12 Tf (a) Tj ET"));
  put(18, stream("<<>>", "BT /F1 12 Tf (a) Tj ET"));
  d.max_id = 18;
  return d;
}

std::string font_of(const Document& d, std::uint32_t page) {
  auto p = document::get_dictionary(d, ObjectId{page, 0});
  if (!p) return "?";
  return writer::to_bytes(*(*p)->find("Resources"));
}

}  // namespace

TEST(FolivarMergeIdentical, CopiesOfAFontAreKeptOnceAndWhatStandsForItselfStays) {
  Document d = two_pages_with_copies();
  // The font's three objects of the second page, and its content stream.
  EXPECT_EQ(document::merge_identical_objects(d), 4u);
  for (std::uint32_t gone : {7u, 8u, 12u, 18u}) EXPECT_FALSE(d.objects.contains(ObjectId{gone, 0})) << gone;
  for (std::uint32_t kept : {3u, 4u, 5u, 6u, 9u, 10u, 11u, 13u, 14u, 15u, 16u, 17u})
    EXPECT_TRUE(d.objects.contains(ObjectId{kept, 0})) << kept;
  EXPECT_NE(font_of(d, 4).find("/F1 5 0 R"), std::string::npos) << font_of(d, 4);
  EXPECT_NE(font_of(d, 4).find("/oc 14 0 R"), std::string::npos) << font_of(d, 4);
  EXPECT_NE(writer::to_bytes(d.objects.at(ObjectId{4, 0})).find("/Contents 17 0 R"), std::string::npos);
  // Done once, nothing is left to merge.
  EXPECT_EQ(document::merge_identical_objects(d), 0u);

  tolvane_test::TempDir dir("folivar-merge");
  ASSERT_EQ(document::drop_unreferenced(d), 0u);  // nothing refers to what went
  auto saved = writer::save_document(d);
  ASSERT_TRUE(saved) << saved.error().message();
  spit(dir.path() / "merged.pdf", *saved);
  const Command check = run("qpdf --check " + q(dir.path() / "merged.pdf"), true);
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_EQ(check.out.find("WARNING"), std::string::npos) << check.out;
}

TEST(FolivarMergeIdentical, OnlyEqualObjectsMerge) {
  Document d = document::new_with_trailer(*parse("<</Root 1 0 R>>").if_dictionary());
  const auto put = [&d](std::uint32_t n, Object o) { d.objects.emplace(ObjectId{n, 0}, std::move(o)); };
  put(1, parse("<</Type /Catalog /All [2 0 R 3 0 R 4 0 R 5 0 R 6 0 R 7 0 R 8 0 R 9 0 R 10 0 R]>>"));
  put(2, stream("<</Filter /FlateDecode>>", "data"));
  put(3, stream("<</Filter /LZWDecode>>", "data"));  // the same bytes, another filter
  put(4, parse("<</A 1 /B 2>>"));
  put(5, parse("<</B 2 /A 1>>"));  // the same entries in another order: kept apart
  put(6, parse("[1.5 (text) /Name 99 0 R]"));
  put(7, parse("[1.5 (text) /Name 99 0 R]"));  // equal, down to the missing object they name
  put(8, parse("[1.5 (text) /Name 98 0 R]"));
  put(9, parse("<</Widths 11 0 R>>"));
  put(10, parse("<</Widths 12 0 R>>"));  // equal through the objects they refer to
  put(11, parse("[500 600]"));
  put(12, parse("[500 600]"));
  EXPECT_EQ(document::merge_identical_objects(d), 3u);
  for (std::uint32_t gone : {7u, 10u, 12u}) EXPECT_FALSE(d.objects.contains(ObjectId{gone, 0})) << gone;
  EXPECT_EQ(writer::to_bytes(d.objects.at(ObjectId{1, 0})), "<</Type/Catalog/All[2 0 R 3 0 R 4 0 R 5 0 R 6 0 R 6 0 R 8 0 R 9 0 R 9 0 R]>>");

  Document encrypted = two_pages_with_copies();
  encrypted.trailer.set("Encrypt", Object::reference(19, 0));
  EXPECT_EQ(document::merge_identical_objects(encrypted), 0u);
}

// Annotations written without their Type, and outline items, stand for
// themselves as well: the same "back to contents" link on two pages stays
// two annotations, one in each page's list, and two equal outline items two.
TEST(FolivarMergeIdentical, LinksWithoutTypeAndOutlineItemsKeepTheirIdentity) {
  Document d = document::new_with_trailer(*parse("<</Root 1 0 R /Size 10>>").if_dictionary());
  const auto put = [&d](std::uint32_t n, Object o) { d.objects.emplace(ObjectId{n, 0}, std::move(o)); };
  put(1, parse("<</Type /Catalog /Pages 2 0 R /Outlines 7 0 R /Items [8 0 R 9 0 R]>>"));
  put(2, parse("<</Type /Pages /Kids [3 0 R 4 0 R] /Count 2>>"));
  put(3, parse("<</Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [5 0 R]>>"));
  put(4, parse("<</Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [6 0 R]>>"));
  put(5, parse("<</Subtype /Link /Rect [72 72 200 90] /Border [0 0 0] /Dest (contents)>>"));
  put(6, parse("<</Subtype /Link /Rect [72 72 200 90] /Border [0 0 0] /Dest (contents)>>"));
  put(7, parse("<</Type /Outlines /Count 2>>"));
  put(8, parse("<</Title (Back to contents) /Parent 7 0 R /Dest (contents)>>"));
  put(9, parse("<</Title (Back to contents) /Parent 7 0 R /Dest (contents)>>"));
  d.max_id = 9;
  EXPECT_EQ(document::merge_identical_objects(d), 0u);
  for (std::uint32_t kept = 1; kept <= 9; ++kept) EXPECT_TRUE(d.objects.contains(ObjectId{kept, 0})) << kept;

  tolvane_test::TempDir dir("folivar-merge-links");
  auto saved = writer::save_document(d);
  ASSERT_TRUE(saved) << saved.error().message();
  spit(dir.path() / "links.pdf", *saved);
  const Command check = run("qpdf --check " + q(dir.path() / "links.pdf"), true);
  EXPECT_EQ(check.status, 0) << check.out;
  // qpdf reads each page with an annotation of its own.
  const auto first = run("qpdf --show-object=3 " + q(dir.path() / "links.pdf"), true).out;
  const auto second = run("qpdf --show-object=4 " + q(dir.path() / "links.pdf"), true).out;
  EXPECT_NE(first.find("/Annots [ 5 0 R ]"), std::string::npos) << first;
  EXPECT_NE(second.find("/Annots [ 6 0 R ]"), std::string::npos) << second;
}
