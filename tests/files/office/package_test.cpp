/*
 * Checks which packages are accepted and with which error the others are refused, how part names
 * are classed and sorted, and how a part's text is read. Packages are built in memory by make_zip
 * and opened again, so each test goes through the real writer and reader. Most start from a
 * minimal Word package and add the one entry under test, so that a refusal can only come from that
 * entry.
 */
#include "files/office/package/package.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files/text.hpp"
#include "office_zip_support.hpp"

namespace {

using files::OfficeError;
using files::office::OfficeKind;
namespace package = files::office::package;

using office_test::make_zip;

std::vector<std::pair<std::string, std::string>> word_parts() {
  return {{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", "<w:document/>"}};
}

// Gives nothing when the package is accepted, otherwise the kind of the first error, whether it
// came from opening the archive or from checking it.
std::optional<OfficeError::Kind> check(const std::string& bytes, OfficeKind kind) {
  auto package = package::open_archive(std::make_shared<const std::string>(bytes));
  if (!package) return package.error().kind();
  auto checked = package::check_package(**package, kind);
  if (!checked) return checked.error().kind();
  return std::nullopt;
}

// The limit of 4096 entries is inclusive and counts the two Word parts. Using the current size in
// each name keeps the names unique, since a duplicate would be refused for another reason.
TEST(OfficePackage, EntryCountLimit) {
  auto entries = word_parts();
  while (entries.size() < 4096) entries.emplace_back("media/f" + std::to_string(entries.size()), "x");
  EXPECT_EQ(check(make_zip(entries), OfficeKind::Docx), std::nullopt);
  entries.emplace_back("media/one-more", "x");
  const std::string over = make_zip(entries);
  EXPECT_EQ(check(over, OfficeKind::Docx), OfficeError::Limit);
  EXPECT_EQ(check(over, OfficeKind::Xlsx), OfficeError::SpreadsheetLimit);
}

TEST(OfficePackage, RequiredParts) {
  // The first package has no [Content_Types].xml and the second has no main part for a
  // presentation. Bytes that aren't an archive fail earlier, on opening, and so give Zip.
  EXPECT_EQ(check(make_zip({{"word/document.xml", "<d/>"}}), OfficeKind::Docx), OfficeError::Package);
  EXPECT_EQ(check(make_zip(word_parts()), OfficeKind::Pptx), OfficeError::Package);
  EXPECT_EQ(check(make_zip(word_parts()), OfficeKind::Docx), std::nullopt);
  EXPECT_EQ(check("not a zip at all, just some bytes", OfficeKind::Docx), OfficeError::Zip);
}

TEST(OfficePackage, NamesMustStayInsideAndBeUnique) {
  // A parent step is refused even where the path would stay inside, as in word/../document2.xml.
  // Two dots that merely begin a longer name, as in ..x, are accepted.
  struct Case {
    std::string name;
    bool accepted;
  } cases[] = {
      {"../evil.xml", false},
      {"word/../../evil.xml", false},
      {"word/../document2.xml", false},
      {"/etc/passwd", false},
      {"C:/x.xml", false},
      {"word\\evil.xml", false},
      {std::string("a\0b", 3), false},
      {"word/..x/fine.xml", true},
      {"word/.hidden", true},
  };
  for (const auto& c : cases) {
    auto entries = word_parts();
    entries.emplace_back(c.name, "x");
    EXPECT_EQ(check(make_zip(entries), OfficeKind::Docx),
              c.accepted ? std::nullopt : std::optional(OfficeError::Package))
        << c.name;
  }
  auto twice = word_parts();
  twice.emplace_back("word/document.xml", "<again/>");
  EXPECT_EQ(check(make_zip(twice), OfficeKind::Docx), OfficeError::Package);
  // A code page 437 name and the UTF-8 spelling of the same text are the same name.
  auto spelled = word_parts();
  // Byte 0x82 is é in code page 437, and 0xC3 0xA9 is é in UTF-8, so the names clash only once
  // both are decoded.
  spelled.emplace_back("caf\x82.xml", "x");
  spelled.emplace_back("caf\xc3\xa9.xml", "x");
  EXPECT_EQ(check(make_zip(spelled), OfficeKind::Docx), OfficeError::Package);
}

TEST(OfficePackage, NameClasses) {
  // A slide's name must carry a number: slide.xml is no slide, while slide12.xml is. The same
  // holds for header.xml and header2.xml below.
  EXPECT_FALSE(package::is_slide_or_notes("ppt/slides/slide.xml"));
  EXPECT_TRUE(package::is_slide_or_notes("ppt/slides/slide12.xml"));
  EXPECT_TRUE(package::is_slide_or_notes("ppt/notesSlides/notesSlide3.xml"));
  EXPECT_EQ(package::part_class("ppt/charts/chart3.xml"), 0);
  EXPECT_EQ(package::part_class("ppt/diagrams/data1.xml"), 1);
  EXPECT_EQ(package::part_class("ppt/charts/colors3.xml"), 2);
  EXPECT_TRUE(package::is_presentation_text_part("ppt/charts/colors3.xml"));
  EXPECT_FALSE(package::is_word_story("word/header.xml"));
  EXPECT_TRUE(package::is_word_story("word/header2.xml"));
  EXPECT_TRUE(package::is_word_story("word/footnotes.xml"));
  EXPECT_TRUE(package::is_comments_part("ppt/comments/comment1.xml"));
  EXPECT_TRUE(package::is_word_chart_or_diagram("word/charts/chart1.xml"));
  EXPECT_TRUE(package::needs_word_revision_check("word/numbering.xml"));
}

// Names sort by their bytes taken as unsigned, so 0xC3 comes after b, and equal names sort by
// number.
TEST(OfficePackage, SortNamedParts) {
  std::vector<std::pair<std::string, std::uint64_t>> parts = {
      {"ab", 1}, {"a", 2}, {"a", 1}, {"\xc3\xa9", 0}, {"b", 0}};
  files::office::sort_named_parts(parts);
  EXPECT_EQ(parts, (std::vector<std::pair<std::string, std::uint64_t>>{
                       {"a", 1}, {"a", 2}, {"ab", 1}, {"b", 0}, {"\xc3\xa9", 0}}));
}

// The limit is 8 MiB, 8388608 bytes, and a part of exactly that size is still read. An absent part
// isn't an error: the call succeeds and holds an empty optional.
TEST(OfficePackage, PartTextLimit) {
  auto entries = word_parts();
  entries.emplace_back("exact.xml", std::string(8'388'608, 'a'));
  entries.emplace_back("over.xml", std::string(8'388'609, 'a'));
  entries.emplace_back("latin1.xml", "caf\xe9");
  auto package = package::open_archive(std::make_shared<const std::string>(make_zip(entries)));
  ASSERT_TRUE(package.has_value());
  auto exact = files::office::read_package_part(**package, "exact.xml");
  ASSERT_TRUE(exact.has_value());
  EXPECT_EQ((*exact)->size(), 8'388'608u);
  EXPECT_EQ(files::office::read_package_part(**package, "over.xml").error(), OfficeError::Limit);
  EXPECT_EQ(files::office::read_package_part(**package, "latin1.xml").error(), OfficeError::Xml);
  auto absent = files::office::read_package_part(**package, "missing.xml");
  ASSERT_TRUE(absent.has_value());
  EXPECT_FALSE(absent->has_value());
}

// A long part is read as UTF-8 in pieces of 1 MiB side by side: two- to
// four-byte characters across the pieces' starts at every alignment read, and
// a fault written over any byte near those starts is refused as in the whole.
TEST(OfficePackage, LongPartsAreCheckedAsUtf8AcrossTheirPieces) {
  // The repeated unit is 16 bytes long and follows a 5-byte tag, so both 1 MiB and 2 MiB fall on
  // the second byte of a four-byte character. The length of about 2.5 million bytes gives the text
  // a third piece.
  std::string text = "<w:t>";
  while (text.size() < 2'500'000) text += "ab \xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80 x";
  text += "</w:t>";
  // In order: a lone continuation byte, two cut-off characters, an overlong form, a surrogate, a
  // byte that UTF-8 never uses, and two valid texts that do harm only where they split a
  // character.
  const std::string_view faults[] = {"\x80", "\xE4", "\xF0\x9F", "\xC0\xAF", "\xED\xA0\x80", "\xFF", "x", "\xC3\xA9"};
  std::vector<std::pair<std::string, std::string>> variants = {{"whole", text}};
  for (const std::size_t piece : {std::size_t{1} << 20, std::size_t{2} << 20}) {
    for (std::size_t at = piece - 3; at <= piece + 3; ++at) {
      for (const auto fault : faults) {
        std::string faulty = text;
        // The fault replaces as many bytes as it has, so the length and the starts of the pieces
        // stay the same.
        faulty.replace(at, fault.size(), fault);
        variants.emplace_back("at " + std::to_string(at) + ", fault " + std::string(fault), std::move(faulty));
      }
    }
  }
  std::size_t refused = 0;
  for (const auto& [label, variant] : variants) {
    auto entries = word_parts();
    entries.emplace_back("long.xml", variant);
    auto package = package::open_archive(std::make_shared<const std::string>(make_zip(entries)));
    ASSERT_TRUE(package.has_value());
    auto read = files::office::read_package_part(**package, "long.xml");
    // The check of the whole text decides what the reading in pieces must answer.
    const bool valid = files::text::is_valid_utf8(variant);
    ASSERT_EQ(read.has_value(), valid) << label;
    if (valid) {
      EXPECT_EQ(**read, variant) << label;
    } else {
      EXPECT_EQ(read.error(), OfficeError::Xml) << label;
      ++refused;
    }
  }
  EXPECT_GT(refused, 0u);
  // There are 113 variants, so at most 111 may be refused: besides the whole text, at least one
  // altered text must have been accepted.
  EXPECT_LT(refused, variants.size() - 1);
}

}  // namespace
