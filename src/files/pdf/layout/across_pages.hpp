#pragma once

// What runs across a document's pages: the running heads and feet that come
// back on many pages, and paragraphs that run on from one page to the next.

#include <vector>

#include "files/pdf/layout/blocks.hpp"

namespace files::pdf::layout {

// An analysed page: its rows in reading order and its height.
struct AnalysedPage {
  std::vector<BlockRow> rows;
  float height = 0;
};

// Removes the running headers and footers: short blocks in the top or bottom
// band of the page (above 0.88 or below 0.12 of its height) whose text, with
// every run of digits taken as one number, comes back in the same band on at
// least half of the pages with text and on three or more, or on both pages
// of a two-page document ("BASH(1)", "GNU Bash 5.2", "12/261"), its numbers
// the same on every page or following the page numbers. A block larger than
// the body text (a heading, a title) or a note (its mark, then a sentence of
// four words or more) stays, and of the blocks of one text on a page only
// the outermost goes (a title below the running head that repeats it stays).
// A row left without blocks goes.
void drop_running_lines(std::vector<AnalysedPage>& pages);

}  // namespace files::pdf::layout

namespace files::pdf {

// Joins a paragraph that runs on from the foot of one page to the top of the next.
void join_across_pages(std::vector<layout::AnalysedPage>& pages);

}  // namespace files::pdf
