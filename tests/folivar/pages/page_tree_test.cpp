// The page walk, resources, fonts, contents and stream compression, on
// small documents built in memory and on the corpus against pdfinfo.
#include <gtest/gtest.h>

#include <regex>

#include "../support/test_support.hpp"
#include "folivar/creator.hpp"
#include "folivar/filters.hpp"
#include "folivar/page_tree.hpp"
#include "folivar/parser.hpp"
#include "folivar/reader.hpp"

using namespace folivar;
using namespace folivar_test;

namespace {

// A document from object texts by number (generation 0); object 1 is the catalog.
Document doc_of(std::initializer_list<std::pair<std::uint32_t, std::string_view>> objects) {
  // The trailer points at object 1 even if the list doesn't contain it; the "no catalog" case
  // relies on that.
  Document d = document::new_with_trailer(*parse("<</Root 1 0 R>>").if_dictionary());
  for (auto& [n, text] : objects) {
    d.objects.emplace(ObjectId{n, 0}, parse(text));
    // Objects are put into the map directly, so the highest number has to be kept up by hand.
    // next_object_id counts on from it.
    d.max_id = std::max(d.max_id, n);
  }
  return d;
}

// Drops the page's position and keeps its object number. The map is ordered by position, so the
// result is in document order and shows duplicates as well.
std::vector<std::uint32_t> page_numbers(const Document& d) {
  std::vector<std::uint32_t> out;
  for (auto& [n, id] : document::get_pages(d)) out.push_back(id.number);
  return out;
}

}  // namespace

TEST(FolivarPageTree, WalkFindsPagesInDocumentOrder) {
  // Pages -> [A, Pages -> [B, C], D]
  Document d = doc_of({{1, "<</Type /Catalog /Pages 2 0 R>>"},
                       {2, "<</Type /Pages /Kids [3 0 R 4 0 R 7 0 R] /Count 4>>"},
                       {3, "<</Type /Page /Parent 2 0 R>>"},
                       {4, "<</Type /Pages /Kids [5 0 R 6 0 R] /Count 2>>"},
                       {5, "<</Type /Page>>"},
                       {6, "<</Type /Page>>"},
                       {7, "<</Type /Page>>"}});
  // The nested node's pages come between those of the outer list, not after them: 3, then 5 and 6
  // from node 4, then 7.
  auto pages = document::get_pages(d);
  EXPECT_EQ(page_numbers(d), (std::vector<std::uint32_t>{3, 5, 6, 7}));
  // The keys are page numbers that count from 1 without regard to nesting, so four pages end at 4.
  EXPECT_EQ(pages.begin()->first, 1u);
  EXPECT_EQ(pages.rbegin()->first, 4u);
}

