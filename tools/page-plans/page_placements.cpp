// page-placements PDF OUT_DIR longer|japanese [SCALE]
//
// Measures the in-place rewrite of a PDF with stand-in translations (every
// unit lengthened by a third, or Japanese text) and writes, per page,
// page-N.ppm (the source page rendered by PDFium), page-N.mvg (ImageMagick
// draw commands) and page-N.txt (each unit's outcome as a table). Drawn:
// every unit's source box (grey), each placed unit's line rectangles (green)
// and bounds (blue) with its id, tag and scale, and units left in place in
// red with their kind and reason. The script beside this file turns them
// into PNG pictures.
//
// It also writes written.pdf: the pass in its writing mode over a stand-in
// for the erased copy, the source with the text objects of every translated
// unit removed whole (the real eraser removes exactly the placed units'
// glyphs), so the written lines can be looked at in another reader.

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "appdata/utf8.hpp"
#include "files/pdf/inplace/document.hpp"
#include "files/pdf/inplace/rewrite_pass.hpp"
#include "files/pdf/output/checks.hpp"
#include "files/pdf/pdfium/pdfium.hpp"
#include "picture_output.hpp"
#include "pseudo_translation.hpp"

namespace {

using page_pictures::escape;
using page_pictures::rect;
using page_pictures::write_ppm;

namespace fs = std::filesystem;
namespace pdfium = files::pdf::pdfium;
namespace inplace = files::pdf::inplace;
using inplace::Box;

// At most n characters of a text, on one line.
std::string excerpt(std::string_view text, std::size_t n) {
  std::string out;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size() && chars < n; ++i) {
    const char c = text[i] == '\n' ? ' ' : text[i];
    out.push_back(c);
    if (i + 1 == text.size() || !appdata::utf8::is_continuation(text[i + 1])) ++chars;
  }
  return chars == n ? out + "…" : out;
}

struct ByteSink : FPDF_FILEWRITE {
  std::string bytes;
};

