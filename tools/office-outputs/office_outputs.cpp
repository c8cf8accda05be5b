// office-outputs DOCUMENT OUT_PREFIX: loads a Word, PowerPoint or workbook file and writes two
// translated packages of it, OUT_PREFIX.marked and OUT_PREFIX.applied:
// - marked: every unit's marked text with its ASCII letters outside the tags in capitals,
//   written back as marked translations into German;
// - applied: the unit results a run would hand the Office adapter, taken as the application
//   takes them (the adapter's acceptance, plain and refused answers) and saved as its English
//   package: a third of the units answer their marked text with its words in reverse order,
//   a third answer their plain text with " (en)" after it, the rest are refused.
// Not a test: the outputs are compared between builds by office-outputs.sh.

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "files/adapters/office.hpp"
#include "files/office/core/anchors.hpp"
#include "files/office/loader.hpp"
#include "files/office/writeback.hpp"

namespace {

namespace fo = files::office;

// The ASCII letters of a marked text outside its tags in capitals.
std::string capitalized(std::string marked) {
  bool in_tag = false;
  for (char& c : marked) {
    if (c == '<') in_tag = true;
    else if (c == '>') in_tag = false;
    else if (!in_tag && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return marked;
}

// The words of a text (split at spaces, tags kept whole with the word they touch) in reverse order.
std::string reversed_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ' ') {
      if (i > start) words.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  std::reverse(words.begin(), words.end());
  std::string out;
  for (const auto word : words) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

bool write(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  out.close();
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fmt::print(stderr, "usage: office-outputs DOCUMENT OUT_PREFIX\n");
    return 2;
  }
  const std::string_view path = argv[1];
  const std::string prefix = argv[2];
  const auto kind = path.ends_with(".pptx")   ? fo::OfficeKind::Pptx
                    : path.ends_with(".xlsx") ? fo::OfficeKind::Xlsx
                                              : fo::OfficeKind::Docx;
  auto source = fo::load_office_file(argv[1], kind);
  if (!source) {
    fmt::print(stderr, "{}: {}\n", path, source.error().message());
    return 1;
  }
  const fo::OfficeDocument& document = *source->document;

  std::vector<std::vector<fo::ResolveOutcome>> marked(document.parts.size());
  std::vector<files::UnitResult> results;
  for (std::size_t k = 0; k < document.parts.size(); ++k) {
    for (const auto& paragraph : document.parts[k].paragraphs) {
      const std::string text = fo::render_source_pieces(paragraph.pieces);
      marked[k].push_back(fo::ResolveOutcome::marked(capitalized(text)));
      const std::size_t unit = results.size();
      if (unit % 3 == 0) {
        results.emplace_back(std::in_place_type<files::unit_result::Text>, reversed_words(text), 1);
      } else if (unit % 3 == 1) {
        auto plain = fo::strip_inline_tags(paragraph.runs, text);
        results.emplace_back(std::in_place_type<files::unit_result::Text>, (plain ? *plain : text) + " (en)", 1);
      } else {
        results.emplace_back(std::in_place_type<files::unit_result::Rejected>);
      }
    }
  }

  auto written = fo::write_back_part(document, "de", marked);
  if (!written) {
    fmt::print(stderr, "{}: marked: {}\n", path, written.error().message());
    return 1;
  }
  if (!write(prefix + ".marked", *written)) return 1;

  const std::uint64_t units = results.size();
  auto applied = files::adapters::apply_office_translation(document, std::move(results), units, "en");
  if (!applied) {
    fmt::print(stderr, "{}: applied: no outcome\n", path);
    return 1;
  }
  auto bytes = files::adapters::office_package(document, std::get<files::content::Office>(applied->content), "en");
  if (!bytes) {
    fmt::print(stderr, "{}: applied: {}\n", path, bytes.error().message());
    return 1;
  }
  if (!write(prefix + ".applied", *bytes)) return 1;
  fmt::print("{} units\n", units);
  return 0;
}
