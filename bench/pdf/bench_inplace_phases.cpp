// Times the phases of the Layout-mode export in this process, for profiling
// the in-place road without the worker: the Open of the layout document, each
// page pass attempt, the output cross-check (run again on the last attempt's
// result, as the export runs it) and the whole export. Each round gets the targets of the worker
// bench ("Übersetzt N: " in front of every text).
//
// With a digest file, the last round's output is described there line by line
// (the output PDF's bytes, every page record, every pass outcome and the
// cross-check report), so that two builds can be compared with diff; the
// output PDF is written beside it (the digest's name ending in .pdf), and the
// cross-check is made once more in this process alone to compare.
// With a count of helpers, that many page helpers are forked first (without a
// sandbox) and take parts of each export's page checks, as in the worker.
// Usage:
//   pdf_bench_inplace_phases PDF [rounds] [digest file or -] [helpers]
//   pdf_bench_inplace_phases --files DIR   writes the two bench PDFs into DIR
#include <fmt/format.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench_document.hpp"
#include "files/pdf/export/export.hpp"
#include "files/pdf/inplace/cross_check.hpp"
#include "files/pdf/inplace/document.hpp"
#include "files/pdf/page_pass/pass.hpp"
#include "files/pdf/page_pass/source_hash.hpp"
#include "files/pdf/process/layout_save.hpp"
#include "files/pdf/reading/page_split.hpp"
#include "pairs.hpp"

namespace fs = std::filesystem;
namespace inplace = files::pdf::inplace;
namespace export_ = files::pdf::export_;
namespace parser = files::pdf::parser;

