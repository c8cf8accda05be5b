#include "files/pdf/inplace/rewrite_pass.hpp"


#include "files/pdf/checks.hpp"
#include "files/pdf/inplace/document.hpp"
#include "files/pdf/inplace/inplace_fonts.hpp"
#include "files/pdf/parser/export_thread.hpp"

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

bool same_geometry(const PageBox& a, const PageBox& b) {
  return a.view_width == b.view_width && a.view_height == b.view_height && a.quarter_turns == b.quarter_turns;
}

}  // namespace

std::expected<RewriteResult, PdfError> rewrite_pages(std::string_view source, std::optional<std::uint64_t> page_limit,
                                                     const TranslationMap& translations, InplaceOptions options,
                                                     const RewriteBase& base,
                                                     const std::optional<std::set<std::uint64_t>>& pages) {
  options.min_scale = clamped_min_scale(options.min_scale);
  auto font = load_inplace_font();
  if (!font) return std::unexpected(font.error());
  const std::vector<fonts::NotoFont> noto = fonts::load_noto_fonts();
  auto built = build_font_variants(font->view(), noto, options.script);
  if (!built) return std::unexpected(built.error());
  const std::vector<FontVariant> variants = std::move(*built);

  auto handle = pdfium::load_library();
  if (!handle) return std::unexpected(handle.error());
  const pdfium::Functions& fn = handle->fn();
  const auto* erased = std::get_if<RewriteErased>(&base);

  Documents docs{fn};
  auto a = open_document(*handle, source);
  if (!a) return std::unexpected(a.error());
  docs.a = *a;
  auto b = open_document(*handle, source);
  if (!b) return std::unexpected(b.error());
  docs.b = *b;
  if (erased != nullptr) {
    auto e = open_document(*handle, erased->pdf);
    if (!e) return std::unexpected(e.error());
    docs.e = *e;
  }
  const FPDF_DOCUMENT target = erased != nullptr ? docs.e : docs.a;
  const int page_count = fn.FPDF_GetPageCount(docs.a);
  if (page_count < 0 || fn.FPDF_GetPageCount(target) != page_count) return std::unexpected(inplace_pdfium_failure());
  std::uint64_t count = static_cast<std::uint64_t>(page_count);
  if (page_limit) count = std::min(count, *page_limit);
  auto metrics = measure_document(handle->bindings(), docs.a);
  if (!metrics) return std::unexpected(metrics.error());

  const auto drawable = [&](std::string_view text) { return !has_uncovered_char(text, variants.front().chain); };
  RewriteResult result;
  std::vector<TextRun> runs;
  for (std::uint64_t p = 0; p < count; ++p) {
    if (pages && page_not_in_set(p, *pages)) continue;
    const int index = static_cast<int>(p);
    LoadedPage page_a(fn, docs.a, index);
    if (page_a.get() == nullptr) return std::unexpected(inplace_pdfium_failure());
    PageAnalysis analysis = run_page_job(handle->bindings(), page_a.get(), p, metrics->body_size, metrics->pitch_ratio);
    LoadedPage page_b(fn, docs.b, index);
    if (page_b.get() == nullptr) return std::unexpected(inplace_pdfium_failure());
    const PageAnalysis analysis_b =
        run_page_job(handle->bindings(), page_b.get(), p, metrics->body_size, metrics->pitch_ratio);

    HiddenPage hidden;
    hidden.pdfium = &handle->bindings();
    hidden.page = page_b.get();
    RemovedGuard guard{fn, &hidden.removed};
    auto removed = remove_block_objects(fn, page_b.get(), analysis_b, analysis.blocks, translations, drawable);
    if (!removed) return std::unexpected(removed.error());
    hidden.removed = std::move(*removed);
    hidden.raster = render_page_bitmap(handle->bindings(), page_b.get(), 2.0);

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
    inputs.translations = &translations;
    inputs.options = options;
    inputs.variants = &variants;
    inputs.variant_of = choose_font_variants(analysis, variants, 0, analysis.blocks.size());

    PageWork work = place_units(inputs);
    harmonize_units(inputs, work);
    resolve_collisions(inputs, work, hidden);
    // What is still out of page B stays out: B is never saved (the guard destroys it).

    if (erased != nullptr) {
      auto page_runs = page_text_runs(inputs, work, p);
      runs.insert(runs.end(), std::make_move_iterator(page_runs.begin()), std::make_move_iterator(page_runs.end()));
    } else {
      auto glyphs = placed_glyphs(fn, page_a.get(), inputs, work);
      if (!glyphs) return std::unexpected(glyphs.error());
      result.glyphs.insert(result.glyphs.end(), std::make_move_iterator(glyphs->begin()),
                           std::make_move_iterator(glyphs->end()));
    }
    auto outcomes = unit_outcomes(inputs, work);
    result.outcomes.insert(result.outcomes.end(), std::make_move_iterator(outcomes.begin()),
                           std::make_move_iterator(outcomes.end()));
  }

  if (erased != nullptr) {
    Chains chains;
    for (const FontVariant& v : variants) chains.push_back(&v.chain);
    auto written = parser::run_parser_thread_for_export(erased->pdf, chains, runs, true);
    if (!written) return std::unexpected(written.error());
    result.pdf = std::move(*written);
  }
  return result;
}

}  // namespace files::pdf::inplace
