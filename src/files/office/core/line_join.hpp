#pragma once

// Joining the hand-broken lines of a PowerPoint paragraph: continuation
// paragraphs that follow a paragraph are merged into it, so that a sentence
// becomes one translation unit.

#include <cstddef>
#include <string_view>
#include <vector>

#include "files/office/core/paragraph.hpp"

namespace files::office {

// Joins zero or more of `following` (with their crossed-by-a-range marks)
// into the paragraph whose tree and segmented record are given, which are
// replaced by the joined ones; the number of paragraphs consumed.
std::size_t join_lines(std::string_view part, ElementNode& tree, OfficeParagraph& paragraph,
                       const std::vector<ElementNode*>& following, const std::vector<bool>& marks);

}  // namespace files::office
