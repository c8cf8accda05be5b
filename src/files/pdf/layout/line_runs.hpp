#pragma once

// Runs of body-text lines with a regular baseline step, and the document line
// pitch measured from them.

#include <cstddef>
#include <vector>

#include "files/pdf/layout/text.hpp"

namespace files::pdf::layout {

struct LineRun {
  std::size_t first = 0;
  std::size_t count = 0;
};

std::vector<LineRun> split_line_runs(const std::vector<LayoutLine>& lines);
// The dominant baseline step in font sizes over all pages, at least 1.75.
double dominant_gap_ratio(const std::vector<std::vector<LayoutLine>>& pages);

}  // namespace files::pdf::layout
