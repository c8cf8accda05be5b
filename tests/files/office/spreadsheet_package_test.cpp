/*
 * Feeds small XML texts and archives made from name and text pairs to the functions that read a
 * workbook package, and checks both the values and the error kinds that come back. The path runs
 * from relationship targets to relationship maps, then to the element walker, whose recorded
 * offsets are used to cut text out of the source. For chart parts, entry names and content types
 * fill one index and one risk set per case. Size limits are tried at their exact boundary, on
 * texts inflated afresh and on texts kept by an earlier budget pass.
 */
#include "files/office/spreadsheet/package.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "files/office/spreadsheet/workbook.hpp"
#include "office_test_support.hpp"
#include "office_zip_support.hpp"

namespace {

using files::OfficeError;
namespace sheet = files::office::spreadsheet;

using office_test::rel;
using office_test::rels;
// The prefix that rel puts before a short type name: "table" comes back from the parser as kType
// followed by "table".
constexpr std::string_view kType = office_test::kRelType;

TEST(SpreadsheetPackage, RelationshipTargets) {
  struct Case {
    std::string_view target;
    std::optional<std::string_view> resolved;  // nothing: the Package error
  } cases[] = {
      {"../tables/sales.xml", "xl/tables/sales.xml"},
      {"/xl/tables/sales.xml", "xl/tables/sales.xml"},
      {"./sales.xml", "xl/worksheets/sales.xml"},
      {"a//b.xml", std::nullopt},
      {"dir/", std::nullopt},
      {"../../../sales.xml", std::nullopt},
      {"../../sales.xml", "sales.xml"},
      {"a%20b.xml", "xl/worksheets/a%20b.xml"},
  };
  for (const auto& c : cases) {
    // The base is the folder of the source part. From xl/worksheets, ../ leads to xl and ../../ to
    // the package root, so ../../sales.xml gives sales.xml, while a third ../ would climb above
    // the root and is an error. A leading slash starts from the root instead, and %20 stays as
    // written rather than becoming a space.
    auto got = sheet::resolve_relationship_target("xl/worksheets", c.target);
    if (c.resolved) {
      // Ends the test before *got is read, since dereferencing an expected that holds an error is
      // undefined.
      ASSERT_TRUE(got.has_value()) << c.target;
      EXPECT_EQ(*got, *c.resolved) << c.target;
    } else {
      ASSERT_FALSE(got.has_value()) << c.target;
      EXPECT_EQ(got.error(), OfficeError::Package) << c.target;
    }
  }
}

TEST(SpreadsheetPackage, RelationshipParts) {
  // The second argument is the part itself, not its folder: ../tables/table1.xml is resolved from
  // xl/worksheets. The external hyperlink gets no entry and its empty target is no error, so three
  // elements give two entries.
  const auto map =
      sheet::parse_part_relationships(rels(rel("rId1", "table", "../tables/table1.xml") +
                                           rel("rId2", "hyperlink", "", " TargetMode=\"External\"") +
                                           rel("rId3", "comments", "/xl/c&amp;1.xml")),
                                      "xl/worksheets/sheet1.xml");
  ASSERT_TRUE(map.has_value());
  ASSERT_EQ(map->size(), 2u);
  EXPECT_EQ(map->at("rId1").target, "xl/tables/table1.xml");
  EXPECT_EQ(map->at("rId1").type, std::string(kType) + "table");
  // The entity is decoded, and the leading slash is gone because resolved part names are held
  // without one.
  EXPECT_EQ(map->at("rId3").target, "xl/c&1.xml");

  struct Case {
    std::string text;
    // Empty means that parsing must succeed and give a map with size entries.
    std::optional<OfficeError::Kind> error;
    std::size_t size = 0;
  } cases[] = {
      {rels(rel("rId1", "table", "a.xml") + rel("rId1", "table", "b.xml")), OfficeError::Package},
      {rels("<Relationship Type=\"t\" Target=\"a.xml\"/>"), OfficeError::Xml},
      {rels("<Relationship Id=\"r\" Target=\"a.xml\"/>"), OfficeError::Xml},
      {rels("<Relationship Id=\"r\" Type=\"t\"/>"), OfficeError::Xml},
      {"<Other xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
           rel("rId1", "table", "a.xml") + "</Other>",
       std::nullopt, 0},
      {rels("<x><Relationship Id=\"r\" Type=\"t\" Target=\"a.xml\"/></x>"), std::nullopt, 0},
      {"<!DOCTYPE r []>" + rels(""), OfficeError::Xml},
  };
  for (const auto& c : cases) {
    // A repeated Id is a Package error, while a missing Id, Type or Target is an Xml error, as is
    // a DOCTYPE. Relationship elements under a root of another name, or nested inside another
    // element, are passed over without an error and leave the map empty.
    auto got = sheet::parse_part_relationships(c.text, "xl/workbook.xml");
    if (c.error) {
      ASSERT_FALSE(got.has_value()) << c.text;
      EXPECT_EQ(got.error(), *c.error) << c.text;
    } else {
      ASSERT_TRUE(got.has_value()) << c.text;
      EXPECT_EQ(got->size(), c.size) << c.text;
    }
  }
}

TEST(SpreadsheetPackage, ReadsRelationshipsOfAPartFromThePackage) {
  const auto package = office_test::open_parts(
      {{"xl/workbook.xml", "<workbook/>"},
       {"xl/_rels/workbook.xml.rels", rels(rel("rId1", "worksheet", "worksheets/sheet1.xml"))}});
  auto map = sheet::read_relationships(*package, "xl/workbook.xml");
  ASSERT_TRUE(map.has_value());
  EXPECT_EQ(map->at("rId1").target, "xl/worksheets/sheet1.xml");
  // A part with no relationships entry gives an empty map, not an error, so callers need no
  // separate check for one.
  auto none = sheet::read_relationships(*package, "xl/worksheets/sheet1.xml");
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

// Builds depth elements inside one another. The opening tags come first and take three characters
// each, so offset n * 3 lies just inside the n-th element; the limit cases use this to insert a
// child there.
std::string nested(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += "<a>";
  for (std::size_t i = 0; i < depth; ++i) text += "</a>";
  return text;
}

// The depth limit counts the root and empty elements: inside 63 elements <e/> is the 64th level
// and passes, inside 64 it is the 65th and fails. Blank space, a byte order mark, comments and
// processing instructions may stand outside the root, but text or an entity there is refused, as
// is a second root.
TEST(SpreadsheetPackage, WalkerLimits) {
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {nested(64), true},
      {nested(65), false},
      {"<!DOCTYPE a><a/>", false},
      {"<a/><b/>", false},
      {"<a><b></a>", false},
      {"<a>", false},
      {"", false},
      {"</a>", false},
      {"<?xml version=\"1.0\"?><!-- c --><a>t&amp;<b/></a>", true},
      {nested(63).insert(63 * 3, "<e/>"), true},
      {nested(64).insert(64 * 3, "<e/>"), false},
      {"\xEF\xBB\xBF<a/> <!-- after --><?pi x?>\n", true},
      {"<a>&amp</a>", false},
      {"<a><![CDATA[<b>]]></a>", true},
      {"<a><!-- open </a>", false},
      {"foo<a/>", false},
      {"<a/>foo", false},
      {"<a/>&amp;", false},
      {" \n<a/>\n", true},
  };
  // Returns success for each element, so a failure in the loop below comes from the walker's own
  // checks.
  const sheet::ElementHandler ignore = [](auto, auto, const auto&) -> std::expected<void, OfficeError> {
    return {};
  };
  for (const auto& c : cases) {
    auto got = sheet::walk_spreadsheet_part(c.text, ignore);
    EXPECT_EQ(got.has_value(), c.ok) << c.text;
    if (!got) {
      EXPECT_EQ(got.error(), OfficeError::Xml) << c.text;
    }
    // Reading a part without walking it accepts what the walk accepts.
    EXPECT_EQ(sheet::part_reads(c.text), got.has_value()) << c.text;
  }
  // No outcome is fixed for these texts; the two functions only have to agree on each. They cover
  // undeclared prefixes, an unknown entity, a repeated attribute and mismatched tags.
  for (const std::string text : {"<a/>text after", "<a>&nope;</a>", "<p:a/>", "<a xmlns:p=\"\"><p:b/></a>",
                                 "<a x=\"1\" x=\"2\"/>", "<a xmlns=\"urn:x\"><b xmlns=\"\"/></a>", "<a></b>"})
    EXPECT_EQ(sheet::part_reads(text), sheet::walk_spreadsheet_part(text, ignore).has_value()) << text;
}

TEST(SpreadsheetPackage, WalkerRecordsOffsetsAndNamespaces) {
  const std::string text =
      "<x:r xmlns:x=\"http://purl.oclc.org/ooxml/spreadsheetml/main\" xmlns:o=\"urn:o\">"
      "<x:t a=\"1 &lt; 2\">A &amp; B</x:t><o:t/></x:r>";
  // The elements are copied out of the handler and used after the walk. Their offsets refer to
  // text, so text has to stay unchanged until the last check.
  std::vector<sheet::WalkElement> seen;
  std::vector<std::size_t> depths;
  auto walked = sheet::walk_spreadsheet_part(text, [&](auto, std::size_t depth, const sheet::WalkElement& e) {
    seen.push_back(e);
    depths.push_back(depth);
    return std::expected<void, OfficeError>{};
  });
  ASSERT_TRUE(walked.has_value());
  ASSERT_EQ(seen.size(), 3u);
  // The handler runs when an element ends, so the two children at depth 1 arrive before the root
  // at depth 0.
  EXPECT_EQ(depths, (std::vector<std::size_t>{1, 1, 0}));
  EXPECT_TRUE(seen[0].is("t"));
  // Prefixes play no part in the match: is("t") wants the local name in a spreadsheet namespace,
  // here the strict one, which has index 1. The element o:t has the same local name in a foreign
  // namespace, so seen[1] is marked as outside.
  EXPECT_EQ(seen[0].namespace_index, 1);
  EXPECT_EQ(seen[0].local(), "t");
  // tag_start is the offset of the opening bracket and end lies one past the closing tag, so their
  // difference is the length of the whole element.
  EXPECT_EQ(text.substr(seen[0].tag_start, seen[0].end - seen[0].tag_start),
            "<x:t a=\"1 &lt; 2\">A &amp; B</x:t>");
  EXPECT_EQ(sheet::text_between(text, seen[0].content_start, seen[0].content_end).value(), "A & B");
  EXPECT_EQ(sheet::attribute_value(seen[0], "a").value(), std::optional<std::string>("1 < 2"));
  // An absent attribute is a success holding nothing; the outer result is kept for failures.
  EXPECT_EQ(sheet::attribute_value(seen[0], "b").value(), std::nullopt);
  EXPECT_FALSE(seen[1].in_namespace);
  EXPECT_TRUE(seen[2].is("r"));
  // Content with markup is no text; appended as it stands.
  EXPECT_EQ(sheet::text_between(text, seen[2].content_start, seen[2].content_end).error(), OfficeError::Xml);
  std::string buffer;
  sheet::append_element_text(buffer, seen[0], text);
  EXPECT_EQ(buffer, "A & B");
}

TEST(SpreadsheetPackage, PartClasses) {
  const std::vector<std::string> names{
      "xl/pivotCache/pivotCacheDefinition1.xml",       "xl/pivotcache/pivotCacheDefinition2.xml",
      "xl/pivotCache/pivotCacheRecords1.xml",          "xl/externalLinks/externalLink1.xml",
      "xl/externalLinks/_rels/externalLink1.xml.rels", "xl/queryTables/queryTable1.xml"};
  // The folder is matched by exact case, so xl/pivotcache is passed over. Cache records are left
  // out too, as is the relationships part beside the external link below.
  EXPECT_EQ(sheet::pivot_cache_parts(names),
            (std::vector<std::string>{"xl/pivotCache/pivotCacheDefinition1.xml"}));
  EXPECT_EQ(sheet::external_link_parts(names),
            (std::vector<std::string>{"xl/externalLinks/externalLink1.xml"}));
  EXPECT_TRUE(sheet::has_query_table_parts(names));
  EXPECT_FALSE(sheet::has_signature_parts(names));
  EXPECT_TRUE(sheet::has_signature_parts(std::vector<std::string>{"_xmlsignatures/sig1.xml"}));
}

// The Default entry gives .xml parts a chart content type, so a part without an Override still has
// one declared. The overrides argument is inserted as raw XML.
std::string content_types(const std::string& overrides) {
  return "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
         "<Default Extension=\"xml\" ContentType=\"application/vnd.ms-office.chartex+xml\"/>" +
         overrides + "</Types>";
}

// The part is given with its leading slash, as PartName has it, whereas the indexed entry names
// have none.
std::string chart_override(std::string_view part) {
  return "<Override PartName=\"" + std::string(part) +
         "\" ContentType=\"application/vnd.openxmlformats-officedocument.drawingml.chart+xml\"/>";
}

TEST(SpreadsheetPackage, ChartParts) {
  struct Case {
    std::vector<std::string> names;
    std::string overrides;
    bool unresolved;
    std::set<std::string> charts;
  } cases[] = {
      {{"xl/charts/chart1.xml", "xl/charts/_rels/chart1.xml.rels"},
       chart_override("/xl/charts/chart1.xml"),
       false,
       {"xl/charts/chart1.xml"}},
      {{"xl/charts/chart1.xml", "xl/charts/Chart1.xml"},
       chart_override("/xl/charts/chart1.xml"),
       true,
       {"xl/charts/Chart1.xml", "xl/charts/chart1.xml"}},
      {{"XL/Charts/ChartEx.xml"}, "", true, {"XL/Charts/ChartEx.xml"}},
      {{"xl/drawings/charts/c.xml"}, "", false, {"xl/drawings/charts/c.xml"}},
      {{"xl/other/chart9.xml"}, chart_override("/XL/OTHER/CHART9.XML"), false, {"xl/other/chart9.xml"}},
      {{}, chart_override("/xl/charts/missing.xml"), true, {}},
      {{}, "<Override PartName=\"/x\" ContentType=\"application/vnd.ms-office.chartex+xml\"/>", true, {}},
  };
  for (const auto& c : cases) {
    sheet::ChartIndex index;
    sheet::RiskSet risks;
    // Names go in before the content types are read, so that an Override can be held against the
    // parts that exist. One that names none of them, such as /xl/charts/missing.xml, sets the risk
    // and adds no chart part.
    for (const auto& name : c.names) sheet::index_entry_name(index, risks, name);
    ASSERT_TRUE(sheet::read_content_types(content_types(c.overrides), index, risks).has_value());
    EXPECT_EQ(risks.contains("unresolved_chart"), c.unresolved) << c.overrides;
    // An Override matches without regard to case, and the index keeps the spelling of the entry:
    // /XL/OTHER/CHART9.XML gives xl/other/chart9.xml. Two entries that differ by case alone are
    // both listed and the risk is set.
    EXPECT_EQ(index.chart_parts, c.charts) << c.overrides;
  }
}

TEST(SpreadsheetPackage, PartLimits) {
  const std::string exact(sheet::kXmlPartLimit, 'a');
  const auto package = office_test::open_parts({{"exact.xml", exact}, {"over.xml", exact + "a"}});
  // With no limit given, kXmlPartLimit applies and is inclusive: exactly that many bytes are read,
  // and one more is an error. The same over.xml passes below with kLargePartLimit, so the limit
  // belongs to the call and not to the part.
  auto read = sheet::read_xml_part(*package, "exact.xml");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->size(), exact.size());
  EXPECT_EQ(sheet::read_xml_part(*package, "over.xml").error(), OfficeError::SpreadsheetLimit);
  EXPECT_TRUE(sheet::read_xml_part(*package, "over.xml", sheet::kLargePartLimit).has_value());
  auto absent = sheet::read_xml_part(*package, "missing.xml");
  ASSERT_FALSE(absent.has_value());
  // A missing part has its own error kind, so a caller can tell it from one that is too large.
  EXPECT_EQ(absent.error(), OfficeError::Zip);
  // A reader that yields more than the limit stops there, whatever was declared.
  auto reader = sheet::open_part(*package, "over.xml");
  ASSERT_TRUE(reader.has_value());
  EXPECT_EQ(sheet::read_part_limited(*reader, 100).error(), OfficeError::SpreadsheetLimit);
}

