/*
 * Builds small Word packages as zip archives in memory and checks what a save drops, rewrites,
 * keeps and refuses. write_package names the parts to drop and fills a map of metadata edits keyed
 * by entry index; write_archive then applies drops and edits, and copy_untouched_parts covers the
 * whole save in one call. The indices used as keys follow the order in which word_package lists
 * its entries, so that order is part of the expectations. The later tests feed texts that XML
 * cannot hold and metadata that does not parse, and check which error comes back.
 */
#include "files/office/package/writer.hpp"

#include <gtest/gtest.h>

#include "files/office/core/fragment.hpp"
#include "office_zip_support.hpp"

namespace {

using files::OfficeError;
namespace package = files::office::package;
using files::office::spreadsheet::copy_untouched_parts;

constexpr std::string_view kThumbType =
    "http://schemas.openxmlformats.org/package/2006/relationships/metadata/thumbnail";
constexpr std::string_view kDocType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";

// Both relationships stand on indented lines of their own, so the tests can see which white space
// a removal leaves behind. The extra text goes in just before the closing tag.
std::string package_rels(std::string_view thumbnail_target, std::string_view extra = {}) {
  return "<?xml version=\"1.0\"?>\n<Relationships xmlns=\"r\">\n  <Relationship Id=\"rId1\" Type=\"" +
         std::string(kDocType) + "\" Target=\"word/document.xml\"/>\n  <Relationship Id=\"rId2\" Type=\"" +
         std::string(kThumbType) + "\" Target=\"" + std::string(thumbnail_target) + "\"/>\n" +
         std::string(extra) + "</Relationships>";
}

// The thumbnail is named twice here, by the Default for its extension and by an Override for its
// path. Dropping the part has to deal with both.
const std::string kTypes =
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default "
    "Extension=\"jpeg\" "
    "ContentType=\"image/jpeg\"/><Default Extension=\"xml\" ContentType=\"application/xml\"/><Override "
    "PartName=\"/docProps/thumbnail.jpeg\" ContentType=\"image/jpeg\"/><Override "
    "PartName=\"/word/document.xml\" "
    "ContentType=\"d\"/></Types>";
// HeadingPairs holds an element of the same name, so removing it up to the first closing tag would
// leave broken markup. The newline between the elements shows that the text around a removed
// element stays.
const std::string kApp =
    "<Properties><Pages>1</Pages><HeadingPairs><vt:vector><HeadingPairs/></vt:vector></HeadingPairs>\n"
    "<TitlesOfParts><x/></TitlesOfParts><Company>C</Company></Properties>";

// The order fixes the entry indices used by the tests: 0 content types, 1 relationships, 2
// app.xml, 3 thumbnail, 4 document, and 5 for an extra part. A new entry belongs at the end.
office_test::Parts word_package(std::string rels, std::string extra_name = {}, std::string extra_text = {}) {
  office_test::Parts parts = {{"[Content_Types].xml", kTypes},
                              {"_rels/.rels", std::move(rels)},
                              {"docProps/app.xml", kApp},
                              {"docProps/thumbnail.jpeg", "JPEG"},
                              {"word/document.xml", "<w:document/>"}};
  if (!extra_name.empty()) parts.emplace_back(std::move(extra_name), std::move(extra_text));
  return parts;
}

TEST(OfficePackageWriter, ThumbnailAndWhatNamesItGo) {
  const auto pkg = office_test::open_parts(word_package(package_rels("docProps/thumbnail.jpeg")));
  package::PartReplacements metadata;
  auto dropped = package::write_package(*pkg, metadata);
  ASSERT_TRUE(dropped.has_value());
  EXPECT_EQ(*dropped, (package::DroppedParts{"docProps/thumbnail.jpeg"}));
  // Entries 0, 1 and 2 are rewritten; the document at 4 needs no edit.
  ASSERT_EQ(metadata.size(), 3u);
  EXPECT_EQ(metadata.at(0),
            "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default "
            "Extension=\"xml\" "
            "ContentType=\"application/xml\"/><Override PartName=\"/word/document.xml\" "
            "ContentType=\"d\"/></Types>");
  // Only the element goes. Its indentation and newline stay, hence the line of two spaces before
  // the closing tag.
  EXPECT_EQ(metadata.at(1),
            "<?xml version=\"1.0\"?>\n<Relationships xmlns=\"r\">\n  <Relationship Id=\"rId1\" Type=\"" +
                std::string(kDocType) + "\" Target=\"word/document.xml\"/>\n  \n</Relationships>");
  EXPECT_EQ(metadata.at(2), "<Properties><Pages>1</Pages>\n<Company>C</Company></Properties>");
}

TEST(OfficePackageWriter, JpegDefaultStaysWhileAPictureUsesIt) {
  // The picture's extension is in capitals, so the Default for "jpeg" has to be matched to it
  // without regard to case.
  const auto pkg = office_test::open_parts(
      word_package(package_rels("docProps/thumbnail.jpeg"), "word/media/image1.JPEG", "JPEG"));
  package::PartReplacements metadata;
  ASSERT_TRUE(package::write_package(*pkg, metadata).has_value());
  EXPECT_NE(metadata.at(0).find("Extension=\"jpeg\""), std::string::npos);
  // The Override that named the thumbnail still goes, although the Default stays.
  EXPECT_EQ(metadata.at(0).find("thumbnail"), std::string::npos);
}

TEST(OfficePackageWriter, ThumbnailRelationshipDropsOnlyImagesNobodyElseNeeds) {
  // A thumbnail relationship naming the main document, and one naming a
  // picture that the document also uses: both relationships go, both parts stay.
  const std::string rels =
      package_rels("word/document.xml", "  <Relationship Id=\"rId3\" Type=\"" + std::string(kThumbType) +
                                            "\" Target=\"word/media/image1.png\"/>\n");
  auto parts = word_package(rels, "word/media/image1.png", "PNG");
  parts.emplace_back("word/_rels/document.xml.rels",
                     "<Relationships><Relationship Id=\"rId1\" Type=\"x/image\" Target=\"media/image1.png\"/>"
                     "</Relationships>");
  const auto pkg = office_test::open_parts(parts);
  package::PartReplacements metadata;
  auto dropped = package::write_package(*pkg, metadata);
  ASSERT_TRUE(dropped.has_value());
  // No relationship in this package points at docProps/thumbnail.jpeg; it is dropped on account of
  // its own name.
  EXPECT_EQ(*dropped, (package::DroppedParts{"docProps/thumbnail.jpeg"}));
  EXPECT_EQ(metadata.at(1).find(kThumbType), std::string::npos);
  // The slide a thumbnail named by its prefix is still kept when a relationship needs it.
  auto named = word_package(package_rels("docProps/thumbnail.jpeg"));
  // The target starts with a slash, so it is resolved from the package root and not from word/,
  // and it names the same thumbnail.
  named.emplace_back(
      "word/_rels/document.xml.rels",
      "<Relationships><Relationship Id=\"rId1\" Type=\"x/image\" Target=\"/docProps/thumbnail.jpeg\"/>"
      "</Relationships>");
  package::PartReplacements m2;
  auto kept = package::write_package(*office_test::open_parts(named), m2);
  ASSERT_TRUE(kept.has_value());
  EXPECT_TRUE(kept->empty());
}

TEST(OfficePackageWriter, NothingToDropChangesNothing) {
  // Two names that come close without matching: one ends in a slash, as a folder entry does, and
  // one has a capital T. Neither is dropped.
  office_test::Parts parts = {{"[Content_Types].xml", kTypes},
                              {"_rels/.rels", "<Relationships/>"},
                              {"docProps/app.xml", "<Properties><Pages>1</Pages></Properties>"},
                              {"docProps/thumbnail.jpeg/", ""},
                              {"docProps/Thumbnail.jpeg", "J"},
                              {"word/document.xml", "<w:document/>"}};
  const std::string bytes = office_test::make_zip(parts);
  // The archive borrows the bytes, so the string must outlive it.
  auto pkg = package::open_archive_borrowed(bytes);
  package::PartReplacements metadata;
  auto dropped = package::write_package(**pkg, metadata);
  ASSERT_TRUE(dropped.has_value());
  EXPECT_TRUE(dropped->empty());
  EXPECT_TRUE(metadata.empty());
  // The edit for index 99 lies beyond the six entries and has no effect: the archive comes out
  // byte for byte as it went in.
  auto same = package::write_archive(**pkg, *dropped, {}, {{99, "no such entry"}});
  ASSERT_TRUE(same.has_value());
  EXPECT_TRUE(*same == bytes);
}

TEST(OfficePackageWriter, MetadataEditWinsAndDroppedStaysOut) {
  const std::string bytes = office_test::make_zip(word_package(package_rels("docProps/thumbnail.jpeg")));
  // Index 2 is app.xml and 3 the thumbnail, so these edits compete with the save's own rewrite and
  // with the drop. The checks below show that both edits lose, while the one for the document is
  // written.
  auto out = copy_untouched_parts(
      bytes, {{2, "<translated/>"}, {3, "<thumbnail text/>"}, {4, "<w:document>T</w:document>"}});
  ASSERT_TRUE(out.has_value());
  auto pkg = package::open_archive_borrowed(*out);
  ASSERT_TRUE(pkg.has_value());
  EXPECT_EQ(package::entry_names(**pkg), (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels",
                                                                   "docProps/app.xml", "word/document.xml"}));
  EXPECT_EQ(files::office::read_package_part(**pkg, "docProps/app.xml")->value(),
            "<Properties><Pages>1</Pages>\n<Company>C</Company></Properties>");
  EXPECT_EQ(files::office::read_package_part(**pkg, "word/document.xml")->value(),
            "<w:document>T</w:document>");
}

