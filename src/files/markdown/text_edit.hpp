#pragma once

// A byte-range edit of a text, shared by the Markdown code-span recovery and the Office write-back.

#include <cstddef>
#include <string>
#include <vector>

namespace files {

struct TextEdit {
  std::size_t start = 0;  // byte offsets into the edited text, start <= end
  std::size_t end = 0;
  std::string replacement;
};

// Orders the edits by start offset, ascending; edits with equal starts keep no defined order.
void sort_text_edits(std::vector<TextEdit>& edits);

}  // namespace files
