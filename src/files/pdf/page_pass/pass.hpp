#pragma once

// The in-place page pass of a layout export: the source PDF of a layout-mode
// document becomes a PDF in which every placed translation stands where its
// source text stood, with what became of each layout unit.
//
// It places and erases nothing itself. The rewrite pass measures (which units
// can be placed, and the glyphs of their source text, with PDFium's reading
// of each page it measured, which the eraser takes before erasing); the
// eraser removes those glyphs from a copy on a "pdf-parser" thread, and the units whose text
// it refuses lose their translation and their pages are measured again until
// it refuses nothing; the rewrite pass then writes the placed translations
// into the erased copy. A placed unit under a link that cannot follow its
// translation (the link covers a part of a reflowed paragraph, or more than
// one unit) is kept as printed like a refused one, so that no link is left
// over blank space or other text. Last, pages on which erasure and placement
// disagree get their source page back, link annotations follow the text they
// covered, and refused units are marked.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "files/file_error.hpp"
#include "files/pdf/document/passes.hpp"
#include "files/pdf/erase/blank_probe.hpp"
#include "files/pdf/erase/page_chars.hpp"
#include "files/pdf/inplace/collisions.hpp"
#include "files/pdf/inplace/rewrite_pass.hpp"
#include "files/pdf/inplace/rewrite_records.hpp"
#include "files/pdf/inplace/rewrite_support.hpp"

namespace files::pdf::parser {

using files::pdf::LinkMove;

// The eraser's memo, owned by one export and shared by all its pass attempts.
// The entries belong to the source whose hash is `source_hash`; a pass on
// another source clears them first. The rewrite pass's decisions for the
// same source are kept beside them in the same way, so that the runs of all
// attempts decide each page only once for the same translations.
struct EraseCache {
  std::optional<std::uint64_t> source_hash;
  erase::ProbeCache entries;
  inplace::RewriteMemo rewrites;
  // Readers that share the eraser's reading of the source's pages (not owned); none: the eraser reads them alone.
  erase::CharacterReaders* readers = nullptr;
};

struct PagePassResult {
  std::string pdf;                               // the rewritten PDF
  std::vector<inplace::UnitOutcome> outcomes;    // pages ascending, units in page order
  // The eraser's notes of every run, each once, then one line per page and
  // reason for the units whose source text it would not remove.
  std::vector<std::string> notes;
};

// One pass. `translations` is copied; the caller's map is left as it is. The
// caller's budget slot holds the export's stream budget, which the
// "pdf-parser" threads share. The PDFium lock must not be held by the caller.
// Failures: Pdf (the rewrite pass, restoring pages, analysing link pages),
// PdfErase (the eraser, its thread), PdfPlan (refusals that removed no
// translation).
std::expected<PagePassResult, FileError> collect_page_text(std::string_view source,
                                                           std::optional<std::uint64_t> page_limit,
                                                           const inplace::TranslationMap& translations,
                                                           const inplace::InplaceOptions& options,
                                                           EraseCache& cache);

// The measuring runs' reading of a decided page for the eraser: its
// characters as read_page_characters lists them, encoded as a page helper
// sends its reading (erase::encode_characters).
inplace::PageReading eraser_page_reading();

// The eraser's characters for the glyph boxes of the measuring run.
// Only tests call this: they build the eraser's input from a measuring run they drive themselves.
std::vector<erase::EraseChar> erase_characters(const std::vector<inplace::GlyphBox>& glyphs);

// The first repair of a pass, on its own for tests: the pages on which
// erasure (`erased_keys`, the units whose glyphs the eraser removed) and
// placement (the outcomes of the writing run) disagree get their source pages
// back in `output`, and their units lose their placements with kind 1,
// reason 9. Gives the restored page indexes; a PDFium failure is Pdf.
std::expected<std::set<std::uint64_t>, FileError> restore_disagreeing_pages(
    std::string_view source, std::string& output, std::vector<inplace::UnitOutcome>& outcomes,
    const std::vector<std::string>& erased_keys);

// A box of page space (points, origin at the top left of the page as
// displayed, y downwards) in PDF user space by the page box and rotation of
// the page, as x_min, y_min, x_max, y_max.
std::array<double, 4> page_box_to_pdf(const inplace::Box& box, const inplace::PageBox& page);

}  // namespace files::pdf::parser

namespace files::pdf::inplace {

// Saves an open document whole (FPDF_SaveAsCopy, FPDF_NO_INCREMENTAL) into
// bytes; a refused save is the in-place PDFium failure and drops what was written.
std::expected<std::string, PdfError> save_document_bytes(const pdfium::Functions& fn, FPDF_DOCUMENT document);

}  // namespace files::pdf::inplace
