// inplace-drive SOURCE.pdf OUT_DIR TRANSLATION [--worker EXECUTABLE [--bilingual]]
//
// Translates a PDF in place with stand-in translations, for the checks beside
// this file. TRANSLATION is "longer" (every unit lengthened by a third),
// "japanese", "arabic", "english" or "fixed:TEXT" (every unit becomes TEXT, as a
// generated test model answers).
//
// Without --worker it runs the worker's Layout-mode export in this process
// (the page pass, the output cross-check, the page records and the output
// assembly, with the bilingual fallback), keeping the last page pass's
// outcomes. With --worker the
// PDF worker executable opens the file in the Layout mode (the Bilingual mode
// with --bilingual) and saves it with the translations, as the application
// does; a refused Open or Save is written to units.json as "failure".
//
// Writes OUT_DIR/output.pdf and OUT_DIR/units.json: per unit its key, page,
// source text, translation and outcome (placed box and line boxes when
// placed, whether its source text was erased), per page its record
// (kind, failed checks, output page, supplementary pages) and the cross-check
// report's findings (run again on the last page pass), and the export's
// notes (why pages stayed as printed; through the worker, its summary's). Arabic gets no
// in-place output: in this process the drive says so and stops; through the
// worker the Save's refusal is reported.
//
// inplace-drive --render PDF OUT_DIR [SCALE] renders every page with PDFium
// into OUT_DIR/page-N.ppm; inplace-drive --page-text PDF prints each page's
// text without white space, as the output cross-check compares it.

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "files/pdf/export/export.hpp"
#include "files/pdf/export/page_records.hpp"
#include "files/pdf/inplace/cross_check.hpp"
#include "files/pdf/inplace/document.hpp"
#include "files/pdf/inplace/text_matching.hpp"
#include "files/pdf/output/checks.hpp"
#include "files/pdf/page_pass/pass.hpp"
#include "files/pdf/pdfium/pdfium.hpp"
#include "files/pdf/process/layout_save.hpp"
#include "files/pdf/worker/client.hpp"
#include "picture_output.hpp"
#include "pseudo_translation.hpp"

