#include "files/pdf/inplace/planner.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "files/pdf/inplace/attributes.hpp"
#include "files/pdf/inplace/block_text.hpp"
#include "files/pdf/inplace/cleanup.hpp"
#include "files/pdf/inplace/grouping.hpp"
#include "files/pdf/inplace/orderings.hpp"
#include "files/pdf/inplace/rules.hpp"
#include "files/pdf/layout/line_analysis.hpp"
#include "files/pdf/layout/line_runs.hpp"

namespace files::pdf::inplace {

namespace {

bool is_paragraph_material(const LayoutLine& l) { return !l.formula && l.char_count != 0; }

std::vector<RunInfo> run_statistics(const std::vector<LayoutLine>& lines) {
  std::vector<RunInfo> runs;
  for (const layout::LineRun& r : layout::split_line_runs(lines)) {
    if (r.count == 0 || r.first + r.count > lines.size()) continue;
    std::vector<double> right;
    right.reserve(r.count);
    for (std::size_t i = r.first; i < r.first + r.count; ++i) right.push_back(lines[i].x1);
    stable_sort_by(right, NumbersAscending{});
    runs.push_back(RunInfo{lines[r.first], right[(3 * right.size() - 3) / 4]});
  }
  return runs;
}

TextBlock make_block(const Paragraph& p, std::size_t k, std::size_t page_index, const PageScan& scan,
                     double body_size) {
  const BlockText text = build_block_text(p);
  const bool translatable = is_translatable(text, p.size, body_size);
  const BlockDecision decision = decide_block(p, text, translatable, scan);
  const BlockAttributes a = block_attributes(p, scan, body_size);
  TextBlock b;
  b.id = fmt::format("p{}-{}", page_index + 1, k);
  b.source_text = text.source;
  for (const LayoutLine& l : p.lines) {
    std::string raw;
    for (const TextChunk& c : l.chunks)
      if (c.index < scan.text_objects.size()) raw += scan.text_objects[c.index].text;
    b.line_texts.push_back(std::move(raw));
    b.line_boxes.push_back(Box{l.x0, l.x1, l.top, l.bottom});
  }
  b.formula_boxes = text.formula_boxes;
  b.page_index = page_index;
  b.box = Box{p.x0, p.x1, p.y0, p.y1};
  b.size = p.size;
  b.line_spacing = a.line_spacing;
  b.line_count = p.lines.size();
  b.decision = decision;
  b.body_size = a.body_size;
  b.tabular = a.tabular;
  b.sentence_end = a.sentence_end;
  b.short_label = a.short_label;
  b.alignment = a.alignment;
  return b;
}

// A centred single line that starts with a wider paragraph below or above it,
// or that spans nearly the whole text width, is a left-set line.
void uncentre_single_lines(const std::vector<Paragraph>& paragraphs, std::vector<TextBlock>& blocks,
                           double page_width) {
  // 144 points: a one-inch margin on each side of the page.
  constexpr double kMargins = 144;
  for (TextBlock& b : blocks) {
    if (b.alignment != kAlignCentred || b.line_count != 1) continue;
    const double width = b.box.x1 - b.box.x0;
    bool aligned = false;
    for (const Paragraph& p : paragraphs)
      if (p.lines.size() >= 2 && std::abs(p.x0 - b.box.x0) <= b.size && p.x1 - p.x0 >= width - b.size) {
        aligned = true;
        break;
      }
    if (aligned || width >= (page_width - kMargins) * 0.95) b.alignment = kAlignLeft;
  }
}

// Whether more of the steps from a line to the next line of its column (the
// two overlapping across) go up the page than down it, at least three.
bool drawn_bottom_up(const std::vector<LayoutLine>& lines) {
  std::size_t up = 0, down = 0;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const LayoutLine& a = lines[i - 1];
    const LayoutLine& b = lines[i];
    if (!(std::min(a.x1, b.x1) > std::max(a.x0, b.x0))) continue;
    const double step = 0.5 * std::max(a.size, b.size);
    if (b.y < a.y - step) ++up;
    else if (b.y > a.y + step) ++down;
  }
  return up >= 3 && up > down;
}

// Cuts the lines at the gaps that no line crosses: first across (gutters,
// left to right), then down the page (top to bottom), and again within each
// part; a part without such a gap reads top to bottom.
void cut_into_reading_order(std::vector<std::size_t> part, const std::vector<LayoutLine>& lines,
                            std::vector<std::size_t>& order) {
  if (part.size() > 1) {
    for (const bool across : {true, false}) {
      const auto low = [&](std::size_t i) { return across ? lines[i].x0 : lines[i].top; };
      const auto high = [&](std::size_t i) { return across ? lines[i].x1 : lines[i].bottom; };
      std::stable_sort(part.begin(), part.end(), [&](std::size_t a, std::size_t b) { return low(a) < low(b); });
      std::vector<std::vector<std::size_t>> pieces{{part.front()}};
      double reach = high(part.front());
      for (std::size_t k = 1; k < part.size(); ++k) {
        if (low(part[k]) > reach) pieces.emplace_back();
        pieces.back().push_back(part[k]);
        reach = std::max(reach, high(part[k]));
      }
      if (pieces.size() < 2) continue;
      for (auto& piece : pieces) cut_into_reading_order(std::move(piece), lines, order);
      return;
    }
  }
  std::stable_sort(part.begin(), part.end(), [&](std::size_t a, std::size_t b) {
    return lines[a].y != lines[b].y ? lines[a].y < lines[b].y : lines[a].x0 < lines[b].x0;
  });
  order.insert(order.end(), part.begin(), part.end());
}

}  // namespace

