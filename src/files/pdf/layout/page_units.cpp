/*
 * Puts the text of a page into reading order, deciding whether it is read straight across, in
 * columns, or cell by cell through a ruled table. Characters become lines of blocks, a plan picks
 * the gutters or a two-column split from the text alone, and the drawn rules are fetched only if
 * that plan can use them. The finishing step then slices the lines and builds rows of paragraphs
 * from the slices. Lines run from top to bottom while y grows upwards, so a later line normally
 * has a smaller baseline. Lines are moved from step to step and must not be read after they are
 * handed on.
 */
#include "files/pdf/layout/page_units.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

#include "files/pdf/layout/paragraphs.hpp"
#include "files/pdf/layout/text.hpp"

namespace files::pdf::layout {

namespace {

using Matrix = std::array<float, 6>;  // a b c d e f, a point p maps to p x M
constexpr Matrix kIdentity = {1, 0, 0, 1, 0, 0};

// m1 applied first, then m2.
Matrix compose(const Matrix& m1, const Matrix& m2) {
  return {m1[0] * m2[0] + m1[1] * m2[2],         m1[0] * m2[1] + m1[1] * m2[3],
          m1[2] * m2[0] + m1[3] * m2[2],         m1[2] * m2[1] + m1[3] * m2[3],
          m1[4] * m2[0] + m1[5] * m2[2] + m2[4], m1[4] * m2[1] + m1[5] * m2[3] + m2[5]};
}

// An object without a readable matrix gives no value, and the callers then leave it out.
std::optional<Matrix> object_matrix(const pdfium::Functions& fn, FPDF_PAGEOBJECT obj) {
  FS_MATRIX m{};
  if (!fn.FPDFPageObj_GetMatrix(obj, &m)) return std::nullopt;
  return Matrix{m.a, m.b, m.c, m.d, m.e, m.f};
}

// PDFium's segment types for a straight line and for the start of a subpath. Curves have a type of
// their own and match neither.
constexpr int kSegmentLineTo = 0;
constexpr int kSegmentMoveTo = 2;

void measure_path(const pdfium::Functions& fn, FPDF_PAGEOBJECT path, const Matrix& transform,
                  PathRules& rules) {
  const auto own = object_matrix(fn, path);
  if (!own) return;
  // The path's own matrix comes first, then that of the forms around it. Swapping them would
  // misplace rules inside scaled or shifted forms.
  const Matrix m = compose(*own, transform);
  const int count = fn.FPDFPath_CountSegments(path);
  std::optional<std::pair<float, float>> start, previous;
  for (int i = 0; i < count; ++i) {
    FPDF_PATHSEGMENT seg = fn.FPDFPath_GetPathSegment(path, i);
    float px = 0, py = 0;
    if (seg == nullptr || !fn.FPDFPathSegment_GetPoint(seg, &px, &py)) px = py = 0;
    const float x = px * m[0] + py * m[2] + m[4];
    const float y = px * m[1] + py * m[3] + m[5];
    const int type = seg == nullptr ? -1 : fn.FPDFPathSegment_GetType(seg);
    if (type == kSegmentMoveTo) start = std::pair{x, y};
    // Only straight segments give rules. Curve points still update `previous`, so a line after a
    // curve starts where the curve ended.
    if (type == kSegmentLineTo && i > 0 && previous)
      add_rule_segment(rules, previous->first, previous->second, x, y);
    // The closing edge has no segment of its own. A rectangle drawn as one move and three lines,
    // the last one closing, gets its fourth side here.
    if (seg != nullptr && fn.FPDFPathSegment_GetClose(seg) && start)
      add_rule_segment(rules, x, y, start->first, start->second);
    previous = std::pair{x, y};
  }
}

// Calls itself through collect_path_rules for the objects inside a form. Page objects have depth 0
// and forms are entered up to depth 7, so eight nested levels are read; the limit also ends the
// recursion on very deep nesting.
void walk_object(const pdfium::Functions& fn, FPDF_PAGEOBJECT obj, const Matrix& transform, int depth,
                 PathRules& rules) {
  const int type = fn.FPDFPageObj_GetType(obj);
  if (type == pdfium::kPageObjectPath) measure_path(fn, obj, transform, rules);
  if (type == pdfium::kPageObjectForm && depth <= 7) {
    if (const auto own = object_matrix(fn, obj))
      collect_path_rules(fn, obj, compose(*own, transform), depth + 1, rules);
  }
}

// A page that does not load gives no rules, which later reads like a page without drawings. The
// objects belong to the page, so it is closed only after the walk.
PathRules page_rules(const PageDrawing& d) {
  PathRules rules;
  FPDF_PAGE page = d.fn->FPDF_LoadPage(d.document, d.page_index);
  if (page == nullptr) return rules;
  const int n = d.fn->FPDFPage_CountObjects(page);
  for (int i = 0; i < n; ++i)
    if (FPDF_PAGEOBJECT obj = d.fn->FPDFPage_GetObject(page, i)) walk_object(*d.fn, obj, kIdentity, 0, rules);
  d.fn->FPDF_ClosePage(page);
  return rules;
}

// Takes a single block below 70 points that reads "Page 12" or its Japanese form. "Page 1 of 3" is
// kept, as what follows the word must be digits alone.
bool is_page_number_footer(const TextLine& l) {
  if (l.baseline >= 70.0f || l.blocks.size() != 1) return false;
  const std::string_view t = trim_ws(l.blocks.front().text);
  std::string_view rest;
  if (t.starts_with("Page ")) rest = t.substr(5);
  else if (t.starts_with("ページ")) rest = t.substr(std::string_view("ページ").size());
  else return false;
  rest = trim_ws(rest);
  return !rest.empty() && std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Up to three digits or mark signs. An empty text passes too, so an empty block does not stop a
// line from being a mark line.
bool is_note_mark_text(std::string_view t) {
  if (count_chars(t) >= 4) return false;
  for (std::size_t pos = 0; pos < t.size();) {
    const char32_t c = layout::next_char(t, pos);
    if (!((c >= '0' && c <= '9') || std::u32string_view(U"*∗†‡※").find(c) != std::u32string_view::npos))
      return false;
  }
  return true;
}

bool is_note_mark_line(const TextLine& l, const TextLine& n) {
  if (!std::all_of(l.blocks.begin(), l.blocks.end(),
                   [](const TextBlock& b) { return is_note_mark_text(b.text); }))
    return false;
  // The line below must be clearly larger and close under this one: with text at size 10, marks at
  // size 8 qualify (10 > 9.92) when their baseline is less than 7.5 points above.
  if (!(n.size > 1.24f * l.size) || !(l.baseline - n.baseline < 0.75f * n.size)) return false;
  // Every mark must also stand over one block of the text line, or up to one font size past its
  // end, where a mark after the last word would be.
  return std::all_of(l.blocks.begin(), l.blocks.end(), [&](const TextBlock& b) {
    return std::any_of(n.blocks.begin(), n.blocks.end(),
                       [&](const TextBlock& o) { return b.x0 >= o.x0 && b.x1 <= o.x1 + n.size; });
  });
}

bool is_long_block(const TextBlock& b, float w) {
  return b.x1 - b.x0 >= 0.2f * w && layout::count_letters(b.text) >= 15;
}

bool straddles(const TextLine& l, float x) {
  return std::any_of(l.blocks.begin(), l.blocks.end(),
                     [x](const TextBlock& b) { return b.x0 < x && b.x1 >= x; });
}

// A line that runs across the gutter of two text columns. A line of the
// left column that runs a little into the gutter (an overfull line, or a
// hyphen hung in the margin) beside a line of the right column does not:
// the line is still parted in two at the gutter.
bool runs_across(const TextLine& l, float x) {
  return straddles(l, x) &&
         std::none_of(l.blocks.begin(), l.blocks.end(), [x](const TextBlock& b) { return b.x0 >= x; });
}

std::optional<ColumnCandidate> text_column_gutter(const std::vector<TextLine>& lines, float w) {
  // Counts where long blocks start in the middle of the page, in buckets of 3 points, so that
  // small differences in the left edge fall together.
  std::map<long, std::size_t> histogram;
  for (const TextLine& l : lines)
    for (const TextBlock& b : l.blocks)
      if (b.x0 >= 0.48f * w && b.x0 < 0.61f * w && is_long_block(b, w)) ++histogram[std::lround(b.x0 / 3.0f)];
  std::optional<long> key;
  std::size_t best_count = 0;
  // Five blocks are the least for a column edge. Buckets come in rising order and a tie replaces
  // the earlier one, so the rightmost of equal buckets wins.
  for (const auto& [k, n] : histogram)
    if (n >= 5 && n >= best_count) {
      best_count = n;
      key = k;
    }
  if (!key) return std::nullopt;
  // The split lies 4.5 points left of the bucket's centre, clear of the blocks counted in it: a
  // start at 306 falls in bucket 102, which begins at 304.5, and gives a split at 301.5.
  const float split = static_cast<float>(*key) * 3.0f - 4.5f;
  std::optional<ColumnCandidate> best;
  std::size_t best_band = 0;
  // Tests the lines from a up to but not including b as one band of two columns, and replaces
  // `best` only by a band with more blocks in its shorter column, so the upper of two equal bands
  // stays.
  const auto test_band = [&](std::size_t a, std::size_t b) {
    const auto left = column_blocks(lines, a, b, Side::Left, w, split);
    const auto right = column_blocks(lines, a, b, Side::Right, w, split);
    if (left.empty() || right.empty()) return;
    const float s = left.front()->size;
    const float top = std::min(left.front()->baseline, right.front()->baseline);
    // The two columns must share a height of at least four font sizes, 40 points at size 10; a
    // column that starts where the other ends is no pair.
    if (top - std::max(left.back()->baseline, right.back()->baseline) < 4.0f * s) return;
    const std::size_t count = std::min(left.size(), right.size());
    if (count < 5) return;
    // Counts the lines that hold a long block on both sides of the split, as the rows of a table
    // do.
    std::size_t both = 0;
    for (std::size_t i = a; i < b; ++i) {
      bool seen_left = false, pair = false;
      for (const TextBlock& blk : lines[i].blocks) {
        if (!is_long_block(blk, w)) continue;
        if (blk.x0 < split) seen_left = true;
        else if (seen_left) pair = true;
      }
      both += pair;
    }
    // When three quarters of the lines pair up, the band could be a table, so more continued lines
    // are asked for: with 8 blocks in the shorter column, 6 paired lines raise the need from 3 to
    // 5.
    const std::size_t need = 3 * count <= 4 * both ? 5 : 3;
    if (count_continuations(left) < need || count_continuations(right) < need) return;
    if (best && count <= best_band) return;
    std::size_t end = b;
    // Cuts lines off the bottom of the band until one is high enough or long enough to be column
    // text. If none is, the band keeps its end.
    for (std::size_t i = b; i > a; --i) {
      const TextLine& l = lines[i - 1];
      // A column's own last lines may lie low on the page: a long block
      // keeps a line below 50 points in the band, as a footer has none.
      const bool ends =
          l.baseline >= 50.0f || std::any_of(l.blocks.begin(), l.blocks.end(), [&](const TextBlock& x) {
            return count_chars(x.text) >= 60 || is_long_block(x, w);
          });
      if (ends) {
        end = i;
        break;
      }
    }
    // Moves the start down past lines that lie above the common top and are set off from the next
    // by more than 2.75 font sizes, such as a heading over the columns.
    std::size_t start = a;
    while (start + 1 < end && lines[start].baseline > top &&
           lines[start].baseline - lines[start + 1].baseline > 2.75f * s)
      ++start;
    best = ColumnCandidate{ColumnSplit{start, end, split}, true};
    best_band = count;
  };
  std::size_t band_start = 0;
  // Lines that run across the gutter separate the bands, so a full-width title or caption does not
  // join the columns above and below it.
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (runs_across(lines[i], split)) {
      if (i > band_start) test_band(band_start, i);
      band_start = i + 1;
    }
  if (band_start < lines.size()) test_band(band_start, lines.size());
  return best;
}

// Finds a two-column band from lines of exactly two blocks, without asking that the text run on,
// so side-by-side entries qualify as well. It needs four such lines whose right blocks start at
// nearly the same place.
std::optional<ColumnCandidate> two_block_gutter(const std::vector<TextLine>& lines, float w) {
  std::vector<std::size_t> cands;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto& b = lines[i].blocks;
    if (b.size() == 2 && count_chars(b[0].text) >= 13 && count_chars(b[1].text) >= 13 &&
        b[1].x0 >= 0.4f * w && b[1].x0 < 0.67f * w)
      cands.push_back(i);
  }
  if (cands.size() < 4) return std::nullopt;
  const float x_first = lines[cands.front()].blocks[1].x0;
  float smallest = x_first;
  for (const std::size_t i : cands) {
    const float x = lines[i].blocks[1].x0;
    // One line out of step abandons the whole search. On a page 612 points wide the right block
    // may start less than about 34 points from the first one's start.
    if (!(std::fabs(x - x_first) < 0.055f * w)) return std::nullopt;
    smallest = std::min(smallest, x);
  }
  const float split = smallest - 5.0f;
  std::size_t start = cands.front();
  const float first_size = lines[cands.front()].size;
  while (start > 0) {
    const TextLine& above = lines[start - 1];
    // Grows the band upwards over closely set lines. A line that does not have two blocks may join
    // only if it is no larger than the first pair, which keeps headings out.
    const bool ok = (above.blocks.size() == 2 || !(above.size > first_size)) &&
                    above.baseline - lines[start].baseline < 4.0f * first_size && !straddles(above, split) &&
                    above.blocks.size() < 3;
    if (!ok) break;
    --start;
  }
  std::size_t end = cands.back() + 1;
  const auto low_column_line = [&](const TextLine& l) {
    return std::any_of(l.blocks.begin(), l.blocks.end(),
                       [&](const TextBlock& b) { return is_long_block(b, w); });
  };
  // Grows downwards in the same way, but stops at lines at or below 50 points unless they hold a
  // long block, so a footer stays outside.
  while (end < lines.size() && (lines[end].baseline > 50.0f || low_column_line(lines[end])) &&
         !straddles(lines[end], split) && lines[end].blocks.size() < 3)
    ++end;
  // The lines between the first and the last pair have not been looked at yet, and one that
  // crosses the split or has three blocks rules the band out.
  for (std::size_t i = start; i < end; ++i)
    if (lines[i].blocks.size() >= 3 || straddles(lines[i], split)) return std::nullopt;
  return ColumnCandidate{ColumnSplit{start, end, split}, false};
}

void append_rows(std::vector<BlockRow>& out, std::vector<BlockRow> rows) {
  for (BlockRow& r : rows) out.push_back(std::move(r));
}

// Moves the lines out and leaves empty shells behind, so a range may be taken only once; the
// vector keeps its length and the indexes of the others stay valid.
std::vector<TextLine> take_lines(std::vector<TextLine>& lines, std::size_t a, std::size_t b) {
  return {std::make_move_iterator(lines.begin() + static_cast<std::ptrdiff_t>(a)),
          std::make_move_iterator(lines.begin() + static_cast<std::ptrdiff_t>(b))};
}

// The positions of the horizontal rules that cross the gutter.
std::vector<float> spanning_positions(std::vector<PathRule> horizontal, float split, float s) {
  // Drops rules that stop more than one font size short of the gutter on either side. The sort
  // then puts pieces at the same height next to each other for the searches below.
  std::erase_if(horizontal, [&](const PathRule& r) { return !(r.start <= split + s && r.end >= split - s); });
  sort_rules_downwards(horizontal);
  std::vector<float> out;
  for (std::size_t i = 0; i < horizontal.size(); ++i) {
    const PathRule& r = horizontal[i];
    if (!(r.start <= split - 3.0f * s)) continue;
    // A rule may be drawn in two pieces. With the split at 300 and size 10, a piece from 50 to 299
    // does not reach 330 alone, but one from 300 to 550 at the same height continues it and the
    // pair counts as spanning.
    bool spans = r.end >= split + 3.0f * s;
    for (std::size_t j = i; !spans && j-- > 0 && std::fabs(horizontal[j].position - r.position) <= 0.9f;)
      spans = horizontal[j].start <= r.end + 1.5f && horizontal[j].end >= split + 3.0f * s;
    for (std::size_t j = i + 1;
         !spans && j < horizontal.size() && std::fabs(horizontal[j].position - r.position) <= 0.9f; ++j)
      spans = horizontal[j].start <= r.end + 1.5f && horizontal[j].end >= split + 3.0f * s;
    if (!spans) continue;
    // Double rules, less than half a font size apart, count once.
    if (!out.empty() && std::fabs(out.back() - r.position) < 0.5f * s) continue;
    out.push_back(r.position);
  }
  return out;
}

// Paragraph breaks shared by the two columns.
std::vector<float> aligned_breaks(const std::vector<TextLine>& lines, const ColumnSplit& c) {
  const auto left = paragraph_gaps(lines, c.band_start, c.band_end, Side::Left, c.split_x);
  const auto right = paragraph_gaps(lines, c.band_start, c.band_end, Side::Right, c.split_x);
  std::vector<float> breaks;
  std::size_t r = 0;
  for (const ParagraphGap& l : left) {
    while (r < right.size() && right[r].lower_top > l.upper_bottom) ++r;
    for (std::size_t k = r; k < right.size(); ++k) {
      const ParagraphGap& g = right[k];
      // The height that the two gaps share; it is negative when they do not meet.
      const float overlap = std::min(l.upper_bottom, g.upper_bottom) - std::max(l.lower_top, g.lower_top);
      if (overlap < 0.4f * l.size) {
        // The right gap lies wholly below the left one, and so do those after it, so this left gap
        // has no partner.
        if (g.upper_bottom < l.lower_top) break;
        continue;
      }
      // Gaps match when their centres are within three quarters of a font size (the sums are twice
      // the centres), or when the paragraphs below them start at nearly the same height.
      const bool near =
          std::fabs((l.upper_bottom + l.lower_top) - (g.upper_bottom + g.lower_top)) <= 1.5f * l.size ||
          std::fabs(l.lower_top - g.lower_top) <= 0.35f * l.size;
      if (!near) continue;
      breaks.push_back(std::max(l.lower_top, g.lower_top) + overlap / 2);
      // A right gap is used once, and the next left gap starts its search after it, which keeps
      // the breaks in order down the page.
      r = k + 1;
      break;
    }
  }
  // At least half of the gaps in the column with more of them must have a partner, or the matches
  // are taken for chance: with 5 gaps on one side, 2 breaks are dropped and 3 are kept.
  if (std::max(left.size(), right.size()) > 2 * breaks.size()) breaks.clear();
  return breaks;
}

// A two-column table drawn with rules: the divider at the gutter and the
// positions of at least four rules across it, each pair joined at the divider.
struct RuledTable {
  float divider = 0;
  std::vector<float> positions;  // top to bottom
};

std::optional<RuledTable> ruled_table(const PathRules& rules, const std::vector<float>& spanning, float split,
                                      float s, float first_y, float last_y) {
  const PathRule* divider = nullptr;
  float best = 0;
  for (const PathRule& v : rules.vertical) {
    // The window reaches further to the left, as the split lies just before the right column's
    // text and a divider stands in the space before it.
    if (!(v.position >= split - s && v.position <= split + 0.45f * s)) continue;
    if (std::min(v.end, first_y) - std::max(v.start, last_y) < 1.25f * s) continue;
    const float d = std::fabs(v.position - split);
    if (divider == nullptr || d < best) {
      divider = &v;
      best = d;
    }
  }
  if (divider == nullptr || spanning.empty() || rules.vertical.empty()) return std::nullopt;
  // One vertical rule at the divider must reach both heights, with 1.5 points to spare, for two
  // horizontal rules to belong to the same table.
  const auto connected = [&](float y1, float y2) {
    return std::any_of(rules.vertical.begin(), rules.vertical.end(), [&](const PathRule& v) {
      return std::fabs(v.position - divider->position) <= 1.5f && v.end >= y1 - 1.5f && v.start <= y2 + 1.5f;
    });
  };
  for (std::size_t i = 0; i < spanning.size();) {
    std::size_t j = i;
    while (j + 1 < spanning.size() && connected(spanning[j], spanning[j + 1])) ++j;
    // The table must cover the band: its top rule no lower than one font size under the first
    // baseline, its bottom rule under the last.
    if (j - i + 1 >= 4 && spanning[i] >= first_y - s && spanning[j] < last_y)
      return RuledTable{divider->position,
                        {spanning.begin() + static_cast<std::ptrdiff_t>(i),
                         spanning.begin() + static_cast<std::ptrdiff_t>(j) + 1}};
    i = j + 1;
  }
  return std::nullopt;
}

// The page around a ruled table, and each table row's left cell, then its right cell.
std::vector<BlockRow> table_rows(std::vector<TextLine> lines, const std::vector<PageChar>& chars,
                                 const RuledTable& table, float w, float line_pitch) {
  const float top = table.positions.front();
  const float bottom = table.positions.back();
  std::vector<TextLine> above, below;
  // Lines inside the table are dropped on purpose. Their text is built anew from the characters
  // below, since a line may run through two cells and would otherwise appear twice.
  for (TextLine& l : lines) {
    if (l.baseline > top) above.push_back(std::move(l));
    else if (l.baseline <= bottom) below.push_back(std::move(l));
  }
  const std::size_t row_count = table.positions.size() - 1;
  std::vector<std::vector<PageChar>> left(row_count), right(row_count);
  // Copied, because a character of a right cell is shifted before it is stored.
  for (PageChar c : chars) {
    if (!(c.y <= top && c.y > bottom)) continue;
    const auto at_or_above =
        std::count_if(table.positions.begin(), table.positions.end(), [&](float p) { return p >= c.y; });
    // The row is the number of rules at or above the character, less one. With rules at 700, 650
    // and 600, a character at 660 has one rule above it and goes to row 0.
    const auto row = static_cast<std::size_t>(std::max<std::ptrdiff_t>(at_or_above - 1, 0));
    if (row >= row_count) continue;
    if (c.x >= table.divider) {
      // A right cell is built as if it were a page starting at 0, so that its width and its
      // positions agree. The boxes of its blocks are moved back afterwards.
      c.x -= table.divider;
      c.right -= table.divider;
      right[row].push_back(c);
    } else {
      left[row].push_back(c);
    }
  }
  std::vector<BlockRow> rows = read_across(std::move(above), w, line_pitch);
  for (std::size_t r = 0; r < row_count; ++r) {
    append_rows(rows, build_paragraphs(layout::build_blocks(left[r]), table.divider, line_pitch));
    std::vector<BlockRow> cell =
        build_paragraphs(layout::build_blocks(right[r]), w - table.divider, line_pitch);
    for (BlockRow& row : cell)
      for (TextBlock& b : row) {
        b.box[0] += table.divider;
        b.box[2] += table.divider;
      }
    append_rows(rows, std::move(cell));
  }
  append_rows(rows, read_across(std::move(below), w, line_pitch));
  return rows;
}

// The left edge of the text right of each gutter (the gutter itself when
// none is there).
std::vector<float> column_edges(const std::vector<TextLine>& lines, const std::vector<float>& gutters) {
  std::vector<float> edges = gutters;
  std::vector<bool> seen(gutters.size(), false);
  for (const TextLine& l : lines)
    for (const TextBlock& b : l.blocks)
      for (std::size_t k = 0; k < gutters.size(); ++k)
        if (b.x0 >= gutters[k] && (k + 1 == gutters.size() || b.x0 < gutters[k + 1])) {
          // The first block replaces the gutter and later ones can only lower the edge. Without
          // `seen`, the minimum would stay at the gutter.
          edges[k] = seen[k] ? std::min(edges[k], b.x0) : b.x0;
          seen[k] = true;
        }
  return edges;
}

// A line that runs across a gutter into the text of the next column. A
// ragged line that only runs into the gutter (its middle lies where few
// lines reach) does not.
bool straddles_any(const TextLine& l, const std::vector<float>& gutters, const std::vector<float>& edges) {
  for (std::size_t k = 0; k < gutters.size(); ++k)
    for (const TextBlock& b : l.blocks)
      if (b.x0 < gutters[k] && b.x1 >= std::max(gutters[k], edges[k])) return true;
  return false;
}

// The column of a block: the number of gutters at or left of its start.
std::size_t column_of(const TextBlock& b, const std::vector<float>& gutters) {
  return static_cast<std::size_t>(
      std::count_if(gutters.begin(), gutters.end(), [&](float g) { return b.x0 >= g; }));
}

// The fewest lines, blocks or parted lines that are taken as evidence of a column in the functions
// below.
constexpr std::size_t kColumnRunLines = 5;

// Blocks, top to bottom, that read as prose in a room from `left` to `right`:
// lines that run on into the next, at least half of them full, across most of
// the room or as far as the next line's first word let them (ragged lines of
// long words); the cells of a table are short.
bool reads_as_prose(const std::vector<const TextBlock*>& blocks, float left, float right) {
  std::size_t full = 0;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const TextBlock& b = *blocks[i];
    if (b.x1 - b.x0 >= 0.6f * (right - left)) {
      ++full;
      continue;
    }
    const std::optional<float> next = i + 1 < blocks.size() && continues_below(b, *blocks[i + 1])
                                          ? first_word_width(*blocks[i + 1])
                                          : std::nullopt;
    // A shorter line still counts as full when the next line's first word would not have fitted.
    // With the room ending at 300, the line at 270 and size 10, a next word wider than 27 points
    // shows that the line was broken for lack of space.
    full += next && *next > right - b.x1 - 0.3f * b.size;
  }
  return count_continuations(blocks) >= 3 && 2 * full >= blocks.size();
}

// The room of a page's text when it fills one narrow column of prose (the
// last page of a document set in columns, its text all in the first
// column): to the column's right edge, as the first column of a page read
// in columns has it, since measured to the page's edge every line of the
// column looked like the end of a paragraph. Else the page's width.
float text_room(const std::vector<TextLine>& lines, float w) {
  if (lines.size() < 4) return w;  // the fewest with three lines running on
  std::vector<const TextBlock*> blocks;
  float x0 = w, x1 = 0;
  for (const TextLine& l : lines)
    for (const TextBlock& b : l.blocks) {
      blocks.push_back(&b);
      x0 = std::min(x0, b.x0);
      x1 = std::max(x1, b.x1);
    }
  // Text spread over 45 percent of the width or more is not one narrow column, so the page's own
  // width stays the measure.
  if (!(x1 > x0) || x1 - x0 >= 0.45f * w) return w;
  return reads_as_prose(blocks, x0, x1) ? x1 : w;
}

// Every column holds prose: lines that run on into the next, at least half
// of them across most of the column (the cells of a table are short, and a table
// is read row by row).
bool prose_columns(const std::vector<TextLine>& lines, const std::vector<float>& gutters) {
  std::vector<std::vector<const TextBlock*>> columns(gutters.size() + 1);
  const std::vector<float> edges = column_edges(lines, gutters);
  for (const TextLine& l : lines) {
    // Titles and other lines that reach across a gutter belong to no column and would spoil the
    // measure of the one they start in.
    if (straddles_any(l, gutters, edges)) continue;
    for (const TextBlock& b : l.blocks) columns[column_of(b, gutters)].push_back(&b);
  }
  for (std::size_t c = 0; c < columns.size(); ++c) {
    // A gutter with no text on one side parts nothing, so the whole set of gutters is refused.
    if (columns[c].empty()) return false;
    // A column's room: from its gutter (or, for the first, its text's left
    // edge) to the next gutter (or, for the last, its text's right edge).
    float left = c == 0 ? columns[c].front()->x0 : gutters[c - 1];
    float right = c < gutters.size() ? gutters[c] : columns[c].front()->x1;
    for (const TextBlock* b : columns[c]) {
      if (c == 0) left = std::min(left, b->x0);
      if (c == gutters.size()) right = std::max(right, b->x1);
    }
    if (!reads_as_prose(columns[c], left, right)) return false;
  }
  return true;
}

}  // namespace

