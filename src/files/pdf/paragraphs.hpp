#pragma once

// The lines of a page region joined into paragraph blocks, and a page split
// at a gutter read band by band and column by column.

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "files/pdf/blocks.hpp"

namespace files::pdf {

// (x0, size, x1) of a line with one block.
struct LineShape {
  float x0 = 0;
  float size = 0;
  float x1 = 0;
};

enum class DateTimeKind : std::uint8_t { None, Date, Time, Ordinal };

namespace layout {
DateTimeKind date_time_kind(std::string_view text);
}

bool is_kana_tail(std::string_view previous, std::string_view next);

bool reaches_full_width(const std::vector<LineShape>& shapes, const std::array<float, 3>& candidates,
                        float width, float right, float size);

std::vector<BlockRow> build_paragraphs(std::vector<TextLine> lines, float width, float line_pitch);

std::vector<BlockRow> split_columns(std::vector<TextLine> lines, const ColumnSplit& split,
                                    bool keep_lines_whole, float page_width, float line_pitch);

}  // namespace files::pdf
