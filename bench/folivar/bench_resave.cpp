// Load and full re-save of real multi-megabyte PDFs, one small process per file on both sides:
// folivar_resave (the checked load and the document writer) against `qpdf IN OUT`. The files are
// made at bench time by make-bench-pdfs.py (LibreOffice and ghostscript output of long documents,
// and two of them packed into object streams by qpdf).
//
// For each file the two sides run in pairs, the first side alternating, and the median, minimum
// and maximum of the per-pair time ratios are printed. Every output is checked by `qpdf --check`
// and must have the page count pdfinfo gives for the input; a failed load, save or check stops
// the benchmark. The sizes show how much a full re-save grows each file.
//
//   folivar_bench_resave [--rounds N] [--keep DIR] [PDF-DIR]

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "pairs.hpp"
#include "process.hpp"

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

long pages(const fs::path& pdf) {
  const bench::Run r = bench::run({"pdfinfo", pdf.string()}, bench::captured());
  const std::size_t at = r.out.find("\nPages:");
  if (at == std::string::npos)
    throw bench::Failure(fmt::format("pdfinfo gave no page count for {}", pdf.string()));
  return std::strtol(r.out.c_str() + at + 7, nullptr, 10);
}

// qpdf --check passes and the page count is the input's.
void check_output(const fs::path& out, long expected_pages, std::string_view side) {
  bench::run({"qpdf", "--check", out.string()}, bench::output_to("/dev/null"));
  const long got = pages(out);
  if (got != expected_pages)
    throw bench::Failure(fmt::format("{} wrote {} pages, the input has {}", side, got, expected_pages));
}

bool has_object_streams(const fs::path& pdf) { return slurp(pdf).find("/ObjStm") != std::string::npos; }

}  // namespace

int main(int argc, char** argv) {
  int rounds = 9;
  fs::path dir;
  fs::path keep;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--keep" && i + 1 < argc) {
      keep = argv[++i];
    } else {
      dir = a;
    }
  }
  const fs::path work = fs::temp_directory_path() / fmt::format("folivar-bench-{}", ::getpid());
  try {
    fs::create_directories(work);
    if (dir.empty()) {
      dir = keep.empty() ? work / "in" : keep;
      if (!fs::exists(dir / "lo-text.pdf")) {
        fmt::print("making the PDFs in {} ...\n", dir.string());
        bench::run({"/usr/bin/python3", MAKE_BENCH_PDFS, dir.string()});
      }
    }
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().extension() == ".pdf") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    if (files.empty()) throw bench::Failure(fmt::format("no PDF files in {}", dir.string()));

    const fs::path ours_out = work / "ours.pdf", theirs_out = work / "qpdf.pdf";
    bool met = true;
    std::vector<double> all;
    fmt::print("{:<24} {:>6} {:>9} {:>9} {:>9} {:>7}   {:<32}\n", "file", "pages", "in KiB", "ours KiB",
               "qpdf KiB", "growth", "time ours / qpdf (median, min, max)");
    for (const fs::path& f : files) {
      const long n = pages(f);
      auto ours = [&] {
        const bench::Run r = bench::run({RESAVE_TOOL, f.string(), ours_out.string()}, bench::captured());
        check_output(ours_out, n, "folivar_resave");
        return r.seconds;
      };
      auto theirs = [&] {
        const bench::Run r =
            bench::run({"qpdf", f.string(), theirs_out.string()}, bench::output_to("/dev/null"));
        check_output(theirs_out, n, "qpdf");
        return r.seconds;
      };
      const std::vector<bench::Pair> pairs = bench::paired(rounds, ours, theirs);
      const std::vector<double> r = bench::ratios(pairs);
      all.insert(all.end(), r.begin(), r.end());
      const bench::Spread s = bench::spread(r);
      const double in_size = double(fs::file_size(f)), ours_size = double(fs::file_size(ours_out));
      const bool file_met = s.median <= 0.5;
      met = met && file_met;
      fmt::print("{:<24} {:>6} {:>9.0f} {:>9.0f} {:>9.0f} {:>+6.1f}%   {:.3f} ({:.3f}, {:.3f}) {}{}\n",
                 f.filename().string(), n, in_size / 1024, ours_size / 1024,
                 double(fs::file_size(theirs_out)) / 1024, (ours_size / in_size - 1) * 100, s.median, s.min,
                 s.max, file_met ? "PASS" : "FAIL", has_object_streams(f) ? "  (object streams)" : "");
    }
    fmt::print("\n");
    bench::report("all pairs, ours / qpdf", bench::spread(all));
    fmt::print("goal: every file's median <= 0.50: {}\n", met ? "PASS" : "FAIL");
    fs::remove_all(work);
    return met ? 0 : 1;
  } catch (const std::exception& e) {
    fmt::print(stderr, "folivar_bench_resave: {}\n", e.what());
    fs::remove_all(work);
    return 2;
  }
}
