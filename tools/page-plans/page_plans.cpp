// page-plans PDF OUT_DIR [SCALE]
//
// Plans every page of a PDF as the layout mode does and writes, per page,
// page-N.ppm (the page rendered by PDFium) and page-N.mvg (ImageMagick draw
// commands): each block's box with its id and disposition (green: replaced,
// orange: kept as printed, grey: skipped, with the reason), its formula boxes
// (magenta), rule groups (blue, owned ones thicker), lines that are not text
// (purple) and filled bars (cyan). The script beside this file turns them
// into PNG pictures.

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "files/pdf/inplace/document.hpp"
#include "files/pdf/inplace/planner.hpp"
#include "files/pdf/output/checks.hpp"
#include "files/pdf/pdfium/pdfium.hpp"
#include "picture_output.hpp"

namespace {

using page_pictures::escape;
using page_pictures::rect;
using page_pictures::write_ppm;

namespace pdfium = files::pdf::pdfium;
using files::pdf::inplace::BlockDisposition;
using files::pdf::inplace::Box;
using files::pdf::inplace::PagePlan;
using files::pdf::inplace::PageRaster;
using files::pdf::inplace::RuleGroup;
using files::pdf::inplace::TextBlock;

// Every disposition other than Replace and Keep reads as "skip". The word goes into both the label
// in the picture and the line on standard output.
const char* disposition_name(const TextBlock& b) {
  switch (b.decision.disposition()) {
    case BlockDisposition::Replace: return "replace";
    case BlockDisposition::Keep: return "keep";
    default: return "skip";
  }
}

// The cases match those of disposition_name, so the colour and the word in a label agree only
// while both switches are changed together.
const char* colour_of(const TextBlock& b) {
  switch (b.decision.disposition()) {
    case BlockDisposition::Replace: return "#1a9e1a";
    case BlockDisposition::Keep: return "#e07b00";
    default: return "#808080";
  }
}

}  // namespace

// Returns 2 on missing arguments, 1 when the library, the document or its measurements fail, and 0
// otherwise, even if single pages were left out.
int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: page-plans PDF OUT_DIR [SCALE]\n");
    return 2;
  }
  const std::filesystem::path out_dir = argv[2];
  // One factor serves both the raster and the draw commands; the boxes lie on the rendered page
  // only because both use it.
  const double scale = argc > 3 ? std::stod(argv[3]) : 1.5;
  std::filesystem::create_directories(out_dir);
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string bytes = buffer.str();
  auto handle = pdfium::load_library();
  if (!handle) {
    std::fprintf(stderr, "page-plans: %s\n", handle.error().message().c_str());
    return 1;
  }
  auto doc = files::pdf::open_document(*handle, bytes);
  if (!doc) {
    std::fprintf(stderr, "page-plans: %s\n", doc.error().message().c_str());
    return 1;
  }
  const auto& fn = handle->fn();
  // Measured once over the whole document, before the loop, because each page's plan takes the
  // body size and pitch ratio as input.
  auto metrics = files::pdf::inplace::measure_document(handle->bindings(), *doc);
  if (!metrics) {
    std::fprintf(stderr, "page-plans: %s\n", metrics.error().message().c_str());
    return 1;
  }
  std::printf("body size %.2f, pitch ratio %.3f\n", metrics->body_size, metrics->pitch_ratio);
  const int pages = fn.FPDF_GetPageCount(*doc);
  for (int i = 0; i < pages; ++i) {
    FPDF_PAGE page = fn.FPDF_LoadPage(*doc, i);
    // A page that does not load gets no files, and the later ones keep their numbers, so the names
    // can have a gap.
    if (!page) continue;
    const PageRaster raster = files::pdf::inplace::render_page_bitmap(handle->bindings(), page, scale);
    const PagePlan plan = files::pdf::inplace::run_page_job(handle->bindings(), page, static_cast<std::size_t>(i), metrics->body_size,
                                       metrics->pitch_ratio);
    fn.FPDF_ClosePage(page);
    write_ppm(out_dir / fmt::format("page-{}.ppm", i + 1), raster);
    // Draw settings stay in force until changed. Without "fill none" the rectangles would cover
    // the page instead of outlining areas.
    std::string mvg = "fill none\nstroke-width 1\n";
    for (const Box& b : plan.scan.drawings.filled_bars) mvg += "stroke '#00b0c0'\n" + rect(b, scale);
    for (const Box& b : plan.non_text_lines) mvg += "stroke '#8040c0'\n" + rect(b, scale);
    // The width goes back to 1 after each group, or the block boxes drawn later would come out
    // thick after an owned group.
    for (const RuleGroup& g : plan.rule_groups)
      mvg += fmt::format("stroke '#2050e0'\nstroke-width {}\n", g.owner ? 3 : 1) + rect(g.box, scale) + "stroke-width 1\n";
    // Counts by index because underlined_blocks is looked up by position in plan.blocks, not by
    // block id.
    for (std::size_t k = 0; k < plan.blocks.size(); ++k) {
      const TextBlock& b = plan.blocks[k];
      mvg += fmt::format("stroke '{}'\nfill none\n", colour_of(b)) + rect(b.box, scale);
      for (const Box& f : b.formula_boxes) mvg += "stroke '#d000d0'\n" + rect(f, scale);
      std::string label = fmt::format("{} {}", b.id, disposition_name(b));
      if (!b.decision.replaced()) label += fmt::format(" {}", b.decision.reason_byte());
      if (b.tabular) label += " table";
      if (plan.underlined_blocks.contains(k)) label += " underlined";
      label += fmt::format(" a{}", b.alignment);
      // The label sits one pixel above the box, but never higher than 9, the font size, so it
      // stays visible at the page top: at scale 1.5, y0 = 100 gives 149.0, while y0 = 4 gives 5
      // and is raised to 9.0. The closing "fill none" keeps later boxes hollow.
      mvg += fmt::format("stroke none\nfill '{}'\nfont-size 9\ntext {:.1f},{:.1f} '{}'\nfill none\n", colour_of(b),
                         b.box.x0 * scale, std::max(9.0, b.box.y0 * scale - 1), escape(label));
      // Unlike the label, this line gives the reason number for replaced blocks too.
      std::printf("page %d %s %s reason %d lines %llu: %s\n", i + 1, b.id.c_str(), disposition_name(b),
                  static_cast<int>(b.decision.reason_byte()), static_cast<unsigned long long>(b.line_count), b.source_text.c_str());
    }
    std::ofstream(out_dir / fmt::format("page-{}.mvg", i + 1)) << mvg;
  }
  fn.FPDF_CloseDocument(*doc);
  return 0;
}
