#include "files/pdf/layout/paragraphs.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

#include "files/pdf/layout/text.hpp"
#include "files/regex.hpp"

namespace files::pdf {

using layout::count_chars;

namespace layout {

DateTimeKind date_time_kind(std::string_view text) {
  const std::string_view t = trim_start_ws(text);
  // A date, time or ordinal opens with a digit (ASCII or full-width), an era's first character, 元 or 第.
  if (t.empty()) return DateTimeKind::None;
  const auto byte = static_cast<unsigned char>(t.front());
  if (byte < 0x80) {
    if (byte < '0' || byte > '9') return DateTimeKind::None;
  } else {
    const char32_t c = first_char(t);
    if (!(c >= 0xFF10 && c <= 0xFF19) && c != U'令' && c != U'平' && c != U'昭' && c != U'元' && c != U'第')
      return DateTimeKind::None;
  }
  const regex::Pattern& p = date_time_pattern();
  const auto m = p.find(t);
  if (!m) return DateTimeKind::None;
  const auto matched = [&](std::string_view name) {
    const int g = p.group_number(name);
    return g >= 0 && m->matched(static_cast<std::size_t>(g));
  };
  if (matched("date")) return DateTimeKind::Date;
  if (matched("time")) return DateTimeKind::Time;
  return DateTimeKind::Ordinal;
}

}  // namespace layout

bool is_kana_tail(std::string_view previous, std::string_view next) {
  if (count_chars(previous) <= 4) return false;
  bool has = false;
  for (std::size_t pos = 0; pos < previous.size();) {
    const char32_t c = layout::next_char(previous, pos);
    if ((c >= 0x3041 && c <= 0x30FF) || (c >= 0x4E00 && c <= 0x9FFF)) has = true;
  }
  if (!has) return false;
  const std::size_t n = count_chars(next);
  if (n < 1 || n > 2) return false;
  for (std::size_t pos = 0; pos < next.size();) {
    const char32_t c = layout::next_char(next, pos);
    if (!((c >= 0x3041 && c <= 0x30FF) || c == 0xFF01 || c == 0xFF1F)) return false;
  }
  return true;
}

namespace {

// Of the ends of the lines that start at `x0` in `size`: their count, the
// second longest (the longest when two share it) and the shortest.
struct LineEnds {
  std::size_t count = 0;
  float second = 0;
  float shortest = 0;
};

LineEnds line_ends(const std::vector<LineShape>& shapes, float x0, float size) {
  LineEnds out;
  float longest = 0;
  for (const LineShape& s : shapes) {
    if (!(std::fabs(s.x0 - x0) <= 2.0f * size && std::fabs(s.size - size) < 1.0f)) continue;
    const float x = s.x1;
    if (out.count == 0) {
      longest = out.shortest = x;
    } else {
      if (out.count == 1 || x > out.second) out.second = x;
      if (x > longest) std::swap(longest, out.second);
      out.shortest = std::min(out.shortest, x);
    }
    ++out.count;
  }
  return out;
}

// A line that ends past this share of the page width reaches the full width
// whatever the other lines: only a line of a page-wide text column ends so
// far right, while a column of a two-column page ends before it.
constexpr float kFullWidthShare = 0.71f;

}  // namespace

bool reaches_full_width(const std::vector<LineShape>& shapes, const std::array<float, 3>& candidates,
                        float width, float right, float size) {
  if (right > kFullWidthShare * width) return true;
  for (const float v : candidates) {
    const LineEnds ends = line_ends(shapes, v, size);
    if (ends.count < 3) continue;
    const float e = ends.second;
    const bool shorter = ends.shortest < e - 2.0f * size;
    if (shorter && right >= e - 1.5f * size) return true;
  }
  return false;
}

std::optional<float> layout::first_word_width(const TextBlock& b) {
  const std::string_view t = trim_ws(b.text);
  std::size_t end = 0;
  while (end < t.size()) {
    std::size_t next = end;
    const char32_t c = layout::next_char(t, next);
    if (layout::is_unicode_space(c)) break;
    if (layout::is_cjk(c)) return std::nullopt;
    end = next;
  }
  if (end == 0) return std::nullopt;
  return (b.x1 - b.x0) * static_cast<float>(count_chars(t.substr(0, end))) /
         static_cast<float>(std::max<std::size_t>(1, count_chars(t)));
}

namespace {

// The right edge of the text of the lines that start at `x0` in `size`, or
// the room's `width` with fewer than three of them.
float text_right_edge(const std::vector<LineShape>& shapes, float x0, float size, float width) {
  const LineEnds ends = line_ends(shapes, x0, size);
  return ends.count >= 3 ? ends.second : width;
}

// Whether a paragraph's last line stopped short of its text's right edge
// `right` only because the first word of the line that goes on with it would
// not fit in the room left: ragged lines of long words in a narrow column.
bool next_word_did_not_fit(const TextBlock& a, float right, const TextBlock& b) {
  return b.lead_word > 0 && layout::lacks_sentence_end(a.text) && b.lead_word > right - a.x1 - 0.3f * b.size;
}

bool is_stop_mark(char32_t c) {
  return c == 0x3002 || c == 0xFF01 || c == 0xFF1F || c == '.' || c == '?' || c == '!' || c == ':';
}

struct DatedLine {
  double x0;
  double size;
  DateTimeKind kind;
};

void merge_into(TextBlock& b, TextBlock& c) {
  append_line_text(b.text, c.text);
  b.x1 = c.x1;
  b.box = layout::box_union(b.box, c.box);
  b.bold = b.bold && c.bold && !c.mixed_weight;
  if (b.line_count == 1) b.continuation_x = c.x0;
  ++b.line_count;
}

// Whether a line of prose among a column's blocks, top to bottom, runs on
// into the next: a line of some length goes on below with a line that starts
// as a continuation does (not the short cells of a table).
bool runs_on_below(const std::vector<const TextBlock*>& blocks) {
  for (std::size_t i = 1; i < blocks.size(); ++i) {
    const TextBlock& a = *blocks[i - 1];
    const TextBlock& b = *blocks[i];
    if (layout::continues_below(a, b) && count_chars(a.text) >= 12 && layout::starts_as_continuation(b.text))
      return true;
  }
  return false;
}

// Two short columns of prose side by side, too few lines for the tests
// above: a text box beside the body text, whose lines stand level with the
// body's, so that read across they alternate. A run of at least two lines
// parted in two at one place, with the lines around it whose text keeps to
// one side and goes on in step with that side's line before (or after) it;
// on either side a line runs on into the next.
std::optional<ColumnSplit> side_by_side_band(const std::vector<TextLine>& lines) {
  const auto parted_at = [&](std::size_t k, float x) {
    const auto& b = lines[k].blocks;
    return b.size() == 2 && std::fabs(b[1].x0 - x) < lines[k].size;
  };
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i].blocks.size() != 2) continue;
    const float x = lines[i].blocks[1].x0;
    std::size_t end = i + 1;
    while (end < lines.size() && parted_at(end, x)) ++end;
    // One parted line opens a band too when the two sides' lines stand at
    // different heights below it: a short column whose paragraphs are spaced
    // apart from the other column's lines, so that read across the lines of
    // the two alternate. The steps between a side's lines may then hold the
    // space between two paragraphs.
    const bool staggered = end - i < 2;
    const float most_step = staggered ? 2.0f : 1.5f;
    float left_end = 0;
    for (std::size_t k = i; k < end; ++k) left_end = std::max(left_end, lines[k].blocks[0].x1);
    const float split = (left_end + x) / 2;
    // A line of the band: each block keeps to its side, stands in line with
    // that side's block next to it and is one line of text away from it. In
    // a staggered band a side's line may be a row of table cells, stepped by
    // its first cell.
    std::array<const TextBlock*, 2> up = {&lines[i].blocks[0], &lines[i].blocks[1]};
    std::array<const TextBlock*, 2> down = {&lines[end - 1].blocks[0], &lines[end - 1].blocks[1]};
    const auto in_step = [&](const TextLine& l, std::array<const TextBlock*, 2>& next, float direction) {
      const auto crosses = [&](const TextBlock& b) { return b.x0 < split && b.x1 >= split; };
      if (l.blocks.empty() || (!staggered && l.blocks.size() > 2) ||
          std::any_of(l.blocks.begin(), l.blocks.end(), crosses))
        return false;
      std::array<const TextBlock*, 2> moved = next;
      for (const TextBlock& b : l.blocks) {
        const std::size_t side = b.x0 >= split ? 1 : 0;
        if (staggered && moved[side] != next[side]) continue;
        const TextBlock& n = *next[side];
        const float step = direction * (n.baseline - b.baseline);
        if (moved[side] != next[side] || !(step > 0.5f * n.size && step < most_step * n.size) ||
            std::fabs(b.x0 - n.x0) > 1.5f * n.size)
          return false;
        moved[side] = &b;
      }
      next = moved;
      return true;
    };
    std::size_t start = i;
    while (start > 0 && in_step(lines[start - 1], up, -1.0f)) --start;
    while (end < lines.size() && in_step(lines[end], down, 1.0f)) ++end;
    std::array<std::vector<const TextBlock*>, 2> sides;
    for (std::size_t k = start; k < end; ++k)
      for (const TextBlock& b : lines[k].blocks) sides[b.x0 >= split ? 1 : 0].push_back(&b);
    const bool sides_hold_lines = !staggered || (sides[0].size() >= 2 && sides[1].size() >= 2);
    if (sides_hold_lines && runs_on_below(sides[0]) && runs_on_below(sides[1])) return ColumnSplit{start, end, split};
    i = end - 1;
  }
  return std::nullopt;
}

}  // namespace

