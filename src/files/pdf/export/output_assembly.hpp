#pragma once

// The last step of a layout export: the rewritten PDF becomes the output.
// Every Bilingual page gets its source page back in place of the rewritten
// one; after every page with translations to append, A4 supplementary pages
// list them under a heading that names the source page (with the source text's
// opening words on a Supplement page), and a page whose text the fonts cannot
// fully draw explains the □ mark in place of its note line.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "files/pdf/export/page_records.hpp"
#include "files/pdf/pdfium/pdfium.hpp"
#include "files/pdf/writer/compose.hpp"
#include "files/pdf_error.hpp"

namespace files::pdf::export_ {

inline constexpr float kSupplementWidth = 507;
inline constexpr std::size_t kExcerptChars = 60;
inline constexpr std::string_view kLegend = "□ marks a character unavailable in this PDF's font, or the position of a formula.";
inline constexpr float kLegendSize = 8;
inline constexpr std::string_view kLegendJapanese = "□ は、このPDFのフォントで表示できない文字、または数式の位置を示します。";
inline constexpr float kLegendJapaneseSize = 9;

struct AssemblyInputs {
  std::string_view source;                // the source PDF
  std::optional<std::string_view> base;   // the rewritten PDF; none: the source again
  std::span<const LayoutUnit> units;      // document order
  std::span<const LayoutPage> layout_pages;
  const TranslationMap* translations = nullptr;
  std::string_view language;              // the target language code
  const fonts::FontFallbackChain* chain = nullptr;
  // unchanged_output of the source and the base, made ahead (none: not made);
  // the output when no page is replaced or added.
  const std::string* unchanged = nullptr;
};

// The output of an assembly that replaces and adds no page: the base as
// PDFium saves it, finished and read back as assemble_output's output is.
// `handle` is a PDFium binding the caller holds.
// Nothing when a step fails (the assembly then meets that failure itself).
std::optional<std::string> unchanged_output(const pdfium::PdfiumHandle& handle, std::string_view source,
                                            std::string_view base);

// First-occurrence key -> the 1-based pages of its repeats, in record order.
std::map<std::string, std::vector<std::uint64_t>> repeat_map(const std::vector<ExportPage>& pages);

// The line groups of one record's supplementary pages: per appended and
// consolidated key its source line (Supplement pages), its translation with
// the unit's kept suffix, the heading-reuse note, and an empty group.
std::vector<LaidLine> supplement_groups(const AssemblyInputs& in, const ExportPage& page,
                                        const std::map<std::string, std::vector<std::uint64_t>>& repeats);

// Whether a laid-out page needs the □ legend: a body text the chain cannot draw
// (no faces at all, a character without a glyph or a substitute's glyph) or a
// □ written as such.
bool needs_legend(const TranslationPage& page, const fonts::FontFallbackChain& chain);

// The record's laid-out supplementary pages, the legend put in where needed
// (which sets the record's `markers`).
std::vector<TranslationPage> supplement_pages(const AssemblyInputs& in, ExportPage& page,
                                              const std::map<std::string, std::vector<std::uint64_t>>& repeats);

// The output PDF's page structure and text, finished: every destination
// leads to the output page that shows its target (or goes), the objects the
// copied pages share are written once, none that no page uses any more is
// left, and the file reads back with the pages of the plan; fills
// `output_page`, `added` and `markers`. A failed finishing or reading back is
// the in-place PDFium failure.
std::expected<std::string, PdfError> assemble_output(const AssemblyInputs& in, std::vector<ExportPage>& pages);

}  // namespace files::pdf::export_
