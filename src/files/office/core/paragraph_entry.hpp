#pragma once

// One entry of a part's paragraph list as the extraction reads and walks it.

#include <cstdint>
#include <vector>

#include "files/office/core/paragraph.hpp"

namespace files::office::extraction {

struct ParagraphEntry {
  ElementNode tree;
  std::uint64_t number = 0;
  bool marked = false;
  bool nested = false;    // it holds Word paragraphs (text boxes), which follow it in the list
  bool bookmarks = true;  // a bookmark's marker may lie inside it
  // It needs nothing of the rest of the part: no range or field was open
  // where it starts, none has a marker inside it, and it holds no Word
  // paragraphs.
  bool alone = false;
  // Walked while the part was still being read: its unit, when it gave one
  // (kept with the others of its batch), and its notes; its tree is released.
  bool done = false;
  OfficeParagraph* unit = nullptr;
  std::vector<KeptParagraph> notes{};
};

}  // namespace files::office::extraction