std::vector<BlockRow> build_paragraphs(std::vector<TextLine> lines, float width, float line_pitch) {
  std::vector<LineShape> shapes;
  std::vector<DatedLine> dated;
  for (const TextLine& l : lines) {
    if (l.blocks.size() != 1) continue;
    const TextBlock& b = l.blocks.front();
    shapes.push_back(LineShape{b.x0, l.size, b.x1});
    const DateTimeKind k = layout::date_time_kind(b.text);
    if (k != DateTimeKind::None) dated.push_back(DatedLine{b.x0, l.size, k});
  }
  const float t_close = std::max(line_pitch, 1.65f);
  const float t_single = std::max(line_pitch, 2.2f);
  float prev_baseline = 0, prev_size = 0;
  std::vector<BlockRow> rows;
  for (TextLine& line : lines) {
    for (TextBlock& b : line.blocks) b.lead_word = layout::first_word_width(b).value_or(0.0f);
    const float s = line.size;
    const float gap = prev_baseline - line.baseline;
    const bool close = std::fabs(prev_size - s) < 1.0f && gap < t_close * s;
    bool merged = false;
    if (line.blocks.size() == 1 && gap < t_single * s && !rows.empty() && !rows.back().empty()) {
      BlockRow& row = rows.back();
      TextBlock& c = line.blocks.front();
      const std::size_t m = row.size();
      const auto kana_test = [&](const TextBlock& b) {
        return m == 1 && close && is_kana_tail(b.text, c.text) && c.x0 >= b.x0 && c.x1 <= b.x1;
      };
      TextBlock* candidate = nullptr;
      bool candidate_full = false;
      for (TextBlock& b : row) {
        const bool full = reaches_full_width(shapes, {b.x0, b.continuation_x, c.x0}, width, b.x1, s);
        const bool aligned = std::fabs(b.continuation_x - c.x0) < s;
        bool qualifies;
        if (b.line_count == 1 && c.x0 - b.x0 > 0 && c.x0 - b.x0 <= 2.5f * s) {
          if (layout::starts_with_list_marker(b.text)) {
            qualifies = m == 1 || aligned;
          } else {
            qualifies = aligned || (full && m == 1 && layout::lacks_sentence_end(b.text)) || kana_test(b);
          }
        } else {
          qualifies = aligned ||
                      (m == 1 && b.line_count == 1 && b.x0 - c.x0 > 0 && b.x0 - c.x0 <= 2.0f * s) ||
                      kana_test(b);
        }
        if (qualifies) {
          candidate = &b;
          candidate_full = full;
          break;
        }
      }
      if (candidate != nullptr && candidate->text.size() + c.text.size() <= 2399) {
        TextBlock& b = *candidate;
        const bool stop_end = !b.text.empty() && is_stop_mark(layout::last_char(b.text));
        const bool style_ok = !b.bold || c.bold || (b.mixed_weight && (b.line_count > 1 || candidate_full));
        const char32_t c0 = layout::first_char(c.text);
        const bool table_row =
            layout::ends_numeric_columns(b.text) && ((c0 >= 'A' && c0 <= 'Z') || (c0 >= '0' && c0 <= '9'));
        bool dated_list = false;
        const DateTimeKind k = layout::date_time_kind(c.text);
        if (k != DateTimeKind::None && layout::date_time_kind(b.text) == k &&
            std::fabs(c.x0 - b.x0) <= 2.0f * s) {
          const auto same = std::count_if(dated.begin(), dated.end(), [&](const DatedLine& d) {
            return d.kind == k && std::fabs(d.x0 - c.x0) <= 2.0 * s && std::fabs(d.size - s) <= 0.15 * s;
          });
          dated_list = same > 2;
        }
        bool merge;
        if (m == 1) {
          if (dated_list) merge = false;
          else if (joins_number(b.text, c.text)) merge = true;
          else if (!(style_ok && !stop_end && close) || table_row) merge = false;
          else if (layout::starts_with_list_marker(c.text)) merge = false;
          else if (candidate_full || next_word_did_not_fit(b, text_right_edge(shapes, c.x0, s, width), c))
            merge = true;
          else if (count_chars(c.text) <= 8 && count_chars(b.text) > 30) merge = true;
          else merge = is_kana_tail(b.text, c.text);
        } else {
          merge = close && !stop_end && count_chars(c.text) <= 40 && gap < 1.35f * s;
        }
        if (merge) {
          merge_into(b, c);
          merged = true;
        }
      }
    }
    if (!merged) rows.push_back(std::move(line.blocks));
    prev_baseline = line.baseline;
    prev_size = s;
  }
  for (BlockRow& row : rows)
    for (TextBlock& b : row) {
      b.full_width =
          reaches_full_width(shapes, {b.x0, b.continuation_x, b.continuation_x}, width, b.x1, b.size);
      b.text_right = text_right_edge(shapes, b.continuation_x, b.size, width);
    }
  return rows;
}