namespace {

double seconds_of(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string box_text(const inplace::Box& b) { return fmt::format("[{:.4f} {:.4f} {:.4f} {:.4f}]", b.x0, b.y0, b.x1, b.y1); }

std::string list_text(const std::vector<std::string>& v) {
  std::string out;
  for (const std::string& s : v) out += " " + s;
  return out;
}

// The bytes with the trailer's file identifier (new on every save) blanked.
std::string without_id(std::string pdf) {
  const std::size_t at = pdf.rfind("/ID[");
  const std::size_t end = at == std::string::npos ? at : pdf.find(']', at);
  if (end != std::string::npos) pdf.replace(at, end - at, "/ID[");
  return pdf;
}

void write_digest(const fs::path& path, const export_::LayoutExport& out, const parser::PagePassResult* pass,
                  const inplace::InplaceCheckReport* report) {
  std::ofstream(fs::path(path).replace_extension(".pdf"), std::ios::binary) << out.pdf;
  std::ofstream d(path);
  d << fmt::format("pdf {} bytes hash {:016x} (identifier left out)\n", out.pdf.size(),
                   parser::source_hash(without_id(out.pdf)));
  d << fmt::format("fallback {} {}\n", out.fallback, out.fallback_message);
  for (const export_::ExportPage& p : out.pages)
    d << fmt::format("page {} kind {} output {} added {} markers {} codes{} placed{} appended{} untranslated{}\n",
                     p.page, static_cast<int>(p.kind), p.output_page, p.added, p.markers, list_text(p.codes),
                     list_text(p.placed), list_text(p.appended), list_text(p.untranslated));
  if (pass != nullptr) {
    d << fmt::format("pass pdf {} bytes hash {:016x}\n", pass->pdf.size(), parser::source_hash(pass->pdf));
    for (const inplace::UnitOutcome& o : pass->outcomes) {
      const inplace::FateBytes fate = inplace::fate_bytes(o.fate, o.unit.decision);
      d << fmt::format("unit {} kind {} reason {} scale {:.5f} pitch {:.5f} lines {} box {} rewrapped {} tag {}",
                       o.unit.id, fate.kind, fate.reason, o.fit_scale.value_or(-1), o.line_pitch.value_or(-1),
                       o.placed_line_count, o.placed_box ? box_text(*o.placed_box) : "-", o.rewrapped, o.tag);
      for (const inplace::Box& b : o.line_boxes) d << " " << box_text(b);
      d << "\n";
    }
  }
  if (report != nullptr) {
    for (const inplace::PageCheck& c : report->pages)
      d << fmt::format("check page {} changed {:.8f} lightened {} paths {}\n", c.page, c.changed_outside,
                       c.lightened_outside, c.path_changes);
    d << "translation_short" << list_text(report->translation_short) << "\n";
    d << "source_left" << list_text(report->source_left) << "\n";
    d << "placed_source_absent" << list_text(report->placed_source_absent) << "\n";
    d << "unplaced_short" << list_text(report->unplaced_short) << "\n";
    d << "unplaced_source_absent" << list_text(report->unplaced_source_absent) << "\n";
    d << "fragments_unlocated" << list_text(report->fragments_unlocated) << "\n";
    d << "layout_keys_unmatched" << list_text(report->layout_keys_unmatched) << "\n";
    d << "unit_keys_unmatched" << list_text(report->unit_keys_unmatched) << "\n";
    d << "occupied_overlaps" << list_text(report->occupied_overlaps) << "\n";
    d << "lines_on_ink" << list_text(report->lines_on_ink) << "\n";
    d << "lines_without_ink" << list_text(report->lines_without_ink) << "\n";
    for (const auto& [a, b] : report->overlapping_units) d << "overlap " << a << " " << b << "\n";
    d << fmt::format("counts {} {} {} {} {} {}\n", report->source_page_count, report->output_page_count,
                     report->layout_key_count, report->placed_units, report->kind_one_units,
                     report->other_kind_units);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--files") {
    const fs::path dir = argv[2];
    bench::write_pdf_bench_file(dir);
    bench::write_embedded_pdf_bench_file(dir);
    return 0;
  }
  if (argc < 2) {
    fmt::print(stderr, "usage: pdf_bench_inplace_phases PDF [rounds] [digest file]\n");
    return 1;
  }
  const fs::path pdf = argv[1];
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  const bool digest = argc > 3 && std::string(argv[3]) != "-";
  const unsigned helper_count = argc > 4 ? static_cast<unsigned>(std::atoi(argv[4])) : 0;
  // Forked before any thread of this process starts; ended children are reaped without a wait.
  ::signal(SIGCHLD, SIG_IGN);
  files::pdf::page_split::PageHelpers helpers = files::pdf::page_split::PageHelpers::start(
      helper_count, [] { return true; },
      [](std::string_view, files::pdf::page_split::PageRange) {
        return std::optional<std::vector<files::pdf::PageOutcome>>();
      },
      inplace::layout_save_jobs());
  std::vector<double> open_s, pass_s, check_s, export_s;
  std::optional<inplace::InplaceDocument> document;
  open_s.push_back(seconds_of([&] {
    auto opened = inplace::open_layout_document(pdf, nullptr);
    if (!opened) {
      fmt::print(stderr, "open failed: {}\n", opened.error().message());
      std::exit(1);
    }
    document.emplace(std::move(*opened));
  }));
  for (int round = 1; round <= rounds; ++round) {
    std::vector<std::optional<std::string>> targets;
    for (const inplace::LayoutUnit& u : document->sent_blocks)
      targets.emplace_back(fmt::format("Übersetzt {}: {}", round, u.source_text));
    std::optional<parser::PagePassResult> last;
    double passes = 0;
    int attempts = 0;
    const export_::PagePass timed_pass = [&](std::string_view source, std::optional<std::uint64_t> limit,
                                             const inplace::TranslationMap& map,
                                             const inplace::InplaceOptions& options, parser::EraseCache& cache) {
      std::expected<parser::PagePassResult, files::FileError> r = std::unexpected(files::FileError::MismatchedResults);
      passes += seconds_of([&] { r = parser::collect_page_text(source, limit, map, options, cache); });
      ++attempts;
      if (r) last = *r;
      return r;
    };
    std::optional<export_::LayoutExport> out;
    export_s.push_back(seconds_of([&] {
      auto r = export_::export_document(*document, targets, "de", timed_pass, &helpers);
      if (!r) {
        fmt::print(stderr, "export failed: {}\n", r.error().message());
        std::exit(1);
      }
      out.emplace(std::move(*r));
    }));
    pass_s.push_back(passes);
    std::optional<inplace::InplaceCheckReport> report;
    if (last) {
      check_s.push_back(seconds_of([&] {
        auto r = inplace::cross_check_output(document->text.bytes, last->pdf, last->outcomes, document->layout,
                                             &helpers);
        if (r) report.emplace(std::move(*r));
      }));
    }
    // With a digest, the cross-check is made again as one process makes it from a fresh scan of
    // the source, and compared.
    if (digest && report && last) {
      auto alone = inplace::cross_check_output(document->text.bytes, last->pdf, last->outcomes, std::nullopt);
      fmt::print("cross-check of one process from a fresh scan: {}\n",
                 alone && *alone == *report ? "the same report" : "ANOTHER REPORT");
    }
    fmt::print("round {}: export {:.2f} s, {} pass attempts {:.2f} s, cross-check {:.2f} s, fallback {}\n", round,
               export_s.back(), attempts, passes, check_s.empty() ? 0.0 : check_s.back(), out->fallback);
    if (round == rounds && digest) write_digest(argv[3], *out, last ? &*last : nullptr, report ? &*report : nullptr);
  }
  fmt::print("{} units\n", document->sent_blocks.size());
  bench::report("open, seconds", bench::spread(open_s));
  bench::report("page pass attempts, seconds", bench::spread(pass_s));
  if (!check_s.empty()) bench::report("cross-check, seconds", bench::spread(check_s));
  bench::report("export, seconds", bench::spread(export_s));
  return 0;
}
