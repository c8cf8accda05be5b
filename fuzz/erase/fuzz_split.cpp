// The eraser's content splitter on arbitrary content. The first byte tells
// how many of the content's line feeds are seams between joined streams.
// Besides not crashing, an accepted cut must hold the splitter's promises:
// ranges in order inside the content, only white space and comments between
// them, and a crossing flag only where a seam lies inside the range.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "content_gaps.hpp"
#include "files/pdf/erase/split.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned wanted = data[0];
  const std::string_view content(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<std::size_t> seams;
  for (std::size_t i = 0; i < content.size() && seams.size() < wanted; ++i)
    if (content[i] == '\n') seams.push_back(i);
  const auto ops = files::pdf::erase::split_content_operations(content, seams);
  if (!ops) return 0;
  std::size_t previous_end = 0;
  for (const auto& op : *ops) {
    if (op.start < previous_end || op.end <= op.start || op.end > content.size()) std::abort();
    if (!erase_checks::only_white_and_comments(content.substr(previous_end, op.start - previous_end))) std::abort();
    bool seam_inside = false;
    for (const std::size_t s : seams) seam_inside = seam_inside || (s > op.start && s < op.end);
    if (op.crosses_boundary && !seam_inside) std::abort();
    previous_end = op.end;
  }
  return 0;
}
