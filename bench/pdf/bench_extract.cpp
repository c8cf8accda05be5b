// Times opening a text PDF as the user waits for it: from the opener
// spawning the PDF worker (a confined child and its page helpers: PDFium
// load, checks, every character read, lines, paragraphs and reading order,
// fonts) until its units arrive, against pdftotext writing the same file's
// text as a whole process, in alternating pairs, on 10, 25 and 100 pages.
// Each side's figures are those of its whole process tree
// (bench/common/tree.hpp): the wall time, the CPU time of every process in it
// (every helper reaped, by its worker or by this process as their
// subreaper), and, in sampled runs of their own, the tree's peak summed PSS.
// The units' words are checked against pdftotext's (its running header and
// footer lines aside).
// A third side, run in each pair, is PDFium alone in a process of its own:
// the library loaded and initialised as the worker does, the document loaded
// from memory, and for each page FPDF_LoadPage, FPDFText_LoadPage and, for
// every character, the queries the reading makes, with nothing of the reading
// itself (no lines, paragraphs, units, helpers, confinement or pipe). It is
// the least any reading through PDFium can cost.
// Goals: the tree's CPU time at most 1.3 times PDFium alone's at every size,
// and the wall time at most 1.0 times pdftotext's from 25 pages on.
// The PDFs are the bench document (bench_document.hpp) cut to those sizes.
// Usage:
//   pdf_bench_extract [rounds] [worker executable]
//   pdf_bench_extract --write DIR   (only writes the three PDFs into DIR, for profiling)
//   pdf_bench_extract --pdfium-only PDF   (the PDFium-alone run of one file)
//   pdf_bench_extract --open PROGRAM PDF   (one opener: the units on standard output)
// The worker program is the built tolvane unless named (to compare two
// builds; a copy outside the build finds PDFium through TOLVANE_PDFIUM_LIBRARY);
// as in the application, the lean tolvane-pdf-worker beside it is what runs.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_document.hpp"
#include "files/pdf/pdfium/pdfium.hpp"
#include "opener.hpp"
#include "pairs.hpp"
#include "process.hpp"
#include "tree.hpp"

namespace fs = std::filesystem;

namespace {

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  return {std::istream_iterator<std::string>(in), {}};
}

// pdftotext's text without the lines that repeat on every page of the bench
// document ("Chapter N of the bench" at the top, "Page N" at the foot), which
// the reading leaves out of the units as running header and footer.
std::string without_running_lines(const std::string& text) {
  static const std::regex running("^(Chapter [0-9]+ of the bench|Page [0-9]+)$");
  std::istringstream in(text);
  std::string out;
  for (std::string line; std::getline(in, line);) {
    std::erase(line, '\f');  // a page's text begins with a form feed
    if (!std::regex_match(line, running)) out += line + "\n";
  }
  return out;
}

// The share of pdftotext's words that the units hold, in any order.
double shared_words(std::vector<std::string> reference, std::vector<std::string> got) {
  if (reference.empty()) return 1.0;
  std::sort(reference.begin(), reference.end());
  std::sort(got.begin(), got.end());
  std::vector<std::string> both;
  std::set_intersection(reference.begin(), reference.end(), got.begin(), got.end(), std::back_inserter(both));
  return static_cast<double>(both.size()) / static_cast<double>(reference.size());
}

