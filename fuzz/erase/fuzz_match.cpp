// The eraser's glyph matcher on arbitrary content and characters. The input
// starts with a header: the number of seams, whether blank spaces draw no
// ink, the number of characters to erase and four bytes for each (x, y,
// code point, unit and hyphen flag); the rest is the page's content, shown
// with two fonts, F1 of one-byte and F2 of two-byte codes. Besides not
// crashing, an accepted reading must hold the matcher's promises: one count
// per character, edits in content order and inside it, each with a matched
// piece, every match naming a character that exists.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "files/pdf/erase/tokenize.hpp"

namespace {

using files::pdf::erase::FontDecoding;

const std::map<std::string, FontDecoding>& fonts() {
  static const std::map<std::string, FontDecoding> table = [] {
    FontDecoding simple;
    for (std::uint32_t c = 0; c < 256; ++c) simple.widths[c] = 500;
    for (std::uint32_t c = 32; c < 127; ++c) simple.texts[c] = std::u32string(1, static_cast<char32_t>(c));
    simple.texts[1] = U"fi";
    simple.texts[2] = U"-";
    FontDecoding wide;
    wide.code_length = 2;
    wide.default_width = 1000;
    for (std::uint32_t c = 32; c < 127; ++c) wide.texts[c] = std::u32string(1, static_cast<char32_t>(c));
    return std::map<std::string, FontDecoding>{{"F1", simple}, {"F2", wide}};
  }();
  return table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const unsigned wanted_seams = data[0];
  const bool blank = (data[1] & 1) != 0;
  const std::size_t count = data[2] % 17;
  std::size_t at = 3;
  if (size < at + 4 * count) return 0;
  std::vector<files::pdf::erase::EraseChar> chars(count);
  for (std::size_t i = 0; i < count; ++i, at += 4) {
    chars[i].x = data[at];
    chars[i].y = data[at + 1];
    chars[i].code_point = data[at + 2];
    chars[i].unit_text = std::string(1, static_cast<char>('a' + data[at + 3] % 3));
    chars[i].hyphen = (data[at + 3] & 0x80) != 0;
    chars[i].key = static_cast<std::uint32_t>(i);
  }
  const std::string_view content(reinterpret_cast<const char*>(data + at), size - at);
  std::vector<std::size_t> seams;
  for (std::size_t i = 0; i < content.size() && seams.size() < wanted_seams; ++i)
    if (content[i] == '\n') seams.push_back(i);
  const std::set<std::string> safe = {"GS0"};
  const std::vector<files::pdf::erase::PageChar> page(chars.begin(), chars.end());
  const auto result = files::pdf::erase::tokenize_content(
      {content, fonts(), chars, safe, page, seams, [blank](std::string_view, std::string_view) { return blank; }});
  if (!result) return 0;
  if (result->match_counts.size() != count) std::abort();
  std::size_t previous_end = 0;
  for (const auto& edit : result->edits) {
    if (edit.start < previous_end || edit.end <= edit.start || edit.end > content.size()) std::abort();
    bool matched = false;
    for (const auto& piece : edit.pieces) {
      if (piece.matched && *piece.matched >= count) std::abort();
      matched = matched || piece.matched.has_value();
    }
    if (!matched) std::abort();
    previous_end = edit.end;
  }
  for (const std::string& unit : result->boundary_units)
    if (unit.size() != 1 || unit[0] < 'a' || unit[0] > 'c') std::abort();
  return 0;
}
