// Assembly: the first part of the input is a Markdown source, the rest drives edits of the
// segment texts that stand in for model answers. The result must keep the source's structure.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/markdown/markdown.hpp"
#include "fuzz_check.hpp"

namespace md = files::markdown;
using markdown_fuzz::fail;

namespace {

// Moves the letters a to y one up and leaves z, other bytes and everything from '<' to the next
// '>' alone, so "<b>az</b>" gives "<b>bz</b>". The byte length stays the same and UTF-8 stays
// valid; after a '<' that is never closed nothing more changes.
std::string shifted(std::string_view t) {
  std::string out(t);
  bool in_tag = false;
  for (char& c : out) {
    if (c == '<') in_tag = true;
    if (!in_tag && c >= 'a' && c <= 'y') ++c;
    if (c == '>') in_tag = false;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view all(reinterpret_cast<const char*>(data), size);
  // The first NUL byte divides source from script. Without one the whole input is source and the
  // script is empty.
  std::size_t cut = all.find('\0');
  std::string_view source = all.substr(0, cut);
  std::string_view script = cut == std::string_view::npos ? std::string_view() : all.substr(cut + 1);
  if (!markdown_fuzz::valid_utf8(source) || !markdown_fuzz::valid_utf8(script)) return 0;

  files::TextDocument doc;
  doc.text = std::string(source);
  // This byte is not used up here: it is also the first segment's op below. A first byte of 1 thus
  // sets the mark and leaves the first segment unanswered.
  doc.utf8_bom = !script.empty() && (script[0] & 1);
  auto parsed = std::make_shared<const md::MarkdownDocument>(md::parse_document(std::move(doc)));

  // Answers that only repeat the units change nothing.
  std::vector<std::optional<std::string>> same;
  for (const auto& s : parsed->segments) same.push_back(s.text);
  auto unchanged = md::assemble_translation(parsed, same);
  if (unchanged.has_value()) fail("unchanged answers give no document", 0, 0);

  // Model-like answers: letters changed, plus pieces of the script spliced in.
  std::vector<std::optional<std::string>> texts;
  std::size_t at = 0;
  for (const auto& s : parsed->segments) {
    std::string t = shifted(s.text);
    // Once the script has run out, op is 0 and the remaining segments get only their shifted
    // letters.
    unsigned char op = at < script.size() ? static_cast<unsigned char>(script[at++]) : 0;
    if (op % 5 == 1) {
      texts.push_back(std::nullopt);
      continue;
    }
    if (op % 5 == 2 && at < script.size()) {
      // The quotient picks the length: op 42 has remainder 2 and 42 / 5 % 16 = 8, so up to 8
      // script bytes are spliced in.
      std::size_t len = std::min<std::size_t>(script.size() - at, op / 5 % 16);
      // Starts at the middle and steps back over continuation bytes, so that the insertion cannot
      // split a character.
      std::size_t pos = t.size() / 2;
      while (pos > 0 && (static_cast<unsigned char>(t[pos]) & 0xC0) == 0x80) --pos;
      // The cut may end inside a character, so bytes are dropped from the end until the piece is
      // valid, down to nothing if need be. The script still advances by the full len.
      std::string_view piece = script.substr(at, len);
      while (!piece.empty() && !markdown_fuzz::valid_utf8(piece)) piece.remove_suffix(1);
      t.insert(pos, piece);
      at += len;
    }
    if (op % 5 == 3) t = "1. " + t;
    if (op % 5 == 4) {
      auto r = md::segment_markup(s.anchors, t);
      (void)md::protect_code_spans(s);
      if (r) t = *r;
    }
    texts.push_back(std::move(t));
  }
  auto result = md::assemble_translation(parsed, std::move(texts));
  if (!result) return 0;
  std::string_view out = result->text;
  if (parsed->source.utf8_bom) {
    if (!out.starts_with("\xEF\xBB\xBF")) fail("byte-order mark kept", 0, 0);
    out.remove_prefix(3);
  }
  if (!markdown_fuzz::valid_utf8(out)) fail("output is UTF-8", 0, out.size());
  if (!md::same_structure(parsed->source.text, out)) fail("output keeps the structure", 0, out.size());
  if (result->applied_segments == 0 || result->applied_segments > parsed->segments.size())
    fail("applied count", result->applied_segments, parsed->segments.size());
  // Strictly ascending, so a line listed twice fails too.
  for (std::size_t i = 1; i < result->untranslated_lines.size(); ++i)
    if (result->untranslated_lines[i - 1] >= result->untranslated_lines[i]) fail("lines ascending", i, 0);
  return 0;
}