// Looks for three columns or more by counting, for each point of the width, how many lines leave
// it free between two blocks and how many blocks cover it. Gives back either at least two gutters
// or none.
std::vector<float> text_column_gutters(const std::vector<TextLine>& lines, float w) {
  // The upper limit on the width bounds the per-point arrays; the negated test also turns away a
  // NaN width.
  if (!(w > 0.0f) || w > 20000.0f || lines.size() < kColumnRunLines) return {};
  const auto cells = static_cast<std::size_t>(std::ceil(w)) + 1;
  // Per point of the page's width: the lines whose blocks leave it between
  // two of them, and the lines whose blocks cover it.
  std::vector<std::uint32_t> between(cells, 0), covered(cells, 0);
  const auto cell = [&](float x) {
    return static_cast<std::size_t>(std::clamp(x, 0.0f, static_cast<float>(cells - 1)));
  };
  std::size_t parted = 0;
  for (const TextLine& l : lines) {
    for (const TextBlock& b : l.blocks)
      for (std::size_t x = cell(std::ceil(b.x0)), e = cell(std::floor(b.x1)); x <= e && b.x1 >= b.x0; ++x)
        ++covered[x];
    if (l.blocks.size() < 2) continue;
    ++parted;
    // Marks the whole points strictly inside the space between two neighbours: from 200.5 to 215.2
    // that is 201 to 215. Blocks that touch or overlap mark nothing.
    for (std::size_t k = 0; k + 1 < l.blocks.size(); ++k)
      for (std::size_t x = cell(std::floor(l.blocks[k].x1) + 1), e = cell(std::ceil(l.blocks[k + 1].x0) - 1);
           x <= e && l.blocks[k + 1].x0 > l.blocks[k].x1; ++x)
        ++between[x];
  }
  if (parted < kColumnRunLines) return {};
  // A few titles or figures may cross a gutter: 15 percent of the lines, but at least 3, so a page
  // of 60 lines allows 9.
  const auto crossing = std::max<std::size_t>(3, lines.size() * 15 / 100);
  // Lines of columns whose baselines do not line up part in different
  // pairs of columns (the first and the third, the second and the third), so
  // a gutter is where a quarter of the parted lines part and hardly a line
  // crosses, or, where two columns' lines hardly ever share a baseline, where
  // a few lines part and no line crosses at all.
  const auto open = [&](std::size_t x) {
    return (between[x] >= kColumnRunLines && 4 * between[x] >= parted && covered[x] <= crossing) ||
           (between[x] >= 2 && covered[x] == 0);
  };
  std::vector<float> gutters;
  for (std::size_t x = 0; x < cells;) {
    if (!open(x)) {
      ++x;
      continue;
    }
    std::size_t end = x;
    while (end + 1 < cells && open(end + 1)) ++end;
    // A run of open points becomes one gutter at its middle. Those in the outer tenths of the page
    // are margins or hanging marks, not gutters.
    const float middle = (static_cast<float>(x) + static_cast<float>(end)) / 2.0f;
    if (middle > 0.1f * w && middle < 0.9f * w) gutters.push_back(middle);
    x = end + 1;
  }
  // A single gutter is not answered here; pages of two columns have searches of their own in
  // plan_page_units.
  if (gutters.size() < 2) return {};
  return prose_columns(lines, gutters) ? gutters : std::vector<float>{};
}