// The source with every translated unit's text objects taken out, saved by PDFium.
std::optional<std::string> hidden_source(const std::string& bytes, const inplace::TranslationMap& translations) {
  auto handle = pdfium::load_library();
  if (!handle) return std::nullopt;
  auto doc = files::pdf::open_document(*handle, bytes);
  if (!doc) return std::nullopt;
  const auto& fn = handle->fn();
  auto metrics = inplace::measure_document(handle->bindings(), *doc);
  for (int i = 0; metrics && i < fn.FPDF_GetPageCount(*doc); ++i) {
    FPDF_PAGE page = fn.FPDF_LoadPage(*doc, i);
    if (!page) continue;
    const auto plan = inplace::run_page_job(handle->bindings(), page, static_cast<std::size_t>(i), metrics->body_size,
                                            metrics->pitch_ratio);
    auto removed = inplace::remove_block_objects(fn, page, plan, plan.blocks, translations,
                                                 [](std::string_view) { return true; });
    if (removed) {
      for (const auto& r : *removed) fn.FPDFPageObj_Destroy(r.second);
      fn.FPDFPage_GenerateContent(page);
    }
    fn.FPDF_ClosePage(page);
  }
  ByteSink sink;
  sink.version = 1;
  sink.WriteBlock = [](FPDF_FILEWRITE* self, const void* data, unsigned long size) {
    static_cast<ByteSink*>(self)->bytes.append(static_cast<const char*>(data), size);
    return 1;
  };
  const bool saved = fn.FPDF_SaveWithVersion(*doc, &sink, 0, 17) != 0;
  fn.FPDF_CloseDocument(*doc);
  if (!saved) return std::nullopt;
  return std::move(sink.bytes);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: page-placements PDF OUT_DIR longer|japanese [SCALE]\n");
    return 2;
  }
  const fs::path out_dir = argv[2];
  const std::string mode = argv[3];
  const double scale = argc > 4 ? std::stod(argv[4]) : 1.5;
  fs::create_directories(out_dir);
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string bytes = buffer.str();

  auto jobs = inplace::run_page_jobs(bytes, std::nullopt);
  if (!jobs) {
    std::fprintf(stderr, "page-placements: %s\n", jobs.error().message().c_str());
    return 1;
  }
  const bool japanese = mode == "japanese";
  std::vector<inplace::TextBlock> blocks;
  for (const auto& page : jobs->pages) blocks.insert(blocks.end(), page.blocks.begin(), page.blocks.end());
  const auto translations = pseudo_translation::translations_of(
      blocks, japanese ? pseudo_translation::Kind::Japanese : pseudo_translation::Kind::Longer);
  inplace::InplaceOptions options;
  options.script = japanese ? inplace::FontScript::Japanese : inplace::FontScript::Latin;
  auto result = inplace::rewrite_pages(bytes, std::nullopt, translations, options, inplace::RewriteMeasure{},
                                       std::nullopt);
  if (!result) {
    std::fprintf(stderr, "page-placements: %s\n", result.error().message().c_str());
    return 1;
  }

  auto handle = pdfium::load_library();
  if (!handle) return 1;
  auto doc = files::pdf::open_document(*handle, bytes);
  if (!doc) return 1;
  const auto& fn = handle->fn();
  const int pages = fn.FPDF_GetPageCount(*doc);
  for (int i = 0; i < pages; ++i) {
    FPDF_PAGE page = fn.FPDF_LoadPage(*doc, i);
    if (!page) continue;
    write_ppm(out_dir / fmt::format("page-{}.ppm", i + 1), inplace::render_page_bitmap(handle->bindings(), page, scale));
    fn.FPDF_ClosePage(page);
    std::string mvg = "fill none\nstroke-width 1\n";
    std::string table = fmt::format("page {}\n{:<8} {:>4} {:>6} {:>3} {:>5} {:>5}  {}\n", i + 1, "unit", "kind",
                                    "reason", "tag", "scale", "lines", "translation");
    for (const inplace::UnitOutcome& o : result->outcomes) {
      if (o.unit.page_index != static_cast<std::uint64_t>(i)) continue;
      const bool placed = o.placed();
      const inplace::FateBytes fate = inplace::fate_bytes(o.fate, o.unit.decision);
      mvg += fmt::format("stroke '{}'\n", placed ? "#a0a0a0" : "#d02020") + rect(o.unit.box, scale);
      std::string label = fmt::format("{} {}/{}", o.unit.id, fate.kind, fate.reason);
      if (placed) {
        mvg += "stroke '#1a9e1a'\n";
        for (const Box& line : o.line_boxes) mvg += rect(line, scale);
        mvg += "stroke '#2050e0'\n" + rect(*o.placed_box, scale);
        label += fmt::format(" t{} s{:.2f}", o.tag, *o.fit_scale);
      }
      const Box& at = placed ? *o.placed_box : o.unit.box;
      mvg += fmt::format("stroke none\nfill '{}'\nfont-size 9\ntext {:.1f},{:.1f} '{}'\nfill none\n",
                         placed ? "#2050e0" : "#d02020", at.x0 * scale, std::max(9.0, at.y0 * scale - 1),
                         escape(label));
      table += fmt::format("{:<8} {:>4} {:>6} {:>3} {:>5} {:>5}  {}\n", o.unit.id, fate.kind, fate.reason, o.tag,
                           o.fit_scale ? fmt::format("{:.2f}", *o.fit_scale) : "-", o.placed_line_count,
                           excerpt(translations.at(o.unit.id), 60));
    }
    std::ofstream(out_dir / fmt::format("page-{}.mvg", i + 1)) << mvg;
    std::ofstream(out_dir / fmt::format("page-{}.txt", i + 1)) << table;
    std::fputs(table.c_str(), stdout);
  }
  fn.FPDF_CloseDocument(*doc);
  handle = std::unexpected(files::PdfError::Library);  // PDFium's lock goes back for the writing pass

  if (auto base = hidden_source(bytes, translations)) {
    auto written = inplace::rewrite_pages(bytes, std::nullopt, translations, options,
                                          inplace::RewriteErased{std::move(*base)}, std::nullopt);
    if (written) {
      std::ofstream(out_dir / "written.pdf", std::ios::binary) << written->pdf;
    } else {
      std::fprintf(stderr, "page-placements: writing: %s\n", written.error().message().c_str());
    }
  }
  return 0;
}
