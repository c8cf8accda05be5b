// Times the bilingual Save of the 100-page bench PDF through the PDF worker
// (source pages imported, every paragraph wrapped and laid out on translation
// pages, the text drawn in an embedded subset of Noto Sans, the file written
// twice) against ghostscript's pdfwrite of the same file (a peer that parses
// the PDF, lays its text out again and embeds subset fonts), in alternating
// pairs. The goal is at most 1.0 times ghostscript. The worker is opened once;
// every Save repeats the whole work. Both outputs are checked with qpdf.
// Usage:
//   pdf_bench_bilingual [rounds] [worker executable]
#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_document.hpp"
#include "files/pdf/worker/client.hpp"
#include "pairs.hpp"
#include "process.hpp"

namespace fs = std::filesystem;
namespace w = files::pdf::worker;

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  const std::string executable = argc > 2 ? argv[2] : TOLVANE_EXECUTABLE;
  char tmpl[] = "/tmp/tolvane-pdf-bilingual-bench-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return 1;
  const fs::path dir = tmpl;
  const fs::path ours_out = dir / "bilingual.pdf";
  const fs::path theirs_out = dir / "pdfwrite.pdf";
  try {
    const fs::path pdf = bench::write_pdf_bench_file(dir);
    auto opened = w::spawn(executable, pdf, files::PdfOutputMode::Bilingual);
    if (!opened) throw bench::Failure("the worker failed to open: " + opened.error().message());
    w::Targets targets;
    targets.language = "de";
    for (const w::Unit& u : (*opened)->units) targets.text.push_back("Übersetzt: " + u.text);
    const w::Request save{w::SaveRequest{targets}};
    std::size_t bytes = 0;
    const auto ours = [&] {
      const auto start = std::chrono::steady_clock::now();
      auto saved = w::request(**opened, save, w::kSaveSeconds);
      if (!saved || !saved->pdf) throw bench::Failure("the bilingual save failed");
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      bytes = saved->pdf->size();
      std::ofstream(ours_out, std::ios::binary) << *saved->pdf;
      return seconds;
    };
    const auto theirs = [&] {
      return bench::run({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite",
                         "-sOutputFile=" + theirs_out.string(), pdf.string()})
          .seconds;
    };
    const auto pairs = bench::paired(rounds, ours, theirs);
    bench::run({"qpdf", "--check", ours_out.string()}, bench::captured());
    bench::run({"qpdf", "--check", theirs_out.string()}, bench::captured());
    fmt::print("100-page text PDF ({} bytes), {} units; bilingual output {} bytes, pdfwrite {} bytes\n",
               fs::file_size(pdf), (*opened)->units.size(), bytes, fs::file_size(theirs_out));
    bench::report("worker bilingual save, seconds", bench::spread_of_ours(pairs));
    bench::report("gs pdfwrite, seconds", bench::spread_of_theirs(pairs));
    const bool ok = bench::report("bilingual save / pdfwrite", bench::spread(bench::ratios(pairs)), 1.0, true);
    // TOLVANE_BENCH_KEEP names a folder that keeps both outputs, for looking at them.
    if (const char* keep = std::getenv("TOLVANE_BENCH_KEEP")) {
      fs::copy_file(ours_out, fs::path(keep) / ours_out.filename(), fs::copy_options::overwrite_existing);
      fs::copy_file(theirs_out, fs::path(keep) / theirs_out.filename(), fs::copy_options::overwrite_existing);
    }
    fs::remove_all(dir);
    return ok ? 0 : 2;
  } catch (const bench::Failure& e) {
    fmt::print(stderr, "{}\n", e.what());
    fs::remove_all(dir);
    return 1;
  }
}