// The walk returns what it can find and reports no error, so each case states which pages survive.
// A bad part costs its own pages, while its siblings are still found.
TEST(FolivarPageTree, MalformedTrees) {
  struct Case {
    std::string label;
    Document doc;
    // Expected object numbers in document order. For [3 4 3 4] with node 4 holding [3 5], the walk
    // gives 3, then 3 and 5 from node 4, then 3 again, and passes over the second 4. A page may
    // therefore repeat, whereas a node may not. In the case with an ancestor between pages, node 4
    // gives 5, skips 2 and itself, gives 6, and the walk returns to the root for 7.
    std::vector<std::uint32_t> pages;
  } cases[] = {
      {"Pages as a direct dictionary",
       doc_of({{1, "<</Pages <</Type /Pages /Kids [3 0 R]>>>>"}, {3, "<</Type /Page>>"}}),
       {}},
      {"no catalog", doc_of({{2, "<</Type /Pages /Kids [3 0 R]>>"}, {3, "<</Type /Page>>"}}), {}},
      {"an untyped kid counts as a page, a missing kid and one that is no dictionary do not",
       doc_of({{1, "<</Pages 2 0 R>>"},
               {2, "<</Kids [9 0 R 3 0 R 4 0 R]>>"},
               {3, "<</MediaBox [0 0 1 1]>>"},
               {4, "42"}}),
       {3}},
      {"Template, other types and direct kids are skipped",
       doc_of({{1, "<</Pages 2 0 R>>"},
               {2, "<</Kids [3 0 R <</Type /Page>> 4 0 R 5 0 R]>>"},
               {3, "<</Type /Template>>"},
               {4, "<</Type /Font>>"},
               {5, "<</Type /Page>>"}}),
       {5}},
      {"Kids given by reference",
       doc_of({{1, "<</Pages 2 0 R>>"},
               {2, "<</Type /Pages /Kids 6 0 R>>"},
               {6, "[3 0 R]"},
               {3, "<</Type /Page>>"}}),
       {3}},
      {"Kids not an array",
       doc_of({{1, "<</Pages 2 0 R>>"}, {2, "<</Type /Pages /Kids 3 0 R>>"}, {3, "<</Type /Page>>"}}),
       {}},
      {"a Linearized dictionary is of type Linearized, skipped",
       doc_of({{1, "<</Pages 2 0 R>>"},
               {2, "<</Kids [3 0 R 4 0 R]>>"},
               {3, "<</Linearized 1>>"},
               {4, "<</Type /Page>>"}}),
       {4}},
      // Each node is visited once.
      {"the root lists itself",
       doc_of({{1, "<</Pages 2 0 R>>"}, {2, "<</Type /Pages /Kids [3 0 R 2 0 R]>>"}, {3, "<</Type /Page>>"}}),
       {3}},
      {"a node lists its ancestor between its pages",
       doc_of({{1, "<</Pages 2 0 R>>"},
               {2, "<</Type /Pages /Kids [3 0 R 4 0 R 7 0 R]>>"},
               {3, "<</Type /Page>>"},
               {4, "<</Type /Pages /Kids [5 0 R 2 0 R 4 0 R 6 0 R]>>"},
               {5, "<</Type /Page>>"},
               {6, "<</Type /Page>>"},
               {7, "<</Type /Page>>"}}),
       {3, 5, 6, 7}},
      {"a page listed twice is two pages, a node listed twice is visited once",
       doc_of({{1, "<</Pages 2 0 R>>"},
               {2, "<</Type /Pages /Kids [3 0 R 4 0 R 3 0 R 4 0 R]>>"},
               {3, "<</Type /Page>>"},
               {4, "<</Type /Pages /Kids [3 0 R 5 0 R]>>"},
               {5, "<</Type /Page>>"}}),
       {3, 3, 5, 3}},
  };
  for (auto& c : cases) EXPECT_EQ(page_numbers(c.doc), c.pages) << c.label;
}

TEST(FolivarPageTree, At256PendingListsFurtherPagesNodesAreLeftOut) {
  // Node k (numbers 10 + k) has Kids [page 5, node k+1, page 5]; after 256
  // nested nodes with a pending rest each, the next node is skipped.
  Document d =
      doc_of({{1, "<</Pages 2 0 R>>"}, {2, "<</Type /Pages /Kids [10 0 R]>>"}, {5, "<</Type /Page>>"}});
  // Must stay well above 257, or the chain would end before the limit is reached and the test
  // would show nothing.
  const int depth = 300;
  for (int k = 0; k < depth; ++k) {
    // The page after the nested node is what leaves a rest to come back to. Without it nothing
    // would be pending and the nesting wouldn't count towards the limit.
    std::string kids = "<</Type /Pages /Kids [5 0 R " + std::to_string(11 + k) + " 0 R 5 0 R]>>";
    d.objects.emplace(ObjectId{static_cast<std::uint32_t>(10 + k), 0}, parse(kids));
  }
  // The chain ends in a real page, object 310. It lies below the limit and mustn't be among the
  // results.
  d.objects.emplace(ObjectId{10 + depth, 0}, parse("<</Type /Page>>"));
  // Filler objects so that the step budget is not what ends the walk.
  for (std::uint32_t n = 1000; n < 3000; ++n) d.objects.emplace(ObjectId{n, 0}, Object::integer(0));
  // 257 nodes are entered (the root list is not pushed: nothing is left of
  // it), each contributing its two pages.
  EXPECT_EQ(document::get_pages(d).size(), 257u * 2);
}