namespace {

namespace fs = std::filesystem;
namespace pdfium = files::pdf::pdfium;
namespace inplace = files::pdf::inplace;
namespace export_ = files::pdf::export_;
namespace worker = files::pdf::worker;
using nlohmann::json;

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

json box_json(const inplace::Box& b) { return json::array({b.x0, b.y0, b.x1, b.y1}); }

struct Translator {
  std::string mode;
  std::string language;
  std::string operator()(const std::string& text) const {
    if (mode == "longer") return pseudo_translation::lengthened(text);
    if (mode == "japanese") return pseudo_translation::japanese(text);
    if (mode == "arabic") return pseudo_translation::arabic(text);
    if (mode == "english") return pseudo_translation::english(text);
    return mode.substr(6);  // fixed:TEXT
  }
};

std::optional<Translator> translator_for(const std::string& mode) {
  if (mode == "longer") return Translator{mode, "de"};
  if (mode == "japanese") return Translator{mode, "ja"};
  if (mode == "arabic") return Translator{mode, "ar"};
  if (mode == "english") return Translator{mode, "en"};
  if (mode.starts_with("fixed:") && mode.size() > 6) return Translator{mode, "en"};
  return std::nullopt;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Renders every page into OUT_DIR (or, without it, prints each page's text
// as the output cross-check compares it, one line a page).
int render(const fs::path& pdf, const std::optional<fs::path>& out_dir, double scale) {
  if (out_dir) fs::create_directories(*out_dir);
  const std::string bytes = read_bytes(pdf);
  auto handle = pdfium::load_library();
  if (!handle) {
    fmt::print(stderr, "inplace-drive: {}\n", handle.error().message());
    return 1;
  }
  auto doc = files::pdf::open_document(*handle, bytes);
  if (!doc) {
    fmt::print(stderr, "inplace-drive: {}\n", doc.error().message());
    return 1;
  }
  const auto& fn = handle->fn();
  const int pages = fn.FPDF_GetPageCount(*doc);
  int failed = 0;
  for (int i = 0; i < pages; ++i) {
    FPDF_PAGE page = fn.FPDF_LoadPage(*doc, i);
    if (page == nullptr) {
      fmt::print(stderr, "inplace-drive: PDFium cannot load page {}\n", i + 1);
      ++failed;
      continue;
    }
    if (!out_dir) {
      fmt::print("{}\n", inplace::compact_page_text(handle->bindings(), page));
      fn.FPDF_ClosePage(page);
      continue;
    }
    const auto raster = inplace::render_page_bitmap(handle->bindings(), page, scale);
    fn.FPDF_ClosePage(page);
    if (raster.pixels.empty()) ++failed;
    page_pictures::write_ppm(*out_dir / fmt::format("page-{}.ppm", i + 1), raster);
  }
  fn.FPDF_CloseDocument(*doc);
  if (out_dir) fmt::print("{} pages rendered, {} failed\n", pages, failed);
  return failed == 0 ? 0 : 1;
}

struct RoadResult {
  std::vector<inplace::TextBlock> units;
  std::vector<inplace::PageLayout> plan_pages;
  inplace::TranslationMap translations;
  export_::LayoutExport exported;
  std::vector<inplace::UnitOutcome> outcomes;  // of the last successful pass attempt
  std::optional<inplace::InplaceCheckReport> report;
  std::string failure;  // an error of the export itself
  json timings = json::object();
};

void list(json& out, const char* name, const std::vector<std::string>& values) {
  if (!values.empty()) out[name] = values;
}

json report_json(const inplace::InplaceCheckReport& r) {
  json out;
  out["source_pages"] = r.source_page_count;
  out["output_pages"] = r.output_page_count;
  out["placed_units"] = r.placed_units;
  out["kind_one_units"] = r.kind_one_units;
  out["other_kind_units"] = r.other_kind_units;
  list(out, "translation_short", r.translation_short);
  list(out, "source_left", r.source_left);
  list(out, "placed_source_absent", r.placed_source_absent);
  list(out, "unplaced_short", r.unplaced_short);
  list(out, "unplaced_source_absent", r.unplaced_source_absent);
  list(out, "fragments_unlocated", r.fragments_unlocated);
  list(out, "layout_keys_unmatched", r.layout_keys_unmatched);
  list(out, "unit_keys_unmatched", r.unit_keys_unmatched);
  list(out, "occupied_overlaps", r.occupied_overlaps);
  list(out, "lines_on_ink", r.lines_on_ink);
  list(out, "lines_without_ink", r.lines_without_ink);
  for (const auto& [a, b] : r.overlapping_units) out["overlapping_units"].push_back({a, b});
  for (const auto& p : r.pages) {
    json page;
    page["page"] = p.page;
    page["changed_outside"] = p.changed_outside;
    page["lightened_outside"] = p.lightened_outside;
    page["path_changes"] = p.path_changes;
    out["page_checks"].push_back(page);
  }
  return out;
}

// The worker's Layout-mode export in this process, its last page pass kept
// for the outcomes; the cross-check is run again on that pass for its report.
RoadResult run_road(const fs::path& source_path, const Translator& translate) {
  RoadResult road;
  auto start = std::chrono::steady_clock::now();
  auto document = inplace::open_layout_document(source_path);
  road.timings["open"] = seconds_since(start);
  if (!document) {
    road.failure = "open: " + document.error().message();
    return road;
  }
  road.units = document->sent_blocks;
  road.plan_pages = document->layout.pages;
  std::vector<std::optional<std::string>> targets;
  for (const auto& u : document->units) targets.push_back(translate(u.text));
  road.translations = export_::translation_map(road.units, targets);
  std::optional<files::pdf::parser::PagePassResult> last;
  double pass_seconds = 0;
  int attempts = 0;
  const export_::PagePass pass = [&](std::string_view source, std::optional<std::uint64_t> limit,
                                     const inplace::TranslationMap& translations,
                                     const inplace::InplaceOptions& options, files::pdf::parser::EraseCache& cache) {
    const auto pass_start = std::chrono::steady_clock::now();
    auto result = files::pdf::parser::collect_page_text(source, limit, translations, options, cache);
    pass_seconds += seconds_since(pass_start);
    ++attempts;
    if (result) last = *result;
    return result;
  };
  start = std::chrono::steady_clock::now();
  auto exported = export_::export_document(*document, targets, translate.language, pass);
  road.timings["export"] = seconds_since(start);
  road.timings["page_passes"] = pass_seconds;
  road.timings["pass_attempts"] = attempts;
  if (!exported) {
    road.failure = "export: " + exported.error().message();
    return road;
  }
  road.exported = std::move(*exported);
  if (last && !road.exported.fallback) {
    road.outcomes = last->outcomes;
    auto report = inplace::cross_check_output(document->text.bytes, last->pdf, road.outcomes, std::nullopt);
    if (report) road.report = std::move(*report);
  }
  return road;
}

const char* worker_kind_name(worker::PageKind k) {
  switch (k) {
    case worker::PageKind::Layout: return "Layout";
    case worker::PageKind::Supplement: return "Supplement";
    default: return "Bilingual";
  }
}

int drive_worker(const fs::path& source_path, const fs::path& out_dir, const Translator& translate,
                 const std::string& executable, files::PdfOutputMode mode, json& doc) {
  const auto start = std::chrono::steady_clock::now();
  auto opened = worker::spawn(executable, fs::absolute(source_path), mode);
  if (!opened) {
    doc["failure"] = "open: " + opened.error().message();
    fmt::print(stderr, "inplace-drive: the worker failed to open: {}\n", opened.error().message());
    return 1;
  }
  doc["timings"]["open"] = seconds_since(start);
  worker::Targets targets;
  targets.language = translate.language;
  for (const worker::Unit& u : (*opened)->units) {
    targets.text.push_back(translate(u.text));
    // The worker names no unit keys: a unit is its place in the list.
    doc["units"].push_back({{"key", fmt::format("u{}", doc["units"].size())},
                            {"page", u.page - 1},
                            {"source", u.text},
                            {"translation", targets.text.back().value()}});
  }
  const auto save_start = std::chrono::steady_clock::now();
  auto saved = worker::request(**opened, worker::Request{worker::SaveRequest{targets}}, worker::kSaveSeconds);
  doc["timings"]["save"] = seconds_since(save_start);
  if (!saved || !saved->pdf) {
    doc["failure"] = "save: " + (saved ? std::string("no PDF in the reply") : saved.error().message());
    fmt::print(stderr, "inplace-drive: the save failed{}\n", saved ? "" : ": " + saved.error().message());
    return 1;
  }
  std::ofstream(out_dir / "output.pdf", std::ios::binary) << *saved->pdf;
  if (const auto* s = std::get_if<worker::Saved>(&saved->response); s && s->summary) {
    doc["fallback"] = s->summary->fallback;
    // Why pages stayed as printed, as the application logs them.
    doc["notes"] = s->summary->notes;
    std::uint64_t n = 0, output_page = 1;
    for (const auto& p : s->summary->pages) {
      json page;
      page["page"] = ++n;
      // Each page's supplementary pages follow it.
      page["output_page"] = output_page;
      output_page += 1 + p.added;
      page["kind"] = worker_kind_name(p.kind);
      page["added"] = p.added;
      page["placed"] = p.placed;
      page["appended"] = p.appended;
      page["repeated"] = p.repeated;
      page["untranslated"] = p.untranslated;
      page["markers"] = p.markers;
      doc["pages"].push_back(std::move(page));
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::string_view(argv[1]) == "--render")
    return render(argv[2], fs::path(argv[3]), argc > 4 ? std::stod(argv[4]) : 1.0);
  if (argc == 3 && std::string_view(argv[1]) == "--page-text") return render(argv[2], std::nullopt, 1.0);
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: inplace-drive SOURCE.pdf OUT_DIR longer|japanese|arabic|english|fixed:TEXT [--worker EXECUTABLE "
                 "[--bilingual]]\n"
                 "       inplace-drive --render PDF OUT_DIR [SCALE]\n"
                 "       inplace-drive --page-text PDF\n");
    return 2;
  }
  const fs::path source_path = argv[1];
  const fs::path out_dir = argv[2];
  const auto translate = translator_for(argv[3]);
  if (!translate) {
    std::fprintf(stderr, "inplace-drive: unknown translation %s\n", argv[3]);
    return 2;
  }
  std::optional<std::string> executable;
  if (argc > 5 && std::string_view(argv[4]) == "--worker") executable = argv[5];
  const bool bilingual = executable && argc > 6 && std::string_view(argv[6]) == "--bilingual";
  fs::create_directories(out_dir);
  json doc;
  doc["source"] = fs::absolute(source_path).string();
  doc["translation"] = translate->mode;
  doc["language"] = translate->language;
  doc["driver"] = executable ? "worker" : "road";
  doc["mode"] = bilingual ? "bilingual" : "layout";
  if (executable) {
    const int rc = drive_worker(source_path, out_dir, *translate, *executable,
                                bilingual ? files::PdfOutputMode::Bilingual : files::PdfOutputMode::Layout, doc);
    std::ofstream(out_dir / "units.json") << doc.dump(1) << "\n";
    return rc;
  }

  if (!inplace::supports_language(translate->language)) {
    // The worker's Save refuses the in-place output for this language; the
    // application writes the bilingual form instead.
    std::fprintf(stderr, "inplace-drive: no in-place output for %s\n", translate->language.c_str());
    return 1;
  }

  RoadResult road = run_road(source_path, *translate);
  doc["timings"] = road.timings;
  if (!road.failure.empty()) {
    fmt::print(stderr, "inplace-drive: {}\n", road.failure);
    std::ofstream(out_dir / "units.json") << doc.dump(1) << "\n";
    return 1;
  }
  std::map<std::string, const inplace::UnitOutcome*> by_key;
  for (const auto& o : road.outcomes) by_key[o.unit.id] = &o;
  std::map<std::uint64_t, const export_::ExportPage*> records;
  for (const auto& p : road.exported.pages) records[p.page] = &p;
  for (const auto& u : road.units) {
    json unit{{"key", u.id}, {"page", u.page_index}, {"source", u.source_text}, {"box", box_json(u.box)},
              {"lines", u.line_count}, {"fragments", u.line_texts}};
    // The unit's plan: its disposition and reason, and the classes the page checks count it in.
    unit["plan"] = {{"disposition", static_cast<int>(u.decision.disposition())}, {"reason", u.decision.reason_byte()},
                    {"table", u.tabular}, {"body", u.body_size}, {"label", u.short_label}};
    if (auto t = road.translations.find(u.id); t != road.translations.end()) unit["translation"] = t->second;
    bool placed = false;
    if (auto o = by_key.find(u.id); o != by_key.end()) {
      const auto fate = files::pdf::inplace::fate_bytes(o->second->fate, o->second->unit.decision);
      unit["kind"] = fate.kind;
      unit["reason"] = fate.reason;
      placed = o->second->placed() && o->second->placed_box.has_value();
      // The page pass gives a page whose erasure and placement disagree its source page back.
      unit["erased"] = placed;
      if (o->second->fate == files::pdf::inplace::UnitFate::Refused) unit["refused"] = true;
      if (placed) {
        unit["placed_box"] = box_json(*o->second->placed_box);
        for (const auto& b : o->second->line_boxes) unit["line_boxes"].push_back(box_json(b));
        unit["scale"] = o->second->fit_scale.value_or(0);
      }
    }
    // Placed and shown: a Bilingual page gets its source page back.
    auto rec = records.find(u.page_index + 1);
    unit["placed"] = placed && rec != records.end() && rec->second->kind != export_::PageKind::Bilingual;
    doc["units"].push_back(std::move(unit));
  }
  for (const auto& p : road.exported.pages) {
    doc["pages"].push_back({{"page", p.page},
                            {"kind", export_::page_kind_name(p.kind)},
                            {"codes", p.codes},
                            {"output_page", p.output_page},
                            {"added", p.added},
                            {"placed", p.placed.size()},
                            {"appended", p.appended.size()},
                            {"repeated", p.repeated.size()},
                            {"untranslated", p.untranslated.size()},
                            {"markers", p.markers}});
  }
  // Every block of every page's plan, the skipped ones included, as the page checks read them.
  for (const auto& page : road.plan_pages) {
    json blocks = json::array();
    for (const auto& b : page.blocks)
      blocks.push_back({{"key", b.id}, {"source", b.source_text}, {"lines", b.line_count},
                        {"disposition", static_cast<int>(b.decision.disposition())}, {"reason", b.decision.reason_byte()},
                        {"table", b.tabular}, {"body", b.body_size}, {"label", b.short_label}});
    doc["plan_blocks"].push_back(std::move(blocks));
  }
  if (road.report) doc["cross_check"] = report_json(*road.report);
  doc["fallback"] = road.exported.fallback;
  if (road.exported.fallback) doc["failure"] = road.exported.fallback_message;
  doc["notes"] = road.exported.notes;
  std::ofstream(out_dir / "output.pdf", std::ios::binary) << road.exported.pdf;
  std::ofstream(out_dir / "units.json") << doc.dump(1) << "\n";
  return 0;
}
