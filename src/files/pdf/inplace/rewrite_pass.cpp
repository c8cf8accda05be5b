#include "files/pdf/inplace/rewrite_pass.hpp"

#include <algorithm>
#include <future>
#include <memory>
#include <system_error>

#include "files/pdf/inplace/document.hpp"
#include "files/pdf/inplace/inplace_fonts.hpp"
#include "files/pdf/inplace/planner.hpp"
#include "files/pdf/inplace/probes.hpp"
#include "files/pdf/inplace/scan.hpp"
#include "files/pdf/output/checks.hpp"
#include "files/pdf/writer/writer_thread.hpp"

namespace files::pdf::inplace {
namespace {

// A loaded page, closed when it goes.
class LoadedPage {
 public:
  LoadedPage(const pdfium::Functions& fn, FPDF_DOCUMENT doc, int index) : fn_(fn), page_(fn.FPDF_LoadPage(doc, index)) {}
  ~LoadedPage() {
    if (page_ != nullptr) fn_.FPDF_ClosePage(page_);
  }
  LoadedPage(const LoadedPage&) = delete;
  LoadedPage& operator=(const LoadedPage&) = delete;
  FPDF_PAGE get() const { return page_; }

 private:
  const pdfium::Functions& fn_;
  FPDF_PAGE page_;
};

// The documents of one call, closed when it ends.
struct Documents {
  const pdfium::Functions& fn;
  FPDF_DOCUMENT a = nullptr, b = nullptr, e = nullptr;
  ~Documents() {
    for (FPDF_DOCUMENT d : {e, b, a})
      if (d != nullptr) fn.FPDF_CloseDocument(d);
  }
};

// Objects taken out of page B for good are destroyed, unless the page still holds them.
struct RemovedGuard {
  const pdfium::Functions& fn;
  std::vector<RemovedObject>* removed;
  ~RemovedGuard() {
    for (const RemovedObject& r : *removed) fn.FPDFPageObj_Destroy(r.second);
    removed->clear();
  }
};

// A page of A loaded and scanned for the document's metrics, with its lines.
// Its text page is not kept: every page would hold one until decided.
struct ScannedPage {
  std::unique_ptr<LoadedPage> page;
  PageScan scan;
  std::vector<LayoutLine> lines;
};

// Page B's objects by page A's. Both pages are loaded from the same bytes, so
// their object trees match object for object, and A's analysis serves B: none
// when the trees differ or an object of A's text runs has no match.
std::optional<ObjectMatch> objects_of_copy(const pdfium::Functions& fn, FPDF_PAGE a, FPDF_PAGE b,
                                           const PageAnalysis& analysis) {
  std::optional<ObjectMatch> match = match_page_objects(fn, a, b);
  if (!match) return std::nullopt;
  for (const PageTextObject& o : analysis.scan.text_objects)
    if (o.key != 0 && !match->contains(object_of(o.key))) return std::nullopt;
  return match;
}

bool same_geometry(const PageBox& a, const PageBox& b) {
  return a.view_width == b.view_width && a.view_height == b.view_height && a.quarter_turns == b.quarter_turns;
}

bool same_options(const InplaceOptions& a, const InplaceOptions& b) {
  return a.min_scale == b.min_scale && a.script == b.script && a.widen_boxes == b.widen_boxes &&
         a.harmonize_sizes == b.harmonize_sizes;
}

// The memo's decisions for page p when the map gives its units the values
// they were made for, and they hold what this run gives back (a measuring run
// needs the glyphs, which only a measuring run keeps).
const RewriteMemo::Page* known_page(const RewriteMemo* memo, std::uint64_t p, const TranslationMap& translations,
                                    bool measuring) {
  if (memo == nullptr) return nullptr;
  const auto found = memo->pages.find(p);
  if (found == memo->pages.end()) return nullptr;
  const RewriteMemo::Page& page = found->second;
  if (measuring && !page.glyphs) return nullptr;
  for (const auto& [key, value] : page.translations) {
    const auto now = translations.find(key);
    if (now == translations.end() ? value.has_value() : (!value || *value != now->second)) return nullptr;
  }
  return &page;
}

// The decisions for page p under a map that translates none of its units,
// made from the memo's decisions for it under another map: nothing of the
// page is then taken out or placed, so the page's copies are not needed and
// nothing is drawn or read; the outcomes follow from the known ones. None
// when the map translates some unit of the page.
std::optional<RewriteMemo::Page> untranslated_page(const RewriteMemo::Page& known, const TranslationMap& translations) {
  RewriteMemo::Page page{known.geometry, {}, untranslated_outcomes(known.outcomes), std::vector<GlyphBox>{}, {}, {}};
  page.translations.reserve(known.translations.size());
  for (const auto& [key, value] : known.translations) {
    if (!translation_for(translations, key).empty()) return std::nullopt;
    const auto now = translations.find(key);
    page.translations.emplace_back(key, now == translations.end() ? std::nullopt : std::optional(now->second));
  }
  return page;
}

// The map's value for each unit of the page, in unit order.
std::vector<std::pair<std::string, std::optional<std::string>>> page_translations(const PageAnalysis& analysis,
                                                                                  const TranslationMap& translations) {
  std::vector<std::pair<std::string, std::optional<std::string>>> out;
  out.reserve(analysis.blocks.size());
  for (const LayoutUnit& u : analysis.blocks) {
    const auto it = translations.find(u.id);
    out.emplace_back(u.id, it == translations.end() ? std::nullopt : std::optional<std::string>(it->second));
  }
  return out;
}

// The fonts of one run. The variants borrow the other members' bytes, so it never moves.
struct RunFonts {
  std::optional<fonts::FontBytes> font;
  std::vector<fonts::NotoFont> noto;
  std::vector<FontVariant> variants;
};

std::expected<std::unique_ptr<const RunFonts>, PdfError> load_run_fonts(FontScript script) {
  auto fonts = std::make_unique<RunFonts>();
  auto font = load_inplace_font();
  if (!font) return std::unexpected(font.error());
  fonts->font.emplace(std::move(*font));
  fonts->noto = fonts::load_noto_fonts();
  auto built = build_font_variants(fonts->font->view(), fonts->noto, script);
  if (!built) return std::unexpected(built.error());
  fonts->variants = std::move(*built);
  return fonts;
}

// Opens documents A and B, the two copies of the source a run decides its
// pages on: A with the document checks unless they have `passed` on these
// bytes already, B only loaded, its bytes being A's.
std::expected<void, PdfError> open_copies(const pdfium::PdfiumHandle& handle, std::string_view source,
                                          Documents& docs, bool passed) {
  auto a = passed ? open_checked_copy(handle.fn(), source) : open_document(handle, source);
  if (!a) return std::unexpected(a.error());
  docs.a = *a;
  auto b = open_checked_copy(handle.fn(), source);
  if (!b) return std::unexpected(b.error());
  docs.b = *b;
  return {};
}

// What every page of one run is decided with.
struct RunContext {
  const pdfium::PdfiumHandle& handle;
  const Documents& docs;
  const TranslationMap& translations;
  const InplaceOptions& options;
  const std::vector<FontVariant>& variants;
  DocumentMetrics metrics;
  const std::string* erased = nullptr;  // the erased copy when writing
  bool keep_runs = false;               // the text runs are wanted (writing, or kept in a memo)
  const PageReading* reading = nullptr;  // made of pages with glyphs (measuring)
  // The pixels of the last page's hidden copy, whose buffer the next page
  // draws into: a page's image at 2.0 is megabytes, which a fresh buffer would
  // take from the system and fault in again for every page.
  PageRaster* spare_raster = nullptr;
};

// Decides page p of a run on page A of the context's documents (the one in
// `kept` when the metrics loaded and scanned it): its memo entry, with its
// glyphs when measuring and its text runs when the run wants them.
std::expected<RewriteMemo::Page, PdfError> decide_page(const RunContext& run, std::uint64_t p, ScannedPage* kept) {
  const pdfium::Functions& fn = run.handle.fn();
  const pdfium::PdfiumHandle* handle = &run.handle;
  const Documents& docs = run.docs;
  const TranslationMap& translations = run.translations;
  const InplaceOptions& options = run.options;
  const std::vector<FontVariant>& variants = run.variants;
  const DocumentMetrics& metrics = run.metrics;
  const std::string* erased = run.erased;
  const int index = static_cast<int>(p);
  const auto drawable = [&](std::string_view text) { return !has_uncovered_char(text, variants.front().chain); };
  std::unique_ptr<LoadedPage> loaded_a;
  // A measuring run reads the placed units' glyphs through the text page its scan read.
  OwnedTextPage text_a;
  PageAnalysis analysis;
  if (kept != nullptr) {
    loaded_a = std::move(kept->page);
    analysis = run_page_job(std::move(kept->scan), std::move(kept->lines), p, metrics.body_size,
                            metrics.pitch_ratio);
  } else {
    loaded_a = std::make_unique<LoadedPage>(fn, docs.a, index);
    if (loaded_a->get() == nullptr) return std::unexpected(inplace_pdfium_failure());
    if (erased == nullptr) {
      text_a = OwnedTextPage(fn.FPDFText_LoadPage(loaded_a->get()), TextPageCloser{&fn});
      PageScan scan = scan_page(handle->bindings(), loaded_a->get(), text_a.get());
      std::vector<LayoutLine> lines = scan_lines(scan);
      analysis = run_page_job(std::move(scan), std::move(lines), p, metrics.body_size, metrics.pitch_ratio);
    } else {
      analysis = run_page_job(handle->bindings(), loaded_a->get(), p, metrics.body_size, metrics.pitch_ratio);
    }
  }
  const LoadedPage& page_a = *loaded_a;
  std::optional<LoadedPage> page_b;
  HiddenPage hidden;
  hidden.pdfium = &handle->bindings();
  RemovedGuard guard{fn, &hidden.removed};
  // On a page where no unit's translation replaces its text nothing is
  // taken out and nothing placed, so its hidden copy B is never read.
  if (std::ranges::any_of(analysis.blocks,
                          [&](const LayoutUnit& u) { return replaces_text(u, translations, drawable); })) {
    page_b.emplace(fn, docs.b, index);
    if (page_b->get() == nullptr) return std::unexpected(inplace_pdfium_failure());
    hidden.page = page_b->get();
    // Page B's analysis would be A's with B's objects: A's serves through the
    // objects matched between the copies, and B is analysed only when they
    // cannot be matched.
    const std::optional<ObjectMatch> in_b = objects_of_copy(fn, page_a.get(), hidden.page, analysis);
    auto removed =
        in_b ? remove_block_objects(fn, hidden.page, analysis, analysis.blocks, translations, drawable, *in_b)
             : remove_block_objects(fn, hidden.page,
                                    run_page_job(handle->bindings(), hidden.page, p, metrics.body_size,
                                                 metrics.pitch_ratio),
                                    analysis.blocks, translations, drawable);
    if (!removed) return std::unexpected(removed.error());
    hidden.removed = std::move(*removed);
    if (run.spare_raster != nullptr) hidden.raster = std::move(*run.spare_raster);
    render_page_bitmap(handle->bindings(), hidden.page, 2.0, hidden.raster);
    hidden.white.reset(hidden.raster);
  }
  // However the page ends, the next one draws into its buffer.
  struct SpareRaster {
    PageRaster* spare;
    PageRaster& raster;
    ~SpareRaster() {
      if (spare != nullptr && raster.pixels.capacity() > spare->pixels.capacity()) *spare = std::move(raster);
    }
  } spare{run.spare_raster, hidden.raster};

  const double area = page_width(analysis) * page_height(analysis);
  analysis.scan.drawings.drawing_boxes = drop_large_boxes(analysis.scan.drawings.drawing_boxes, area);
  analysis.non_text_lines = drop_large_boxes(analysis.non_text_lines, area);

  std::optional<LoadedPage> page_e;
  if (erased != nullptr) {
    page_e.emplace(fn, docs.e, index);
    if (page_e->get() == nullptr) return std::unexpected(inplace_pdfium_failure());
  }
  FPDF_PAGE target_page = page_e ? page_e->get() : page_a.get();
  if (!same_geometry(page_box(handle->bindings(), target_page), analysis.scan.page_box)) {
    return std::unexpected(inplace_pdfium_failure());
  }

  PageInputs inputs;
  inputs.analysis = &analysis;
  inputs.raster = &hidden.raster;
  inputs.white = &hidden.white;
  inputs.translations = &translations;
  inputs.options = options;
  inputs.variants = &variants;
  inputs.variant_of = choose_font_variants(analysis, variants, 0, analysis.blocks.size());

  PageWork work = place_units(inputs);
  harmonize_units(inputs, work);
  resolve_collisions(inputs, work, hidden);
  // What is still out of page B stays out: B is never saved (the guard destroys it).

  RewriteMemo::Page decided{analysis.scan.page_box, page_translations(analysis, translations), {}, {}, {}, {}};
  if (run.keep_runs) decided.runs = page_text_runs(inputs, work, p);
  if (erased == nullptr) {
    auto placed = text_a != nullptr ? placed_glyphs(fn, text_a.get(), inputs, work)
                                                                : placed_glyphs(fn, page_a.get(), inputs, work);
    if (!placed) return std::unexpected(placed.error());
    decided.glyphs = std::move(*placed);
    // Read here, the page needs no loading again for the later step.
    if (run.reading != nullptr && *run.reading && text_a != nullptr && !decided.glyphs->empty())
      decided.reading = (*run.reading)(fn, page_a.get(), text_a.get(), p);
  }
  decided.outcomes = unit_outcomes(inputs, work);
  return decided;
}

}  // namespace

std::expected<FPDF_DOCUMENT, PdfError> open_checked_copy(const pdfium::Functions& fn, std::string_view bytes) {
  FPDF_DOCUMENT copy = fn.FPDF_LoadMemDocument64(bytes.data(), bytes.size(), nullptr);
  if (copy == nullptr) return std::unexpected(pdfium_failure(pdfium::kErrUnknown));
  return copy;
}

namespace {

// What a measuring run gives back of the memo's pages when it knows every
// selected one below `count` (their glyphs unless they stay in the memo).
template <class Selected>
RewriteResult known_pages_of(const RewriteMemo& memo, std::uint64_t count, const Selected& selected,
                             bool glyphs_in_memo) {
  RewriteResult result;
  for (const auto& [p, page] : memo.pages) {
    if (p >= count || !selected(p)) continue;
    if (!glyphs_in_memo) result.glyphs.insert(result.glyphs.end(), page.glyphs->begin(), page.glyphs->end());
    result.outcomes.insert(result.outcomes.end(), page.outcomes.begin(), page.outcomes.end());
  }
  return result;
}

// The erased copy E, opened with the document checks unless they have passed
// on its bytes in this export: it is the source byte for byte (A's checks
// just now, or those the memo's page count stands for), or the eraser's
// reading after erasure made them.
std::expected<FPDF_DOCUMENT, PdfError> open_erased_copy(const pdfium::PdfiumHandle& handle, std::string_view source,
                                                        const RewriteErased& erased) {
  return erased.checked || erased.pdf == source ? open_checked_copy(handle.fn(), erased.pdf)
                                                : open_document(handle, erased.pdf);
}

// The checks of the erased copy E for a writing run whose pages the memo
// all knows: E opens (open_erased_copy), it has the memo's page count, and
// each of the pages has the geometry its decisions were made on (the
// source's own pages have it; the boxes that the eraser's reading after
// erasure kept of E's pages, when there are some for every page, stand for
// E's pages).
std::expected<void, PdfError> check_erased_copy(std::string_view source, const RewriteErased& erased,
                                                const RewriteMemo& memo, std::span<const std::uint64_t> pages) {
  auto handle = pdfium::load_library();
  if (!handle) return std::unexpected(handle.error());
  const pdfium::Functions& fn = handle->fn();
  Documents docs{fn};
  const bool same = erased.pdf == source;
  auto e = open_erased_copy(*handle, source, erased);
  if (!e) return std::unexpected(e.error());
  docs.e = *e;
  const int page_count = static_cast<int>(*memo.page_count);
  if (page_count < 0 || fn.FPDF_GetPageCount(docs.e) != page_count) return std::unexpected(inplace_pdfium_failure());
  if (same) return {};
  if (erased.checked && erased.page_boxes.size() == *memo.page_count) {
    for (const std::uint64_t p : pages)
      if (!same_geometry(erased.page_boxes[p], memo.pages.at(p).geometry))
        return std::unexpected(inplace_pdfium_failure());
    return {};
  }
  for (const std::uint64_t p : pages) {
    LoadedPage page_e(fn, docs.e, static_cast<int>(p));
    if (page_e.get() == nullptr || !same_geometry(page_box(handle->bindings(), page_e.get()), memo.pages.at(p).geometry))
      return std::unexpected(inplace_pdfium_failure());
  }
  return {};
}

// The text runs of the memo's pages, in the pages' order.
std::vector<TextRun> known_runs(const RewriteMemo& memo, std::span<const std::uint64_t> pages) {
  std::vector<TextRun> runs;
  for (const std::uint64_t p : pages) {
    const RewriteMemo::Page& page = memo.pages.at(p);
    runs.insert(runs.end(), page.runs.begin(), page.runs.end());
  }
  return runs;
}

Chains chains_of(const std::vector<FontVariant>& variants) {
  Chains chains;
  for (const FontVariant& v : variants) chains.push_back(&v.chain);
  return chains;
}

// A writing run whose pages the memo all knows: the writer needs nothing of
// PDFium, so it writes the pages' text runs into the erased copy on its
// thread while this one checks the copy (or the writer started ahead has
// written them already); the checks' failure comes first, then the writer's.
std::expected<RewriteResult, PdfError> write_known_pages(std::string_view source, const RewriteErased& erased,
                                                         const RewriteMemo& memo,
                                                         std::span<const std::uint64_t> pages,
                                                         const std::vector<FontVariant>& variants,
                                                         FontScript script) {
  RewriteResult result;
  const std::vector<TextRun> runs = known_runs(memo, pages);
  for (const std::uint64_t p : pages) {
    const RewriteMemo::Page& page = memo.pages.at(p);
    result.outcomes.insert(result.outcomes.end(), page.outcomes.begin(), page.outcomes.end());
  }
  const bool ahead = erased.ahead != nullptr && erased.ahead->writes(erased.pdf, runs, script);
  const auto write = [&] { return parser::run_parser_thread_for_export(erased.pdf, chains_of(variants), runs, true); };
  // Declared after what the writer reads, so that leaving waits for it before they go.
  std::future<std::expected<std::string, PdfError>> writing;
  try {
    if (!ahead) writing = std::async(std::launch::async, write);
  } catch (const std::system_error&) {
    // No thread for it: it writes after the checks.
  }
  if (auto checked = check_erased_copy(source, erased, memo, pages); !checked)
    return std::unexpected(checked.error());
  auto written = ahead ? erased.ahead->written() : writing.valid() ? writing.get() : write();
  if (!written) return std::unexpected(written.error());
  result.pdf = std::move(*written);
  return result;
}

}  // namespace

std::expected<RewriteResult, PdfError> rewrite_pages(std::string_view source, std::optional<std::uint64_t> page_limit,
                                                     const TranslationMap& translations, InplaceOptions options,
                                                     const RewriteBase& base,
                                                     const std::optional<std::set<std::uint64_t>>& pages,
                                                     RewriteMemo* memo) {
  options.min_scale = clamped_min_scale(options.min_scale);
  auto fonts = load_run_fonts(options.script);
  if (!fonts) return std::unexpected(fonts.error());
  const std::vector<FontVariant>& variants = (*fonts)->variants;

  const auto* erased = std::get_if<RewriteErased>(&base);
  const bool measuring = erased == nullptr;
  // A measuring run with a memo may leave its glyphs there rather than copy them out.
  const auto* measure = std::get_if<RewriteMeasure>(&base);
  const bool glyphs_in_memo = memo != nullptr && measure != nullptr && measure->glyphs_in_memo;

  if (memo != nullptr) {
    if (memo->options && !same_options(*memo->options, options)) memo->pages.clear();
    memo->options = options;
  }
  const auto selected = [&](std::uint64_t p) { return !pages || !page_not_in_set(p, *pages); };
  const auto count_of = [&](std::uint64_t page_count) {
    return page_limit ? std::min(page_count, *page_limit) : page_count;
  };
  // Pages the memo knows under another map that translates none of their units here are known at once.
  if (memo != nullptr && memo->page_count) {
    for (auto& [p, page] : memo->pages) {
      if (p >= count_of(*memo->page_count) || !selected(p) || known_page(memo, p, translations, measuring) != nullptr)
        continue;
      if (auto untranslated = untranslated_page(page, translations)) page = std::move(*untranslated);
    }
  }
  // Documents A and B are needed only for pages to decide.
  bool all_known = memo != nullptr && memo->page_count.has_value();
  for (std::uint64_t p = 0; all_known && p < count_of(*memo->page_count); ++p)
    all_known = !selected(p) || known_page(memo, p, translations, measuring) != nullptr;

  // A run whose pages the memo all knows decides none: measuring, it reads
  // nothing of the source; writing, it only checks the erased copy.
  if (all_known && measuring) return known_pages_of(*memo, count_of(*memo->page_count), selected, glyphs_in_memo);
  if (all_known) {
    std::vector<std::uint64_t> known;
    for (std::uint64_t p = 0; p < count_of(*memo->page_count); ++p)
      if (selected(p)) known.push_back(p);
    return write_known_pages(source, *erased, *memo, known, variants, options.script);
  }
  auto handle = pdfium::load_library();
  if (!handle) return std::unexpected(handle.error());
  const pdfium::Functions& fn = handle->fn();
  Documents docs{fn};
  if (auto opened = open_copies(*handle, source, docs, memo != nullptr && memo->page_count.has_value()); !opened)
    return std::unexpected(opened.error());
  if (erased != nullptr) {
    auto e = open_erased_copy(*handle, source, *erased);
    if (!e) return std::unexpected(e.error());
    docs.e = *e;
  }
  // The target is E when writing and A when measuring.
  const FPDF_DOCUMENT target = erased != nullptr ? docs.e : docs.a;
  const int page_count = fn.FPDF_GetPageCount(docs.a);
  if (page_count < 0 || fn.FPDF_GetPageCount(target) != page_count) return std::unexpected(inplace_pdfium_failure());
  const std::uint64_t count = count_of(static_cast<std::uint64_t>(page_count));
  DocumentMetrics metrics;
  // The pages of A that the metrics loaded and scanned and this run decides
  // stay loaded with their scans, so that each is scanned once.
  std::map<std::uint64_t, ScannedPage> scanned;
  if (memo != nullptr && memo->metrics) {
    metrics = *memo->metrics;
  } else {
    std::vector<std::vector<LayoutLine>> lines;
    for (int i = 0; i < page_count; ++i) {
      auto page = std::make_unique<LoadedPage>(fn, docs.a, i);
      if (page->get() == nullptr) return std::unexpected(pdfium_failure(fn.FPDF_GetLastError()));
      PageScan scan = scan_page(handle->bindings(), page->get());
      lines.push_back(scan_lines(scan));
      const auto p = static_cast<std::uint64_t>(i);
      if (p < count && selected(p) && known_page(memo, p, translations, measuring) == nullptr)
        scanned.emplace(p, ScannedPage{std::move(page), std::move(scan), lines.back()});
    }
    metrics = metrics_of_lines(lines);
  }
  if (memo != nullptr) {
    memo->page_count = static_cast<std::uint64_t>(page_count);
    memo->metrics = metrics;
  }

  RewriteResult result;
  std::vector<TextRun> runs;
  const auto append = [](auto& to, auto&& from) {
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
  };
  // A page's decisions as the run gives them back: the glyphs when measuring, the text runs when writing.
  const auto give_back = [&](const RewriteMemo::Page& page) {
    if (erased != nullptr) runs.insert(runs.end(), page.runs.begin(), page.runs.end());
    else if (!glyphs_in_memo) result.glyphs.insert(result.glyphs.end(), page.glyphs->begin(), page.glyphs->end());
    result.outcomes.insert(result.outcomes.end(), page.outcomes.begin(), page.outcomes.end());
  };
  PageRaster spare_raster;
  const RunContext run{*handle,
                       docs,
                       translations,
                       options,
                       variants,
                       metrics,
                       erased != nullptr ? &erased->pdf : nullptr,
                       erased != nullptr || memo != nullptr,
                       glyphs_in_memo ? &memo->reading : nullptr,
                       &spare_raster};
  // Page helpers decide some of a measuring run's pages meanwhile; their
  // decisions join the memo in page order, before the run reaches them.
  PageDeciders* deciders = measuring && memo != nullptr ? memo->deciders : nullptr;
  if (deciders != nullptr) {
    RunRequest request{source, &translations, options, metrics, {}, &variants};
    for (std::uint64_t p = 0; p < count; ++p)
      if (selected(p) && known_page(memo, p, translations, true) == nullptr) request.pages.push_back(p);
    deciders->begin(request);
  }
  // However the run ends, the pages handed out are waited for before it returns.
  struct Finish {
    PageDeciders* deciders;
    ~Finish() {
      if (deciders != nullptr) deciders->finish();
    }
  } finish{deciders};
  for (std::uint64_t p = 0; p < count; ++p) {
    if (!selected(p)) continue;
    if (deciders != nullptr) {
      for (auto& [q, page] : deciders->take(p)) {
        scanned.erase(q);
        memo->pages.insert_or_assign(q, std::move(page));
      }
    }
    if (const RewriteMemo::Page* known = known_page(memo, p, translations, measuring)) {
      // The decisions were made on page p of the source: an erased copy
      // that is the source byte for byte has that very page, so only
      // another copy's page is loaded to compare its geometry.
      if (erased != nullptr && erased->pdf != source) {
        LoadedPage page_e(fn, docs.e, static_cast<int>(p));
        if (page_e.get() == nullptr || !same_geometry(page_box(handle->bindings(), page_e.get()), known->geometry))
          return std::unexpected(inplace_pdfium_failure());
      }
      give_back(*known);
      continue;
    }
    const auto kept = scanned.find(p);
    auto decided = decide_page(run, p, kept != scanned.end() ? &kept->second : nullptr);
    if (kept != scanned.end()) scanned.erase(kept);
    if (!decided) return std::unexpected(decided.error());
    RewriteMemo::Page& page = *decided;
    if (memo != nullptr) {
      give_back(page);
      memo->pages.insert_or_assign(p, std::move(page));
      continue;
    }
    if (erased != nullptr) append(runs, std::move(page.runs));
    else append(result.glyphs, std::move(*page.glyphs));
    append(result.outcomes, std::move(page.outcomes));
  }

  if (erased != nullptr) {
    auto written = parser::run_parser_thread_for_export(erased->pdf, chains_of(variants), runs, true);
    if (!written) return std::unexpected(written.error());
    result.pdf = std::move(*written);
  }
  return result;
}

// What a writer started ahead writes with, kept until it is done: the
// future is the last member, so that it is waited for before the rest goes.
struct WritingAhead::Writing {
  std::string erased;
  std::vector<TextRun> runs;
  FontScript script;
  std::future<std::expected<std::string, PdfError>> writer;
};

WritingAhead::WritingAhead(std::unique_ptr<Writing> writing) : writing_(std::move(writing)) {}

WritingAhead::~WritingAhead() = default;

std::unique_ptr<WritingAhead> WritingAhead::start(std::string erased, std::optional<std::uint64_t> page_limit,
                                                  const TranslationMap& translations, InplaceOptions options,
                                                  const RewriteMemo& memo) {
  options.min_scale = clamped_min_scale(options.min_scale);
  // The pages a writing run over the memo would take as known, without a page of another map made known.
  if (!memo.page_count || !memo.options || !same_options(*memo.options, options)) return nullptr;
  const std::uint64_t count = page_limit ? std::min(*memo.page_count, *page_limit) : *memo.page_count;
  std::vector<std::uint64_t> pages;
  for (std::uint64_t p = 0; p < count; ++p) {
    if (known_page(&memo, p, translations, false) == nullptr) return nullptr;
    pages.push_back(p);
  }
  auto writing = std::make_unique<Writing>(Writing{std::move(erased), known_runs(memo, pages), options.script, {}});
  try {
    writing->writer = std::async(std::launch::async, [&w = *writing]() -> std::expected<std::string, PdfError> {
      auto fonts = load_run_fonts(w.script);
      if (!fonts) return std::unexpected(fonts.error());
      return parser::run_parser_thread_for_export(w.erased, chains_of((*fonts)->variants), w.runs, true);
    });
  } catch (const std::system_error&) {
    return nullptr;  // no thread for it: the run writes
  }
  return std::unique_ptr<WritingAhead>(new WritingAhead(std::move(writing)));
}

bool WritingAhead::writes(std::string_view erased, const std::vector<TextRun>& runs, FontScript script) const {
  return writing_->writer.valid() && writing_->script == script && writing_->erased == erased && writing_->runs == runs;
}

std::expected<std::string, PdfError> WritingAhead::written() { return writing_->writer.get(); }

std::expected<std::vector<RewriteMemo::Page>, PdfError> decide_pages(std::string_view source,
                                                                      const TranslationMap& translations,
                                                                      InplaceOptions options,
                                                                      const DocumentMetrics& metrics,
                                                                      std::span<const std::uint64_t> pages,
                                                                      const PageReading& reading) {
  options.min_scale = clamped_min_scale(options.min_scale);
  auto fonts = load_run_fonts(options.script);
  if (!fonts) return std::unexpected(fonts.error());
  auto handle = pdfium::load_library();
  if (!handle) return std::unexpected(handle.error());
  Documents docs{handle->fn()};
  if (auto opened = open_copies(*handle, source, docs, true); !opened) return std::unexpected(opened.error());
  const int page_count = handle->fn().FPDF_GetPageCount(docs.a);
  if (page_count < 0 || !std::ranges::all_of(pages, [&](std::uint64_t p) {
        return p < static_cast<std::uint64_t>(page_count);
      }))
    return std::unexpected(inplace_pdfium_failure());
  PageRaster spare;
  const RunContext run{*handle, docs, translations, options, (*fonts)->variants, metrics, nullptr, true, &reading,
                       &spare};
  std::vector<RewriteMemo::Page> decided;
  for (const std::uint64_t p : pages) {
    auto page = decide_page(run, p, nullptr);
    if (!page) return std::unexpected(page.error());
    decided.push_back(std::move(*page));
  }
  return decided;
}

}  // namespace files::pdf::inplace
