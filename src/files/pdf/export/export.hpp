#pragma once

// The export of a layout-mode PDF: the translations are written where their
// source text stood by the in-place page pass, the result is compared with the
// source, every page is verified and the output is assembled from the
// rewritten pages, the source pages of doubtful pages and supplementary pages
// for the translations that could not be placed.
//
// The in-place work never fails the export: a pass that fails, a budget that
// runs out or a cross-check that fails turns it into the bilingual fallback
// (every page with units shows its source page followed by its
// translations). Only a mismatch of translations and units and faults of the
// output assembly itself (fonts, PDFium, the text writer, the pruning) are
// errors.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "files/file_error.hpp"
#include "files/pdf/export/page_records.hpp"
#include "files/pdf/inplace/document.hpp"
#include "files/pdf/inplace/rewrite_records.hpp"
#include "files/pdf/page_pass/pass.hpp"
#include "files/pdf/reading/page_split.hpp"

namespace files::pdf::export_ {

using inplace::InplaceDocument;
using inplace::InplaceOptions;

// A placed unit shrunk below either bound is taken out of the placement and
// appended instead; a hair below 0.6 and 6 pt, so that 0.6 x 10 pt stays.
inline constexpr double kMinPlacedScale = 0.59999;
inline constexpr double kMinPlacedSize = 5.99999;

struct LayoutExport {
  std::string pdf;
  std::vector<ExportPage> pages;  // one per source page, in page order
  bool fallback = false;          // the in-place work or its cross-check failed
  std::string fallback_message;   // why; kept for diagnosis, never shown
  // Why text was not rewritten in place, one line each for the log: the page
  // pass's notes, the fallback's cause and the failed checks of each page.
  std::vector<std::string> notes;
};

// The notes of an export: those of its page pass, the cause of a fallback and
// "page N: shown as the original page (codes)" for each page with failed checks.
std::vector<std::string> export_notes(std::vector<std::string> pass_notes, const LayoutExport& exported);

// Unit key -> translation, for every unit whose translation is present, not
// blank and not the source text again; a later unit with the same key wins.
TranslationMap translation_map(std::span<const LayoutUnit> units,
                               std::span<const std::optional<std::string>> targets);

// A placed outcome whose fit scale, or the font size it gives, is too small.
bool too_small(const UnitOutcome& outcome);

// The options every pass attempt of an export runs with.
InplaceOptions export_pass_options(std::string_view language);

// One in-place page pass over a translation map.
using PagePass = std::function<std::expected<parser::PagePassResult, FileError>(
    std::string_view source, std::optional<std::uint64_t> page_limit, const TranslationMap& translations,
    const InplaceOptions& options, parser::EraseCache& cache)>;

// `targets` run parallel to the document's units. The document is only read.
// With `helpers` (the worker's page helpers), idle ones take parts of the
// per-page work; the result is the one this process alone gives.
std::expected<LayoutExport, FileError> export_document(const InplaceDocument& document,
                                                       std::span<const std::optional<std::string>> targets,
                                                       std::string_view language,
                                                       page_split::PageHelpers* helpers = nullptr);
// The same with another page pass in place of `parser::collect_page_text`.
std::expected<LayoutExport, FileError> export_document(const InplaceDocument& document,
                                                       std::span<const std::optional<std::string>> targets,
                                                       std::string_view language, const PagePass& pass,
                                                       page_split::PageHelpers* helpers = nullptr);

}  // namespace files::pdf::export_
