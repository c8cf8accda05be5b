/*
 * Checks the reading of a workbook's shared strings, mostly on small sst texts built in memory.
 * The reading has two steps: header words among the items are classified first, and a later pass
 * places the cells' uses on the items, counts the cells with letters and notes offsets in the
 * part. One test holds both steps against a single indexing walk followed by a placing step, and
 * the last one reads a part that LibreOffice wrote.
 */
#include "files/office/spreadsheet/shared_strings.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "files/office/package/package.hpp"
#include "office_test_support.hpp"

namespace {

using files::OfficeError;
namespace sheet = files::office::spreadsheet;

// The attributes are spliced in straight after the xmlns value, so a non-empty argument must start
// with a space. The default claims three items whatever the body holds.
std::string sst(const std::string& items, std::string_view attributes = " uniqueCount=\"3\"") {
  return "<sst xmlns=\"" + std::string(sheet::kSpreadsheetTransitional) + "\"" + std::string(attributes) +
         ">" + items + "</sst>";
}

// Classes 0, 1 and 2 stand for unit, unit price and quote headers, and 255 for no match. Case and
// outer spaces are ignored, but the whole text has to match: a doubled inner space or a further
// word, as in Units sold, gives 255.
TEST(SpreadsheetSharedStrings, HeaderClasses) {
  struct Case {
    std::string_view text;
    std::uint8_t klass;
  } cases[] = {{"UoM", 0},        {" Unit ", 0}, {"units", 0}, {"単位", 0},          {"Unit of Measure", 0},
               {"Unit Price", 1}, {"QUOTE", 2},  {"", 255},    {"unit  price", 255}, {"Units sold", 255}};
  for (const auto& c : cases) EXPECT_EQ(sheet::unit_header_class(c.text), c.klass) << c.text;
}

// A code made of capitals, digits and hyphens counts as having no letters, also in full-width
// characters, and outer spaces change nothing. A lower-case letter turns X1 into a text with
// letters, though a_1 still counts as a code.
TEST(SpreadsheetSharedStrings, Letters) {
  struct Case {
    std::string_view text;
    bool letters;
  } cases[] = {{"ABC-123", false}, {"X1", false},   {"ＡＢ－１２", false}, {"x1", true},
               {"Model X1", true}, {"Price", true}, {"1234", false},       {"", false},
               {"a_1", false},     {"ab/12", true}, {"Ä", true},           {" X1 ", false}};
  for (const auto& c : cases) EXPECT_EQ(sheet::has_letters(c.text), c.letters) << c.text;
}

// Item 2 joins to Unit price but is split into runs, so it gets no class; item 3 is class 2, with
// its phonetic text left out. Item 0 matches no header and is absent from the map instead of being
// stored as 255.
TEST(SpreadsheetSharedStrings, ClassReaderTakesOnlyDirectText) {
  const auto classes = sheet::classify_shared_strings(
      sst("<si><t>Name</t></si><si><t>Unit</t></si><si><r><t>Unit</t></r><r><t> price</t></r></si>"
          "<si><t xml:space=\"preserve\"> Quote</t><rPh><t>x</t></rPh></si><si><t>Unit Price</t></si>"));
  ASSERT_TRUE(classes.has_value());
  EXPECT_EQ(*classes, (std::map<std::uint64_t, std::uint8_t>{{1, 0}, {3, 2}, {4, 1}}));
  EXPECT_EQ(sheet::classify_shared_strings(sst("<si><t>a<b/></t></si>")).error(), OfficeError::Xml);
  EXPECT_EQ(sheet::classify_shared_strings(sst("<si><t>&bad;</t></si>")).error(), OfficeError::Xml);
}

// Makes uses with distinct numbers, so that a lost or reordered one would show: use(2, 1) gives
// {0, 0, 1} and {0, 10, 11} and one kept use.
sheet::SharedStringUse use(std::size_t taken, std::uint64_t kept) {
  sheet::SharedStringUse out;
  for (std::size_t i = 0; i < taken; ++i) out.uses.push_back({0, i * 10, i * 10 + 1});
  out.kept_uses = kept;
  return out;
}

TEST(SpreadsheetSharedStrings, SecondPassPlacesUsesAndReadsTheLayout) {
  const std::string text =
      sst("<si><t>Name</t></si><si><t>1234</t></si><si><r><t>Ri</t></r><r><t>ch</t></r>"
          "<rPh><t>ignored</t></rPh></si><si><t>unused</t></si>");
  sheet::SharedStringsPass pass;
  // The uses go in by item index, and each one that finds its item moves from uses to placed.
  // Items 0, 1 and 2 move, item 3 has no use and gets no entry, and 9 stays behind.
  pass.uses.emplace(0, use(2, 1));
  pass.uses.emplace(1, use(5, 0));
  pass.uses.emplace(2, use(1, 0));
  pass.uses.emplace(9, use(1, 0));
  ASSERT_TRUE(sheet::read_shared_strings(text, pass).has_value());
  EXPECT_EQ(pass.letter_cells, 3u + 1u);  // "Name" three cells, "Rich" one; 1234 has no letters
  ASSERT_EQ(pass.uses.size(), 1u);        // index 9 names no item
  EXPECT_TRUE(pass.uses.contains(9));
  ASSERT_EQ(pass.placed.size(), 3u);
  const auto first = text.find("<si>");
  // Placed entries are keyed by the offset just past the start tag, here four characters after the
  // start of <si>.
  const auto& placed = pass.placed.at(first + 4);
  EXPECT_EQ(placed.tag_start, first);
  EXPECT_EQ(text.substr(placed.tag_start, placed.end - placed.tag_start), "<si><t>Name</t></si>");
  EXPECT_EQ(placed.use.uses.size(), 2u);
  EXPECT_EQ(placed.use.kept_uses, 1u);
  EXPECT_EQ(pass.layout.item_count, 4u);
  EXPECT_EQ(pass.layout.append_offset, text.rfind("</sst>"));
  ASSERT_TRUE(pass.layout.start_tag.has_value());
  EXPECT_EQ(
      text.substr(pass.layout.start_tag->first, pass.layout.start_tag->second - pass.layout.start_tag->first),
      text.substr(0, text.find('>') + 1));
}

TEST(SpreadsheetSharedStrings, SecondPassWithoutUniqueCountAndErrors) {
  sheet::SharedStringsPass pass;
  const std::string text = sst("<si><t>a</t></si>", "");
  ASSERT_TRUE(sheet::read_shared_strings(text, pass).has_value());
  EXPECT_FALSE(pass.layout.start_tag.has_value());
  EXPECT_EQ(pass.layout.item_count, 1u);
  EXPECT_EQ(pass.layout.append_offset, text.rfind("</sst>"));

  // In turn: sst in another namespace, a root that is not sst, an undefined entity in an
  // attribute, and an item that is not closed.
  for (const std::string& bad : {std::string("<sst xmlns=\"urn:x\"/>"), std::string("<table/>"),
                                 sst("", " uniqueCount=\"&bad;\""), sst("<si>", "")}) {
    sheet::SharedStringsPass failing;
    auto got = sheet::read_shared_strings(bad, failing);
    ASSERT_FALSE(got.has_value()) << bad;
    EXPECT_EQ(got.error(), OfficeError::Xml) << bad;
  }
}

// The one walk made before the cells are read gives what the class reader and
// the second pass give, errors included.
TEST(SpreadsheetSharedStrings, OneWalkAgreesWithTheClassReaderAndTheSecondPass) {
  const std::string texts[] = {
      sst("<si><t>Name</t></si><si><t>1234</t></si><si><r><t>Ri</t></r><r><t>ch</t></r>"
          "<rPh><t>ignored</t></rPh></si><si><t>unused</t></si><si><t> Unit </t></si><si/>"
          "<si><t>Quote</t></si><si><t>SKU-12</t></si><si><t>&#x55;nit Price</t></si>"),
      sst("<si><t>a</t></si>", ""),
      sst("", ""),
      sst("<si><t>a</t></si>", " uniqueCount=\"&bad;\""),
      "<sst xmlns=\"urn:x\"><si><t>a</t></si></sst>",
      "<table xmlns=\"" + std::string(sheet::kSpreadsheetTransitional) + "\"/>",
      sst("<si>", ""),
      sst("<si><t>a<b/></t></si>"),
      sst("<si><t>a</t></si>") + "<sst/>",
  };
  for (const auto& text : texts) {
    // A pass takes uses out of the map it is given, so each needs its own copy. In the first text
    // index 5 is the empty <si/>, 8 is Unit Price written with a character reference, and 40 lies
    // past the nine items.
    const auto make_uses = [] {
      sheet::SharedStringUses uses;
      for (const std::uint64_t i : {0, 1, 2, 4, 5, 8, 40}) uses.emplace(i, use(i % 3 + 1, i % 2));
      return uses;
    };
    auto classes = sheet::classify_shared_strings(text);
    auto index = sheet::index_shared_strings(text);
    ASSERT_EQ(classes.has_value(), index.has_value()) << text;
    if (!classes) {
      EXPECT_EQ(classes.error().kind(), index.error().kind()) << text;
      continue;
    }
    EXPECT_EQ(*classes, index->classes) << text;
    ASSERT_TRUE(index->complete);
    sheet::SharedStringsPass two;
    two.uses = make_uses();
    sheet::SharedStringsPass one;
    one.uses = make_uses();
    const auto read = sheet::read_shared_strings(text, two);
    // The placing step gets the index and not the text, so whatever it needs must have been
    // gathered in the walk.
    const auto placed = sheet::place_shared_strings(*index, one);
    ASSERT_EQ(read.has_value(), placed.has_value()) << text;
    if (!read) {
      EXPECT_EQ(read.error().kind(), placed.error().kind()) << text;
      continue;
    }
    EXPECT_EQ(one.letter_cells, two.letter_cells) << text;
    EXPECT_EQ(one.layout.item_count, two.layout.item_count) << text;
    EXPECT_EQ(one.layout.append_offset, two.layout.append_offset) << text;
    EXPECT_EQ(one.layout.start_tag, two.layout.start_tag) << text;
    ASSERT_EQ(one.uses.size(), two.uses.size()) << text;
    for (const auto& [item, u] : two.uses) EXPECT_TRUE(one.uses.contains(item)) << item;
    ASSERT_EQ(one.placed.size(), two.placed.size()) << text;
    for (const auto& [offset, p] : two.placed) {
      ASSERT_TRUE(one.placed.contains(offset)) << offset;
      const auto& q = one.placed.at(offset);
      EXPECT_EQ(q.tag_start, p.tag_start);
      EXPECT_EQ(q.end, p.end);
      EXPECT_EQ(q.use.uses, p.use.uses);
      EXPECT_EQ(q.use.kept_uses, p.use.kept_uses);
    }
  }
}

// A count that claims a billion items reserves nothing: the items are what is read.
TEST(SpreadsheetSharedStrings, ClaimedCountsAreNotTrusted) {
  const std::string text = sst("<si><t>a</t></si>", " count=\"1000000000\" uniqueCount=\"1000000000\"");
  sheet::SharedStringsPass pass;
  ASSERT_TRUE(sheet::read_shared_strings(text, pass).has_value());
  EXPECT_EQ(pass.layout.item_count, 1u);
  EXPECT_TRUE(pass.layout.start_tag.has_value());
  auto classes = sheet::classify_shared_strings(text);
  ASSERT_TRUE(classes.has_value());
  EXPECT_TRUE(classes->empty());
}

// The shared strings of a workbook made by openpyxl (which writes inline
// strings) and saved again by LibreOffice (which writes shared strings).
TEST(SpreadsheetSharedStrings, RealWorkbookFromOpenpyxl) {
  office_test::TempDir dir;
  const auto path = dir / "book.xlsx";
  const auto made = office_test::run_python(dir, R"(
import sys, openpyxl
wb = openpyxl.Workbook()
ws = wb.active
ws.append(["Item", "Unit", "Unit Price"])
ws.append(["Bolts & nuts", "pcs", 3])
ws.append(["SKU-12", "kg", 4])
wb.save(sys.argv[1])
)",
                                            office_test::shell_quoted(path));
  ASSERT_EQ(made.status, 0) << made.output;
  // A profile folder inside the temporary directory keeps this run apart from a LibreOffice
  // already open for the same user, whose lock on the shared profile could stop the conversion.
  const auto converted =
      office_test::run("soffice --headless --norestore -env:UserInstallation=file://" +
                       (dir / "profile").string() + " --convert-to 'xlsx:Calc MS Excel 2007 XML' --outdir " +
                       office_test::shell_quoted(dir / "out") + " " + office_test::shell_quoted(path));
  ASSERT_EQ(converted.status, 0) << converted.output;
  auto package = files::office::package::open_archive(
      std::make_shared<const std::string>(office_test::read_file(dir / "out" / "book.xlsx")));
  ASSERT_TRUE(package.has_value());
  auto text = sheet::read_xml_part(**package, "xl/sharedStrings.xml", sheet::kLargePartLimit);
  ASSERT_TRUE(text.has_value());
  auto classes = sheet::classify_shared_strings(*text);
  ASSERT_TRUE(classes.has_value()) << *text;
  EXPECT_EQ(*classes, (std::map<std::uint64_t, std::uint8_t>{{1, 0}, {2, 1}}));
  sheet::SharedStringsPass pass;
  // The distinct texts are numbered in row order: Item 0, Unit 1, Unit Price 2, Bolts & nuts 3,
  // pcs 4, SKU-12 5 and kg 6. The prices are numbers and take no index, so seven uses cover the
  // part and none is left over.
  for (std::uint64_t i = 0; i < 7; ++i) pass.uses.emplace(i, use(1, 0));
  ASSERT_TRUE(sheet::read_shared_strings(*text, pass).has_value());
  EXPECT_EQ(pass.layout.item_count, 7u);
  EXPECT_TRUE(pass.uses.empty());
  EXPECT_EQ(pass.letter_cells, 6u);  // every string but the code SKU-12
  EXPECT_EQ(pass.layout.append_offset, text->rfind("</sst>"));
}

}  // namespace
