// The road of one Markdown file through the product, in a small process: the loader reads,
// decodes and parses it into units (files::load_document), each unit gets a stand-in translation
// (its prose letters rotated by 13, the run anchors kept, so every unit changes and the structure
// stays), the assembly rebuilds the document with its structure check, and the atomic save
// writes it. Prints the counts of units, of applied units and of kept lines; with --phases also
// the milliseconds of each step on standard error. Exits with 1 when a step fails.
//
//   markdown_road_file [--phases] SOURCE DESTINATION

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/markdown/markdown.hpp"
#include "files/save.hpp"
#include "files/source/document.hpp"

namespace {

// The prose of a unit with its ASCII letters rotated by 13; the anchor tags <a i="N"/>, <a i="N">
// and </a> are copied unchanged.
std::string stand_in_translation(std::string_view unit) {
  std::string out;
  out.reserve(unit.size());
  std::size_t i = 0;
  while (i < unit.size()) {
    if (unit[i] == '<' && (unit.substr(i, 6) == "<a i=\"" || unit.substr(i, 4) == "</a>")) {
      const std::size_t close = unit.find('>', i);
      if (close != std::string_view::npos) {
        out.append(unit.substr(i, close + 1 - i));
        i = close + 1;
        continue;
      }
    }
    char c = unit[i++];
    if (c >= 'a' && c <= 'z') c = static_cast<char>('a' + (c - 'a' + 13) % 26);
    else if (c >= 'A' && c <= 'Z') c = static_cast<char>('A' + (c - 'A' + 13) % 26);
    out.push_back(c);
  }
  return out;
}

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point& t) {
  const auto now = Clock::now();
  const double ms = std::chrono::duration<double, std::milli>(now - t).count();
  t = now;
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  bool phases = false;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--phases") phases = true;
    else paths.emplace_back(a);
  }
  if (paths.size() != 2) {
    std::fprintf(stderr, "usage: markdown_road_file [--phases] SOURCE DESTINATION\n");
    return 2;
  }
  const std::filesystem::path source = paths[0], destination = paths[1];
  auto t = Clock::now();
  auto loaded = files::load_document(source, files::PdfOutputMode::Bilingual, std::nullopt);
  if (!loaded) {
    std::fprintf(stderr, "cannot load %s: %s\n", source.c_str(), loaded.error().message().c_str());
    return 1;
  }
  const auto* markdown = std::get_if<files::SourceDocument::Markdown>(&loaded->value);
  if (markdown == nullptr) {
    std::fprintf(stderr, "%s is not a Markdown file\n", source.c_str());
    return 1;
  }
  const double load_ms = ms_since(t);
  const std::shared_ptr<const files::markdown::MarkdownDocument> doc = *markdown;
  std::vector<std::optional<std::string>> texts;
  texts.reserve(doc->segments.size());
  for (const auto& segment : doc->segments) texts.emplace_back(stand_in_translation(segment.text));
  const double translate_ms = ms_since(t);
  auto assembled = files::markdown::assemble_translation(doc, std::move(texts));
  if (!assembled) {
    std::fprintf(stderr, "the assembly failed: %s\n",
                 files::markdown::assembly_error(assembled.error()).message().c_str());
    return 1;
  }
  const double assemble_ms = ms_since(t);
  auto written = files::save::write_atomically(source, destination, assembled->text);
  if (!written) {
    std::fprintf(stderr, "cannot save %s: %s\n", destination.c_str(), written.error().message().c_str());
    return 1;
  }
  const double save_ms = ms_since(t);
  std::printf("units %zu applied %zu kept-lines %zu\n", doc->segments.size(), assembled->applied_segments,
              assembled->untranslated_lines.size());
  if (phases)
    std::fprintf(stderr, "load+parse %.1f ms, translate %.1f ms, assemble %.1f ms, save %.1f ms\n", load_ms,
                 translate_ms, assemble_ms, save_ms);
  return 0;
}
