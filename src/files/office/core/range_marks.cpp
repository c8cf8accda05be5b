#include "files/office/core/range_marks.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "files/office/core/inline.hpp"
#include "files/office/core/sparse_extremes.hpp"

namespace files::office::extraction {

namespace {

using K = ElementKind;

bool is_edge_run(const ElementNode& node) {
  if (node.kind != K::Run) return false;
  for (const auto& c : node.children) {
    if (c.kind == K::RunProperties || c.kind == K::InlineItem || c.kind == K::Ignored) continue;
    if (c.kind == K::Text && c.children.empty() && c.text.find_first_not_of(" \t\r\n") == std::string::npos)
      continue;
    return false;
  }
  return true;
}

// The markers of one part's ranges weighed against its paragraph list.
class RangeMarking {
 public:
  RangeMarking(std::string_view part, const FieldsAndRanges& marks)
      : part_(part), ranges_(marks.ranges()), closed_bookmark_offsets_(marks.closed_bookmark_offsets()) {}

  void mark(std::deque<ParagraphEntry>& list) const {
    std::unordered_set<std::uint64_t> edge_offsets;  // outer starts of nodes that become edge items
    const auto rekind = choose_edge_items(list, edge_offsets);
    if (!ranges_.empty()) {
      keep_held_ranges_inside(list, edge_offsets);
      mark_crossed(list, edge_offsets);
    }
    for (std::size_t p = 0; p < list.size(); ++p) {
      for (const auto& [i, side] : rekind[p]) {
        auto& child = list[p].tree.children[i];
        if (edge_offsets.contains(child.outer.first)) child.kind = side;
      }
    }
  }

 private:
  // Edge items: where a closed bookmark's marker stands before a paragraph's
  // first text (or after its last), the markers and runs there are kept as
  // they are at the paragraph's start (or end), as its properties are,
  // outside the text that is translated. The children chosen of each
  // paragraph, and the side they stand on; their offsets go to `edge_offsets`.
  std::vector<std::vector<std::pair<std::size_t, K>>> choose_edge_items(
      const std::deque<ParagraphEntry>& list, std::unordered_set<std::uint64_t>& edge_offsets) const {
    std::vector<std::vector<std::pair<std::size_t, K>>> rekind(list.size());
    for (std::size_t p = 0; p < list.size(); ++p) {
      // Nothing marks a paragraph walked early, and no range can be held by it;
      // without a bookmark's marker inside it has no edge items to choose.
      if (list[p].done || !list[p].bookmarks) continue;
      const auto& children = list[p].tree.children;
      auto is_marker = [&](const ElementNode& c) {
        if (c.kind != K::RangeStart && c.kind != K::RangeEnd) return false;
        const auto name = element_name_at(part_, c.outer.first);
        return (name.ends_with("bookmarkStart") || name.ends_with("bookmarkEnd")) &&
               closed_bookmark_offsets_.contains(c.outer.first);
      };
      auto is_edge = [&](const ElementNode& c) {
        return is_marker(c) || c.kind == K::ParagraphProperties || c.kind == K::EndParagraphProperties ||
               c.kind == K::Ignored || is_edge_run(c);
      };
      std::size_t lead = 0;
      while (lead < children.size() && is_edge(children[lead])) ++lead;
      std::size_t trail = children.size();
      while (trail > lead && is_edge(children[trail - 1])) --trail;
      std::vector<std::pair<std::size_t, K>> chosen;
      auto take = [&](std::size_t from, std::size_t to, K side) {
        bool any_marker = false;
        for (std::size_t i = from; i < to; ++i) any_marker = any_marker || is_marker(children[i]);
        if (!any_marker) return;
        for (std::size_t i = from; i < to; ++i) {
          if (is_marker(children[i]) || children[i].kind == K::Run) chosen.emplace_back(i, side);
        }
      };
      take(0, lead, K::LeadingEdge);
      take(trail, children.size(), K::TrailingEdge);
      for (const auto& [i, side] : chosen) edge_offsets.insert(children[i].outer.first);
      rekind[p] = std::move(chosen);
    }
    return rekind;
  }