// Looks for one gutter that no block touches anywhere on the page. It does not need blocks side by
// side on a line, so it finds columns whose baselines do not line up.
std::optional<float> clear_column_gutter(const std::vector<TextLine>& lines, float w) {
  if (!(w > 0.0f) || w > 20000.0f || lines.size() < 2 * kColumnRunLines) return std::nullopt;
  const auto cells = static_cast<std::size_t>(std::ceil(w)) + 1;
  std::vector<std::uint32_t> covered(cells, 0);
  for (const TextLine& l : lines)
    for (const TextBlock& b : l.blocks)
      for (std::size_t
               x = static_cast<std::size_t>(std::clamp(std::ceil(b.x0), 0.0f, static_cast<float>(cells - 1))),
               e = static_cast<std::size_t>(
                   std::clamp(std::floor(b.x1), 0.0f, static_cast<float>(cells - 1)));
           x <= e && b.x1 >= b.x0; ++x)
        ++covered[x];
  // The widest stretch that no line covers, between text on either side.
  std::size_t best_start = 0, best_width = 0;
  for (std::size_t x = 0; x < cells;) {
    if (covered[x] != 0) {
      ++x;
      continue;
    }
    std::size_t end = x;
    while (end + 1 < cells && covered[end + 1] == 0) ++end;
    const float middle = (static_cast<float>(x) + static_cast<float>(end)) / 2.0f;
    // Stretches that touch the edge of the page are margins. The strict comparison keeps the
    // leftmost of equally wide ones.
    if (x > 0 && end + 1 < cells && middle > 0.2f * w && middle < 0.8f * w && end + 1 - x > best_width) {
      best_start = x;
      best_width = end + 1 - x;
    }
    x = end + 1;
  }
  const float size = lines.front().size;
  // The space must be at least as wide as the first line's font size, or it could be the space
  // between words.
  if (best_width == 0 || static_cast<float>(best_width) < size) return std::nullopt;
  const float gutter = static_cast<float>(best_start) + static_cast<float>(best_width) / 2.0f;
  std::size_t left = 0, right = 0;
  // A block counts for the side it starts on, and five are needed on both.
  for (const TextLine& l : lines)
    for (const TextBlock& b : l.blocks) (b.x0 >= gutter ? right : left) += 1;
  if (left < kColumnRunLines || right < kColumnRunLines) return std::nullopt;
  if (!prose_columns(lines, {gutter})) return std::nullopt;
  return gutter;
}

