// Times opening a 100-page text PDF through the PDF worker (a confined child:
// PDFium load, checks, every character read, lines, paragraphs and reading
// order, fonts) until its units arrive, against pdftotext writing the same
// file's text, in alternating pairs. The goal is at most 1.5 times pdftotext.
// The PDF is made at bench time by ghostscript: 100 pages of 44 lines of
// Helvetica in paragraphs, a heading and a page number on each page.
// Usage:
//   pdf_bench_extract [rounds] [worker executable]
// The worker program is the built tolvane unless named (to compare two
// builds; a copy outside the build finds PDFium through TOLVANE_PDFIUM_LIBRARY);
// as in the application, the lean tolvane-pdf-worker beside it is what runs.
#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "files/pdf/worker/client.hpp"
#include "bench_document.hpp"
#include "pairs.hpp"
#include "process.hpp"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  const std::string executable = argc > 2 ? argv[2] : TOLVANE_EXECUTABLE;
  char tmpl[] = "/tmp/tolvane-pdf-bench-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return 1;
  const fs::path dir = tmpl;
  try {
    const fs::path pdf = bench::write_pdf_bench_file(dir);
    std::size_t units = 0;
    const auto ours = [&] {
      const auto start = std::chrono::steady_clock::now();
      auto opened = files::pdf::worker::spawn(executable, pdf, files::PdfOutputMode::TextOnly);
      if (!opened) throw bench::Failure("the worker failed: " + opened.error().message());
      units = (*opened)->units.size();
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    const auto theirs = [&] {
      return bench::run({"pdftotext", pdf.string(), (dir / "bench.txt").string()}).seconds;
    };
    const auto pairs = bench::paired(rounds, ours, theirs);
    fmt::print("100-page text PDF ({} bytes), {} units\n", fs::file_size(pdf), units);
    bench::report("worker open to units, seconds", bench::spread_of_ours(pairs));
    bench::report("pdftotext, seconds", bench::spread_of_theirs(pairs));
    const bool ok = bench::report("worker / pdftotext", bench::spread(bench::ratios(pairs)), 1.5, true);
    fs::remove_all(dir);
    return ok ? 0 : 2;
  } catch (const bench::Failure& e) {
    fmt::print(stderr, "{}\n", e.what());
    fs::remove_all(dir);
    return 1;
  }
}
