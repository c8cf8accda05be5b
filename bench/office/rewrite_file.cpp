// Loads one Word, PowerPoint or workbook file (files::office::load_office_file),
// gives every unit a marked translation that keeps its anchors and writes its
// letters in capitals, writes the document back (write_back_part) and saves
// it; prints "units SECONDS LOAD" (load, rewrite and save, and the load
// alone, timed in the process). SECONDS includes the stand-in translation,
// which is neither load nor write-back: it is made side by side on up to
// eight threads, as cheaply as it can be.
// The rewrite and workbook benchmarks run it as the child process they
// compare with their peers.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string_view>

#include "files/office/core/anchors.hpp"
#include "files/pages.hpp"
#include "files/office/core/parallel.hpp"
#include "files/office/loader.hpp"
#include "files/office/writeback.hpp"

namespace {

// The ASCII letters of a marked text outside its tags in capitals.
void capitalize(std::string& marked) {
  bool in_tag = false;
  for (char& c : marked) {
    if (c == '<') in_tag = true;
    else if (c == '>') in_tag = false;
    else if (!in_tag && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: office_rewrite_file DOCUMENT OUTPUT\n", stderr);
    return 2;
  }
  const std::string_view path = argv[1];
  using files::office::OfficeKind;
  const auto kind = path.ends_with(".pptx")   ? OfficeKind::Pptx
                    : path.ends_with(".xlsx") ? OfficeKind::Xlsx
                                              : OfficeKind::Docx;
  const auto start = std::chrono::steady_clock::now();
  auto source = files::office::load_office_file(argv[1], kind);
  if (!source) {
    fmt::print(stderr, "{}: {}\n", argv[1], source.error().message());
    return 1;
  }
  const auto loaded = std::chrono::steady_clock::now();
  const auto& document = *source->document;
  // The stand-in translation is made as the worker's translations would come
  // to the writer: each unit's text on its own, here side by side on up to
  // eight threads in batches of paragraphs.
  std::vector<std::vector<files::office::ResolveOutcome>> translations(document.parts.size());
  for (std::size_t k = 0; k < document.parts.size(); ++k) {
    const auto& paragraphs = document.parts[k].paragraphs;
    auto& list = translations[k];
    // The list's pages are mapped in side by side first: made one fault at a
    // time by the constructing, they would cost more than the translation.
    list.reserve(paragraphs.size());
    files::map_pages_in(list.data(), list.capacity() * sizeof(files::office::ResolveOutcome), 4);
    list.resize(paragraphs.size());
    constexpr std::size_t kBatch = 1024;
    files::for_each_parallel((paragraphs.size() + kBatch - 1) / kBatch, 8, [&](std::size_t b) {
      const std::size_t end = std::min(paragraphs.size(), (b + 1) * kBatch);
      for (std::size_t i = b * kBatch; i < end; ++i) {
        std::string text = files::office::render_source_pieces(paragraphs[i].pieces);
        capitalize(text);
        list[i] = files::office::ResolveOutcome::marked(std::move(text));
      }
    });
  }
  auto written = files::office::write_back_part(document, "de", translations);
  if (!written) {
    fmt::print(stderr, "{}: {}\n", argv[1], written.error().message());
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary);
  out << *written;
  out.close();
  if (!out) return 1;
  const auto end = std::chrono::steady_clock::now();
  fmt::print("{} {:.6f} {:.6f}\n", source->unit_count, std::chrono::duration<double>(end - start).count(),
             std::chrono::duration<double>(loaded - start).count());
  // The application keeps the document after saving it and frees it when the
  // user closes it, which is not part of this road: the process ends here
  // without taking the document's heap apart.
  std::fflush(stdout);
  std::_Exit(0);
}
