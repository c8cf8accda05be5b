#pragma once

// The PDF benches' opener: a process of its own that opens a document through
// the real PDF worker as the application does (and saves it), run by the
// bench under run_tree (bench/common/tree.hpp). It marks the road the user
// waits for, from just before the worker is spawned to the units received
// (an Open) or the translated file written (a Save); the worker and its page
// helpers are ended by the client as in the application, and reaped by the
// bench.

#include <fmt/format.h>

#include <fstream>
#include <map>
#include <string>

#include "files/pdf/worker/client.hpp"
#include "tree.hpp"

namespace bench {

namespace pdf_opener {

namespace w = files::pdf::worker;

inline std::string kind_counts(const w::Saved& saved) {
  if (!saved.summary) return "no layout summary";
  std::map<std::string, int> kinds;
  for (const w::PageSummary& p : saved.summary->pages)
    ++kinds[p.kind == w::PageKind::Layout       ? "Layout"
            : p.kind == w::PageKind::Supplement ? "Supplement"
                                                : "Bilingual"];
  std::string out = saved.summary->fallback ? "fallback;" : "in place;";
  for (const auto& [kind, n] : kinds) out += fmt::format(" {} {}", kind, n);
  return out;
}

// One Open; the units' texts are written to standard output, one a line
// (after the road's end). Exits with 1 when the Open is refused.
inline int open(const std::string& executable, const std::string& pdf, files::PdfOutputMode mode) {
  RoadMarks::begin();
  auto opened = w::spawn(executable, pdf, mode);
  if (!opened) {
    fmt::print("refused at Open: {}\n", opened.error().message());
    return 1;
  }
  RoadMarks::end();
  for (const auto& u : (*opened)->units) fmt::print("{}\n", u.text);
  return 0;
}

// One Open and Save of every unit as "Übersetzt: " and its text, written to
// `out`; prints the units and, for a Layout Save, the page kinds. Exits with
// 1 when the Open or the Save is refused, saying why.
inline int open_and_save(const std::string& executable, const std::string& pdf, files::PdfOutputMode mode,
                         const std::string& out) {
  RoadMarks::begin();
  auto opened = w::spawn(executable, pdf, mode);
  if (!opened) {
    fmt::print("refused at Open: {}\n", opened.error().message());
    return 1;
  }
  w::Targets targets;
  targets.language = "de";
  for (const w::Unit& u : (*opened)->units) targets.text.push_back("Übersetzt: " + u.text);
  auto saved = w::request(**opened, w::Request{w::SaveRequest{std::move(targets)}}, w::kSaveSeconds);
  if (!saved || !saved->pdf) {
    fmt::print("the save failed: {}\n", saved ? std::string("no PDF") : saved.error().message());
    return 1;
  }
  {
    std::ofstream file(out, std::ios::binary);
    file << *saved->pdf;
  }
  RoadMarks::end();
  const auto* s = std::get_if<w::Saved>(&saved->response);
  fmt::print("{} units, {} bytes written; {}\n", (*opened)->units.size(), saved->pdf->size(),
             s != nullptr && mode == files::PdfOutputMode::Layout ? kind_counts(*s) : "bilingual");
  return 0;
}

}  // namespace pdf_opener

// The text of a captured standard output without its last line break.
inline std::string first_line(const std::string& out) { return out.substr(0, out.find('\n')); }

}  // namespace bench