// The page and its parent both define F1 here, so the results show the order in which resources
// are searched as well as how they are merged.
TEST(FolivarPageTree, ResourcesFontsAndContents) {
  Document d = doc_of({{1, "<</Pages 2 0 R>>"},
                       {2, "<</Type /Pages /Kids [4 0 R] /Resources 3 0 R>>"},
                       {3, "<</Font <</F1 20 0 R /F2 21 0 R /Bad 5>>>>"},
                       {4, "<</Type /Page /Parent 2 0 R /Resources 7 0 R /Contents 8 0 R>>"},
                       {7, "<</Font 9 0 R>>"},
                       {9, "<</F1 22 0 R /F3 <</Type /Font /Name /Direct>>>>"},
                       {8, "[30 0 R 31 0 R 32 0 R]"},
                       {20, "<</Type /Font /Name /Parent1>>"},
                       {21, "<</Type /Font /Name /Parent2>>"},
                       {22, "<</Type /Font /Name /Page1>>"}});
  auto res = document::get_page_resources(d, ObjectId{4, 0});
  ASSERT_TRUE(res);
  // `own` is for a dictionary written in the page itself. This page refers to object 7, so its
  // resources appear in the list of ids, ahead of the parent's object 3.
  EXPECT_EQ(res->own, nullptr);
  EXPECT_EQ(res->inherited, (std::vector<ObjectId>{{7, 0}, {3, 0}}));
  auto fonts = document::get_page_fonts(d, ObjectId{4, 0});
  ASSERT_TRUE(fonts);
  // F1, F2 and F3 remain. /Bad is a number and not a font dictionary, so it is left out without
  // failing the call.
  ASSERT_EQ(fonts->size(), 3u);
  EXPECT_EQ(*fonts->at("F1")->find("Name"), Object::name("Page1"));  // nearest definition wins
  // Fonts are merged name by name. The page's own Font dictionary has no F2, yet the parent's is
  // still found.
  EXPECT_EQ(*fonts->at("F2")->find("Name"), Object::name("Parent2"));
  EXPECT_EQ(*fonts->at("F3")->find("Name"), Object::name("Direct"));
  // The ids are returned as the array lists them. Objects 30 to 32 don't exist in this document,
  // so a caller has to expect a failed lookup, as page_text in the font tests does.
  EXPECT_EQ(document::get_page_contents(d, ObjectId{4, 0}),
            (std::vector<ObjectId>{{30, 0}, {31, 0}, {32, 0}}));

  // Own resources written in the page.
  Document own = doc_of({{4, "<</Type /Page /Resources <</Font <<>>>> /Contents 40 0 R>>"}});
  auto r2 = document::get_page_resources(own, ObjectId{4, 0});
  ASSERT_TRUE(r2);
  EXPECT_NE(r2->own, nullptr);
  EXPECT_EQ(document::get_page_contents(own, ObjectId{4, 0}),
            (std::vector<ObjectId>{{40, 0}}));  // missing target
  Document direct = doc_of({{4, "<</Contents 5>>"}});
  // A Contents entry that is neither a reference nor an array gives an empty list, not an error.
  EXPECT_TRUE(document::get_page_contents(direct, ObjectId{4, 0}).empty());
  // Object 9 doesn't exist. Asking for its resources still succeeds, with nothing inherited.
  EXPECT_TRUE(document::get_page_resources(direct, ObjectId{9, 0})->inherited.empty());

  // Resources written directly in the Pages node (groff's gropdf does so)
  // are the page's, after those given by reference.
  Document in_parent = doc_of({{4, "<</Type /Page /Parent 5 0 R>>"},
                               {5, "<</Type /Pages /Parent 6 0 R /Resources <</Font <</F2 21 0 R>>>>>>"},
                               {6, "<</Type /Pages /Resources 7 0 R>>"},
                               {7, "<</Font <</F1 22 0 R>>>>"},
                               {21, "<</Type /Font /Name /Parent>>"},
                               {22, "<</Type /Font /Name /Root>>"}});
  auto r3 = document::get_page_resources(in_parent, ObjectId{4, 0});
  ASSERT_TRUE(r3);
  EXPECT_EQ(r3->own, nullptr);
  // Object 7 belongs to the grandparent, so the walk went on past the node whose resources are
  // written directly.
  EXPECT_EQ(r3->inherited, (std::vector<ObjectId>{{7, 0}}));
  // A dictionary written in place has no object id to put in `inherited`, hence the separate list.
  ASSERT_EQ(r3->inherited_direct.size(), 1u);
  auto parent_fonts = document::get_page_fonts(in_parent, ObjectId{4, 0});
  ASSERT_TRUE(parent_fonts);
  // Fonts are gathered from both lists: F1 through the reference and F2 from the direct
  // dictionary.
  ASSERT_EQ(parent_fonts->size(), 2u);
  EXPECT_EQ(*parent_fonts->at("F1")->find("Name"), Object::name("Root"));
  EXPECT_EQ(*parent_fonts->at("F2")->find("Name"), Object::name("Parent"));
}

