#pragma once

// The translated text writer: draws translated lines on top of the pages of an
// existing PDF and returns the whole new file. A page's own content stays byte
// for byte as it was, wrapped in a saved graphics state; the lines follow in a
// content stream of their own, each in the page's graphics state of its
// opacity (one a distinct opacity), in subset fonts embedded once for the
// document.
//
// Its input is one record per line of text on one page, with its plain text
// and its shaped glyph runs. Its first stage decides the face, glyph and CID
// of every character and glyph and embeds one subset font per face used.

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

#include "files/pdf/fonts/font_files.hpp"
#include "files/pdf/writer/subset.hpp"
#include "files/pdf_error.hpp"
#include "folivar/document.hpp"
#include "folivar/stream_budget.hpp"

namespace files::pdf {

// One glyph of a shaped run, its offsets and advance in thousandths of the font size.
struct ShapedGlyph {
  float x_advance = 0;
  float x_offset = 0;
  float y_offset = 0;
  std::uint16_t glyph_id = 0;
  friend bool operator==(const ShapedGlyph&, const ShapedGlyph&) = default;
};

// Glyphs of one face, with the characters they stand for.
struct ShapedRun {
  std::string text;
  std::vector<ShapedGlyph> glyphs;
  std::size_t face = 0;  // within the line's chain
  friend bool operator==(const ShapedRun&, const ShapedRun&) = default;
};

struct TranslatedLine {
  std::string text;               // drawn character by character, before the runs
  std::vector<ShapedRun> runs;    // drawn after the text
  std::optional<std::string> actual_text;  // stands for all runs together
  std::uint64_t page_index = 0;   // zero-based
  double font_size = 11;
  std::array<double, 6> matrix{1, 0, 0, 1, 0, 0};
  std::array<std::uint32_t, 3> color{0, 0, 0};
  std::uint32_t alpha = 255;
  std::size_t chain = 0;
  friend bool operator==(const TranslatedLine&, const TranslatedLine&) = default;
};

using Chains = std::vector<const fonts::FontFallbackChain*>;

namespace unicode {

inline constexpr const char* kTooLargeText = "number too large to fit in target type";

// Where a character of a chain is drawn: the distinct face, its CID there,
// and whether its text must be told by an ActualText span (a no-break space,
// or a character that the face draws with another's glyph).
struct CharSlot {
  std::size_t face = 0;
  std::uint16_t cid = 0;
  bool actual_text = false;
};

// The decisions of the writer's first stage, looked up while page content is written.
struct GlyphAssignment {
  std::vector<const fonts::FontFace*> faces;       // the distinct faces
  std::vector<std::optional<subset::SfntFace>> tables;  // their parsed tables (none: unreadable)
  std::vector<std::vector<std::size_t>> chain_faces;  // chain -> entry -> distinct face
  std::vector<subset::CharGlyphs> char_glyphs;
  std::vector<subset::CharCids> char_cids;
  std::map<std::pair<std::size_t, char32_t>, CharSlot> char_slots;  // (chain, character) -> slot
  std::vector<subset::RunCids> run_cids;
  std::map<std::size_t, folivar::ObjectId> font_ids;
};

// The (glyph id, text) key of glyph i of a run: a Thai run that has at least
// as many glyphs as characters gives each glyph one character; otherwise
// glyph 0 stands for the whole text and every other glyph for none.
std::pair<std::uint16_t, std::string> glyph_actual_text(const ShapedRun& run, std::size_t i);

// Builds the assignment and embeds the faces used into the document.
std::expected<GlyphAssignment, PdfError> assign_glyphs(folivar::Document& doc, const Chains& chains,
                                                         const std::vector<TranslatedLine>& lines,
                                                         bool allow_placeholders);

// A deep copy of the Resources that apply to the page, up the Parent chain;
// with `read`, the ids of the objects it read are added there.
std::expected<folivar::Dictionary, folivar::Error> inherited_resources(const folivar::Document& doc,
                                                                       folivar::ObjectId page,
                                                                       std::vector<folivar::ObjectId>* read = nullptr);

// The shortest decimal that reads back as the same value, never with an exponent.
std::string shortest(double v);

// Parses the bytes and writes the lines under the budget: an exhausted budget
// before or after parsing, or after writing, is the result.
std::expected<std::string, PdfError> rewrite_pdf_bytes(const folivar::StreamBudget& budget,
                                                         std::string_view bytes, const Chains& chains,
                                                         const std::vector<TranslatedLine>& lines,
                                                         bool allow_placeholders);

std::expected<std::string, PdfError> write_translation(folivar::Document document, const Chains& chains,
                                                         const std::vector<TranslatedLine>& lines,
                                                         bool allow_placeholders);

}  // namespace unicode

}  // namespace files::pdf
