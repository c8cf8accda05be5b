#pragma once

// The translated text writer's first stage: the face, glyph and CID of every
// character and glyph of the lines, and one subset font embedded per face used.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "files/pdf/fonts/font_files.hpp"
#include "files/pdf/writer/subset.hpp"
#include "files/pdf/writer/translated_lines.hpp"
#include "files/pdf_error.hpp"
#include "folivar/document.hpp"

namespace files::pdf::unicode {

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

}  // namespace files::pdf::unicode
