#pragma once

// The PowerPoint review list: the places of a translated presentation to check, most urgent
// first, each with its heading, what to check and a one-line preview of its source.

#include <string>
#include <vector>

#include "app/files/state.hpp"
#include "files/adapters/office.hpp"

namespace tolvane::files::powerpoint_review {

// Overflowing places first, then by slide (places off the slides last), then by number; equal
// items keep their order.
inline void sort_items(std::vector<SlideReviewItem>& items) { ::files::adapters::sort_review_items(items); }
// "Slide 3 · Box/cell 2", "Slide 3 notes · Box/cell 2", "Slide 3 · Text item 2", or the
// location and the number for a place off the slides.
std::string heading(const SlideReviewItem& item);
// What to check: clipping, or the scaled font with its percentage.
std::string note(const SlideReviewItem& item);
// "Original: " and the source on one line: white space runs joined by single spaces, cut after
// 100 characters with "…".
std::string source_line(const SlideReviewItem& item);

}  // namespace tolvane::files::powerpoint_review
