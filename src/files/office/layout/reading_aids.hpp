#pragma once

// Reading aids of slides: tiny frames or cells holding a few hiragana in a
// very small size, whose paragraphs are not translated.

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "files/office/core/paragraph.hpp"
#include "files/office/layout/slide_frames.hpp"

namespace files::office::layout {

bool is_reading_aid(const OfficeParagraph& paragraph, double frame_width, double frame_height);

// The range starts of reading-aid paragraphs in ordinary (non-cell) frames.
std::unordered_set<std::uint64_t> collect_reading_aid_paragraphs(
    const std::vector<OfficeParagraph>& paragraphs, const std::vector<SlideFrame>& frames);

// False (and one more removal counted) for a paragraph to remove.
bool keep_paragraph(const std::unordered_set<std::uint64_t>& collected, const std::vector<SlideFrame>& frames,
                    std::uint64_t& removed, const OfficeParagraph& paragraph);

// Removes in place, in order, the paragraphs keep_paragraph refuses.
void retain_unmarked(std::vector<OfficeParagraph>& paragraphs,
                     const std::unordered_set<std::uint64_t>& collected,
                     const std::vector<SlideFrame>& frames, std::uint64_t& removed);

}  // namespace files::office::layout
