// Loads one Word or PowerPoint document with files::load_document and prints
// "units SECONDS" (the load alone, timed in the process). The load benchmark
// runs it once per measurement so that its peak memory is the load's own.
#include <fmt/format.h>

#include <chrono>
#include <cstdio>

#include "files/source/document.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: office_load_file DOCUMENT\n", stderr);
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  auto doc = files::load_document(argv[1], files::PdfOutputMode::Bilingual, std::nullopt);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!doc || doc->office() == nullptr) {
    fmt::print(stderr, "{}: {}\n", argv[1], doc ? "not an Office document" : doc.error().message());
    return 1;
  }
  fmt::print("{} {:.6f}\n", doc->office()->unit_count, seconds);
  return 0;
}
