// The text samples of loaded documents: the presentation sample in slide
// order, whole up to 32 KiB and in 64 windows beyond, and the Word sample.

#include <gtest/gtest.h>

#include "files/office/loader.hpp"
#include "files/text.hpp"

namespace {

using files::office::OfficeDocument;
using files::office::OfficeParagraph;
using files::office::OfficePart;

OfficeParagraph paragraph(const std::string& text) {
  OfficeParagraph p;
  p.pieces = {{files::office::PieceKind::Base, 0, text}};
  return p;
}

OfficeDocument deck(const std::vector<std::pair<std::string, std::vector<std::string>>>& parts) {
  OfficeDocument doc;
  doc.kind = files::office::OfficeKind::Pptx;
  for (const auto& [name, texts] : parts) {
    OfficePart part;
    part.name = name;
    for (const auto& t : texts) part.paragraphs.push_back(paragraph(t));
    doc.parts.push_back(std::move(part));
  }
  return doc;
}

TEST(PresentationSample, SlideOrderAndWholeText) {
  auto doc = deck({{"ppt/notesSlides/notesSlide1.xml", {"notes one"}},
                   {"ppt/slides/slide2.xml", {"second"}},
                   {"ppt/slides/slide1.xml", {"first", ""}},
                   {"ppt/charts/chart1.xml", {"chart"}}});
  doc.slide_positions = {{"ppt/slides/slide1.xml", {1}},
                         {"ppt/slides/slide2.xml", {2}},
                         {"ppt/notesSlides/notesSlide1.xml", {1}},
                         {"ppt/charts/chart1.xml", {1}}};
  const auto sample = files::office::presentation_sample::sample_presentation(doc);
  EXPECT_FALSE(sample.sampled);
  EXPECT_EQ(sample.text, "first\n\nchart\nnotes one\nsecond\n");
  EXPECT_EQ(sample.line_ends, (std::vector<std::uint16_t>{5, 6, 12, 22, 29}));
  // A part no slide shows comes last.
  doc.slide_positions.erase("ppt/charts/chart1.xml");
  EXPECT_EQ(files::office::presentation_sample::sample_presentation(doc).text,
            "first\n\nnotes one\nsecond\nchart\n");
}

TEST(PresentationSample, WindowsBeyondThirtyTwoKibibytes) {
  // 32,767 bytes and a separator: copied whole.
  auto whole = files::office::presentation_sample::sample_presentation(
      deck({{"ppt/slides/slide1.xml", {std::string(32'767, 'a')}}}));
  EXPECT_FALSE(whole.sampled);
  EXPECT_EQ(whole.text.size(), 32'768u);
  // One byte more: 64 windows of at most 511 bytes, each its own line.
  auto windows = files::office::presentation_sample::sample_presentation(
      deck({{"ppt/slides/slide1.xml", {std::string(32'768, 'a')}}}));
  EXPECT_TRUE(windows.sampled);
  EXPECT_EQ(windows.line_ends.size(), 64u);
  EXPECT_EQ(windows.text.size(), 64u * 512u);
  // Three-byte characters: windows start and end on character boundaries.
  std::string kana;
  while (kana.size() < 40'000) kana += "あいう";
  auto cut = files::office::presentation_sample::sample_presentation(
      deck({{"ppt/slides/slide1.xml", {kana, "tail words"}}}));
  EXPECT_TRUE(cut.sampled);
  EXPECT_TRUE(files::text::is_valid_utf8(cut.text));
  std::size_t start = 0;
  for (const auto end : cut.line_ends) {
    EXPECT_LE(end - start, 511u);
    EXPECT_EQ((end - start) % 3, 0u);
    start = end + 1;
  }
  EXPECT_LE(cut.text.size(), 64u * 512u);
}

TEST(DocumentSample, StopsAfterSixteenKibibytes) {
  OfficeDocument doc;
  OfficePart part;
  for (int i = 0; i < 10; ++i)
    part.paragraphs.push_back(paragraph(std::string(4'000, static_cast<char>('a' + i))));
  doc.parts.push_back(std::move(part));
  const std::string sample = files::office::document_sample(doc);
  // Texts are taken while fewer than 16,384 bytes were taken: five of them.
  EXPECT_EQ(sample.size(), 5u * 4'000u + 4u);
  EXPECT_EQ(sample.back(), 'e');
}

}  // namespace
