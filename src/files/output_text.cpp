/*
 * Joins streamed output with the source spans that must survive unchanged. While text is still
 * arriving, truncate() can withdraw its tail; if it cannot, it sets `broken`, and assemble() then
 * refuses the result. assemble() checks the ranges in one pass and copies in a second, so the
 * copying can rely on positions that are in order and within both texts.
 */
#include "files/output_text.hpp"

#include "appdata/utf8.hpp"

#include <algorithm>

namespace files::output_text {

namespace {

// The end of the text is a boundary too, and is answered before text[pos] could be read there.
bool on_boundary(std::string_view text, std::uint64_t pos) {
  if (pos > text.size()) return false;
  if (pos == text.size()) return true;
  return !appdata::utf8::is_continuation(text[pos]);
}

// Counts line breaks before `pos` incrementally (ranges come in source
// order): LF, CR LF and a lone CR are one break each. A CR LF whose LF lies at
// or after `pos` is counted at its CR and its LF is then skipped.
struct LineCounter {
  std::string_view source;
  std::uint64_t scanned = 0;
  std::uint64_t line = 1;
  bool skip_lf = false;

  // `scanned` only moves forward, so positions must not decrease between calls. With "a\r\nb",
  // line_at(2) counts the CR and returns 2; line_at(3) then skips the LF and still returns 2.
  std::uint64_t line_at(std::uint64_t pos) {
    for (; scanned < pos; ++scanned) {
      const char c = source[scanned];
      if (c == '\n') {
        if (skip_lf) {
          skip_lf = false;
          continue;
        }
        ++line;
      } else if (c == '\r') {
        ++line;
        if (scanned + 1 < source.size() && source[scanned + 1] == '\n') {
          skip_lf = true;
        }
      } else {
        skip_lf = false;
      }
    }
    return line;
  }
};

}  // namespace

std::expected<Assembled, FileError> assemble(OutputText output, std::string_view source) {
  if (output.broken) return std::unexpected(FileError::MismatchedResults);
  Assembled result;
  if (output.ranges.empty()) {
    result.text = std::move(output.text);
    return result;
  }
  const std::string_view text = output.text;
  std::uint64_t p = 0;
  std::uint64_t e = 0;
  for (const OutputRange& r : output.ranges) {
    // `p` and `e` are the ends of the previous range in output and source. Ranges may touch or be
    // empty, but not overlap or run backwards in either text.
    const bool ordered = p <= r.output_start && r.output_start <= r.output_end &&
                         r.output_end <= text.size() && e <= r.source_start &&
                         r.source_start <= r.source_end && r.source_end <= source.size();
    if (!ordered || !on_boundary(text, p) || !on_boundary(text, r.output_start) ||
        !on_boundary(text, r.output_end) || !on_boundary(source, e) || !on_boundary(source, r.source_start) ||
        !on_boundary(source, r.source_end)) {
      return std::unexpected(FileError::MismatchedResults);
    }
    p = r.output_end;
    e = r.source_end;
  }
  LineCounter counter{source};
  p = 0;
  for (const OutputRange& r : output.ranges) {
    result.text.append(text.substr(p, r.output_start - p));
    result.text.append(source.substr(r.source_start, r.source_end - r.source_start));
    result.lines.push_back(counter.line_at(r.source_start));
    p = r.output_end;
  }
  result.text.append(text.substr(p));
  return result;
}

void truncate(OutputText& output, std::uint64_t position) {
  if (position > output.text.size() || !on_boundary(output.text, position)) {
    output.broken = true;
    return;
  }
  output.text.resize(position);
  // A range ending exactly at the cut stays: at position 5, 3..5 is kept and 4..6 dropped.
  std::erase_if(output.ranges, [&](const OutputRange& r) { return r.output_end > position; });
}

}  // namespace files::output_text
