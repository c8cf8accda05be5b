/*
 * Turns glossary text into term pairs. entries_from_settings calls parse repeatedly; parse cuts
 * one line at a time off the front of the view and hands it to parse_line, which splits it at a
 * separator and trims both halves. The work is done on views into the caller's text, and strings
 * are made only for a finished pair.
 */
#include "appdata/glossary.hpp"

#include <array>
#include <cstdint>

#include "appdata/utf8.hpp"

namespace appdata::glossary {

namespace {

bool is_white_space(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the character starting at `i`: a sequence of the right shape counts as the value
// it spells, even one UTF-8 forbids; a lone invalid byte counts as U+FFFD, never space.
std::uint32_t decode_at(std::string_view s, std::size_t i, std::size_t& width) {
  const utf8::Decoded d = utf8::decode(s, i);
  if (!d.well_shaped()) {
    width = 1;
    return 0xFFFD;
  }
  width = d.length;
  return d.value;
}

// Start of the character that ends at `end` (exclusive).
std::size_t previous_start(std::string_view s, std::size_t end) {
  // Needs `end` above 0. Three steps back are enough because a UTF-8 character has at most three
  // continuation bytes.
  std::size_t i = end - 1;
  std::size_t steps = 0;
  while (i > 0 && steps < 3 && utf8::is_continuation(s[i])) {
    --i;
    ++steps;
  }
  return i;
}

constexpr std::array<std::string_view, 4> kSeparators = {"\t", "=>", "\xE2\x86\x92", "="};

std::optional<GlossaryEntry> parse_line(std::string_view line) {
  line = trim_white_space(line);
  // The test follows trimming, so an indented '#' also makes the line a comment.
  if (line.empty() || line.front() == '#') return std::nullopt;
  std::size_t best = std::string_view::npos;
  std::size_t best_length = 0;
  for (std::string_view separator : kSeparators) {
    std::size_t at = line.find(separator);
    if (at == std::string_view::npos) continue;
    // The leftmost separator wins, and the longer one on a tie. In "a => b" both "=>" and "=" are
    // found at 2; taking "=" would leave "> b" as the target. "a = b => c" splits at 2 into "a"
    // and "b => c".
    if (at < best || (at == best && separator.size() > best_length)) {
      best = at;
      best_length = separator.size();
    }
  }
  if (best == std::string_view::npos) return std::nullopt;
  std::string_view source = trim_white_space(line.substr(0, best));
  std::string_view target = trim_white_space(line.substr(best + best_length));
  if (source.empty() || target.empty()) return std::nullopt;
  return GlossaryEntry{std::string(source), std::string(target)};
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t width;
    if (!is_white_space(decode_at(text, begin, width))) break;
    begin += width;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = previous_start(text, end);
    if (start < begin) break;
    std::size_t width;
    std::uint32_t c = decode_at(text, start, width);
    // A character that does not reach exactly to `end` is followed by stray continuation bytes.
    // For a space and then 0x80, the start is the space with width 1, so trimming stops and the
    // stray byte is kept.
    if (start + width != end || !is_white_space(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::optional<GlossaryEntry> parse(std::string_view& remaining) {
  while (!remaining.empty()) {
    std::size_t newline = remaining.find('\n');
    std::string_view line = remaining.substr(0, newline);
    // The view moves on before the line is parsed, so the next call resumes after this line
    // whether or not it held a pair.
    remaining = newline == std::string_view::npos ? std::string_view() : remaining.substr(newline + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (auto entry = parse_line(line)) return entry;
  }
  return std::nullopt;
}

std::vector<GlossaryEntry> entries_from_settings(std::string_view text) {
  std::vector<GlossaryEntry> entries;
  while (auto entry = parse(text)) entries.push_back(std::move(*entry));
  return entries;
}

}  // namespace appdata::glossary