// The size test keeps the XML texts it inflated; a part read from them is the
// same text with the same limits as one inflated again.
TEST(SpreadsheetPackage, PartsKeptByTheSizeTest) {
  const std::string exact(sheet::kXmlPartLimit, 'a');
  const auto package = office_test::open_parts(
      {{"exact.xml", exact}, {"over.xml", exact + "a"}, {"image.png", "png"}, {"small.xml", "<a/>"}});
  files::office::KeptPartTexts kept;
  // The pass fills kept as it goes. over.xml is kept although it exceeds kXmlPartLimit, so a read
  // from kept still has to apply the limit of its own call.
  ASSERT_TRUE(files::office::workbook_budget(*package, &kept).has_value());
  EXPECT_EQ(kept.texts.size(), 3u);  // not the image
  std::string owner;
  for (const auto* name : {"exact.xml", "over.xml", "small.xml", "image.png", "missing.xml"}) {
    for (const auto limit : {sheet::kXmlPartLimit, sheet::kLargePartLimit}) {
      const auto again = sheet::read_xml_part(*package, name, limit);
      // The same owner string goes to each call, and the result is compared before the next call
      // gets it. image.png was not kept and missing.xml does not exist, which covers reads that
      // kept cannot answer.
      const auto from_kept = sheet::read_xml_part(*package, name, limit, &kept, owner);
      ASSERT_EQ(again.has_value(), from_kept.has_value()) << name;
      if (again) {
        EXPECT_EQ(*again, *from_kept) << name;
      } else {
        EXPECT_EQ(again.error().kind(), from_kept.error().kind()) << name;
      }
    }
  }
  // Texts are kept while they fit together.
  const std::string big(files::office::kMaxKeptTextBytes / 2 + 1, 'b');
  const auto two = office_test::open_parts({{"one.xml", big}, {"two.xml", big}, {"three.xml", "<a/>"}});
  files::office::KeptPartTexts some;
  ASSERT_TRUE(files::office::workbook_budget(*two, &some).has_value());
  EXPECT_EQ(some.texts.size(), 2u);
  // The keys are the positions of the entries in the archive, counted from 0.
  EXPECT_TRUE(some.texts.contains(0));
  EXPECT_FALSE(some.texts.contains(1));
  EXPECT_TRUE(some.texts.contains(2));
}

}  // namespace
