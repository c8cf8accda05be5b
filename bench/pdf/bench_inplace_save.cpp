// Times the Layout-mode Save ("Translation only (preserve layout)") as the
// user waits for it: from the opener spawning the PDF worker, through the
// Layout Open (with its page helpers) and one Save, to the translated file
// written, against ghostscript's pdfwrite of the same file as a whole
// process, in alternating pairs. Every run is a fresh opener and worker. The
// figures are those of each side's whole process tree (bench/common/tree.hpp):
// wall time, the CPU time of every process (the helpers the killed worker
// leaves are reaped by this process, their subreaper), and in runs of their
// own the tree's peak summed PSS.
//
// The 100-page bench document in the embedded NimbusSans has its pages
// rewritten in place (text erased and set again): its goals are a wall time
// at most 1.5 times gs pdfwrite and a tree CPU time at most 4 times gs's. The
// same pages in Helvetica, which ghostscript does not embed, come out
// Bilingual and are shown beside it without a goal. Both outputs are checked
// with qpdf, and each Save's page kinds are printed.
//
// Then the peak summed PSS of the Layout Open and Save of a LibreOffice
// report (tools/inplace-check/make-corpus-pdfs.py, or the PDF given as the
// third argument) with the default helpers: goal at most 300 MB on its
// 75-page form; the 300-page form is refused at Open (a translated PDF has
// at most 100 pages and 400,000 characters) and is shown as such.
// Usage:
//   pdf_bench_inplace_save [rounds] [worker executable] [report PDF]
//   pdf_bench_inplace_save --save PROGRAM PDF OUT   (one opener: Open, Save, OUT written)
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_document.hpp"
#include "opener.hpp"
#include "pairs.hpp"
#include "process.hpp"
#include "save_road.hpp"
#include "tree.hpp"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--save")
    return bench::pdf_opener::open_and_save(argv[2], argv[3], files::PdfOutputMode::Layout, argv[4]);
  const int rounds = bench::rounds_argument(
      argc, argv, 7,
      "  pdf_bench_inplace_save [rounds] [worker executable] [report PDF]\n  pdf_bench_inplace_save --save "
      "PROGRAM PDF OUT   (one opener: Open, Save, OUT written)\n");
  const std::string executable = argc > 2 ? argv[2] : TOLVANE_EXECUTABLE;
  const std::string self = fs::canonical("/proc/self/exe").string();
  char tmpl[] = "/tmp/tolvane-pdf-inplace-bench-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return 1;
  const fs::path dir = tmpl;
  try {
    const fs::path embedded = bench::write_embedded_pdf_bench_file(dir);
    const bench::SaveRoad rewritten = bench::measure_save(self, executable, embedded, dir, rounds);
    fmt::print("100-page bench PDF in embedded NimbusSans ({} bytes), pages rewritten in place: {}\n",
               fs::file_size(embedded), rewritten.said);
    bool ok = bench::report_save(rewritten, 1.5, 4.0);

    const fs::path plain_pdf = bench::write_pdf_bench_file(dir);
    const bench::SaveRoad plain = bench::measure_save(self, executable, plain_pdf, dir, rounds);
    fmt::print("the same pages in Helvetica, not embedded ({} bytes): {}\n", fs::file_size(plain_pdf),
               plain.said);
    bench::report_save(plain, 0, 0);

    std::vector<fs::path> reports;
    if (argc > 3) {
      reports.push_back(argv[3]);
    } else {
      bench::run({"/usr/bin/python3", TOLVANE_CORPUS_SCRIPT, dir.string(), "long"}, bench::captured());
      reports = {dir / "long-within.pdf", dir / "long.pdf"};
    }
    for (const fs::path& report : reports) {
      const std::vector<std::string> ours = {self, "--save", executable, report.string(),
                                             (dir / "report-out.pdf").string()};
      bench::TreeOptions sampled;
      sampled.io = bench::captured();
      sampled.sample_memory = true;
      sampled.must_succeed = false;
      std::vector<double> peaks, walls;
      std::string said;
      for (int i = 0; i < std::min(rounds, 3); ++i) {
        const bench::TreeRun run = bench::run_tree(ours, sampled);
        said = bench::first_line(run.out);
        if (run.exit_code != 0) break;  // a refused Open: the opener says why
        peaks.push_back(run.peak_mib);
        walls.push_back(run.wall);
      }
      fmt::print("{} ({} bytes): {}\n", report.filename().string(), fs::file_size(report), said);
      if (peaks.empty()) continue;
      bench::report("  open+save road wall, s", bench::spread(walls));
      if (report.filename() == "long-within.pdf" || argc > 3) {
        ok = bench::report("  tree peak summed PSS, MiB (300 MB)", bench::spread(peaks), 300e6 / (1 << 20),
                           true) &&
             ok;
      } else {
        bench::report("  tree peak summed PSS, MiB", bench::spread(peaks));
      }
    }
    fs::remove_all(dir);
    return ok ? 0 : 2;
  } catch (const bench::Failure& e) {
    fmt::print(stderr, "{}\n", e.what());
    fs::remove_all(dir);
    return 1;
  }
}
