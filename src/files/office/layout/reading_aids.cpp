/*
 * Finds the paragraphs that only give a reading in small hiragana and drops them from the list.
 * Paragraphs are tied to frames by the offset where their range starts. Ordinary frames are judged
 * beforehand, into a set of offsets that is then passed to the removal step, while cells with
 * properties are judged during removal itself.
 */
#include "files/office/layout/reading_aids.hpp"

#include <algorithm>

#include "files/joining.hpp"
#include "files/office/core/anchors.hpp"
#include "files/office/core/xml.hpp"

namespace files::office::layout {

namespace {

// Hiragana letters, the plain and the ideographic space, and the long vowel mark U+30FC.
bool is_aid_char(char32_t c) {
  return (c >= 0x3041 && c <= 0x3096) || c == 0x20 || c == 0x30FC || c == 0x3000;
}

// The first frame whose end lies beyond the offset.
const SlideFrame* frame_for(const std::vector<SlideFrame>& frames, std::uint64_t offset) {
  // The binary search needs frames ordered by their end. An offset in a gap yields the next frame,
  // so callers also compare its start.
  const auto it = std::partition_point(frames.begin(), frames.end(),
                                       [&](const SlideFrame& f) { return f.end <= offset; });
  return it == frames.end() ? nullptr : &*it;
}

}  // namespace

bool is_reading_aid(const OfficeParagraph& paragraph, double frame_width, double frame_height) {
  // Sizes are in points. A frame of unknown size, with width or height 0, never qualifies.
  if (!(frame_height > 0 && frame_height <= 20 && frame_width > 0)) return false;
  if (paragraph.has_max_size == 0 || paragraph.max_size > 8.0) return false;
  const std::string text = joined_piece_text(paragraph.pieces);
  std::vector<char32_t> chars;
  std::size_t pos = 0;
  while (pos < text.size()) chars.push_back(xml::next_char(text, pos).value_or(0xFFFD));
  std::size_t first = 0, last = chars.size();
  while (first < last && is_white_space(chars[first])) ++first;
  while (last > first && is_white_space(chars[last - 1])) --last;
  const std::size_t n = last - first;
  // Counted after trimming, so inner spaces count towards the 14 and a blank paragraph is refused.
  if (n < 1 || n > 14) return false;
  for (std::size_t i = first; i < last; ++i) {
    if (!is_aid_char(chars[i])) return false;
  }
  return true;
}

std::unordered_set<std::uint64_t> collect_reading_aid_paragraphs(
    const std::vector<OfficeParagraph>& paragraphs, const std::vector<SlideFrame>& frames) {
  std::unordered_set<std::uint64_t> out;
  for (const auto& p : paragraphs) {
    const std::uint64_t at = p.range.first;
    const SlideFrame* f = frame_for(frames, at);
    if (f != nullptr && !f->cell_properties && f->start <= at && is_reading_aid(p, f->width, f->height))
      out.insert(at);
  }
  return out;
}

bool keep_paragraph(const std::unordered_set<std::uint64_t>& collected, const std::vector<SlideFrame>& frames,
                    std::uint64_t& removed, const OfficeParagraph& paragraph) {
  const std::uint64_t at = paragraph.range.first;
  const SlideFrame* f = frame_for(frames, at);
  bool remove = collected.contains(at);
  // Cells are absent from the collected set, so they are tested here with their own width and
  // height.
  if (!remove && f != nullptr && f->cell_properties && f->start <= at && at < f->end)
    remove = is_reading_aid(paragraph, f->width, f->height);
  if (remove) ++removed;
  return !remove;
}

void retain_unmarked(std::vector<OfficeParagraph>& paragraphs,
                     const std::unordered_set<std::uint64_t>& collected,
                     const std::vector<SlideFrame>& frames, std::uint64_t& removed) {
  std::erase_if(paragraphs,
                [&](const OfficeParagraph& p) { return !keep_paragraph(collected, frames, removed, p); });
}

}  // namespace files::office::layout
