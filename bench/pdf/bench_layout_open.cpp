// Times the Layout-mode Open of the 100-page bench PDF through the PDF worker
// (every page loaded once, by the worker or a page helper, for its characters
// and its scan; then every page planned and kept)
// against pdftotext on the same file, in alternating pairs. The goal is at
// most 3.0 times pdftotext. Every Open starts a fresh worker, as the
// application does for each file. The units are checked against pdftotext's
// words. The peak memory of each side is measured apart, under bench-peak (the
// Open run by this program as an opener of its own), so that no figure
// carries the benchmark's own peak: the largest peak resident set among the
// opener, the worker and its helpers, against pdftotext's.
// Usage:
//   pdf_bench_layout_open [rounds] [worker executable]
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench_document.hpp"
#include "files/pdf/worker/client.hpp"
#include "pairs.hpp"
#include "process.hpp"

namespace fs = std::filesystem;
namespace w = files::pdf::worker;

namespace {

std::multiset<std::string> words_of(const std::string& text) {
  std::multiset<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.insert(word);
  return words;
}

}  // namespace

// The opener: one Layout-mode Open through the worker, as the application does it.
int open_through_worker(const std::string& executable, const std::string& pdf) {
  auto opened = w::spawn(executable, pdf, files::PdfOutputMode::Layout);
  if (!opened) {
    fmt::print(stderr, "the worker failed to open: {}\n", opened.error().message());
    return 1;
  }
  fmt::print("{} units\n", (*opened)->units.size());
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--open") return open_through_worker(argv[2], argv[3]);
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  const std::string executable = argc > 2 ? argv[2] : TOLVANE_EXECUTABLE;
  char tmpl[] = "/tmp/tolvane-pdf-layout-bench-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return 1;
  const fs::path dir = tmpl;
  const fs::path text_out = dir / "pdftotext.txt";
  try {
    const fs::path pdf = bench::write_pdf_bench_file(dir);
    std::size_t units = 0;
    std::string unit_text;
    const auto ours = [&] {
      const auto start = std::chrono::steady_clock::now();
      auto opened = w::spawn(executable, pdf, files::PdfOutputMode::Layout);
      if (!opened) throw bench::Failure("the worker failed to open: " + opened.error().message());
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      units = (*opened)->units.size();
      unit_text.clear();
      for (const w::Unit& u : (*opened)->units) unit_text += u.text + "\n";
      return seconds;
    };
    const auto theirs = [&] { return bench::run({"pdftotext", pdf.string(), text_out.string()}).seconds; };
    const auto pairs = bench::paired(rounds, ours, theirs);
    std::ifstream in(text_out);
    std::stringstream reference;
    reference << in.rdbuf();
    const auto expected = words_of(reference.str());
    const auto found = words_of(unit_text);
    std::size_t shared = 0;
    for (auto it = expected.begin(); it != expected.end(); it = expected.upper_bound(*it))
      shared += std::min(expected.count(*it), found.count(*it));
    fmt::print("100-page text PDF ({} bytes): {} units; {} of pdftotext's {} words are in the units\n",
               fs::file_size(pdf), units, shared, expected.size());
    bench::report("worker layout-mode Open, seconds", bench::spread_of_ours(pairs));
    bench::report("pdftotext, seconds", bench::spread_of_theirs(pairs));
    const std::string self = fs::canonical("/proc/self/exe").string();
    std::vector<double> our_peaks, their_peaks;
    for (int i = 0; i < std::min(rounds, 3); ++i) {
      our_peaks.push_back(static_cast<double>(bench::peak_kib({self, "--open", executable, pdf.string()},
                                                              bench::output_to((dir / "opened.txt").string()))));
      their_peaks.push_back(static_cast<double>(bench::peak_kib({"pdftotext", pdf.string(), text_out.string()})));
    }
    bench::report("worker tree largest peak, KiB", bench::spread(our_peaks));
    bench::report("pdftotext peak, KiB", bench::spread(their_peaks));
    const bool ok = bench::report("layout Open / pdftotext", bench::spread(bench::ratios(pairs)), 3.0, true);
    fs::remove_all(dir);
    return ok ? 0 : 2;
  } catch (const bench::Failure& e) {
    fmt::print(stderr, "{}\n", e.what());
    fs::remove_all(dir);
    return 1;
  }
}
