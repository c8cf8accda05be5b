#pragma once

// How a paragraph is set on its page: line spacing, alignment, body size,
// table layout (ruled tables, boxes, columns of numbers, leader lines), the
// end of a sentence and short labels.

#include <cstddef>
#include <optional>
#include <vector>

#include "files/pdf/inplace/records.hpp"

namespace files::pdf::inplace {

// Walks a paragraph's lines; each call answers for the next line that ends in
// a number (a page number of a table of contents) whether it is a leader line.
class LeaderLines {
 public:
  explicit LeaderLines(const Paragraph& paragraph) : paragraph_(paragraph) {}
  std::optional<bool> next();

 private:
  const Paragraph& paragraph_;
  std::size_t position_ = 0;
};

struct BlockAttributes {
  double line_spacing = 1.15;
  std::uint8_t alignment = kAlignLeft;
  bool body_size = false;
  bool tabular = false;
  bool sentence_end = false;
  bool short_label = false;
};

BlockAttributes block_attributes(const Paragraph& paragraph, const PageScan& scan, double body_size);

bool ends_with_sentence_mark(const std::vector<LayoutLine>& lines);
std::uint8_t paragraph_alignment(const Paragraph& paragraph, double page_width);
bool same_body_size(double size, double body_size);
bool is_tabular(const Paragraph& paragraph, const PageScan& scan);

}  // namespace files::pdf::inplace