// PDFium alone: the page loads, text pages and per-character queries that
// the reading makes, and nothing else; prints the characters read.
int pdfium_only(const std::string& pdf) {
  const std::string bytes = read_text(pdf);
  // The library the build's worker loads, unless another is named.
  ::setenv("TOLVANE_PDFIUM_LIBRARY", TOLVANE_PDFIUM_COPY, 0);
  auto handle = files::pdf::pdfium::load_library();
  if (!handle) {
    fmt::print(stderr, "PDFium is unavailable\n");
    return 1;
  }
  const auto& fn = handle->fn();
  FPDF_DOCUMENT doc = fn.FPDF_LoadMemDocument64(bytes.data(), bytes.size(), nullptr);
  if (doc == nullptr) return 1;
  const int pages = fn.FPDF_GetPageCount(doc);
  double sink = 0;
  long chars = 0;
  for (int i = 0; i < pages; ++i) {
    FPDF_PAGE page = fn.FPDF_LoadPage(doc, i);
    if (page == nullptr) continue;
    FPDF_TEXTPAGE text = fn.FPDFText_LoadPage(page);
    const int count = text == nullptr ? 0 : fn.FPDFText_CountChars(text);
    for (int k = 0; k < count; ++k) {
      FS_MATRIX m{};
      FS_RECTF box{};
      double x = 0, y = 0;
      sink += fn.FPDFText_GetUnicode(text, k) + fn.FPDFText_IsGenerated(text, k) +
              fn.FPDFText_GetCharAngle(text, k);
      fn.FPDFText_GetMatrix(text, k, &m);
      fn.FPDFText_GetCharOrigin(text, k, &x, &y);
      fn.FPDFText_GetLooseCharBox(text, k, &box);
      sink += fn.FPDFText_GetFontSize(text, k) * m.d + x + box.left;
      if (fn.FPDFText_GetTextObject(text, k) != nullptr) ++chars;
    }
    if (text != nullptr) fn.FPDFText_ClosePage(text);
    fn.FPDF_ClosePage(page);
  }
  fn.FPDF_CloseDocument(doc);
  fmt::print("{} pages, {} characters ({})\n", pages, chars, sink != 0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--open")
    return bench::pdf_opener::open(argv[2], argv[3], files::PdfOutputMode::TextOnly);
  if (argc == 3 && std::string(argv[1]) == "--pdfium-only") return pdfium_only(argv[2]);
  if (argc == 3 && std::string(argv[1]) == "--write") {
    for (const int pages : {10, 25, 100})
      fmt::print("{}\n", bench::write_pdf_bench_file(argv[2], pages).string());
    return 0;
  }
  const int rounds = bench::rounds_argument(
      argc, argv, 7,
      "  pdf_bench_extract [rounds] [worker executable]\n  pdf_bench_extract --write DIR   (only writes the "
      "three PDFs into DIR, for profiling)\n  pdf_bench_extract --pdfium-only PDF   (the PDFium-alone run of "
      "one file)\n  pdf_bench_extract --open PROGRAM PDF   (one opener: the units on standard output)\n");
  const std::string executable = argc > 2 ? argv[2] : TOLVANE_EXECUTABLE;
  const std::string self = fs::canonical("/proc/self/exe").string();
  char tmpl[] = "/tmp/tolvane-pdf-bench-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return 1;
  const fs::path dir = tmpl;
  bool met = true;
  try {
    using bench::TreeRun;
    for (const int pages : {10, 25, 100}) {
      const fs::path pdf = bench::write_pdf_bench_file(dir, pages);
      const fs::path units = dir / "units.txt";
      const fs::path text = dir / "pdftotext.txt";
      const std::vector<std::string> ours = {self, "--open", executable, pdf.string()};
      const std::vector<std::string> theirs = {"pdftotext", pdf.string(), "-"};
      const std::vector<std::string> alone = {self, "--pdfium-only", pdf.string()};
      bench::TreeOptions to_units, to_text, to_nothing;
      to_units.io = bench::output_to(units.string());
      to_text.io = bench::output_to(text.string());
      to_nothing.io = bench::output_to("/dev/null");
      std::vector<TreeRun> floor;
      const bench::TreePairs pairs = bench::paired_trees(
          rounds, [&] { return bench::run_tree(ours, to_units); },
          [&] {
            const TreeRun run = bench::run_tree(theirs, to_text);
            floor.push_back(bench::run_tree(alone, to_nothing));
            return run;
          });
      const double overlap =
          shared_words(words(without_running_lines(read_text(text))), words(read_text(units)));
      const std::string unit_text = read_text(units);
      fmt::print("\n{} pages ({} bytes), {} units; the units hold {:.4f} of pdftotext's words\n", pages,
                 fs::file_size(pdf), std::count(unit_text.begin(), unit_text.end(), '\n'), overlap);
      if (overlap < 0.99) throw bench::Failure("the units miss words that pdftotext finds");
      bench::report("worker tree wall, s", bench::spread(bench::figures(pairs.ours, &TreeRun::wall)));
      bench::report("pdftotext wall, s", bench::spread(bench::figures(pairs.theirs, &TreeRun::wall)));
      bench::report("worker tree CPU, s", bench::spread(bench::figures(pairs.ours, &TreeRun::cpu)));
      bench::report("pdftotext CPU, s", bench::spread(bench::figures(pairs.theirs, &TreeRun::cpu)));
      bench::report("PDFium alone CPU, s", bench::spread(bench::figures(floor, &TreeRun::cpu)));
      std::vector<double> our_peaks, their_peaks;
      for (int i = 0; i < std::min(rounds, 3); ++i) {
        bench::TreeOptions sampled = to_units;
        sampled.sample_memory = true;
        our_peaks.push_back(bench::run_tree(ours, sampled).peak_mib);
        sampled.io = to_text.io;
        their_peaks.push_back(bench::run_tree(theirs, sampled).peak_mib);
      }
      bench::report("worker tree peak PSS, MiB", bench::spread(our_peaks));
      bench::report("pdftotext peak PSS, MiB", bench::spread(their_peaks));
      met = bench::report("CPU worker tree / PDFium alone",
                          bench::spread(bench::ratios(pairs.ours, floor, &TreeRun::cpu)), 1.3, true) &&
            met;
      bench::report("CPU worker tree / pdftotext",
                    bench::spread(bench::ratios(pairs.ours, pairs.theirs, &TreeRun::cpu)));
      bench::report("CPU PDFium alone / pdftotext",
                    bench::spread(bench::ratios(floor, pairs.theirs, &TreeRun::cpu)));
      const auto walls = bench::spread(bench::ratios(pairs.ours, pairs.theirs, &TreeRun::wall));
      if (pages >= 25) met = bench::report("wall worker tree / pdftotext", walls, 1.0, true) && met;
      else bench::report("wall worker tree / pdftotext", walls);
    }
    fs::remove_all(dir);
    return met ? 0 : 2;
  } catch (const bench::Failure& e) {
    fmt::print(stderr, "{}\n", e.what());
    fs::remove_all(dir);
    return 1;
  }
}
