// Times the hostile inputs that used to cost seconds or gigabytes, each on a
// file or text made here (a timed tool, not a test):
// - shaped wrapping of one Thai word wider than the line (160,000 characters,
//   and 1 MiB), as the Bilingual Save wraps a translation to the text width;
// - the page scan of the Layout Open on a page of 40,000 short rules and a
//   form of 40,000 more (80,000 paths, 0.7 MB deflated);
// - the Open through the PDF worker, in the Bilingual and the Layout mode, of
//   a page whose content stream is 2 GiB of zeros deflated twice: from the
//   worker's spawn to its answer, the CPU time of the whole process tree, the
//   answer, and the tree's peak summed PSS (bench/common/tree.hpp);
// - what that refusal costs every Open: the check of the page streams on the
//   100-page bench document (bench_document.hpp) with embedded fonts.
// Goal: each wrap and scan linear in its input (1 MiB of Thai at most 7 times
// 160,000 characters' time), the bomb refused in under a second with a peak
// under 100 MiB.
// Usage:
//   pdf_bench_hostile [worker executable]
//   pdf_bench_hostile --open PROGRAM PDF bilingual|layout   (one Open, its road marked)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_document.hpp"
#include "files/pdf/inplace/scan.hpp"
#include "files/pdf/output/checks.hpp"
#include "files/pdf/pdfium/pdfium.hpp"
#include "files/pdf/worker/client.hpp"
#include "files/pdf/writer/compose.hpp"
#include "files/pdf/writer/shape.hpp"
#include "pdf_bytes.hpp"
#include "process.hpp"
#include "tree.hpp"

namespace fs = std::filesystem;
namespace pdf = files::pdf;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void wrap_figures() {
  const std::string bytes = read_all("/usr/share/fonts/truetype/noto/NotoSansThai-Regular.ttf");
  auto face = pdf::fonts::FontFace::parse(bytes);
  if (!face) throw bench::Failure("NotoSansThai-Regular.ttf cannot be read");
  pdf::fonts::FontFallbackChain chain;
  chain.faces.push_back(std::move(*face));
  chain.first_script = pdf::fonts::FontScript::Thai;
  const auto shaper = pdf::shape::line_shaper(chain);
  const std::string syllables[] = {"กา", "เก", "ไม้", "น้ำ", "ข้าว", "สี", "ปลา", "ร่ม"};
  double first = 0;
  for (const std::size_t chars : {std::size_t{160000}, std::size_t{349526}}) {
    std::string word;
    std::size_t count = 0;
    for (std::size_t i = 0; count < chars; ++i) {
      const std::string& s = syllables[(i * 5 + i / 3) % std::size(syllables)];
      word += s;
      count += s.size() / 3;
    }
    const auto start = std::chrono::steady_clock::now();
    const auto lines = pdf::shape::wrap_shaped_to_width(word, shaper, 507);
    const double s = seconds_since(start);
    if (first == 0) first = s;
    fmt::print(
        "wrap of one Thai word of {} characters ({:.2f} MiB): {:.3f} s, {} lines ({:.1f} x the first)\n",
        count, static_cast<double>(word.size()) / (1 << 20), s, lines.size(), s / first);
  }
}

void scan_figures() {
  constexpr int kRules = 40000;
  const std::string bytes = pdf_tools::rules_page_pdf(kRules, true);
  auto handle = pdf::pdfium::load_library();
  if (!handle) throw bench::Failure(handle.error().message());
  const auto& fn = handle->fn();
  FPDF_DOCUMENT doc = fn.FPDF_LoadMemDocument64(bytes.data(), bytes.size(), nullptr);
  if (doc == nullptr) throw bench::Failure("PDFium cannot load the scan file");
  FPDF_PAGE page = fn.FPDF_LoadPage(doc, 0);
  const auto start = std::chrono::steady_clock::now();
  const auto scan = pdf::inplace::scan_page(handle->bindings(), page);
  const double s = seconds_since(start);
  fn.FPDF_ClosePage(page);
  fn.FPDF_CloseDocument(doc);
  fmt::print(
      "page scan of {} rules on the page and {} in a form ({:.2f} MB file): {:.3f} s, {} stroke segments\n",
      kRules, kRules, static_cast<double>(bytes.size()) / 1e6, s, scan.drawings.stroke_segments.size());
}

int open_once(const std::string& program, const fs::path& pdf, const std::string& mode) {
  bench::RoadMarks::begin();
  auto opened = pdf::worker::spawn(
      program, pdf, mode == "layout" ? files::PdfOutputMode::Layout : files::PdfOutputMode::Bilingual);
  bench::RoadMarks::end();
  fmt::print("{}\n", opened ? std::string("opened") : opened.error().message());
  return 0;
}

void bomb_figures(const std::string& self, const std::string& program, const fs::path& dir) {
  const fs::path pdf = dir / "double-flate.pdf";
  std::ofstream(pdf, std::ios::binary) << pdf_tools::double_flate_page_pdf(std::size_t{2} << 30);
  for (const std::string mode : {"bilingual", "layout"}) {
    bench::TreeOptions options;
    options.io = bench::captured();
    const bench::TreeRun run = bench::run_tree({self, "--open", program, pdf.string(), mode}, options);
    options.sample_memory = true;
    const bench::TreeRun sampled = bench::run_tree({self, "--open", program, pdf.string(), mode}, options);
    const std::string answer = run.out.substr(0, run.out.find('\n'));
    fmt::print(
        "{} Open of a 2 GiB double-Flate bomb ({} bytes): {:.2f} s, tree CPU {:.2f} s, tree peak PSS "
        "{:.1f} MiB: {}\n",
        mode, fs::file_size(pdf), run.wall, run.cpu, sampled.peak_mib, answer);
  }
}

void check_figures(const fs::path& dir) {
  const std::string bytes = read_all(bench::write_embedded_pdf_bench_file(dir));
  double best = 1e9;
  for (int round = 0; round < 5; ++round) {
    const auto start = std::chrono::steady_clock::now();
    const auto fit = pdf::page_streams_fit(bytes);
    best = std::min(best, seconds_since(start));
    if (!fit) throw bench::Failure("the bench document's page streams do not fit: " + fit.error().message());
  }
  fmt::print("page-stream check of the 100-page bench document ({:.2f} MB): {:.3f} s (best of 5)\n",
             static_cast<double>(bytes.size()) / 1e6, best);
}

}  // namespace

int main(int argc, char** argv) {
  ::setenv("TOLVANE_PDFIUM_LIBRARY", TOLVANE_PDFIUM_COPY, 0);
  try {
    if (argc == 5 && std::string_view(argv[1]) == "--open") return open_once(argv[2], argv[3], argv[4]);
    const std::string self = fs::canonical("/proc/self/exe").string();
    const std::string program = argc > 1 ? argv[1] : TOLVANE_EXECUTABLE;
    wrap_figures();
    scan_figures();
    const fs::path dir = fs::temp_directory_path() / fmt::format("pdf-bench-hostile-{}", ::getpid());
    fs::create_directories(dir);
    bomb_figures(self, program, dir);
    check_figures(dir);
    fs::remove_all(dir);
  } catch (const std::exception& e) {
    fmt::print(stderr, "pdf_bench_hostile: {}\n", e.what());
    return 1;
  }
  return 0;
}
