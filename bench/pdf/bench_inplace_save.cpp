// Times the Layout-mode Save ("Translation only (preserve layout)") of the
// 100-page bench PDF through the PDF worker against ghostscript's pdfwrite of
// the same file, in alternating pairs. The goal is at most 1.5 times
// ghostscript. The worker is opened once; each Save gets targets of its own
// (a round number in front of every text), so that none is answered from the
// worker's copy of the last Save. The bench PDF is set in Helvetica, which
// ghostscript does not embed; the same pages in the embedded NimbusSans are
// timed too, for the in-place road with its text erased and rewritten
// (reported beside the goal, not held to it). Both outputs are checked with
// qpdf, and each Save's page kinds are printed.
//
// Then the peak memory of one Open and Save of a LibreOffice report
// (tools/inplace-check/make-corpus-pdfs.py, or the PDF given as the third
// argument), measured under bench-peak with this program as the opener: the
// largest peak resident set among the opener, the worker and its helpers. The
// report's 300-page form is refused at Open (a translated PDF has at most 100
// pages and 400,000 characters), so its first 75 pages are saved as well.
// Usage:
//   pdf_bench_inplace_save [rounds] [worker executable] [300-page PDF]
#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "bench_document.hpp"
#include "files/pdf/worker/client.hpp"
#include "pairs.hpp"
#include "process.hpp"

namespace fs = std::filesystem;
namespace w = files::pdf::worker;

namespace {

std::string kind_counts(const w::Saved& saved) {
  if (!saved.summary) return "no layout summary";
  std::map<std::string, int> kinds;
  for (const w::PageSummary& p : saved.summary->pages)
    ++kinds[p.kind == w::PageKind::Layout ? "Layout" : p.kind == w::PageKind::Supplement ? "Supplement" : "Bilingual"];
  std::string out = saved.summary->fallback ? "fallback;" : "in place;";
  for (const auto& [kind, n] : kinds) out += fmt::format(" {} {}", kind, n);
  return out;
}

w::Targets targets_for(const std::vector<w::Unit>& units, int round) {
  w::Targets targets;
  targets.language = "de";
  for (const w::Unit& u : units) targets.text.push_back(fmt::format("Übersetzt {}: {}", round, u.text));
  return targets;
}

// One Layout Save of an opened worker; its seconds, with the output written to `out`.
double save_once(w::OpenedPdf& opened, int round, const fs::path& out, std::string& kinds) {
  const w::Request save{w::SaveRequest{targets_for(opened.units, round)}};
  const auto start = std::chrono::steady_clock::now();
  auto saved = w::request(opened, save, w::kSaveSeconds);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!saved) throw bench::Failure("the layout save failed: " + saved.error().message());
  if (!saved->pdf) throw bench::Failure("the layout save gave no PDF");
  if (const auto* s = std::get_if<w::Saved>(&saved->response)) kinds = kind_counts(*s);
  std::ofstream(out, std::ios::binary) << *saved->pdf;
  return seconds;
}

// The opener measured for the peak: one Layout Open and Save, as the application does them.
int open_and_save(const std::string& executable, const std::string& pdf) {
  auto opened = w::spawn(executable, pdf, files::PdfOutputMode::Layout);
  // Printed on standard output, which the benchmark reads back.
  if (!opened) {
    fmt::print("refused at Open: {}\n", opened.error().message());
    return 1;
  }
  try {
    std::string kinds;
    const double seconds = save_once(**opened, 0, fs::path(pdf).replace_extension(".saved.pdf"), kinds);
    fmt::print("{} units; saved in {:.2f} s; {}\n", (*opened)->units.size(), seconds, kinds);
  } catch (const bench::Failure& e) {
    fmt::print("{}\n", e.what());
    return 1;
  }
  return 0;
}

struct Timed {
  std::vector<bench::Pair> pairs;
  std::string kinds;
  std::size_t units = 0;
};

