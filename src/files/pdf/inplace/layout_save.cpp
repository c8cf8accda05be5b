/*
 * Turns an in-place document and its translations into a bilingual PDF and keeps the last result
 * for reuse. save_job is the entry: under the document's lock it returns the saved output while
 * targets and language are unchanged; otherwise it checks the language and calls export_document,
 * which has save_translated write a view of the layout units and then counts blocks per page.
 * Targets run parallel to the sent blocks, so index i means the same text in both.
 */
#include "files/pdf/inplace/layout_save.hpp"

#include <algorithm>

#include "appdata/applog.hpp"
#include "files/pdf/fonts/font_files.hpp"
#include "files/pdf/inplace/spaces.hpp"

namespace files::pdf::inplace {

namespace {

// The text document the bilingual writer reads: the layout units, one row
// each, on the page they come from.
PdfTextDocument bilingual_view(const InplaceDocument& d) {
  PdfTextDocument view;
  view.bytes = d.text.bytes;
  view.cjk_font = d.text.cjk_font;
  view.noto_fonts = d.text.noto_fonts;
  view.units = d.units;
  // Sized by the longer of the two page lists, so that a block on a page only one of them has
  // still gets its row.
  view.pages.resize(std::max<std::size_t>(d.text.pages.size(), d.layout.pages.size()));
  for (std::size_t i = 0; i < d.sent_blocks.size(); ++i) {
    const TextBlock& b = d.sent_blocks[i];
    if (b.page_index >= view.pages.size()) continue;
    UnitPlacement p;
    p.bbox = {static_cast<float>(b.box.x0), static_cast<float>(b.box.y1), static_cast<float>(b.box.x1),
              static_cast<float>(b.box.y0)};
    // The block's index serves as the unit's index, which holds only while sent_blocks and units
    // stay in step.
    p.unit = i;
    p.page = b.page_index + 1;
    view.pages[b.page_index].rows.push_back({p});
    view.pages[b.page_index].has_text = true;
  }
  return view;
}

// A missing translation and an empty one count as different, so changing one into the other makes
// save_job export again.
bool same_targets(const Targets& a, const Targets& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].has_value() != b[i].has_value() || (a[i] && *a[i] != *b[i])) return false;
  return true;
}

}  // namespace

// Gives one-based page numbers, ascending: pages that are irregular or have no text, and pages of
// units whose target is missing or blank. A page 3 without text that also has two blank units is
// listed once.
std::vector<std::uint64_t> review_pages_to_check(const InplaceDocument& document, const Targets& targets) {
  std::vector<std::uint64_t> pages;
  for (std::size_t i = 0; i < document.text.pages.size(); ++i) {
    const PdfTextPage& p = document.text.pages[i];
    if (p.irregular || !p.has_text) pages.push_back(i + 1);
  }
  const std::size_t n = std::min(document.units.size(), targets.size());
  for (std::size_t i = 0; i < n; ++i)
    if (!targets[i] || is_blank(*targets[i])) pages.push_back(document.units[i].page);
  // std::unique drops only neighbouring repeats, so the sort must come first.
  std::sort(pages.begin(), pages.end());
  pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
  return pages;
}

bool supports_language(std::string_view language) {
  if (!supports_pdf_output(language)) return false;
  if (language == "ar" || language == "fa" || language == "he" || language == "ur") return false;
  return static_cast<std::uint8_t>(fonts::script_for_language(language)) < 5;
}

std::expected<ExportResult, FileError> export_document(const InplaceDocument& document, const Targets& targets,
                                                       std::string_view language) {
  // The targets are indexed with sent_blocks' indexes further down, so a different length is
  // refused before anything is written.
  if (targets.size() != document.sent_blocks.size()) return std::unexpected(FileError::MismatchedResults);
  auto pdf = save_translated(bilingual_view(document), targets, language);
  if (!pdf) return std::unexpected(FileError::pdf(pdf.error()));
  ExportResult result;
  result.pdf = std::move(*pdf);
  result.summary.fallback = true;
  std::vector<bool> has_units(document.layout.pages.size());
  for (const TextBlock& b : document.sent_blocks)
    if (b.page_index < has_units.size()) has_units[b.page_index] = true;
  for (std::size_t p = 0; p < has_units.size(); ++p) {
    worker::PageSummary s;
    s.kind = has_units[p] ? worker::PageKind::Bilingual : worker::PageKind::Layout;
    // A page with three blocks, one of them with a blank target, counts 2 appended and 1
    // untranslated.
    for (std::size_t i = 0; i < document.sent_blocks.size(); ++i)
      if (document.sent_blocks[i].page_index == p) {
        if (targets[i] && !is_blank(*targets[i])) ++s.appended;
        else ++s.untranslated;
      }
    result.summary.pages.push_back(s);
  }
  return result;
}

std::expected<std::shared_ptr<const SavedOutput>, FileError> save_job(InplaceDocument& document,
                                                                     const Targets& targets,
                                                                     std::string_view language) {
  if (!document.lock) document.lock = std::make_unique<std::mutex>();
  std::lock_guard guard(*document.lock);
  if (document.saved_output && document.saved_targets && same_targets(*document.saved_targets, targets) &&
      document.saved_language == language)
    return document.saved_output;
  // The wider test comes first: supports_language also fails for a language without PDF output,
  // and testing it first would report TranslationPagesOnly for that language.
  if (!supports_pdf_output(language)) return std::unexpected(FileError::pdf(PdfError::UnsupportedLanguage));
  if (!supports_language(language)) return std::unexpected(FileError::pdf(PdfError::TranslationPagesOnly));
  std::expected<ExportResult, FileError> exported = std::unexpected(FileError::MismatchedResults);
  try {
    exported = export_document(document, targets, language);
  } catch (...) {
    return std::unexpected(FileError::pdf_panic(appdata::applog::panic_message(std::current_exception())));
  }
  if (!exported) return std::unexpected(exported.error());
  auto saved = std::make_shared<SavedOutput>();
  saved->pdf = std::move(exported->pdf);
  saved->pages = std::move(exported->summary.pages);
  saved->fallback = exported->summary.fallback;
  saved->note = std::move(exported->note);
  // Reached only after a successful export, so a failure leaves the earlier output and the targets
  // and language it belongs to as they were.
  document.saved_targets = targets;
  document.saved_language = std::string(language);
  document.saved_output = saved;
  return saved;
}

}  // namespace files::pdf::inplace
