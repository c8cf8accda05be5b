#pragma once

// The lines of a page region joined into paragraph blocks, and a page split
// at a gutter read band by band and column by column.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "files/pdf/layout/blocks.hpp"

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

// The width of a block's first word, as its share of the block's width; none
// for a word in CJK, whose lines break between any two characters.
std::optional<float> first_word_width(const TextBlock& b);

// Whether the last line of `a` is as full as its text's width lets it be
// when `b` goes on with it: it reaches the full width, or the first word of
// `b` would not have fitted in the room left on it (ragged lines of long
// words in a narrow column).
bool fills_its_line(const TextBlock& a, const TextBlock& b);

// Whether the paragraph `b` opens carries on the one `a` ends in another
// column or on the next page: `a` fills its last line without ending a
// sentence and `b`, in the same size, starts as a continuation does.
bool runs_on_into(const TextBlock& a, const TextBlock& b);

// Joins the first paragraph of a column to the last one of the column
// before it where it runs on from it; rows of that column set lower than the
// whole next one (a list under both columns) then move to its end.
void join_column_rows(std::vector<BlockRow>& before, std::vector<BlockRow>& column);

// The lines read across the page as paragraph blocks, but for two short
// columns of prose side by side (a text box beside the body text), which are
// read one after the other.
std::vector<BlockRow> read_across(std::vector<TextLine> lines, float width, float line_pitch);
}  // namespace layout

bool is_kana_tail(std::string_view previous, std::string_view next);

bool reaches_full_width(const std::vector<LineShape>& shapes, const std::array<float, 3>& candidates,
                        float width, float right, float size);

std::vector<BlockRow> build_paragraphs(std::vector<TextLine> lines, float width, float line_pitch);

// With `columns_of_text`, the page is set in two columns (not the cells of
// one table row): lines above them that keep to one side of the gutter are
// read as theirs, and a paragraph runs on from the left column into the
// right one.
std::vector<BlockRow> split_columns(std::vector<TextLine> lines, const ColumnSplit& split,
                                    bool keep_lines_whole, float page_width, float line_pitch,
                                    bool columns_of_text = false);

}  // namespace files::pdf