Timed time_against_pdfwrite(const std::string& executable, const fs::path& pdf, const fs::path& dir, int rounds) {
  auto opened = w::spawn(executable, pdf, files::PdfOutputMode::Layout);
  if (!opened) throw bench::Failure("the worker failed to open: " + opened.error().message());
  const fs::path ours_out = dir / (pdf.stem().string() + "-layout.pdf");
  const fs::path theirs_out = dir / (pdf.stem().string() + "-pdfwrite.pdf");
  Timed timed;
  timed.units = (*opened)->units.size();
  int round = 0;
  const auto ours = [&] { return save_once(**opened, ++round, ours_out, timed.kinds); };
  const auto theirs = [&] {
    return bench::run({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite",
                       "-sOutputFile=" + theirs_out.string(), pdf.string()})
        .seconds;
  };
  timed.pairs = bench::paired(rounds, ours, theirs);
  bench::run({"qpdf", "--check", ours_out.string()}, bench::captured());
  bench::run({"qpdf", "--check", theirs_out.string()}, bench::captured());
  if (const char* keep = std::getenv("TOLVANE_BENCH_KEEP")) {
    fs::copy_file(ours_out, fs::path(keep) / ours_out.filename(), fs::copy_options::overwrite_existing);
    fs::copy_file(theirs_out, fs::path(keep) / theirs_out.filename(), fs::copy_options::overwrite_existing);
  }
  return timed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--save") return open_and_save(argv[2], argv[3]);
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  const std::string executable = argc > 2 ? argv[2] : TOLVANE_EXECUTABLE;
  char tmpl[] = "/tmp/tolvane-pdf-inplace-bench-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return 1;
  const fs::path dir = tmpl;
  try {
    const fs::path pdf = bench::write_pdf_bench_file(dir);
    const Timed plain = time_against_pdfwrite(executable, pdf, dir, rounds);
    fmt::print("100-page bench PDF ({} bytes, Helvetica not embedded), {} units: {}\n", fs::file_size(pdf),
               plain.units, plain.kinds);
    bench::report("worker layout save, seconds", bench::spread_of_ours(plain.pairs));
    bench::report("gs pdfwrite, seconds", bench::spread_of_theirs(plain.pairs));

    const fs::path embedded = bench::write_embedded_pdf_bench_file(dir);
    const Timed rewritten = time_against_pdfwrite(executable, embedded, dir, rounds);
    fmt::print("the same pages in embedded NimbusSans ({} bytes), {} units: {}\n", fs::file_size(embedded),
               rewritten.units, rewritten.kinds);
    bench::report("worker layout save, seconds", bench::spread_of_ours(rewritten.pairs));
    bench::report("gs pdfwrite, seconds", bench::spread_of_theirs(rewritten.pairs));
    bench::report("embedded: layout save / pdfwrite", bench::spread(bench::ratios(rewritten.pairs)));

    std::vector<fs::path> reports;
    if (argc > 3) {
      reports.push_back(argv[3]);
    } else {
      bench::run({"/usr/bin/python3", TOLVANE_CORPUS_SCRIPT, dir.string(), "long"}, bench::captured());
      reports = {dir / "long.pdf", dir / "long-within.pdf"};
    }
    const std::string self = fs::canonical("/proc/self/exe").string();
    for (const fs::path& report : reports) {
      std::vector<double> peaks;
      const fs::path said_path = dir / "saved.txt";
      for (int i = 0; i < std::min(rounds, 2); ++i) {
        // A refused Open is a figure too: the opener exits with 1 after the worker's answer.
        try {
          peaks.push_back(static_cast<double>(
              bench::peak_kib({self, "--save", executable, report.string()}, bench::output_to(said_path.string()))));
        } catch (const bench::Failure&) {
          break;  // the opener's line below says why
        }
      }
      std::ifstream said(said_path);
      std::string line;
      std::getline(said, line);
      fmt::print("{} ({} bytes): {}\n", report.filename().string(), fs::file_size(report), line);
      if (!peaks.empty()) bench::report("worker tree largest peak, KiB", bench::spread(peaks));
    }

    const bool ok = bench::report("layout save / pdfwrite (goal: at most 1.5)", bench::spread(bench::ratios(plain.pairs)),
                                  1.5, true);
    fs::remove_all(dir);
    return ok ? 0 : 2;
  } catch (const bench::Failure& e) {
    fmt::print(stderr, "{}\n", e.what());
    fs::remove_all(dir);
    return 1;
  }
}
