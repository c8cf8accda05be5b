#pragma once

// Subset font embedding. A TrueType face is cut down to the glyphs a text
// needs, with every glyph number kept (a glyph left out below the highest one
// kept keeps its slot with an empty outline and no metrics), and embedded as
// a Type0 font whose one descendant is a CIDFontType2 font, with its widths,
// CID-to-glyph map and ToUnicode CMap. A document holds one font file per
// face: a later subset of a face that an earlier write embedded takes in the
// earlier one's glyphs, and the earlier fonts are drawn from it too.

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files/pdf_error.hpp"
#include "files/pdf_error.hpp"
#include "folivar/document.hpp"

namespace files::pdf::subset {

// One entry of an sfnt table directory.
struct TableRecord {
  std::uint32_t tag = 0;
  std::uint32_t checksum = 0;
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
};

// The values of a TrueType or OpenType face this module reads: the first face
// of a font file (a collection's first member), borrowing the file's bytes.
class SfntFace {
 public:
  // Font when the bytes hold no readable table directory or lack head, hhea or maxp.
  static std::expected<SfntFace, PdfError> parse(std::string_view bytes);

  std::string_view bytes() const { return bytes_; }
  const std::vector<TableRecord>& tables() const { return tables_; }
  // The table's bytes when it exists and lies inside the font bytes.
  std::optional<std::string_view> table(std::string_view tag) const;

  std::uint16_t num_glyphs() const { return num_glyphs_; }
  std::uint16_t units_per_em() const { return units_per_em_; }
  // The horizontal advance of a glyph in font units; none past numGlyphs or without hmtx.
  std::optional<std::uint16_t> advance(std::uint16_t glyph) const;
  std::array<std::int16_t, 4> bbox() const { return bbox_; }
  std::int16_t ascender() const;
  std::int16_t descender() const;
  bool italic() const;
  bool bold() const;
  std::optional<double> italic_angle() const;
  // The first name ID 6 record in Unicode text, decoded.
  std::optional<std::string> postscript_name() const;

 private:
  std::string_view bytes_;
  std::vector<TableRecord> tables_;
  std::uint16_t num_glyphs_ = 0;
  std::uint16_t units_per_em_ = 1000;
  std::array<std::int16_t, 4> bbox_{};
  std::string_view hmtx_;
  std::uint16_t h_metrics_ = 0;
  std::string_view hhea_;
  std::string_view os2_;
  std::string_view post_;
};

using CharCids = std::map<char32_t, std::uint16_t>;
using CharGlyphs = std::map<char32_t, std::uint16_t>;
using RunCids = std::map<std::pair<std::uint16_t, std::string>, std::uint16_t>;

struct CidWidthRecord {
  float width = 0;
  std::uint16_t cid = 0;
  std::uint16_t glyph = 0;
  std::string text;
};

// The glyph offsets in glyf: numGlyphs + 1 entries.
std::expected<std::vector<std::uint64_t>, PdfError> read_loca(const SfntFace& face);
// Six capital letters from a 32-bit FNV-1a over the bytes, then the glyph ids high byte first.
std::string subset_tag(std::string_view bytes, const std::set<std::uint16_t>& glyphs);
std::expected<std::string_view, PdfError> find_name_table(const SfntFace& face);
// The name table with the prefix put before names 1, 3, 4, 6, 16 and 21.
std::expected<std::string, PdfError> prefix_names(std::string_view table, std::string_view prefix);
// UTF-16 code units as four upper-case hexadecimal digits each.
std::string utf16_hex(std::string_view text);
// Appends the value as four upper-case hexadecimal digits (a code unit, a CID).
void append_hex4(std::string& out, std::uint16_t value);

// The kept glyphs of a subset: the work list's ids with every composite's components.
std::expected<std::set<std::uint16_t>, PdfError> glyph_closure(const SfntFace& face,
                                                               const std::vector<std::uint16_t>& work);
// The TrueType file of the subset, its glyph numbers those of the face and
// its last glyph the highest one kept: glyf and loca rebuilt (long format),
// head and name rebuilt, maxp and hhea with the new glyph count, hmtx with
// the kept glyphs' metrics only, post without glyph names, a cmap of the
// given characters (those whose glyph is kept), OS/2, cvt, fpgm, gasp and
// prep copied, the rest (vertical metrics, layout tables) dropped.
struct SubsetFontFile {
  std::string bytes;
  std::string tag;
};
std::expected<SubsetFontFile, PdfError> build_subset_file(const SfntFace& face, const std::set<std::uint16_t>& glyphs,
                                                          const CharGlyphs& chars);

// The CIDFontType2 fonts of a document that share one font descriptor, with
// the glyphs their CID-to-glyph maps name (glyph 0 among them).
struct DocumentSubset {
  std::string font_name;  // the descriptor's FontName
  std::vector<std::uint16_t> glyphs;
  std::vector<folivar::ObjectId> cid_fonts;
  std::vector<folivar::ObjectId> type0_fonts;  // those whose descendant is one of them
};
std::vector<DocumentSubset> document_subsets(const folivar::Document& doc);

// Subsets of one face that this module embedded before, told by their name:
// the face's PostScript name after the tag that the face's head and the
// glyph set their maps name give. Their glyphs, and the fonts drawn from them.
struct EarlierSubsets {
  std::set<std::uint16_t> glyphs;
  std::vector<folivar::ObjectId> cid_fonts;
  std::vector<folivar::ObjectId> type0_fonts;
};
EarlierSubsets earlier_subsets(const std::vector<DocumentSubset>& subsets, const SfntFace& face);

// What a subset font's objects are made of, apart from the document: the
// base font name, the compressed font file, the CID-to-glyph map, the
// ToUnicode CMap and the widths. Made for several faces side by side.
// With earlier subsets of the face, the font file holds their glyphs too.
struct PreparedSubset {
  std::string font_name;
  folivar::Stream font_stream;
  std::string map;
  std::string cmap;
  folivar::Array widths;
  EarlierSubsets earlier;
};
std::expected<PreparedSubset, PdfError> prepare_subset_font(const SfntFace& face, const CharCids& char_cids,
                                                              const CharGlyphs& char_glyphs, const RunCids& run_cids,
                                                              EarlierSubsets earlier = {});
// Adds the six font objects of a prepared subset of `face` to the document
// and returns the Type0 font's id. The earlier subsets' fonts then take the
// new font descriptor (and font file) and name; their own become unused.
std::expected<folivar::ObjectId, PdfError> add_subset_font(folivar::Document& doc, const SfntFace& face,
                                                             PreparedSubset font);

// Prepares and adds a subset font, taking in the document's earlier subsets
// of the face: the Type0 font's id.
// Only tests call this: it embeds one face's subset without a translation to write.
std::expected<folivar::ObjectId, PdfError> embed_subset_font(folivar::Document& doc, const SfntFace& face,
                                                               const CharCids& char_cids,
                                                               const CharGlyphs& char_glyphs,
                                                               const RunCids& run_cids);

}  // namespace files::pdf::subset
