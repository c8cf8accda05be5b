#pragma once

// The bench PDF's PostScript, made into a PDF by ghostscript at bench time:
// 100 pages (or the first `pages` of them) of 44 lines of Helvetica in
// paragraphs, a heading and a page number on each page.

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "process.hpp"

namespace bench {

inline std::string pdf_bench_postscript(int pages = 100) {
  static const char* kWords[] = {"translation", "document", "paragraph", "model",   "layout",
                                 "column",      "reader",   "local",     "careful", "engine",
                                 "river",       "garden",   "letter",    "station", "morning"};
  std::string ps = "%!PS\n<< /PageSize [612 792] >> setpagedevice\n";
  unsigned state = 20261226;
  for (int page = 1; page <= pages; ++page) {
    ps += fmt::format(
        "/Helvetica-Bold findfont 14 scalefont setfont 72 740 moveto (Chapter {} of the bench) show\n", page);
    ps += "/Helvetica findfont 10 scalefont setfont\n";
    float y = 716;
    for (int line = 0; line < 44; ++line) {
      std::string text;
      while (text.size() < 78) {
        state = state * 1103515245u + 12345u;
        if (!text.empty()) text += ' ';
        text += kWords[(state >> 16) % 15];
      }
      if (line % 8 == 7) text += ".";
      ps += fmt::format("72 {:.1f} moveto ({}) show\n", y, text);
      y -= line % 8 == 7 ? 20.0f : 12.5f;
      if (y < 80) break;
    }
    ps += fmt::format("300 40 moveto (Page {}) show showpage\n", page);
  }
  return ps;
}

// Writes the bench PDF into the folder (through bench.ps, or bench-N.ps for
// the first N pages) and returns its path.
inline std::filesystem::path write_pdf_bench_file(const std::filesystem::path& dir, int pages = 100) {
  const std::string stem = pages == 100 ? "bench" : fmt::format("bench-{}", pages);
  const auto ps = dir / (stem + ".ps");
  const auto pdf = dir / (stem + ".pdf");
  std::ofstream(ps) << pdf_bench_postscript(pages);
  run({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite", "-sOutputFile=" + pdf.string(),
       ps.string()});
  return pdf;
}

// The same pages in fonts that ghostscript embeds (NimbusSans for Helvetica),
// written into the folder as bench-embedded.pdf; returns its path.
inline std::filesystem::path write_embedded_pdf_bench_file(const std::filesystem::path& dir) {
  std::string ps = pdf_bench_postscript();
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"/Helvetica-Bold ", "/NimbusSans-Bold "},
                                 {"/Helvetica ", "/NimbusSans-Regular "}}) {
    for (std::size_t at = ps.find(from); at != std::string::npos; at = ps.find(from, at + to.size()))
      ps.replace(at, from.size(), to);
  }
  const auto source = dir / "bench-embedded.ps";
  const auto pdf = dir / "bench-embedded.pdf";
  std::ofstream(source) << ps;
  run({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite", "-sOutputFile=" + pdf.string(),
       source.string()});
  return pdf;
}

}  // namespace bench
