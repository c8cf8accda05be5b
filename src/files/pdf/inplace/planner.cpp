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

std::vector<LayoutLine> scan_lines(const PageScan& scan) {
  return lines_in_reading_order(layout::analyze_lines(order_line_chunks(scan.chunks, find_value_gaps(scan))));
}

PagePlan plan_page_blocks(PageScan scan, std::size_t page_index, double body_size, double pitch_ratio) {
  std::vector<LayoutLine> lines = scan_lines(scan);
  return plan_page_blocks(std::move(scan), std::move(lines), page_index, body_size, pitch_ratio);
}

PagePlan plan_page_blocks(PageScan scan, std::vector<LayoutLine> lines, std::size_t page_index, double body_size,
                          double pitch_ratio) {
  PagePlan plan;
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
  plan.paragraphs = group_paragraphs(std::move(lines), material, GroupingContext{runs, dates, pitch_ratio, page_width});
  for (std::size_t k = 0; k < plan.paragraphs.size(); ++k) {
    TextBlock b = make_block(plan.paragraphs[k], k, page_index, scan, body_size);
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