bool layout::fills_its_line(const TextBlock& a, const TextBlock& b) {
  return a.full_width || next_word_did_not_fit(a, a.text_right, b);
}

bool layout::runs_on_into(const TextBlock& a, const TextBlock& b) {
  // Japanese and Chinese text breaks its lines anywhere, so that a line
  // carrying on in CJK starts as any other does.
  const bool in_cjk = layout::is_cjk(layout::last_char(a.text)) && layout::is_cjk(layout::first_char(b.text));
  return fills_its_line(a, b) && std::fabs(a.size - b.size) < 1.0f && layout::count_letters(a.text) >= 4 &&
         layout::lacks_sentence_end(a.text) && (in_cjk || layout::starts_as_continuation(b.text));
}

void layout::join_column_rows(std::vector<BlockRow>& before, std::vector<BlockRow>& column) {
  if (column.empty() || column.front().size() != 1) return;
  // Rows at the foot of the column before that stand lower than the whole
  // next column (a list or a table set across the page under both columns),
  // and a page number below the column (a running line, dropped later),
  // stand after the paragraph that runs on.
  float column_bottom = column.front().front().box[1];
  for (const BlockRow& r : column)
    for (const TextBlock& b : r) column_bottom = std::min(column_bottom, b.box[1]);
  const auto below_column = [&](const BlockRow& r) {
    return !r.empty() && std::all_of(r.begin(), r.end(), [&](const TextBlock& b) { return b.box[3] < column_bottom; });
  };
  const auto is_number = [](const BlockRow& r) {
    const std::string_view t = trim_ws(r.size() == 1 ? std::string_view(r.front().text) : "x");
    return !t.empty() && t.size() <= 4 &&
           std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  const TextBlock& b = column.front().front();
  std::size_t last = before.size();
  for (; last > 0; --last) {
    const BlockRow& r = before[last - 1];
    if (is_number(r)) continue;
    if (r.size() == 1 && runs_on_into(r.front(), b)) break;
    if (!below_column(r)) return;
  }
  if (last == 0) return;
  TextBlock& a = before[last - 1].front();
  append_line_text(a.text, b.text);
  a.line_count += b.line_count;
  column.erase(column.begin());
  // What stands under both columns is read after the next one.
  std::vector<BlockRow> under;
  for (std::size_t i = last; i < before.size();)
    if (below_column(before[i]) && !is_number(before[i])) {
      under.push_back(std::move(before[i]));
      before.erase(before.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  for (BlockRow& r : under) column.push_back(std::move(r));
}

std::vector<BlockRow> split_columns(std::vector<TextLine> lines, const ColumnSplit& split,
                                    bool keep_lines_whole, float page_width, float line_pitch,
                                    bool columns_of_text) {
  std::size_t start = std::min<std::size_t>(split.band_start, lines.size());
  const std::size_t end = std::clamp<std::size_t>(split.band_end, start, lines.size());
  // Lines right above the columns that keep to one side of the gutter belong
  // to the columns when one of them keeps to the right: the right column's
  // first line (a paragraph run on from the left column) stands higher than
  // a heading that opens the left one, and read across it came first.
  if (columns_of_text) {
    const auto side = [&](const TextLine& l) {
      const auto left_of = [&](const TextBlock& b) { return b.x1 < split.split_x; };
      const auto right_of = [&](const TextBlock& b) { return b.x0 >= split.split_x; };
      if (std::all_of(l.blocks.begin(), l.blocks.end(), left_of)) return -1;
      return std::all_of(l.blocks.begin(), l.blocks.end(), right_of) ? 1 : 0;
    };
    std::size_t above = start;
    bool any_right = false;
    while (above > 0 && !lines[above - 1].blocks.empty() && side(lines[above - 1]) != 0) {
      any_right = any_right || side(lines[above - 1]) == 1;
      --above;
    }
    if (any_right && start < end) start = above;
  }
  std::vector<TextLine> top(std::make_move_iterator(lines.begin()),
                            std::make_move_iterator(lines.begin() + static_cast<std::ptrdiff_t>(start)));
  std::vector<TextLine> bottom(std::make_move_iterator(lines.begin() + static_cast<std::ptrdiff_t>(end)),
                               std::make_move_iterator(lines.end()));
  std::vector<TextLine> left, right;
  const float x = split.split_x;
  const auto line_of = [](std::vector<TextBlock> blocks) {
    TextLine l;
    l.baseline = blocks.front().baseline;
    l.size = blocks.front().size;
    l.blocks = std::move(blocks);
    return l;
  };
  float right_width = 0;
  bool any_right = false;
  for (std::size_t i = start; i < end; ++i) {
    std::vector<TextBlock> lb, rb;
    for (TextBlock& b : lines[i].blocks) {
      if (b.x0 >= x) {
        b.x0 -= x;
        b.x1 -= x;
        b.continuation_x -= x;
        right_width = any_right ? std::max(right_width, b.x1) : b.x1;
        any_right = true;
        rb.push_back(std::move(b));
      } else {
        lb.push_back(std::move(b));
      }
    }
    if (keep_lines_whole) {
      if (!lb.empty()) left.push_back(line_of(std::move(lb)));
      if (!rb.empty()) right.push_back(line_of(std::move(rb)));
    } else {
      for (TextBlock& b : lb) left.push_back(line_of({std::move(b)}));
      for (TextBlock& b : rb) right.push_back(line_of({std::move(b)}));
    }
  }
  if (!any_right) right_width = page_width - x;
  const float column_pitch = keep_lines_whole ? std::max(line_pitch, 1.8f) : line_pitch;
  std::vector<BlockRow> rows = layout::read_across(std::move(top), page_width, line_pitch);
  std::vector<BlockRow> left_rows = build_paragraphs(std::move(left), x, column_pitch);
  std::vector<BlockRow> right_rows = build_paragraphs(std::move(right), right_width, column_pitch);
  if (columns_of_text) layout::join_column_rows(left_rows, right_rows);
  for (auto* part : {&left_rows, &right_rows})
    for (BlockRow& r : *part) rows.push_back(std::move(r));
  for (BlockRow& r : layout::read_across(std::move(bottom), page_width, line_pitch)) rows.push_back(std::move(r));
  return rows;
}

std::vector<BlockRow> layout::read_across(std::vector<TextLine> lines, float width, float line_pitch) {
  const std::optional<ColumnSplit> band = side_by_side_band(lines);
  if (!band) return build_paragraphs(std::move(lines), width, line_pitch);
  return split_columns(std::move(lines), *band, false, width, line_pitch);
}

}  // namespace files::pdf