std::vector<LayoutLine> lines_in_reading_order(std::vector<LayoutLine> lines) {
  if (!drawn_bottom_up(lines)) return lines;
  std::vector<std::size_t> all(lines.size()), order;
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
  // Lines with a coordinate that is not a number keep their drawn order.
  for (const LayoutLine& l : lines)
    if (!std::isfinite(l.x0) || !std::isfinite(l.x1) || !std::isfinite(l.top) || !std::isfinite(l.bottom) ||
        !std::isfinite(l.y))
      return lines;
  cut_into_reading_order(std::move(all), lines, order);
  std::vector<LayoutLine> ordered;
  ordered.reserve(lines.size());
  for (std::size_t i : order) ordered.push_back(std::move(lines[i]));
  return ordered;
}

std::vector<LayoutLine> lines_of_chunks(const PageScan& scan, std::vector<TextChunk> chunks) {
  // Two text objects of their own on one baseline, parted by more than a stretched word
  // space, are two cells of a table row when the later one starts a column: at least three
  // rows have a cell starting there after such a gap, and no line of the page starts there
  // (as the lines of an item under a hanging tag do). A list marker keeps its text, and CJK
  // texts, whose lines are drawn in pieces, are never parted so.
  const auto key_of = [&](const TextChunk& c) {
    return c.index < scan.text_objects.size() ? scan.text_objects[c.index].key : ObjectKey{};
  };
  struct Cut {
    std::size_t at;  // the chunk that starts the later cell
    double x;
  };
  std::vector<Cut> cuts;
  const TextChunk* last = nullptr;  // the last chunk that is not blank
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const TextChunk& c = chunks[i];
    if (trim_ws(c.text).empty()) continue;
    if (last != nullptr) {
      const double m = std::max(last->size, c.size);
      if (key_of(c) != key_of(*last) && std::abs(c.y - last->y) < 0.25 * m &&
          c.x - (last->x + last->width) >= 0.8 * m && !c.formula && !last->formula &&
          !layout::is_marker_only(last->text) && !layout::is_cjk(layout::last_char(last->text)) &&
          !layout::is_cjk(layout::first_char(c.text)))
        cuts.push_back(Cut{i, c.x});
    }
    last = &c;
  }
  if (cuts.empty()) return lines_in_reading_order(layout::analyze_lines(std::move(chunks)));
  std::vector<LayoutLine> whole = layout::analyze_lines(chunks);
  std::vector<std::size_t> starts;
  for (const Cut& cut : cuts) {
    const auto near = [&](double x) { return std::abs(x - cut.x) <= 1.0; };
    const auto rows = std::ranges::count_if(cuts, [&](const Cut& other) { return near(other.x); });
    if (rows >= 3 && std::ranges::none_of(whole, [&](const LayoutLine& l) { return near(l.x0); }))
      starts.push_back(cut.at);
  }
  if (starts.empty()) return lines_in_reading_order(std::move(whole));
  std::vector<LayoutLine> lines;
  std::size_t from = 0;
  starts.push_back(chunks.size());
  for (const std::size_t to : starts) {
    std::vector<TextChunk> part(std::make_move_iterator(chunks.begin() + static_cast<std::ptrdiff_t>(from)),
                                std::make_move_iterator(chunks.begin() + static_cast<std::ptrdiff_t>(to)));
    // The gap space between two cells spans no text of either.
    while (to != chunks.size() && !part.empty() && trim_ws(part.back().text).empty()) part.pop_back();
    for (LayoutLine& l : layout::analyze_lines(std::move(part))) lines.push_back(std::move(l));
    from = to;
  }
  return lines_in_reading_order(std::move(lines));
}

