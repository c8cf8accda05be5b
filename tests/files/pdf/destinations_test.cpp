// The destinations of a translated PDF lead to its own pages: links, named
// destinations, bookmarks and the opening action are read where they stood
// in the source; what leads nowhere goes. Files built object by object, the
// saved result judged by qpdf.
#include "files/pdf/output/destinations.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "folivar/parser.hpp"
#include "folivar/writer.hpp"
#include "pdf_tools.hpp"
#include "support/temp_dir.hpp"

namespace files::pdf::output {
namespace {

using folivar::Document;
using folivar::Object;
using folivar::ObjectId;

Document document_of(const std::map<std::uint32_t, std::string>& objects) {
  Document d;
  d.trailer.set("Root", Object::reference(1, 0));
  for (const auto& [n, text] : objects) {
    auto o = folivar::parser::direct_object(text, 100);
    EXPECT_TRUE(o) << text;
    d.objects.emplace(ObjectId{n, 0}, o ? o->first : Object());
    d.max_id = std::max(d.max_id, n);
  }
  return d;
}

std::string text_of(const Document& d, std::uint32_t n) {
  const auto it = d.objects.find(ObjectId{n, 0});
  return it == d.objects.end() ? "(none)" : folivar::writer::to_bytes(it->second);
}

// A source of two pages: three links on the first (an explicit destination,
// a named one through a GoTo action, and one to an object that is gone), a
// name tree, two bookmarks and an opening action, all to the second page
// but one bookmark.
const std::map<std::uint32_t, std::string> kSource = {
    {1, "<</Type /Catalog /Pages 2 0 R /Names <</Dests 8 0 R>> /Outlines 9 0 R /OpenAction [4 0 R /Fit]>>"},
    {2, "<</Type /Pages /Kids [3 0 R 4 0 R] /Count 2>>"},
    {3, "<</Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [5 0 R 6 0 R 7 0 R]>>"},
    {4, "<</Type /Page /Parent 2 0 R /MediaBox [0 0 612 792]>>"},
    {5, "<</Type /Annot /Subtype /Link /Rect [0 0 9 9] /Dest [4 0 R /XYZ 0 792 0]>>"},
    {6, "<</Type /Annot /Subtype /Link /Rect [0 10 9 19] /A <</S /GoTo /D (second)>>>>"},
    {7, "<</Type /Annot /Subtype /Link /Rect [0 20 9 29] /Dest [12 0 R /Fit]>>"},
    {8, "<</Names [(gone) [13 0 R /Fit] (second) [4 0 R /FitH 700]]>>"},
    {9, "<</Type /Outlines /First 10 0 R /Last 11 0 R /Count 2>>"},
    {10, "<</Title (One) /Parent 9 0 R /Next 11 0 R /Dest [3 0 R /Fit]>>"},
    {11, "<</Title (Two) /Parent 9 0 R /Prev 10 0 R /A <</S /GoTo /D (second)>>>>"},
};

// What a Layout output of it holds before it is finished: the catalog, its
// names and bookmarks as they were, the first page rewritten in place, the
// second replaced by a copy (whose link lost its destination on the way)
// and a translation page after each.
std::map<std::uint32_t, std::string> output_objects() {
  auto out = kSource;
  out.erase(4);
  out[2] = "<</Type /Pages /Kids [3 0 R 21 0 R 20 0 R 22 0 R] /Count 4>>";
  out[20] = "<</Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [23 0 R]>>";
  out[21] = "<</Type /Page /Parent 2 0 R /MediaBox [0 0 595 842]>>";
  out[22] = "<</Type /Page /Parent 2 0 R /MediaBox [0 0 595 842]>>";
  out[23] = "<</Type /Annot /Subtype /Link /Rect [0 0 9 9] /Border [0 0 0]>>";
  return out;
}

const ShownPages kShown = {0, std::nullopt, 1, std::nullopt};

TEST(Destinations, EachLeadsToTheOutputPageThatShowsItsTargetOrGoes) {
  auto source_objects = kSource;
  source_objects[4] = "<</Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [14 0 R]>>";
  source_objects[14] = "<</Type /Annot /Subtype /Link /Rect [0 0 9 9] /Dest [3 0 R /Fit]>>";
  const Document source = document_of(source_objects);
  Document output = document_of(output_objects());

  auto repaired = mend_destinations(output, source, kShown);
  ASSERT_TRUE(repaired) << repaired.error().message();
  // Named: 1 pointed, 1 gone; links: 3 pointed (one on the copied page), 1 gone;
  // bookmarks: 2; the opening action: 1.
  EXPECT_EQ(*repaired, (DestinationRepair{7, 2}));
  EXPECT_EQ(text_of(output, 3).find("7 0 R"), std::string::npos) << text_of(output, 3);  // the dead link went
  EXPECT_NE(text_of(output, 3).find("/Annots[5 0 R 6 0 R]"), std::string::npos) << text_of(output, 3);
  EXPECT_NE(text_of(output, 5).find("/Dest[20 0 R/XYZ 0 792 0]"), std::string::npos) << text_of(output, 5);
  EXPECT_NE(text_of(output, 6).find("/Dest[20 0 R/FitH 700]"), std::string::npos) << text_of(output, 6);
  EXPECT_EQ(text_of(output, 6).find("/GoTo"), std::string::npos) << text_of(output, 6);
  EXPECT_NE(text_of(output, 23).find("/Dest[3 0 R/Fit]"), std::string::npos) << text_of(output, 23);
  EXPECT_NE(text_of(output, 10).find("/Dest[3 0 R/Fit]"), std::string::npos) << text_of(output, 10);
  EXPECT_NE(text_of(output, 11).find("/Dest[20 0 R/FitH 700]"), std::string::npos) << text_of(output, 11);
  EXPECT_NE(text_of(output, 1).find("/OpenAction[20 0 R/Fit]"), std::string::npos) << text_of(output, 1);
  // One leaf of the names that lead somewhere.
  const std::string catalog = text_of(output, 1);
  const auto tree = catalog.find("/Dests ");
  ASSERT_NE(tree, std::string::npos) << catalog;
  const std::uint32_t leaf = static_cast<std::uint32_t>(std::stoul(catalog.substr(tree + 7)));
  EXPECT_EQ(text_of(output, leaf), "<</Names[(second)[20 0 R/FitH 700]]>>");

  // The saved file leaves qpdf nothing to say.
  tolvane_test::TempDir dir("tolvane-destinations");
  auto saved = folivar::writer::save_document(output);
  ASSERT_TRUE(saved) << saved.error().message();
  pdf_tools::write_file(dir / "out.pdf", *saved);
  const auto check = pdf_tools::capture(fmt::format("qpdf --check '{}'", (dir / "out.pdf").native()));
  EXPECT_TRUE(check.ok) << check.text;
  EXPECT_EQ(check.text.find("WARNING"), std::string::npos) << check.text;
}

TEST(Destinations, WithoutASourceTheOutputsOwnDestinationsDecide) {
  Document output = document_of(output_objects());
  auto repaired = mend_destinations(output, Document{}, kShown);
  ASSERT_TRUE(repaired) << repaired.error().message();
  // Kept: the bookmark to the first page (still a page of the output); gone:
  // the rest, which lead to the replaced page (names only the output's own
  // tree defines too), to nothing, or nowhere at all.
  EXPECT_EQ(*repaired, (DestinationRepair{1, 8}));
  EXPECT_NE(text_of(output, 3).find("/Annots[]"), std::string::npos) << text_of(output, 3);
  EXPECT_NE(text_of(output, 20).find("/Annots[]"), std::string::npos) << text_of(output, 20);
  EXPECT_NE(text_of(output, 10).find("/Dest[3 0 R/Fit]"), std::string::npos) << text_of(output, 10);
  EXPECT_EQ(text_of(output, 11).find("/Dest"), std::string::npos) << text_of(output, 11);
  EXPECT_EQ(text_of(output, 1).find("/OpenAction"), std::string::npos) << text_of(output, 1);
  EXPECT_EQ(text_of(output, 1).find("/Dests"), std::string::npos) << text_of(output, 1);
}

TEST(Destinations, APlanThatDoesNotListTheOutputsPagesIsAnError) {
  Document output = document_of(output_objects());
  EXPECT_FALSE(mend_destinations(output, document_of(kSource), ShownPages{0, 1}));
}

}  // namespace
}  // namespace files::pdf::output
