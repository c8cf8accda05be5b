// Times opening a text PDF through the PDF worker (a confined child and its
// page helpers: PDFium load, checks, every character read, lines, paragraphs
// and reading order, fonts) until its units arrive, against pdftotext writing
// the same file's text, in alternating pairs, on 10, 25 and 100 pages. Both
// sides run as processes; each side's figures are those of its whole process
// tree: the wall time, the CPU time (user and system) of every process in it
// (the worker reaps its helpers and the opener reaps the worker, so wait4 on
// the opener counts them all). The peak memory of each side is measured
// apart, in runs under bench-peak, so that no figure carries the benchmark's
// own peak: the largest peak resident set among the opener, the worker and
// its helpers, against pdftotext's.
// The units' words are checked against pdftotext's (its running header and
// footer lines aside).
// Goal: the tree's CPU time at most 2 times pdftotext's at every size, and
// the wall time at most 1.0 times from 25 pages on.
// The PDFs are the bench document (bench_document.hpp) cut to those sizes.
// A third line, with no goal, shows what PDFium alone costs in a process of
// its own: the library loaded and initialised as the worker does, the
// document loaded from memory, and for each page FPDF_LoadPage,
// FPDFText_LoadPage and, for every character, the queries the reading makes,
// with nothing of the reading itself (no lines, paragraphs, units, helpers,
// confinement or pipe). It is the least any reading through PDFium can cost.
// Usage:
//   pdf_bench_extract [rounds] [worker executable]
//   pdf_bench_extract --write DIR   (only writes the three PDFs into DIR, for profiling)
//   pdf_bench_extract --pdfium-only PDF   (the PDFium-alone run of one file)
// The worker program is the built tolvane unless named (to compare two
// builds; a copy outside the build finds PDFium through TOLVANE_PDFIUM_LIBRARY);
// as in the application, the lean tolvane-pdf-worker beside it is what runs.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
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
#include "files/pdf/pdfium.hpp"
#include "files/pdf/worker/client.hpp"
#include "pairs.hpp"
#include "process.hpp"

extern char** environ;

namespace fs = std::filesystem;

namespace {

// One process tree run to its end: wall time from the start to the reaped
// exit and the CPU time of the process and every descendant reaped below it.
struct Tree {
  double wall = 0;
  double cpu = 0;
};

Tree run_tree(const std::vector<std::string>& argv, const std::string& stdout_path) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw bench::Failure("cannot start " + bench::describe(argv));
  int status = 0;
  struct rusage usage {};
  while (::wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) throw bench::Failure("cannot wait for " + bench::describe(argv));
  }
  Tree tree;
  tree.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw bench::Failure(bench::describe(argv) + " failed");
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  tree.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  return tree;
}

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

