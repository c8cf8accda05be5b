#include "files/office/spreadsheet/sheet_items.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "files/office/parallel.hpp"
#include "files/office/xml.hpp"

namespace files::office::spreadsheet {

namespace {

constexpr std::size_t kNone = std::string_view::npos;

bool xml_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Whether the tag at `at` has exactly this (unprefixed) name.
bool tag_named(std::string_view s, std::size_t at, std::string_view name) {
  const std::size_t after = at + 1 + name.size();
  if (after >= s.size() || s.compare(at + 1, name.size(), name) != 0) return false;
  const char c = s[after];
  return xml_space(c) || c == '>' || c == '/';
}

// The offset after the ">" of the start tag at `at`, outside quoted values.
std::size_t tag_end(std::string_view s, std::size_t at) {
  for (std::size_t i = at + 1; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '"' || c == '\'') {
      i = s.find(c, i + 1);
      if (i == kNone) return kNone;
    } else if (c == '<') {
      return kNone;
    } else if (c == '>') {
      return i + 1;
    }
  }
  return kNone;
}

// Where the root's start tag begins: after a byte-order mark, white space,
// the declaration, processing instructions and comments.
std::size_t root_start(std::string_view s) {
  std::size_t i = s.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  while (i < s.size()) {
    if (xml_space(s[i])) {
      ++i;
      continue;
    }
    const std::string_view rest = s.substr(i);
    std::string_view close;
    if (rest.starts_with("<?")) close = "?>";
    else if (rest.starts_with("<!--")) close = "-->";
    else return s[i] == '<' ? i : kNone;
    const std::size_t end = s.find(close, i + 2);
    if (end == kNone) return kNone;
    i = end + close.size();
  }
  return kNone;
}

// The first row start tag at or after `from`.
std::size_t next_row(std::string_view s, std::size_t from) {
  for (std::size_t at = xml::find_bytes(s, "<row", from); at != kNone; at = xml::find_bytes(s, "<row", at + 4))
    if (tag_named(s, at, "row")) return at;
  return kNone;
}

}  // namespace

SheetCut cut_sheet(std::string_view text, std::size_t stretch_bytes, unsigned threads) {
  const std::size_t count = std::min<std::size_t>(threads, text.size() / std::max<std::size_t>(stretch_bytes, 1));
  if (count < 2) return {};
  // A plain worksheet root with one sheet data element: every row then
  // stands with those two open, whose start tags hold every namespace in
  // scope there (each stretch is read between copies of them, and a cut
  // anywhere else leaves a stretch that does not read).
  const std::size_t root = root_start(text);
  if (root == kNone || !tag_named(text, root, "worksheet")) return {};
  const std::size_t root_end = tag_end(text, root);
  if (root_end == kNone || text[root_end - 2] == '/') return {};
  const std::size_t data = xml::find_bytes(text, "<sheetData", root_end);
  if (data == kNone || !tag_named(text, data, "sheetData") || xml::find_bytes(text, "<sheetData", data + 1) != kNone)
    return {};
  const std::size_t data_end = tag_end(text, data);
  if (data_end == kNone || text[data_end - 2] == '/') return {};
  SheetCut cut;
  cut.starts.push_back(0);
  for (std::size_t k = 1; k < count; ++k) {
    const std::size_t at = next_row(text, std::max(data_end, k * (text.size() / count)));
    if (at == kNone) break;
    if (at > cut.starts.back()) cut.starts.push_back(at);
  }
  if (cut.starts.size() < 2) return {};
  cut.opening.assign(text.substr(root, root_end - root));
  cut.opening.append(text.substr(data, data_end - data));
  return cut;
}

std::expected<ExtractedPart, OfficeError> extract_sheet_items(std::string_view text, std::size_t stretch_bytes,
                                                              unsigned threads) {
  const auto whole = [&] { return extract_part(text, true, OfficeKind::Xlsx); };
  const SheetCut cut = cut_sheet(text, stretch_bytes, threads);
  const std::vector<std::size_t>& starts = cut.starts;
  const std::string& opening = cut.opening;
  if (starts.size() < 2) return whole();
  constexpr std::string_view kClosing = "</sheetData></worksheet>";
  std::vector<std::expected<ExtractedPart, OfficeError>> read(starts.size(),
                                                              std::unexpected(OfficeError(OfficeError::Xml)));
  for_each_parallel(starts.size(), threads, [&](std::size_t i) {
    const std::size_t from = starts[i];
    const std::size_t to = i + 1 < starts.size() ? starts[i + 1] : text.size();
    std::string stretch;
    stretch.reserve(opening.size() + (to - from) + kClosing.size());
    if (i > 0) stretch = opening;
    stretch.append(text.substr(from, to - from));
    if (i + 1 < starts.size()) stretch.append(kClosing);
    auto part = extract_part(stretch, true, OfficeKind::Xlsx);
    // Offsets in the stretch's text become offsets in the sheet's.
    if (part && i > 0) {
      const std::uint64_t shift = from - opening.size();
      for (auto& p : part->paragraphs) {
        p.range.first += shift;
        p.range.second += shift;
        for (auto& object : p.objects) {
          object.start += shift;
          object.end += shift;
        }
      }
    }
    read[i] = std::move(part);
  });
  for (const auto& part : read)
    if (!part) return whole();
  ExtractedPart out = std::move(*read.front());
  std::size_t paragraphs = 0, kept = 0;
  for (const auto& part : read) {
    paragraphs += part->paragraphs.size();
    kept += part->kept.size();
  }
  out.paragraphs.reserve(paragraphs);
  out.kept.reserve(kept);
  for (std::size_t i = 1; i < read.size(); ++i) {
    std::move(read[i]->paragraphs.begin(), read[i]->paragraphs.end(), std::back_inserter(out.paragraphs));
    std::move(read[i]->kept.begin(), read[i]->kept.end(), std::back_inserter(out.kept));
  }
  return out;
}

}  // namespace files::office::spreadsheet