// Here, unlike in the walk down the tree, a damaged chain of parents is reported as an error.
TEST(FolivarPageTree, AncestorWalkErrors) {
  Document cycle = doc_of({{4, "<</Parent 5 0 R>>"}, {5, "<</Parent 6 0 R>>"}, {6, "<</Parent 5 0 R>>"}});
  // From 4 the walk goes to 5, 6 and 5 again. The error names the first node met twice, which
  // isn't the page it started from.
  EXPECT_EQ(document::get_page_resources(cycle, ObjectId{4, 0}).error(), Error::reference_cycle({5, 0}));
  Document chain = doc_of({});
  // Builds objects 100 to 202, each the child of the next number. Object 203 has no Parent and
  // ends the chain, so the limit is tested without a cycle.
  for (std::uint32_t n = 100; n <= 202; ++n)
    chain.objects.emplace(ObjectId{n, 0}, parse("<</Parent " + std::to_string(n + 1) + " 0 R>>"));
  chain.objects.emplace(ObjectId{203, 0}, parse("<<>>"));
  // Page 100 has 103 ancestors; page 102 exactly 101.
  EXPECT_EQ(document::get_page_resources(chain, ObjectId{102, 0}).error(), Error::recursion_limit());
  // Page 103 has the ancestors 104 to 203, exactly 100, which is the most allowed. Together with
  // the check above, this fixes the limit from both sides.
  EXPECT_TRUE(document::get_page_resources(chain, ObjectId{103, 0}));
  Document bad_parent = doc_of({{4, "<</Parent 5 0 R>>"}, {5, "[1]"}});
  // A Parent that resolves to something other than a dictionary is an error. It isn't taken as the
  // end of the chain.
  EXPECT_EQ(document::get_page_resources(bad_parent, ObjectId{4, 0}).error(),
            Error::object_type("Dictionary", "Array"));
}

TEST(FolivarPageTree, CatalogAndLookups) {
  Document d = doc_of({{1, "<</Type /Catalog>>"}, {2, "3 0 R"}, {3, "(s)"}});
  EXPECT_TRUE(document::catalog(d));
  // Object 2 is itself a reference to object 3, and the lookup follows it to the string.
  EXPECT_EQ(*document::get_object(d, ObjectId{2, 0}).value(), parse("(s)"));
  // The generation is part of the key: object 2 exists, but with generation 0. The error names the
  // id asked for.
  EXPECT_EQ(document::get_object(d, ObjectId{2, 1}).error(), Error::object_not_found({2, 1}));
  // The type is judged after references are followed, so the error speaks of the string in object
  // 3, not of the reference in object 2.
  EXPECT_EQ(document::get_dictionary(d, ObjectId{2, 0}).error(), Error::object_type("Dictionary", "String"));
  // The trailer is changed in two steps to tell two errors apart: a Root of the wrong type, and
  // after its removal a Root that is missing.
  d.trailer.set("Root", Object::integer(1));
  EXPECT_EQ(document::catalog(d).error(), Error::object_type("Reference", "Integer"));
  d.trailer.remove("Root");
  EXPECT_EQ(document::catalog(d).error(), Error::dict_key("Root"));
  Document ids = doc_of({{7, "1"}});
  EXPECT_EQ(document::next_object_id(ids), (ObjectId{8, 0}));
  // The call also raises max_id, so that a second call gives another number. Asking for an id
  // changes the document.
  EXPECT_EQ(ids.max_id, 8u);
  ids.max_id = 4294967295u;
  // 4294967295 is the largest 32-bit number, and one more would wrap to 0. The call throws
  // instead, and the check below shows that it does so before max_id is touched.
  EXPECT_THROW(document::next_object_id(ids), PassAbort);
  EXPECT_EQ(ids.max_id, 4294967295u);
}

