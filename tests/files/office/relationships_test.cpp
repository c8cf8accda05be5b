/*
 * Checks how relationship targets are resolved and read, how the content types part is walked,
 * which entries go when a thumbnail is dropped, and how parts are ordered by slide. The tests do
 * not depend on each other: those that need a package build a small one from literal parts, the
 * others work on single strings or tags. Most inputs put near misses beside the matches, so an
 * expected list proves what is left out as well as what is found. Two helpers make results easy to
 * compare: walk() turns the callbacks of the content types reader into strings, and tag_of() turns
 * one tag into a reader event.
 */
#include "files/office/package/relationships.hpp"

#include <gtest/gtest.h>

#include "files/office/package/content_types.hpp"
#include "files/office/package/slide_positions.hpp"
#include "office_zip_support.hpp"

namespace {

using files::OfficeError;
using files::office::PartRelationship;
namespace package = files::office::package;

using office_test::rel;
using office_test::rels;
// The common start of the relationship type URIs. It is needed by name only where a tag is written
// by hand instead of with rel().
constexpr std::string_view kType = office_test::kRelType;

TEST(OfficeRelationships, ResolveTargets) {
  struct Case {
    std::string_view target;
    // Empty when the target must be refused with a Package error.
    std::optional<std::string_view> resolved;
  } cases[] = {
      {"../slideLayouts/slideLayout2.xml", "ppt/slideLayouts/slideLayout2.xml"},
      {"/ppt/theme/theme1.xml", "ppt/theme/theme1.xml"},
      {"./media//image1.png", "ppt/slides/media/image1.png"},
      {"../../x.xml", "x.xml"},
      {"../../../x.xml", std::nullopt},
      {"a%20b.xml?q#f", "ppt/slides/a%20b.xml?q#f"},
  };
  for (const auto& c : cases) {
    // All targets are relative to the folder ppt/slides. "../../x.xml" climbs exactly to the
    // package root and gives "x.xml", and one more "../" leaves the package. Percent escapes,
    // query and fragment are kept as written.
    auto got = files::office::resolve_target("ppt/slides/slide3.xml", c.target);
    if (c.resolved) {
      EXPECT_EQ(got.value_or("?"), *c.resolved) << c.target;
    } else {
      EXPECT_EQ(got.error(), OfficeError::Package) << c.target;
    }
  }
  EXPECT_EQ(files::office::relationships_part_name("ppt/slides/slide3.xml"),
            "ppt/slides/_rels/slide3.xml.rels");
  // A part at the root has no folder in its name, and no relationships name is made for it.
  EXPECT_EQ(files::office::relationships_part_name("document.xml"), std::nullopt);
}

TEST(OfficeRelationships, ReadByTypeName) {
  // The relationships of slide1 hold one case each: a longer type name, an external target, an
  // explicit internal one, a nested and prefixed element, a repeated id, and a type that merely
  // ends in the wanted name.
  const auto pkg = office_test::open_parts({
      {"ppt/slides/_rels/slide1.xml.rels",
       rels(rel("rId1", "slideLayout", "../slideLayouts/slideLayout1.xml") +
            rel("rId2", "slideLayoutX", "../slideLayouts/no.xml") +
            rel("rId3", "slideLayout", "http://example.com/x", " TargetMode=\"External\"") +
            rel("rId4", "slideLayout", "../a&amp;b.xml", " TargetMode=\"Internal\"") +
            "<x:Group xmlns:x=\"urn:x\"><x:Relationship Id=\"rId5\" Type=\"" + std::string(kType) +
            "slideLayout\" Target=\"nested.xml\"/></x:Group>" + rel("rId1", "slideLayout", "second.xml") +
            "<Relationship Id=\"rId6\" Type=\"urn:slideLayout\" Target=\"contains.xml\"/>")},
      {"ppt/slides/_rels/slide2.xml.rels", rels(rel("rId1", "chart", "../../../x.xml"))},
      {"ppt/slides/_rels/slide3.xml.rels", "<!DOCTYPE r><Relationships/>"},
      {"document.xml", "<d/>"},
      {"_rels/document.xml.rels", rels(rel("rId1", "styles", "styles.xml"))},
  });
  ASSERT_TRUE(pkg);
  auto got = files::office::read_relationships(*pkg, "ppt/slides/slide1.xml", "slideLayout");
  ASSERT_TRUE(got.has_value());
  // Matches come in document order, and the repeated rId1 is kept. Nesting and prefix do not
  // matter, so rId5 is found. The target of rId4 is resolved without decoding, so "&amp;" stays in
  // the result.
  EXPECT_EQ(*got, (std::vector<PartRelationship>{{"rId1", "ppt/slideLayouts/slideLayout1.xml"},
                                                 {"rId4", "ppt/a&amp;b.xml"},
                                                 {"rId5", "ppt/slides/nested.xml"},
                                                 {"rId1", "ppt/slides/second.xml"}}));
  EXPECT_EQ(files::office::read_relationships(*pkg, "ppt/slides/slide2.xml", "chart").error(),
            OfficeError::Package);
  // A document type declaration is refused as an XML error.
  EXPECT_EQ(files::office::read_relationships(*pkg, "ppt/slides/slide3.xml", "chart").error(),
            OfficeError::Xml);
  // A part without a relationships part gives an empty list, not an error.
  EXPECT_TRUE(files::office::read_relationships(*pkg, "ppt/slides/slide9.xml", "chart")->empty());
  // This package does contain "_rels/document.xml.rels", yet the list is empty, in line with the
  // missing name for root parts in the test above.
  EXPECT_TRUE(files::office::read_relationships(*pkg, "document.xml", "styles")->empty());
  using files::office::inheritance::find_relationship;
  // With two relationships called rId1 the first one wins.
  EXPECT_EQ(find_relationship(*pkg, "ppt/slides/slide1.xml", "slideLayout", "rId1").value(),
            "ppt/slideLayouts/slideLayout1.xml");
  // Without an id the first relationship of the type is taken.
  EXPECT_EQ(find_relationship(*pkg, "ppt/slides/slide1.xml", "slideLayout", std::nullopt).value(),
            "ppt/slideLayouts/slideLayout1.xml");
  EXPECT_EQ(find_relationship(*pkg, "ppt/slides/slide1.xml", "slideLayout", "rId5").value(),
            "ppt/slides/nested.xml");
  // No match is a success that holds no value, so callers must check both levels.
  EXPECT_EQ(find_relationship(*pkg, "ppt/slides/slide1.xml", "theme", std::nullopt).value(), std::nullopt);
}

// The strict walk, as the spreadsheet classifier sees it.
std::vector<std::string> walk(std::string_view text, OfficeError::Kind* error = nullptr) {
  std::vector<std::string> seen;
  auto done = package::read_content_types(
      text,
      [&](std::span<const package::ContentTypesElement> ancestors, std::size_t depth,
          const package::ContentTypesElement& e) -> std::expected<void, OfficeError> {
        // The ancestors are the elements still open around this one, so the root is reported with
        // depth 0 and no ancestors.
        EXPECT_EQ(ancestors.size(), depth);
        std::string line = std::to_string(depth) + ":" + std::string(e.qualified_name) +
                           (e.content_types_namespace ? "" : "(other)");
        // The outer value says whether the attribute is there, the inner one whether its value
        // could be decoded.
        if (auto part = e.attribute("PartName"); part && *part) line += "=" + **part;
        EXPECT_EQ(text.substr(e.start, e.end - e.start).substr(0, 1), "<");
        seen.push_back(line);
        return {};
      });
  // The kind is written only on failure. A caller that checks it should preset a different value.
  if (!done && error != nullptr) *error = done.error().kind();
  if (!done) seen.push_back("error");
  return seen;
}

TEST(OfficeContentTypes, StrictWalk) {
  const std::string ok =
      "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\" "
      "xmlns:o=\"urn:other\"><Default Extension=\"xml\" ContentType=\"application/xml\"/><Override "
      "PartName=\"/a&amp;b.xml\" ContentType=\"x\"></Override><o:Extra/></Types>";
  // Elements are reported when they close, so the children come before "0:Types". The part name
  // arrives decoded, with "&" for "&amp;", and an element of another namespace is reported but
  // marked.
  EXPECT_EQ(walk(ok),
            (std::vector<std::string>{"1:Default", "1:Override=/a&b.xml", "1:o:Extra(other)", "0:Types"}));
  std::string deep = "<Types>";
  for (int i = 0; i < 64; ++i) deep += "<a>";
  // In turn: a document type declaration, a second root, elements left open, a prefix that is
  // never declared, and deep nesting.
  for (const std::string_view bad :
       {std::string_view("<!DOCTYPE Types><Types/>"), std::string_view("<Types/><Types/>"),
        std::string_view("<Types><Default>"), std::string_view("<Types><p:Default/></Types>"),
        std::string_view(deep)}) {
    // Preset to a kind that is not expected, so the check below passes only if walk() has set it.
    OfficeError::Kind kind = OfficeError::Limit;
    EXPECT_EQ(walk(bad, &kind).back(), "error") << bad;
    EXPECT_EQ(kind, OfficeError::Xml) << bad;
  }
}

// Reads the first event of a string that holds one tag. Both callers keep that string alive until
// the edit function has returned.
files::office::xml::Event tag_of(std::string_view tag) {
  files::office::xml::Reader reader(tag);
  return reader.next().value();
}

TEST(OfficeContentTypes, RemovalDecisions) {
  using package::EditDecision;
  package::DroppedParts dropped;
  const std::string thumb = "http://schemas.openxmlformats.org/package/2006/relationships/metadata/thumbnail";
  // All calls share `dropped`, which collects the removed targets and is compared once at the end.
  auto edit = [&](const std::string& tag) {
    return package::thumbnail_relationship_edit(tag_of(tag), dropped);
  };
  EXPECT_EQ(edit("<Relationship Type=\"" + thumb + "\" Target=\"/docProps/thumbnail.jpeg\"/>"),
            EditDecision::Remove);
  // Repeated "./" is stripped and the reference decoded, so "a&b.png" is recorded. The leading
  // slash of the target above stays in its recorded name.
  EXPECT_EQ(edit("<Relationship Type=\"" + thumb + "\" Target=\"./././a&amp;b.png\"/>"),
            EditDecision::Remove);
  // An external thumbnail loses its relationship, but there is no part to drop, so nothing is
  // recorded.
  EXPECT_EQ(edit("<Relationship Type=\"" + thumb + "\" Target=\"http://x/t.png\" TargetMode=\"External\"/>"),
            EditDecision::Remove);
  EXPECT_EQ(edit("<Relationship Type=\"" + thumb + "X\" Target=\"keep.png\"/>"), EditDecision::Keep);
  EXPECT_EQ(edit("<Other Type=\"" + thumb + "\" Target=\"keep.png\"/>"), EditDecision::Keep);
  EXPECT_EQ(edit("<Relationship Type=\"" + thumb + "\" Target=\"&bad;\"/>").error(), OfficeError::Xml);
  // Two names from six calls: the external, the kept and the failing tags have added nothing.
  EXPECT_EQ(dropped, (package::DroppedParts{"/docProps/thumbnail.jpeg", "a&b.png"}));

  const package::DroppedParts gone = {"docProps/thumbnail.jpeg"};
  const std::set<std::string, std::less<>> dropped_ext = {"jpeg"};
  // `kept` holds the extensions still in use by parts that stay.
  auto types = [&](std::string_view tag, const std::set<std::string, std::less<>>& kept) {
    return package::content_type_entry_edit(tag_of(tag), gone, dropped_ext, kept).value();
  };
  // Leading slashes are ignored when the name is compared, but its case counts, as the next line
  // shows.
  EXPECT_EQ(types("<Override PartName=\"//docProps/thumbnail.jpeg\"/>", {}), EditDecision::Remove);
  EXPECT_EQ(types("<Override PartName=\"/docProps/Thumbnail.jpeg\"/>", {}), EditDecision::Keep);
  // Extensions are compared without regard to case. The default goes only if its extension was
  // dropped and no kept part uses it, hence the opposite result on the next line.
  EXPECT_EQ(types("<Default Extension=\"JPEG\"/>", {}), EditDecision::Remove);
  EXPECT_EQ(types("<Default Extension=\"JPEG\"/>", {"jpeg"}), EditDecision::Keep);
  EXPECT_EQ(types("<Default/>", {}), EditDecision::Keep);
  EXPECT_EQ(package::name_extension("ppt/media/image1.JPEG"), "jpeg");
  // A dot in a folder name does not start an extension.
  EXPECT_EQ(package::name_extension("a.b/c"), std::nullopt);
}

TEST(OfficeSlidePositions, OrdinalsFollowThePresentation) {
  const auto pkg = office_test::open_parts({
      {"ppt/_rels/presentation.xml.rels",
       rels(rel("rId2", "slide", "slides/slide1.xml") + rel("rId3", "slide", "/ppt/slides/slide2.xml") +
            rel("rId4", "slideLayout", "slides/slide9.xml") +
            rel("rId5", "slide", "slides/slide8.xml", " TargetMode=\"External\""))},
      {"ppt/presentation.xml",
       "<p:presentation xmlns:p=\"p\" xmlns:r=\"r\"><p:sldIdLst><p:sldId id=\"256\" r:id=\"rId9\"/>"
       "<p:sldId id=\"257\" r:id=\"rId3\"/><p:sldId id=\"258\" "
       "r:id=\"rId2\"/></p:sldIdLst></p:presentation>"},
      {"ppt/slides/_rels/slide2.xml.rels",
       rels(rel("a", "chart", "../charts/chart1.xml") + rel("b", "chart", "../charts/chart1.xml") +
            rel("c", "notesSlide", "../notesSlides/notesSlide2.xml"))},
      {"ppt/slides/_rels/slide1.xml.rels", rels(rel("a", "chart", "../charts/chart1.xml"))},
  });
  ASSERT_TRUE(pkg);
  auto positions = package::slide_positions(*pkg);
  ASSERT_TRUE(positions.has_value());
  // Positions follow the slide list, not the file names. The first entry, rId9, has no
  // relationship but still counts as 1, so slide2.xml is 2 and slide1.xml is 3. The chart belongs
  // to both slides, and the second link from slide2 adds no duplicate. The layout and the external
  // slide get no position.
  EXPECT_EQ(*positions, (package::SlidePositions{{"ppt/slides/slide2.xml", {2}},
                                                 {"ppt/slides/slide1.xml", {3}},
                                                 {"ppt/charts/chart1.xml", {2, 3}},
                                                 {"ppt/notesSlides/notesSlide2.xml", {2}}}));
  std::vector<std::string> parts = {"ppt/notesSlides/notesSlide2.xml", "ppt/charts/chart1.xml",
                                    "ppt/slides/slide9.xml",           "ppt/slides/slide1.xml",
                                    "ppt/slides/slide2.xml",           "ppt/diagrams/data1.xml",
                                    "ppt/notesSlides/notesSlide9.xml"};
  package::sort_parts(parts, *positions, [](const std::string& s) -> std::string_view { return s; });
  // The chart sorts by its first slide, 2, and so comes before slide1.xml at 3. Within slide 2 the
  // slide leads, then the chart, then the notes, although the notes came first in the input. Parts
  // without a position go last, here in their input order.
  EXPECT_EQ(parts, (std::vector<std::string>{"ppt/slides/slide2.xml", "ppt/charts/chart1.xml",
                                             "ppt/notesSlides/notesSlide2.xml", "ppt/slides/slide1.xml",
                                             "ppt/slides/slide9.xml", "ppt/diagrams/data1.xml",
                                             "ppt/notesSlides/notesSlide9.xml"}));
  // The base folder is ppt, so the second "../" already leaves the package. The error is raised
  // even though the presentation lists no slides.
  const auto climbing =
      office_test::open_parts({{"ppt/_rels/presentation.xml.rels", rels(rel("rId1", "slide", "../../x.xml"))},
                               {"ppt/presentation.xml", "<p/>"}});
  EXPECT_EQ(package::slide_positions(*climbing).error(), OfficeError::Package);
  EXPECT_TRUE(
      package::slide_positions(*office_test::open_parts({{"ppt/presentation.xml", "<p/>"}}))->empty());
}

}  // namespace