// Reads the page in stretches: lines clear of the gutters are read column by column, and the lines
// between such stretches are read across. The lines waiting in `across` must be flushed before a
// column stretch is added, or they would come out after text that stands below them.
std::vector<BlockRow> read_text_columns(std::vector<TextLine> lines, const std::vector<float>& gutters,
                                        float w, float line_pitch) {
  std::vector<BlockRow> rows;
  std::vector<TextLine> across;  // lines read across the page, waiting
  const auto flush = [&] {
    if (!across.empty()) append_rows(rows, read_across(std::move(across), w, line_pitch));
    // The vector may just have been moved from, so it is cleared before more lines go in.
    across.clear();
  };
  const std::vector<float> edges = column_edges(lines, gutters);
  for (std::size_t i = 0; i < lines.size();) {
    std::size_t end = i;
    while (end < lines.size() && !straddles_any(lines[end], gutters, edges)) ++end;
    // Fewer than five clear lines are too few to be read as columns and join the lines read
    // across. The step of at least one line also takes in a line that itself crosses a gutter;
    // without it the loop would not move on.
    if (end - i < kColumnRunLines) {
      for (std::size_t k = i; k < std::max(end, i + 1); ++k) across.push_back(std::move(lines[k]));
      i = std::max(end, i + 1);
      continue;
    }
    flush();
    std::vector<std::vector<TextLine>> columns(gutters.size() + 1);
    for (std::size_t k = i; k < end; ++k) {
      std::vector<std::vector<TextBlock>> parts(columns.size());
      for (TextBlock& b : lines[k].blocks) parts[column_of(b, gutters)].push_back(std::move(b));
      for (std::size_t c = 0; c < parts.size(); ++c) {
        if (parts[c].empty()) continue;
        const float left = c == 0 ? 0.0f : gutters[c - 1];
        for (TextBlock& b : parts[c]) {
          // build_paragraphs gets the column as a page of its own, so positions are counted from
          // the column's left side. Only these three fields are shifted; the block's box is not.
          b.x0 -= left;
          b.x1 -= left;
          b.continuation_x -= left;
        }
        TextLine l;
        // Taken from the part's own first block, since the parts of one line may differ in height
        // and size between columns.
        l.baseline = parts[c].front().baseline;
        l.size = parts[c].front().size;
        l.blocks = std::move(parts[c]);
        columns[c].push_back(std::move(l));
      }
    }
    for (std::size_t c = 0; c < columns.size(); ++c) {
      const float left = c == 0 ? 0.0f : gutters[c - 1];
      // The last column's room ends where its text does, as a right column's
      // does when a page is read as two: measured to the page's edge, its
      // margin made every line that stops a little short look like the end
      // of a paragraph.
      float width = c < gutters.size() ? gutters[c] - left : w - left;
      if (c == gutters.size() && !columns[c].empty()) {
        width = 0;
        for (const TextLine& l : columns[c])
          for (const TextBlock& b : l.blocks) width = std::max(width, b.x1);
      }
      std::vector<BlockRow> column = build_paragraphs(std::move(columns[c]), width, line_pitch);
      // Must run before the new rows are added, while the text before the column and the column
      // itself are still two lists.
      if (c > 0) join_column_rows(rows, column);
      append_rows(rows, std::move(column));
    }
    i = end;
  }
  flush();
  return rows;
}

