// Times reading and rewriting a 20 MB Office package (file read, archive
// opened and checked, every XML part inflated as text, every XML part
// written anew and every other entry copied raw, file written) against
// `unzip -q` plus `zip -q -r` of the same package, and prints the ratio.
// Usage:
//   office_bench_rewrite [rounds]
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <unistd.h>

#include "files/office/package/package.hpp"
#include "files/office/package/writer.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
namespace package = files::office::package;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// A Word-like package: 60 XML parts of about 500 KB of run markup with
// varied words, and 16 MB of incompressible media; about 20 MB on disk.
std::string make_package() {
  std::mt19937_64 rng(20261226);
  static const char* const kWords[] = {"translation", "document", "paragraph", "Tolvane", "package", "run",
                                       "table",       "cell",     "slide",     "model",   "日本語",  "текст"};
  files::office::zip::Writer writer;
  auto add = [&](const std::string& name, const std::string& data) {
    if (!writer.add_deflated(name, 0, data)) std::abort();
  };
  add("[Content_Types].xml",
      "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/><Default Extension=\"bin\" "
      "ContentType=\"application/octet-stream\"/></Types>");
  for (int part = 0; part < 60; ++part) {
    std::string xml = "<?xml version=\"1.0\"?><w:document xmlns:w=\"w\"><w:body>";
    while (xml.size() < 500'000) {
      xml += fmt::format("<w:p><w:r><w:rPr><w:sz w:val=\"{}\"/></w:rPr><w:t>", 18 + rng() % 20);
      for (int w = 0; w < 12; ++w) xml += std::string(kWords[rng() % 12]) + (rng() % 5 == 0 ? ", " : " ");
      xml += fmt::format("{}</w:t></w:r></w:p>", rng() % 100000);
    }
    xml += "</w:body></w:document>";
    add(part == 0 ? std::string("word/document.xml") : fmt::format("word/header{}.xml", part), xml);
  }
  for (int media = 0; media < 16; ++media) {
    std::string data(1 << 20, '\0');
    for (auto& c : data) c = static_cast<char>(rng());
    add(fmt::format("word/media/image{}.bin", media), data);
  }
  return writer.finish().value();
}

double ours(const fs::path& in, const fs::path& out) {
  const auto t0 = Clock::now();
  const std::string bytes = slurp(in);
  auto pkg = package::open_archive_borrowed(bytes);
  if (!pkg || !package::check_package(**pkg, files::office::OfficeKind::Docx)) std::abort();
  package::PartReplacements replaced;
  for (std::size_t i = 0; i < (*pkg)->entries().size(); ++i) {
    if (!(*pkg)->entry(i).name.ends_with(".xml")) continue;
    auto text = files::office::read_entry_text(**pkg, i);
    if (!text) std::abort();
    replaced[i] = std::move(*text);
  }
  auto saved = files::office::spreadsheet::copy_untouched_parts(bytes, std::move(replaced));
  if (!saved) std::abort();
  std::ofstream(out, std::ios::binary) << *saved;
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

double theirs(const fs::path& in, const fs::path& work, const fs::path& out) {
  fs::remove_all(work);
  fs::remove(out);
  const auto t0 = Clock::now();
  const std::string command = fmt::format("unzip -q '{}' -d '{}' && cd '{}' && zip -q -r '{}' .", in.string(),
                                          work.string(), work.string(), out.string());
  if (std::system(command.c_str()) != 0) std::abort();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const fs::path dir = fs::temp_directory_path() / fmt::format("office-bench-{}", ::getpid());
  fs::create_directories(dir);
  const fs::path in = dir / "package.docx";
  std::ofstream(in, std::ios::binary) << make_package();
  double best_ours = 1e9;
  double best_theirs = 1e9;
  for (int r = 0; r < rounds; ++r) {
    best_ours = std::min(best_ours, ours(in, dir / "ours.docx"));
    best_theirs = std::min(best_theirs, theirs(in, dir / "work", dir / "theirs.docx"));
  }
  fmt::print("package {:.1f} MB; best of {} rounds\n", static_cast<double>(fs::file_size(in)) / 1e6, rounds);
  fmt::print("ours (read, check, inflate every XML part, rewrite them, copy the rest): {:.3f} s\n",
             best_ours);
  fmt::print("unzip -q + zip -q -r:                                                {:.3f} s\n", best_theirs);
  fmt::print("ratio ours/theirs: {:.2f}\n", best_ours / best_theirs);
  fs::remove_all(dir);
  return 0;
}
