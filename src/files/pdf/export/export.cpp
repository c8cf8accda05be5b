#include "files/pdf/export/export.hpp"

#include <algorithm>
#include <functional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "files/pages.hpp"
#include "files/pdf/erase/char_jobs.hpp"
#include "files/pdf/export/output_assembly.hpp"
#include "files/pdf/fonts/font_files.hpp"
#include "files/pdf/inplace/check_sessions.hpp"
#include "files/pdf/inplace/cross_check.hpp"
#include "files/pdf/inplace/page_decisions.hpp"
#include "files/pdf/layout/text.hpp"
#include "files/pdf/page_pass/source_hash.hpp"
#include "files/pdf/runner/parser_thread.hpp"
#include "folivar/stream_budget.hpp"

namespace files::pdf::export_ {

namespace {

namespace budget = folivar::stream_budget;

// How the pass attempts ended: with a pass result, or in fallback with why.
struct Attempts {
  std::optional<parser::PagePassResult> result;
  std::string failure;
};

std::string budget_failure(const folivar::StreamBudget& handle) {
  auto ok = budget::check(handle);
  return ok ? std::string() : ok.error().message();
}

// Runs the pass until no placed unit is too small, taking the too-small units
// out of the working map after each attempt. All attempts share one budget
// and one erase cache, whose rewrite memo starts with the document's metrics
// and page count as its Open measured them on the same bytes, and hands pages
// of the measuring runs to `deciders` and the eraser's reading of the pages to `readers`, if any.
Attempts run_attempts(const InplaceDocument& document, TranslationMap working, const InplaceOptions& options,
                      const PagePass& pass, inplace::PageDeciders* deciders, erase::CharacterReaders* readers) {
  const folivar::StreamBudget handle = parser::caller_budget_or_default();
  parser::EraseCache cache;
  const inplace::PageJobs& layout = document.layout;
  if (layout.page_count > 0 && layout.pages.size() == layout.page_count) {
    cache.source_hash = parser::source_hash(document.text.bytes);
    cache.rewrites.metrics = inplace::DocumentMetrics{layout.body_size, layout.pitch_ratio};
    cache.rewrites.page_count = layout.page_count;
  }
  cache.rewrites.deciders = deciders;
  cache.readers = readers;
  for (;;) {
    if (std::string exhausted = budget_failure(handle); !exhausted.empty()) return {std::nullopt, exhausted};
    std::optional<std::expected<parser::PagePassResult, FileError>> attempt;
    std::string exhausted;
    {
      budget::ScopedThreadBudget slot(handle);
      attempt.emplace(pass(document.text.bytes, std::nullopt, working, options, cache));
      exhausted = budget_failure(handle);
    }
    if (!exhausted.empty()) return {std::nullopt, exhausted};
    if (!*attempt) return {std::nullopt, attempt->error().message()};
    bool removed = false;
    bool any_too_small = false;
    for (const UnitOutcome& o : (*attempt)->outcomes) {
      if (!too_small(o)) continue;
      any_too_small = true;
      removed = working.erase(o.unit.id) > 0 || removed;
    }
    // A too-small unit without a map entry cannot be taken out; taking the
    // result as it is keeps the attempts from going round for ever.
    if (!any_too_small || !removed) return {std::move(**attempt), {}};
  }
}

}  // namespace

TranslationMap translation_map(std::span<const LayoutUnit> units,
                               std::span<const std::optional<std::string>> targets) {
  TranslationMap map;
  for (std::size_t i = 0; i < units.size() && i < targets.size(); ++i)
    if (!untranslated_target(targets[i], units[i])) map.insert_or_assign(units[i].id, *targets[i]);
  return map;
}

bool too_small(const UnitOutcome& o) {
  if (!o.placed() || !o.fit_scale) return false;
  return *o.fit_scale < kMinPlacedScale || *o.fit_scale * o.unit.size < kMinPlacedSize;
}

InplaceOptions export_pass_options(std::string_view language) {
  InplaceOptions options;
  options.min_scale = 0.5;
  options.script = fonts::script_for_language(language);
  options.widen_boxes = true;
  options.harmonize_sizes = true;
  return options;
}

std::expected<LayoutExport, FileError> export_document(const InplaceDocument& document,
                                                       std::span<const std::optional<std::string>> targets,
                                                       std::string_view language, page_split::PageHelpers* helpers) {
  return export_document(document, targets, language, &parser::collect_page_text, helpers);
}

std::expected<LayoutExport, FileError> export_document(const InplaceDocument& document,
                                                       std::span<const std::optional<std::string>> targets,
                                                       std::string_view language, const PagePass& pass,
                                                       page_split::PageHelpers* helpers) {
  const std::span<const LayoutUnit> units = document.sent_blocks;
  if (targets.size() != units.size()) return std::unexpected(FileError::MismatchedResults);
  const TranslationMap translations = translation_map(units, targets);
  const InplaceOptions options = export_pass_options(language);

  LayoutExport out;
  std::optional<std::string> unchanged;
  // The helpers end their parts of the check while the output is assembled.
  inplace::CheckEnds check_ends;
  std::optional<inplace::HelperDeciders> deciders;
  std::optional<erase::HelperCharacterReaders> readers;
  if (helpers != nullptr) {
    deciders.emplace(*helpers, document.layout.pages);
    readers.emplace(*helpers);
  }
  Attempts attempts = run_attempts(document, translations, options, pass, deciders ? &*deciders : nullptr,
                                   readers ? &*readers : nullptr);
  // The pass's characters and page records, freed on its threads, go back to
  // the system before the helpers' checks render their pages beside them.
  files::give_back_free_memory();
  std::optional<inplace::InplaceCheckReport> report;
  if (!attempts.result) {
    out.fallback = true;
    out.fallback_message = std::move(attempts.failure);
  } else {
    // The document's page jobs are those of its source without a page limit, made at its Open.
    // While the helpers check their pages, this process saves the rewritten PDF as the
    // output is when no page is replaced or added; only when the pass rewrote something.
    const std::string_view base = attempts.result->pdf;
    std::function<void(const pdfium::PdfiumHandle&)> meanwhile;
    if (base != document.text.bytes)
      meanwhile = [&](const pdfium::PdfiumHandle& handle) {
        unchanged = unchanged_output(handle, document.text.bytes, base);
      };
    auto checked = inplace::cross_check_output(document.text.bytes, base, attempts.result->outcomes,
                                               document.layout, helpers, meanwhile, &check_ends);
    if (checked) {
      report = std::move(*checked);
    } else {
      out.fallback = true;
      out.fallback_message = checked.error().message();
    }
  }

  VerificationInputs verification;
  verification.units = units;
  verification.pages = document.layout.pages;
  verification.targets = targets;
  verification.translations = &translations;
  verification.page_count = document.layout.page_count;
  verification.outcomes = attempts.result ? &attempts.result->outcomes : nullptr;
  verification.report = report ? &*report : nullptr;
  out.pages = verify_pages(verification);

  // A document without units writes no text of its own, so it needs no face (and was opened
  // without the CJK font).
  auto chain = units.empty() ? std::expected<fonts::FontFallbackChain, PdfError>(fonts::FontFallbackChain{})
                             : fonts::faces_for_language(document.text.cjk_font, document.text.noto_fonts, options.script);
  if (!chain) return std::unexpected(FileError::pdf(chain.error()));

  AssemblyInputs assembly;
  assembly.source = document.text.bytes;
  if (attempts.result) assembly.base = attempts.result->pdf;
  assembly.units = units;
  assembly.layout_pages = document.layout.pages;
  assembly.translations = &translations;
  assembly.language = language;
  assembly.chain = &*chain;
  if (unchanged) assembly.unchanged = &*unchanged;
  auto pdf = assemble_output(assembly, out.pages);
  check_ends.wait();
  if (!pdf) return std::unexpected(FileError::pdf(pdf.error()));
  out.pdf = std::move(*pdf);
  out.notes = export_notes(attempts.result ? std::move(attempts.result->notes) : std::vector<std::string>{}, out);
  // Tables and tables of contents stand as printed: how many of each page's
  // entries, and why. Each line of such a paragraph is an entry (a row, a
  // heading with its page number) of its own; one without letters (a row of
  // figures) is no text to tell of.
  for (const inplace::PageLayout& page : document.layout.pages) {
    std::uint64_t kept = 0;
    std::uint64_t at = 0;
    for (const inplace::TextBlock& b : page.blocks)
      if (b.tabular && !b.decision.replaced() && layout::count_letters(b.source_text) >= 2) {
        kept += std::max<std::uint64_t>(1, b.line_count);
        at = b.page_index;
      }
    if (kept > 0)
      out.notes.push_back(fmt::format("page {}: {} {} kept as printed: laid out as a table or a table of contents",
                                      at + 1, kept, kept == 1 ? "paragraph" : "paragraphs"));
  }
  // The text of a page turned a quarter that runs sideways is not read: the page stands as printed.
  for (std::size_t i = 0; i < document.text.pages.size(); ++i)
    if (document.text.pages[i].sideways)
      out.notes.push_back(fmt::format("page {}: its text runs sideways on the turned page and was left as printed", i + 1));
  return out;
}

std::vector<std::string> export_notes(std::vector<std::string> pass_notes, const LayoutExport& exported) {
  std::vector<std::string> notes = std::move(pass_notes);
  if (exported.fallback) notes.push_back(fmt::format("in-place layout fell back: {}", exported.fallback_message));
  for (const ExportPage& p : exported.pages) {
    if (p.codes.empty()) continue;
    std::string codes;
    for (const std::string& c : p.codes) codes += (codes.empty() ? "" : ", ") + c;
    notes.push_back(fmt::format("page {}: shown as the original page ({})", p.page, codes));
  }
  return notes;
}

}  // namespace files::pdf::export_