TEST(FolivarPageTree, CompressStreamKeepsOnlyWorthwhileResults) {
  // Incompressible random bytes stay; repetitive ones are packed; a stream
  // that has any Filter is never touched.
  std::string noise;
  // A fixed seed gives the same bytes on each run, so whether they can be compressed doesn't vary.
  std::uint32_t x = 12345;
  for (int i = 0; i < 1000; ++i) {
    x = x * 1103515245u + 12345u;
    // The top byte is used because the low bits of such a generator repeat after short periods,
    // which could make the data compressible.
    noise.push_back(static_cast<char>(x >> 24));
  }
  Stream random_stream = object::new_stream({}, noise);
  // Leaving the stream alone counts as success. Whether it was compressed has to be read from the
  // Filter entry.
  ASSERT_TRUE(object::compress_stream(random_stream));
  EXPECT_FALSE(random_stream.dict.find("Filter"));
  EXPECT_EQ(random_stream.content, noise);
  Stream text = object::new_stream({}, std::string(1000, 'a'));
  ASSERT_TRUE(object::compress_stream(text));
  EXPECT_EQ(*text.dict.find("Filter"), Object::name("FlateDecode"));
  // Content and Length must change together, or a reader of the written file would look for the
  // end of the stream in the wrong place.
  EXPECT_EQ(*text.dict.find("Length"), Object::integer(static_cast<std::int64_t>(text.content.size())));
  EXPECT_EQ(*object::flate_decode(text.content, std::nullopt), std::string(1000, 'a'));
  Stream hex =
      object::new_stream(*parse("<</Filter /ASCIIHexDecode>>").if_dictionary(), std::string(1000, '4'));
  ASSERT_TRUE(object::compress_stream(hex));
  // A thousand equal characters would pack very well, so it is the existing Filter and not the
  // gain in size that keeps them as they are.
  EXPECT_EQ(hex.content, std::string(1000, '4'));
}

TEST(FolivarPageTree, CorpusPagesMatchPdfinfoAndQpdf) {
  // Counts the files really compared with pdfinfo. Files are passed over for several reasons
  // below, and the check at the end keeps the test from succeeding with hardly any comparison
  // made.
  int compared = 0;
  for (const fs::path& dir : {fixtures(), fixtures() / "pages"}) {
    for (auto& e : fs::directory_iterator(dir)) {
      if (e.path().extension() != ".pdf") continue;
      std::string name = e.path().filename().string();
      SCOPED_TRACE(name);
      std::string bytes = slurp(e.path());
      Reader r(bytes);
      auto doc = reader::read_document(r);
      // A file the reader refuses has no pages to compare. Reading errors aren't this test's
      // concern.
      if (!doc) continue;
      auto pages = document::get_pages(*doc);
      // pdfinfo reports the root's Count, which the walk never trusts;
      // the fixture with a wrong Count is compared with qpdf only.
      auto info = run("pdfinfo " + q(e.path()));
      std::smatch m;
      // The result is compared when pdfinfo succeeds and prints a page count. If it fails on a
      // file, the check against qpdf below can still run.
      if (name != "wrong-count.pdf" && info.status == 0 &&
          std::regex_search(info.out, m, std::regex("Pages: +([0-9]+)"))) {
        EXPECT_EQ(std::to_string(pages.size()), m[1].str());
        ++compared;
      }
      // The same page objects in the same order as qpdf finds them. (qpdf
      // repairs the trees below: it turns the direct kid into a new object,
      // takes the Template, a missing kid and a kid that is no dictionary as
      // pages; pdfinfo does none of it. A tree with a cycle qpdf refuses.)
      if (name.find("brotli") != std::string::npos || name.starts_with("protected-")) continue;
      if (name == "direct-kid.pdf" || name == "template-kid.pdf" || name == "dangling-kids.pdf") continue;
      auto shown = run("qpdf --show-pages " + q(e.path()));
      // qpdf ends with 3 when it succeeded with warnings, which is common for damaged fixtures, so
      // its list is still used. With other failures there is nothing to compare.
      if (shown.status != 0 && shown.status != 3) continue;
      std::string theirs;
      // The two groups are the object number and generation that qpdf prints for a page. Its other
      // lines, such as those about images and content, don't match.
      const std::regex page_line("page [0-9]+: ([0-9]+) ([0-9]+) R");
      for (std::sregex_iterator it(shown.out.begin(), shown.out.end(), page_line), end; it != end; ++it)
        theirs += (*it)[1].str() + " " + (*it)[2].str() + ";";
      // Written in the same form as qpdf's list, for example "3 0;5 0;". One comparison then
      // covers the number of pages, their objects and their order.
      std::string ours;
      for (auto& [n, id] : pages)
        ours += std::to_string(id.number) + " " + std::to_string(id.generation) + ";";
      EXPECT_EQ(ours, theirs);
    }
  }
  // Raise or lower this with the corpus. Without it, a missing pdfinfo or an empty fixture
  // directory would pass unnoticed.
  EXPECT_GE(compared, 25);
}