// Highest first, as y grows upwards. The sort is stable, so rules at the same height keep the
// order in which they came.
void sort_rules_downwards(std::vector<PathRule>& rules) {
  std::stable_sort(rules.begin(), rules.end(), [](const PathRule& a, const PathRule& b) {
    return total_order_key(a.position) > total_order_key(b.position);
  });
}

PathRules drawn_rules(const PageDrawing& drawing) { return page_rules(drawing); }

// Tries the layouts from the most to the least demanding: several text columns, then a two-column
// band, then a single clear gutter. Footers and lines of note marks go first, as they would
// disturb the search. A plan without gutters and without a chosen split means that the page is
// read across.
PagePlan plan_page_units(std::vector<TextLine> lines, float w, bool upright) {
  PagePlan plan;
  plan.upright = upright;
  if (lines.empty()) return plan;
  std::erase_if(lines, is_page_number_footer);
  {
    std::vector<bool> drop(lines.size(), false);
    // The comparison is with the line below in the full list, so nothing may be removed until all
    // lines have been judged.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) drop[i] = is_note_mark_line(lines[i], lines[i + 1]);
    std::vector<TextLine> kept;
    kept.reserve(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // The marks themselves are lost, but this flag makes the page count as complex later on.
      if (drop[i]) plan.marks = true;
      else kept.push_back(std::move(lines[i]));
    }
    lines = std::move(kept);
  }
  plan.gutters = text_column_gutters(lines, w);
  if (!plan.gutters.empty()) {
    plan.lines = std::move(lines);
    return plan;
  }
  std::optional<ColumnCandidate> text = upright ? text_column_gutter(lines, w) : std::nullopt;
  std::optional<ColumnCandidate> pair = two_block_gutter(lines, w);
  if (text && pair) {
    const ColumnSplit& t = text->split;
    const ColumnSplit& p = pair->split;
    bool wide_right_before = false;
    for (std::size_t i = t.band_start; i < p.band_start && i < lines.size(); ++i)
      for (const TextBlock& b : lines[i].blocks)
        if (b.x0 >= t.split_x && b.x1 - b.x0 >= 0.2f * w) wide_right_before = true;
    // When both searches succeed, the pair of blocks wins unless the text gutter finds the same
    // split, starts more than four lines earlier, ends no sooner and has a wide right-hand block
    // in those extra lines. Then the pair search saw only a part of the columns.
    plan.chosen = std::fabs(t.split_x - p.split_x) < 8.0f && t.band_start + 4 < p.band_start &&
                          t.band_end >= p.band_end && wide_right_before
                      ? text
                      : pair;
  } else {
    plan.chosen = text ? text : pair;
  }
  // The single gutter goes into `gutters`, not `chosen`, so the page is read by read_text_columns
  // and the drawn rules are not asked for.
  if (!plan.chosen && upright)
    if (const auto gutter = clear_column_gutter(lines, w)) plan.gutters = {*gutter};
  plan.lines = std::move(lines);
  return plan;
}

