/*
 * Small helpers for measuring translated paragraphs: their plain text, trimming, and the
 * paragraphs that lie in a byte range.
 */
#include "files/office/core/fit_inputs.hpp"

#include <algorithm>

#include "files/office/core/anchors.hpp"

namespace files::office {

std::expected<std::string, OfficeError> plain_text_of_segment(
    const OfficeParagraph& paragraph, const std::expected<std::string, OfficeError>& prepared) {
  // A failed preparation is passed on unchanged, before any anchor is read.
  if (!prepared) return std::unexpected(prepared.error());
  return strip_inline_tags(paragraph.runs, *prepared);
}

std::string_view trim_ascii_space(std::string_view s) {
  const auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

std::pair<std::size_t, std::size_t> paragraphs_in_range(const std::vector<OfficeParagraph>& paragraphs,
                                                        std::uint64_t start, std::uint64_t end) {
  // A binary search, so the paragraphs must be sorted by position. With starts at 10, 40 and 90,
  // the range [20, 90) gives {1, 2}.
  const auto below = [&](std::uint64_t offset) {
    return static_cast<std::size_t>(
        std::partition_point(paragraphs.begin(), paragraphs.end(),
                             [&](const OfficeParagraph& p) { return paragraph_position(p) < offset; }) -
        paragraphs.begin());
  };
  const std::size_t first = below(start);
  // An end before the start gives an empty range, not a reversed one.
  return {first, std::max(first, below(end))};
}

}  // namespace files::office