  // A closed range inside one paragraph keeps its markers as edge items only
  // when both are.
  void keep_held_ranges_inside(const std::deque<ParagraphEntry>& list,
                               std::unordered_set<std::uint64_t>& edge_offsets) const {
    // Whether some paragraph starts at or before `a` and ends after `b`: the
    // paragraphs by start, with the farthest end of those up to each.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> by_start;  // start, farthest end so far
    by_start.reserve(list.size());
    for (const auto& entry : list)
      if (!entry.done) by_start.emplace_back(entry.tree.outer.first, entry.tree.outer.second);
    std::sort(by_start.begin(), by_start.end());
    for (std::size_t k = 1; k < by_start.size(); ++k)
      by_start[k].second = std::max(by_start[k].second, by_start[k - 1].second);
    const auto held = [&](std::uint64_t a, std::uint64_t b) {
      const auto after = std::upper_bound(by_start.begin(), by_start.end(), a,
                                          [](std::uint64_t v, const auto& p) { return v < p.first; });
      return after != by_start.begin() && std::prev(after)->second > b;
    };
    for (const auto& r : ranges_) {
      if (!r.closed) continue;
      const bool a = edge_offsets.contains(r.start), b = edge_offsets.contains(r.end);
      if (a == b || !held(r.start, r.end)) continue;
      edge_offsets.erase(r.start);
      edge_offsets.erase(r.end);
    }
  }

  // Paragraphs that a range crosses are marked: a closed range that starts
  // inside and ends at or after the end (its start not an edge item), one that
  // starts before and ends inside (its end not an edge item), or an open range
  // that touches the paragraph.
  void mark_crossed(std::deque<ParagraphEntry>& list,
                    const std::unordered_set<std::uint64_t>& edge_offsets) const {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> leaving, entering, open_ranges_by_start;
    for (const auto& r : ranges_) {
      if (!r.closed) {
        open_ranges_by_start.emplace_back(r.start, r.end);
        continue;
      }
      if (!edge_offsets.contains(r.start)) leaving.emplace_back(r.start, r.end);
      if (!edge_offsets.contains(r.end)) entering.emplace_back(r.end, r.start);
    }
    std::sort(leaving.begin(), leaving.end());
    std::sort(entering.begin(), entering.end());
    std::sort(open_ranges_by_start.begin(), open_ranges_by_start.end());
    // The farthest end of the leaving ranges, and the earliest start of the
    // entering ones, over any stretch of them.
    const SparseExtremes farthest_end(leaving,
                                      [](std::uint64_t x, std::uint64_t y) { return std::max(x, y); });
    const SparseExtremes earliest_start(entering,
                                        [](std::uint64_t x, std::uint64_t y) { return std::min(x, y); });
    for (std::size_t k = 1; k < open_ranges_by_start.size(); ++k)
      open_ranges_by_start[k].second =
          std::max(open_ranges_by_start[k].second, open_ranges_by_start[k - 1].second);
    const auto first_at = [](const std::vector<std::pair<std::uint64_t, std::uint64_t>>& v,
                             std::uint64_t key) {
      return static_cast<std::size_t>(
          std::lower_bound(v.begin(), v.end(), key,
                           [](const auto& p, std::uint64_t x) { return p.first < x; }) -
          v.begin());
    };
    for (auto& entry : list) {
      if (entry.done) continue;
      const auto [s, e] = entry.tree.outer;
      if (const std::size_t from = first_at(leaving, s), to = first_at(leaving, e); from < to)
        entry.marked = entry.marked || farthest_end.over(from, to) >= e;
      if (const std::size_t from = first_at(entering, s), to = first_at(entering, e); from < to)
        entry.marked = entry.marked || earliest_start.over(from, to) < s;
      if (const std::size_t to = first_at(open_ranges_by_start, e); to > 0)
        entry.marked = entry.marked || open_ranges_by_start[to - 1].second >= s;
    }
  }

  std::string_view part_;
  const std::vector<MarkedRange>& ranges_;
  const std::unordered_set<std::uint64_t>& closed_bookmark_offsets_;
};

}  // namespace

void mark_edges_and_ranges(std::string_view part, std::deque<ParagraphEntry>& list,
                           const FieldsAndRanges& marks) {
  RangeMarking(part, marks).mark(list);
}

}  // namespace files::office::extraction
