#pragma once

// The marks a part's bookmark and comment ranges leave on its paragraph
// list: the edge items of its paragraphs and the paragraphs a range crosses.

#include <deque>
#include <string_view>

#include "files/office/core/fields_and_ranges.hpp"
#include "files/office/core/paragraph_entry.hpp"

namespace files::office::extraction {

// The edge items of the paragraphs of `list` and the paragraphs that ranges
// cross, as the ranges' markers in `marks` decide them.
void mark_edges_and_ranges(std::string_view part, std::deque<ParagraphEntry>& list,
                           const FieldsAndRanges& marks);

}  // namespace files::office::extraction