// The opener: one document opened through the worker as the application
// opens it, its units written to standard output one per line.
int open_through_worker(const std::string& executable, const std::string& pdf) {
  auto opened = files::pdf::worker::spawn(executable, pdf, files::PdfOutputMode::TextOnly);
  if (!opened) {
    fmt::print(stderr, "the worker failed: {}\n", opened.error().message());
    return 1;
  }
  for (const auto& u : (*opened)->units) fmt::print("{}\n", u.text);
  return 0;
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
      sink += fn.FPDFText_GetUnicode(text, k) + fn.FPDFText_IsGenerated(text, k) + fn.FPDFText_GetCharAngle(text, k);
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

struct Side {
  std::vector<Tree> runs;
  bench::Spread of(double Tree::*field) const {
    std::vector<double> v;
    for (const Tree& t : runs) v.push_back(t.*field);
    return bench::spread(v);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--open") return open_through_worker(argv[2], argv[3]);
  if (argc == 3 && std::string(argv[1]) == "--pdfium-only") return pdfium_only(argv[2]);
  if (argc == 3 && std::string(argv[1]) == "--write") {
    for (const int pages : {10, 25, 100}) fmt::print("{}\n", bench::write_pdf_bench_file(argv[2], pages).string());
    return 0;
  }
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  const std::string executable = argc > 2 ? argv[2] : TOLVANE_EXECUTABLE;
  const std::string self = fs::canonical("/proc/self/exe").string();
  char tmpl[] = "/tmp/tolvane-pdf-bench-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return 1;
  const fs::path dir = tmpl;
  fmt::print(
      "goal: CPU time of the worker's process tree at most 2.0 times pdftotext's at 10 to 100 pages, wall "
      "time "
      "at most 1.0 times from 25 pages\n");
  bool met = true;
  try {
    for (const int pages : {10, 25, 100}) {
      const fs::path pdf = bench::write_pdf_bench_file(dir, pages);
      const fs::path units = dir / "units.txt";
      const fs::path text = dir / "pdftotext.txt";
      Side ours, theirs, floor;
      const auto pairs = bench::paired(
          rounds,
          [&] {
            ours.runs.push_back(run_tree({self, "--open", executable, pdf.string()}, units.string()));
            return ours.runs.back().wall;
          },
          [&] {
            theirs.runs.push_back(run_tree({"pdftotext", pdf.string(), "-"}, text.string()));
            const double wall = theirs.runs.back().wall;
            floor.runs.push_back(run_tree({self, "--pdfium-only", pdf.string()}, "/dev/null"));
            return wall;
          });
      const double overlap =
          shared_words(words(without_running_lines(read_text(text))), words(read_text(units)));
      const std::string unit_text = read_text(units);
      fmt::print("\n{} pages ({} bytes), {} units; the units hold {:.4f} of pdftotext's words\n", pages,
                 fs::file_size(pdf), std::count(unit_text.begin(), unit_text.end(), '\n'), overlap);
      if (overlap < 0.99) throw bench::Failure("the units miss words that pdftotext finds");
      bench::report("worker tree wall, seconds", ours.of(&Tree::wall));
      bench::report("pdftotext wall, seconds", theirs.of(&Tree::wall));
      bench::report("worker tree CPU, seconds", ours.of(&Tree::cpu));
      bench::report("pdftotext CPU, seconds", theirs.of(&Tree::cpu));
      bench::report("PDFium alone CPU, seconds", floor.of(&Tree::cpu));
      std::vector<double> our_peaks, their_peaks;
      for (int i = 0; i < std::min(rounds, 3); ++i) {
        our_peaks.push_back(static_cast<double>(
            bench::peak_kib({self, "--open", executable, pdf.string()}, bench::output_to(units.string()))));
        their_peaks.push_back(static_cast<double>(
            bench::peak_kib({"pdftotext", pdf.string(), "-"}, bench::output_to(text.string()))));
      }
      bench::report("worker tree largest peak, KiB", bench::spread(our_peaks));
      bench::report("pdftotext peak, KiB", bench::spread(their_peaks));
      std::vector<double> cpu_ratios;
      for (std::size_t i = 0; i < ours.runs.size() && i < theirs.runs.size(); ++i)
        cpu_ratios.push_back(ours.runs[i].cpu / std::max(theirs.runs[i].cpu, 1e-6));
      met = bench::report("CPU worker tree / pdftotext", bench::spread(cpu_ratios), 2.0, true) && met;
      std::vector<double> floor_ratios;
      for (std::size_t i = 0; i < floor.runs.size() && i < theirs.runs.size(); ++i)
        floor_ratios.push_back(floor.runs[i].cpu / std::max(theirs.runs[i].cpu, 1e-6));
      bench::report("CPU PDFium alone / pdftotext", bench::spread(floor_ratios));
      if (pages >= 25)
        met = bench::report("wall worker tree / pdftotext", bench::spread(bench::ratios(pairs)), 1.0, true) &&
              met;
      else bench::report("wall worker tree / pdftotext", bench::spread(bench::ratios(pairs)));
    }
    fs::remove_all(dir);
    return met ? 0 : 2;
  } catch (const bench::Failure& e) {
    fmt::print(stderr, "{}\n", e.what());
    fs::remove_all(dir);
    return 1;
  }
}