TEST(OfficePackageWriter, TextsXmlCannotHoldAreNeverWritten) {
  const std::string bytes = office_test::make_zip(word_package(package_rels("docProps/thumbnail.jpeg")));
  // The lengths are given where a literal would be cut at its zero byte. The bytes EF BF BE and EF
  // BF BF are U+FFFE and U+FFFF, well-formed UTF-8 that XML 1.0 does not allow; 0xFF is not UTF-8
  // at all.
  for (const std::string_view bad :
       {std::string_view("a\x01z", 3), std::string_view("a\0z", 3), std::string_view("\xef\xbf\xbe"),
        std::string_view("\xef\xbf\xbf"), std::string_view("\x0b"), std::string_view("\xff")}) {
    auto out = copy_untouched_parts(bytes, {{4, "<w:t>" + std::string(bad) + "</w:t>"}});
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error(), OfficeError::Translation);
  }
  // Tab, newline and carriage return are the control characters XML allows, and U+FFFD lies just
  // below the two refused above.
  EXPECT_TRUE(copy_untouched_parts(bytes, {{4, "<w:t>tab\tline\ncr\r\xef\xbf\xbd</w:t>"}}).has_value());
}

TEST(OfficePackageWriter, LongTextsAreCheckedAsAWholeAcrossTheirPieces) {
  // A text of 2.5 MB (read in pieces of 1 MiB) whose two- to four-byte
  // characters fall across the pieces' starts at every alignment; faults
  // written over each byte near those starts.
  const std::string bytes = office_test::make_zip(word_package(package_rels("docProps/thumbnail.jpeg")));
  // Each round adds 16 bytes after the 5 of the tag, so byte 1,048,576 falls on the second byte of
  // the four-byte character.
  std::string text = "<w:t>";
  while (text.size() < 2'500'000) text += "ab \xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80 x";
  text += "</w:t>";
  EXPECT_TRUE(copy_untouched_parts(bytes, {{4, text}}).has_value());
  const std::string_view faults[] = {"\x01", "\x80", "\xE4", "\xEF\xBF\xBE", "x", "\xC3\xA9"};
  std::size_t refused = 0, written = 0;
  // The text is shorter than 3 MiB, so after the first piece only two more start, at 1 MiB and 2
  // MiB.
  for (const std::size_t piece : {std::size_t{1} << 20, std::size_t{2} << 20}) {
    for (std::size_t at = piece - 3; at <= piece + 3; ++at) {
      for (const auto fault : faults) {
        std::string faulty = text;
        // As many bytes are replaced as are written, so the text keeps its length and the pieces
        // keep their starts. An "x" over a space is harmless, while over a byte of a longer
        // character it breaks that character.
        faulty.replace(at, fault.size(), fault);
        // The check of the whole string is the reference that the check in pieces must agree with.
        const bool invalid = files::office::contains_invalid_xml_char(faulty);
        auto out = copy_untouched_parts(bytes, {{4, faulty}});
        ASSERT_EQ(out.has_value(), !invalid) << "at " << at << ", fault " << fault;
        if (invalid) {
          EXPECT_EQ(out.error(), OfficeError::Translation);
          ++refused;
        } else {
          ++written;
        }
      }
    }
  }
  // Both counts must be above zero, or a check with one answer for everything could pass the loop.
  EXPECT_GT(refused, 0u);
  EXPECT_GT(written, 0u);
}

TEST(OfficePackageWriter, MalformedMetadataFailsTheSave) {
  // The inner Relationship is left open, so the relationships part does not parse although the
  // edited document does.
  const std::string bytes =
      office_test::make_zip(word_package("<Relationships><Relationship></Relationships>"));
  EXPECT_EQ(copy_untouched_parts(bytes, {{4, "<d/>"}}).error(), OfficeError::Xml);
  // A document type declaration is refused as an XML error even though this text is otherwise well
  // formed.
  const std::string doctype = office_test::make_zip(word_package("<!DOCTYPE x><Relationships/>"));
  EXPECT_EQ(copy_untouched_parts(doctype, {{4, "<d/>"}}).error(), OfficeError::Xml);
  EXPECT_EQ(copy_untouched_parts("not a zip", {{4, "<d/>"}}).error(), OfficeError::Zip);
}

}  // namespace
