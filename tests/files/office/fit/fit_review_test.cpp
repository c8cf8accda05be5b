// The file panel's view of fitting: after a run over the real deck and
// document with a translator that makes every text 1.6 times longer, the
// PowerPoint review list names the slide places that were shrunk or still
// overflow, overflowing ones first, and the Word count names each exact-height
// row once.

#include <gtest/gtest.h>

#include <cmath>

#include "app/files/office_result.hpp"
#include "files/office/core/anchors.hpp"
#include "files/office/loader.hpp"
#include "fit/longer_text.hpp"

namespace {

namespace fo = files::office;
const std::filesystem::path kDocuments = TOLVANE_FIT_DOCUMENTS;

std::optional<tolvane::files::TranslationResult> run(const std::filesystem::path& file, fo::OfficeKind kind) {
  auto loaded = fo::load_office_file(file, kind);
  EXPECT_TRUE(loaded.has_value());
  if (!loaded) return std::nullopt;
  std::vector<tolvane::files::UnitResult> results;
  for (const auto& part : loaded->document->parts)
    for (const auto& p : part.paragraphs) {
      std::vector<fo::TextPiece> pieces = p.pieces;
      for (auto& piece : pieces)
        if (piece.kind != files::office::PieceKind::Item) piece.text = fit_test::longer(piece.text);
      results.emplace_back(tolvane::files::unit_result::Text{fo::render_source_pieces(pieces), 1});
    }
  const auto count = results.size();
  return tolvane::files::apply_office_translation(*loaded->document, std::move(results), count, "de");
}

TEST(FitReview, DeckPlacesToCheck) {
  const auto r = run(kDocuments / "fit-deck.pptx", fo::OfficeKind::Pptx);
  ASSERT_TRUE(r.has_value());
  ASSERT_FALSE(r->review_items.empty());
  bool shrunk = false, overflow = false, overflow_seen_last = true;
  for (const auto& item : r->review_items) {
    EXPECT_EQ(item.slide, std::optional<std::uint64_t>(1));
    EXPECT_GT(item.number, 0u);
    EXPECT_FALSE(item.source.empty());
    EXPECT_NE(item.source, item.translation);
    EXPECT_GE(item.font_scale, 80u);
    EXPECT_LE(item.font_scale, 100u);
    if (item.overflow) {
      EXPECT_TRUE(overflow_seen_last) << "overflowing places come first";
      overflow = true;
    } else {
      overflow_seen_last = false;
      if (item.font_scale < 100) shrunk = true;
    }
  }
  EXPECT_TRUE(shrunk);
  EXPECT_TRUE(overflow);
  EXPECT_EQ(r->summary.word_overflow, 0u);
}

TEST(FitReview, WordRowsCountedOnce) {
  const auto r = run(kDocuments / "fit-rows.docx", fo::OfficeKind::Docx);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->summary.word_overflow, 2u);
  EXPECT_TRUE(r->review_items.empty());
}

}  // namespace
