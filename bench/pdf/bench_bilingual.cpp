// Times the bilingual Save of the 100-page bench PDF as the user waits for it:
// from the opener spawning the PDF worker, through the Open and the Save
// (source pages imported, every paragraph wrapped and laid out on translation
// pages, the text drawn in an embedded subset of Noto Sans), to the file
// written, against ghostscript's pdfwrite of the same file as a whole process
// (a peer that parses the PDF, lays its text out again and embeds subset
// fonts), in alternating pairs, each side as a whole process tree
// (bench/common/tree.hpp). Goal: wall time at most 1.0 times ghostscript's;
// the tree's CPU time and peak summed PSS are shown beside it. Both outputs
// are checked with qpdf.
// Usage:
//   pdf_bench_bilingual [rounds] [worker executable]
//   pdf_bench_bilingual --save PROGRAM PDF OUT   (one opener: Open, Save, OUT written)
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_document.hpp"
#include "opener.hpp"
#include "save_road.hpp"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--save")
    return bench::pdf_opener::open_and_save(argv[2], argv[3], files::PdfOutputMode::Bilingual, argv[4]);
  const int rounds =
      bench::rounds_argument(argc, argv, 7,
                             "  pdf_bench_bilingual [rounds] [worker executable]\n  pdf_bench_bilingual "
                             "--save PROGRAM PDF OUT   (one opener: Open, Save, OUT written)\n");
  const std::string executable = argc > 2 ? argv[2] : TOLVANE_EXECUTABLE;
  const std::string self = fs::canonical("/proc/self/exe").string();
  char tmpl[] = "/tmp/tolvane-pdf-bilingual-bench-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return 1;
  const fs::path dir = tmpl;
  try {
    const fs::path pdf = bench::write_pdf_bench_file(dir);
    const bench::SaveRoad road = bench::measure_save(self, executable, pdf, dir, rounds);
    fmt::print("100-page text PDF ({} bytes): {}\n", fs::file_size(pdf), road.said);
    const bool ok = bench::report_save(road, 1.0, 0);
    fs::remove_all(dir);
    return ok ? 0 : 2;
  } catch (const bench::Failure& e) {
    fmt::print(stderr, "{}\n", e.what());
    fs::remove_all(dir);
    return 1;
  }
}