// The caller asks this before it loads the page for its drawings. The non-empty band is also what
// lets finish_page_units read the first and last line of the band.
bool PagePlan::needs_rules() const {
  return chosen && upright && chosen->split.band_start < chosen->split.band_end;
}

// Carries out the plan. The cases run from gutters over no split to a chosen split, where a ruled
// table is tried first, then breaks across both columns, then plain columns. `chars` is needed
// only for a table, whose cells are built from single characters.
PageUnits finish_page_units(PagePlan plan, const std::vector<PageChar>& chars, float w, float line_pitch,
                            const PathRules* drawn) {
  PageUnits out;
  std::vector<TextLine>& lines = plan.lines;
  if (lines.empty()) return out;
  if (!plan.gutters.empty()) {
    out.complex = true;
    out.rows = read_text_columns(std::move(lines), plan.gutters, w, line_pitch);
    return out;
  }
  if (!plan.chosen) {
    out.complex = plan.marks || std::any_of(lines.begin(), lines.end(),
                                            [](const TextLine& l) { return l.blocks.size() >= 2; });
    // Must be measured before the next line moves the lines away.
    const float room = text_room(lines, w);
    out.rows = read_across(std::move(lines), room, line_pitch);
    return out;
  }
  out.complex = true;
  const ColumnSplit c = plan.chosen->split;
  // Without the drawings the split can still be read as two columns; only tables and breaks at
  // rules go unnoticed.
  if (!plan.needs_rules() || drawn == nullptr) {
    out.rows = split_columns(std::move(lines), c, plan.chosen->text_columns, w, line_pitch, true);
    return out;
  }
  const PathRules& rules = *drawn;
  const TextLine& first = lines[c.band_start];
  const TextLine& last = lines[c.band_end - 1];
  const float s = first.size;
  const float first_y = first.baseline, last_y = last.baseline;
  const std::vector<float> spanning = spanning_positions(rules.horizontal, c.split_x, s);
  if (auto table = ruled_table(rules, spanning, c.split_x, s, first_y, last_y)) {
    out.rows = table_rows(std::move(lines), chars, *table, w, line_pitch);
    return out;
  }
  const std::vector<float> pairs = aligned_breaks(lines, c);
  // Counts the spanning rules within one font size of the band. One rule, or one shared break, is
  // not enough to cut the columns into slices.
  const auto near = std::count_if(spanning.begin(), spanning.end(),
                                  [&](float y) { return y >= last_y - s && y <= first_y + s; });
  if (near <= 1 && pairs.size() <= 1) {
    out.rows = split_columns(std::move(lines), c, plan.chosen->text_columns, w, line_pitch, true);
    return out;
  }
  std::vector<float> breaks;
  for (const float y : spanning)
    if (y > last_y && y < first_y) breaks.push_back(y);
  // Rules right at the edges of the band cut nothing, so fewer than two may be left inside it.
  // Then the shared paragraph breaks take their place, and without those either, the page is built
  // as one text with no split.
  if (breaks.size() < 2) {
    if (pairs.size() <= 1) {
      out.rows = build_paragraphs(std::move(lines), w, line_pitch);
      return out;
    }
    breaks = pairs;
  }
  const std::size_t band_end = c.band_end;
  append_rows(out.rows, read_across(take_lines(lines, 0, c.band_start), w, line_pitch));
  std::size_t i = c.band_start;
  // Reads the lines from i up to `to` as a small pair of columns, left before right, so entries
  // between two breaks stay together. Breaks with no line between them give an empty slice, which
  // is skipped.
  const auto slice = [&](std::size_t to) {
    if (to > i) {
      std::vector<TextLine> part = take_lines(lines, i, to);
      // The slice is a list of its own starting at index 0, so the band of the whole page would
      // point at the wrong lines.
      const ColumnSplit whole{0, part.size(), c.split_x};
      append_rows(out.rows, split_columns(std::move(part), whole, true, w, line_pitch));
    }
    i = to;
  };
  // The breaks must run from top to bottom, since i only moves forward; both the sorted rules and
  // the aligned breaks come in that order.
  for (const float y : breaks) {
    std::size_t to = i;
    while (to < band_end && lines[to].baseline > y) ++to;
    slice(to);
  }
  slice(band_end);
  append_rows(out.rows, read_across(take_lines(lines, band_end, lines.size()), w, line_pitch));
  return out;
}

}  // namespace files::pdf::layout