namespace {

// Takes out of the lines the marks of notes set small or raised right after
// a word or a sentence's end ("back to the path.¹"): one or two digits in a
// text object of their own. They are no text to translate and stay printed
// where they are; their boxes are returned.
std::vector<Box> take_note_marks(std::vector<LayoutLine>& lines) {
  std::vector<Box> marks;
  for (LayoutLine& l : lines) {
    for (std::size_t k = 1; k < l.chunks.size();) {
      const TextChunk& c = l.chunks[k];
      const TextChunk& before = l.chunks[k - 1];
      const std::string_view mark = trim_ws(c.text);
      const bool digits = !mark.empty() && mark.size() <= 2 &&
                          std::ranges::all_of(mark, [](char ch) { return ch >= '0' && ch <= '9'; });
      const bool small_or_raised = c.size < 0.85 * l.size || c.y < l.y - 0.2 * l.size;
      const char32_t last = layout::last_char(before.text);
      const bool after_word = layout::is_letter(last) || last == '.' || last == ',' || last == ';' || last == ':' ||
                              last == ')' || last == '"' || last == U'\u201D' || last == U'\u2019';
      const bool touching = c.x - (before.x + before.width) < 0.3 * l.size;
      if (!digits || !small_or_raised || !after_word || !touching || c.formula || before.formula) {
        ++k;
        continue;
      }
      marks.push_back(Box{c.x, c.x + c.width, c.top, c.bottom});
      l.char_count -= std::min<std::uint64_t>(l.char_count, mark.size());
      l.chunks.erase(l.chunks.begin() + static_cast<std::ptrdiff_t>(k));
    }
    if (!l.chunks.empty()) {
      double right = l.x0;
      for (const TextChunk& c : l.chunks) right = std::max(right, c.x + c.width);
      l.x1 = std::min(l.x1, right);
    }
  }
  return marks;
}

}  // namespace

std::vector<LayoutLine> scan_lines(const PageScan& scan) {
  return lines_of_chunks(scan, order_line_chunks(scan.chunks, find_value_gaps(scan)));
}

PagePlan plan_page_blocks(PageScan scan, std::size_t page_index, double body_size, double pitch_ratio) {
  std::vector<LayoutLine> lines = scan_lines(scan);
  return plan_page_blocks(std::move(scan), std::move(lines), page_index, body_size, pitch_ratio);
}

PagePlan plan_page_blocks(PageScan scan, std::vector<LayoutLine> lines, std::size_t page_index, double body_size,
                          double pitch_ratio) {
  PagePlan plan;
  plan.non_text_lines = take_note_marks(lines);
  std::vector<bool> material(lines.size());
  std::vector<DateLine> dates;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const LayoutLine& l = lines[i];
    material[i] = is_paragraph_material(l);
    if (!material[i]) {
      plan.non_text_lines.push_back(Box{l.x0, l.x1, l.top, l.bottom});
      continue;
    }
    const DateTimeKind kind = layout::date_time_kind(layout::line_text(l));
    if (kind != DateTimeKind::None) dates.push_back(DateLine{l.x0, l.size, kind});
  }
  const std::vector<RunInfo> runs = run_statistics(lines);
  const double page_width = scan.page_box.view_width;
  const bool index = is_index_page(lines);
  plan.paragraphs = group_paragraphs(std::move(lines), material, GroupingContext{runs, dates, pitch_ratio, page_width});
  for (std::size_t k = 0; k < plan.paragraphs.size(); ++k) {
    TextBlock b = make_block(plan.paragraphs[k], k, page_index, scan, body_size);
    // The entries of an index page are the rows of a table of terms and page numbers.
    if (index && std::ranges::all_of(plan.paragraphs[k].lines, is_index_entry)) b.tabular = true;
    if (b.tabular && b.decision.replaced()) b.decision = BlockDecision::keep(KeepReason::Tabular);
    plan.blocks.push_back(std::move(b));
  }
  uncentre_single_lines(plan.paragraphs, plan.blocks, page_width);
  plan.rule_groups = merge_rule_groups(scan);
  find_underline_owners(plan.rule_groups, plan.paragraphs, scan);
  keep_struck_through(plan.paragraphs, plan.blocks, scan);
  plan.scan = std::move(scan);
  return plan;
}

}  // namespace files::pdf::inplace

