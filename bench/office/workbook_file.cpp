// Scans one workbook (files::load_document), gives every unit a marked
// translation, writes the workbook back and saves it; prints "units SECONDS"
// (load, rewrite and save, timed in the process). The workbook benchmark runs
// it as the child process it compares with LibreOffice's own conversion.
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <fstream>

#include "files/document.hpp"
#include "files/office/anchors.hpp"
#include "files/office/writeback.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: office_workbook_file WORKBOOK OUTPUT\n", stderr);
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  auto doc = files::load_document(argv[1], files::PdfOutputMode::Bilingual, std::nullopt);
  if (!doc || doc->office() == nullptr) {
    fmt::print(stderr, "{}: {}\n", argv[1], doc ? "not an Office document" : doc.error().message());
    return 1;
  }
  const auto& document = *doc->office()->document;
  std::vector<std::vector<files::office::ResolveOutcome>> translations;
  for (const auto& part : document.parts) {
    auto& list = translations.emplace_back();
    list.reserve(part.paragraphs.size());
    for (const auto& p : part.paragraphs)
      list.push_back(
          files::office::ResolveOutcome::marked("T " + files::office::render_source_pieces(p.pieces)));
  }
  auto written = files::office::write_back_part(document, "fr", translations);
  if (!written) {
    fmt::print(stderr, "{}: {}\n", argv[1], written.error().message());
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary);
  out << *written;
  out.close();
  if (!out) return 1;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  fmt::print("{} {:.6f}\n", doc->office()->unit_count, seconds);
  return 0;
}
