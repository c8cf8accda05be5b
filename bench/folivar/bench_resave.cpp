// Times a load and full re-save of every corpus file (bytes read from disk,
// output written to disk) against `qpdf in.pdf out.pdf` on the same files,
// and prints the ratio per file and in total. Usage:
//   folivar_bench_resave [corpus-dir] [rounds]
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "build_info.hpp"
#include "folivar/reader.hpp"
#include "folivar/writer.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

double ours(const fs::path& in, const fs::path& out) {
  auto t0 = Clock::now();
  std::string bytes = slurp(in);
  folivar::Reader reader(bytes);
  auto doc = folivar::reader::read_document(reader);
  if (doc) {
    auto saved = folivar::writer::save_document(*doc);
    if (saved) std::ofstream(out, std::ios::binary) << *saved;
  }
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

double theirs(const fs::path& in, const fs::path& out) {
  std::string cmd = "qpdf '" + in.string() + "' '" + out.string() + "' >/dev/null 2>&1";
  auto t0 = Clock::now();
  int rc = std::system(cmd.c_str());
  (void)rc;
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::path(tolvane::build::source_dir) / "tests/fixtures/pdf";
  int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  std::vector<fs::path> files;
  for (auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".pdf") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  fs::path out = fs::temp_directory_path() / "folivar-bench-out.pdf";
  double total_ours = 0, total_theirs = 0;
  fmt::print("{:<40} {:>12} {:>12} {:>8}\n", "file", "folivar ms", "qpdf ms", "ratio");
  for (const fs::path& f : files) {
    double a = 1e9, b = 1e9;  // best of the rounds
    for (int r = 0; r < rounds; ++r) {
      a = std::min(a, ours(f, out));
      b = std::min(b, theirs(f, out));
    }
    total_ours += a;
    total_theirs += b;
    fmt::print("{:<40} {:>12.3f} {:>12.3f} {:>8.3f}\n", f.filename().string(), a * 1e3, b * 1e3, a / b);
  }
  fmt::print("{:<40} {:>12.3f} {:>12.3f} {:>8.3f}\n", "total", total_ours * 1e3, total_theirs * 1e3,
             total_ours / total_theirs);
  fs::remove(out);
  return total_ours <= total_theirs ? 0 : 1;
}