namespace files::pdf {

// `transform` must already contain the form's own matrix, as walk_object passes it; here it goes
// on unchanged to the objects inside.
void collect_path_rules(const pdfium::Functions& fn, FPDF_PAGEOBJECT form,
                        const std::array<float, 6>& transform, int depth, PathRules& rules) {
  const int n = fn.FPDFFormObj_CountObjects(form);
  for (int i = 0; i < n; ++i)
    if (FPDF_PAGEOBJECT obj = fn.FPDFFormObj_GetObject(form, static_cast<unsigned long>(i)))
      layout::walk_object(fn, obj, transform, depth, rules);
}

// Without a drawing the page is planned as not upright: the text gutter and clear gutter searches
// are skipped and no rules are read, which leaves several columns, pairs of blocks or reading
// across.
PageUnits extract_page_units(std::vector<PageChar> chars, float w, float line_pitch,
                             const PageDrawing* drawing) {
  std::vector<TextLine> lines = layout::build_blocks(chars);
  layout::PagePlan plan = layout::plan_page_units(std::move(lines), w, drawing != nullptr);
  std::optional<PathRules> rules;
  if (plan.needs_rules() && drawing != nullptr) rules = layout::drawn_rules(*drawing);
  // The null pointer tells the last step that no rules were read, which is not the same as a page
  // read and found to have none.
  return layout::finish_page_units(std::move(plan), chars, w, line_pitch, rules ? &*rules : nullptr);
}

}  // namespace files::pdf
