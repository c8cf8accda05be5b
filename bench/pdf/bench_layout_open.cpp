// Times the Layout-mode Open as the user waits for it: from the opener
// spawning the PDF worker (every page loaded once, by the worker or a page
// helper, for its characters and its scan; then every page planned and kept)
// to the units received, against pdftotext on the same file as a whole
// process, in alternating pairs, on the bench document (bench_document.hpp)
// cut to 10, 25 and 100 pages. Every Open starts a fresh worker, as the
// application does for each file. Each side is a whole process tree
// (bench/common/tree.hpp): wall time, the CPU time of every process (the
// helpers the client's kill leaves are reaped by this process, their
// subreaper) and, in sampled runs of their own, the peak summed PSS. The
// units are checked against pdftotext's words.
// Goal: wall time at most 2.0 times pdftotext's at 10 pages and above.
// Usage:
//   pdf_bench_layout_open [rounds] [worker executable]
//   pdf_bench_layout_open --open PROGRAM PDF   (one opener: the units on standard output)
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench_document.hpp"
#include "opener.hpp"
#include "pairs.hpp"
#include "process.hpp"
#include "tree.hpp"

namespace fs = std::filesystem;

namespace {

std::multiset<std::string> words_of(const std::string& text) {
  std::multiset<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.insert(word);
  return words;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--open")
    return bench::pdf_opener::open(argv[2], argv[3], files::PdfOutputMode::Layout);
  const int rounds =
      bench::rounds_argument(argc, argv, 7,
                             "  pdf_bench_layout_open [rounds] [worker executable]\n  pdf_bench_layout_open "
                             "--open PROGRAM PDF   (one opener: the units on standard output)\n");
  const std::string executable = argc > 2 ? argv[2] : TOLVANE_EXECUTABLE;
  const std::string self = fs::canonical("/proc/self/exe").string();
  char tmpl[] = "/tmp/tolvane-pdf-layout-bench-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return 1;
  const fs::path dir = tmpl;
  const fs::path text_out = dir / "pdftotext.txt";
  const fs::path units_out = dir / "units.txt";
  bool ok = true;
  try {
    using bench::TreeRun;
    for (const int pages : {10, 25, 100}) {
      const fs::path pdf = bench::write_pdf_bench_file(dir, pages);
      const std::vector<std::string> ours = {self, "--open", executable, pdf.string()};
      const std::vector<std::string> theirs = {"pdftotext", pdf.string(), text_out.string()};
      bench::TreeOptions to_units;
      to_units.io = bench::output_to(units_out.string());
      const bench::TreePairs pairs = bench::paired_trees(
          rounds, [&] { return bench::run_tree(ours, to_units); }, [&] { return bench::run_tree(theirs); });
      const auto expected = words_of(read_text(text_out));
      const auto found = words_of(read_text(units_out));
      std::size_t shared = 0;
      for (auto it = expected.begin(); it != expected.end(); it = expected.upper_bound(*it))
        shared += std::min(expected.count(*it), found.count(*it));
      fmt::print(
          "\n{} pages ({} bytes): {} of pdftotext's {} words are in the units; {} helpers left by the "
          "killed worker reaped here\n",
          pages, fs::file_size(pdf), shared, expected.size(), pairs.ours.back().adopted);
      if (shared < expected.size() * 9 / 10)
        throw bench::Failure("the units miss words that pdftotext finds");
      bench::report("layout Open road wall, s", bench::spread(bench::figures(pairs.ours, &TreeRun::wall)));
      bench::report("pdftotext wall, s", bench::spread(bench::figures(pairs.theirs, &TreeRun::wall)));
      bench::report("layout Open tree CPU, s", bench::spread(bench::figures(pairs.ours, &TreeRun::cpu)));
      bench::report("pdftotext CPU, s", bench::spread(bench::figures(pairs.theirs, &TreeRun::cpu)));
      std::vector<double> our_peaks, their_peaks;
      for (int i = 0; i < std::min(rounds, 3); ++i) {
        bench::TreeOptions sampled = to_units;
        sampled.sample_memory = true;
        our_peaks.push_back(bench::run_tree(ours, sampled).peak_mib);
        sampled.io = {};
        their_peaks.push_back(bench::run_tree(theirs, sampled).peak_mib);
      }
      bench::report("layout Open tree peak PSS, MiB", bench::spread(our_peaks));
      bench::report("pdftotext peak PSS, MiB", bench::spread(their_peaks));
      bench::report("CPU layout Open tree / pdftotext",
                    bench::spread(bench::ratios(pairs.ours, pairs.theirs, &TreeRun::cpu)));
      ok = bench::report("wall layout Open / pdftotext",
                         bench::spread(bench::ratios(pairs.ours, pairs.theirs, &TreeRun::wall)), 2.0, true) &&
           ok;
    }
    fs::remove_all(dir);
    return ok ? 0 : 2;
  } catch (const bench::Failure& e) {
    fmt::print(stderr, "{}\n", e.what());
    fs::remove_all(dir);
    return 1;
  }
}
