/*
 * Joins a page's stroked segments into rules and relates them to its text. merge_rule_groups must
 * run first, since find_underline_owners fills in the owner of the groups it returns.
 * keep_struck_through works from the raw segments instead and changes the decisions of blocks.
 * Page y grows downwards, so a box's y0 is its top, and an underline starts at or below the line's
 * baseline `y`.
 */
#include "files/pdf/inplace/rules.hpp"

#include <cmath>
#include <numeric>

#include "files/pdf/inplace/orderings.hpp"
#include "files/pdf/inplace/spaces.hpp"

namespace files::pdf::inplace {

namespace {

// Union-find over segment indexes. The smaller root always becomes the parent, so the root of a
// set is its smallest index, whatever the order of the unions.
struct DisjointSets {
  std::vector<std::size_t> parent;
  explicit DisjointSets(std::size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), 0); }
  // Each step points a node at its grandparent, which shortens the chain for later searches.
  std::size_t find(std::size_t i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
  }
  void unite(std::size_t a, std::size_t b) {
    a = find(a);
    b = find(b);
    if (a != b) parent[std::max(a, b)] = std::min(a, b);
  }
};

// A segment without a recorded colour gives nullopt. Two such results compare equal, so uncoloured
// segments can join each other but not a coloured one.
std::optional<Colour> style_of(const PageScan& scan, ObjectKey key) {
  const auto& styles = scan.drawings.segment_styles;
  if (auto it = styles.find(key); it != styles.end()) return it->second;
  return std::nullopt;
}

// Whether the rule underlines line l exactly: its chunks under the rule start
// and end with it, are drawn in its colour and sit at word spacing.
bool underlines(const RuleGroup& g, const LayoutLine& l, const PageScan& scan) {
  const Box& r = g.box;
  // For a line of size 10 with its baseline at 700, the rule must lie between 700 and 704.5.
  if (!(r.y0 >= l.y && r.y1 <= l.y + 0.45 * l.size)) return false;
  std::vector<const TextChunk*> under;
  for (const TextChunk& c : l.chunks) {
    // A space put in for a gap has a text object with key 0 and no colour of its own, so it takes
    // no part in the match.
    if (c.index >= scan.text_objects.size() || scan.text_objects[c.index].key == 0) continue;
    if (is_blank(c.text) || c.x < r.x0 - 1 || c.x + c.width > r.x1 + 1) continue;
    under.push_back(&c);
  }
  if (under.empty()) return false;
  stable_sort_by(under, ChunksLeftToRight{});
  if (std::abs(under.front()->x - r.x0) > 1) return false;
  if (std::abs(under.back()->x + under.back()->width - r.x1) > 1) return false;
  for (std::size_t k = 0; k < under.size(); ++k) {
    // `g.style` must hold a colour here; find_underline_owners checks that before calling.
    if (scan.text_objects[under[k]->index].fill != *g.style) return false;
    if (k > 0 && under[k]->x - (under[k - 1]->x + under[k - 1]->width) > 0.6 * l.size) return false;
  }
  return true;
}

}  // namespace

std::vector<RuleGroup> merge_rule_groups(const PageScan& scan) {
  const auto& segments = scan.drawings.stroke_segments;
  const std::size_t n = segments.size();
  DisjointSets sets(n);
  if (!scan.drawings.segment_styles.empty()) {
    // Only segments whose tops lie within 0.3 of each other can join, so the
    // pairs are taken from a sweep over the tops in order; the sets that come
    // out do not depend on the order in which pairs are united. A hostile page
    // of segments on one line is cut off after a fixed number of comparisons.
    constexpr std::uint64_t kMaxComparisons = 20'000'000;
    std::uint64_t comparisons = 0;
    std::vector<std::size_t> by_top(n);
    std::iota(by_top.begin(), by_top.end(), 0);
    std::stable_sort(by_top.begin(), by_top.end(), [&](std::size_t a, std::size_t b) {
      return total_less(segments[a].box.y0, segments[b].box.y0);
    });
    std::vector<std::optional<Colour>> styles(n);
    for (std::size_t i = 0; i < n; ++i) styles[i] = style_of(scan, segments[i].key);
    for (std::size_t p = 0; p < n && comparisons < kMaxComparisons; ++p) {
      const std::size_t i = by_top[p];
      const Box& a = segments[i].box;
      for (std::size_t q = p + 1; q < n && comparisons < kMaxComparisons; ++q, ++comparisons) {
        const std::size_t j = by_top[q];
        const Box& b = segments[j].box;
        // Tops are sorted, so no later segment can be closer than this one and the sweep for `a`
        // ends.
        if (!(b.y0 - a.y0 <= 0.3)) break;
        if (styles[i] != styles[j]) continue;
        // Ends may be up to 0.5 apart: segments from x 10 to 50 and from 50.4 to 90 join, but not
        // when the second starts at 50.6.
        if (std::abs(a.y1 - b.y1) <= 0.3 && a.x0 <= b.x1 + 0.5 && b.x0 <= a.x1 + 0.5) sets.unite(i, j);
      }
    }
  }
  std::vector<RuleGroup> groups;
  std::vector<std::size_t> group_of(n, static_cast<std::size_t>(-1));
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t root = sets.find(i);
    const Box& b = segments[i].box;
    if (group_of[root] == static_cast<std::size_t>(-1)) {
      group_of[root] = groups.size();
      // The first segment met of a set opens its group, so groups follow segment order. Its colour
      // stands for all members, as only equal styles were united.
      groups.push_back(RuleGroup{std::nullopt, {i}, b, style_of(scan, segments[i].key)});
      continue;
    }
    RuleGroup& g = groups[group_of[root]];
    g.members.push_back(i);
    g.box.x0 = std::min(g.box.x0, b.x0);
    g.box.x1 = std::max(g.box.x1, b.x1);
    g.box.y0 = std::min(g.box.y0, b.y0);
    g.box.y1 = std::max(g.box.y1, b.y1);
  }
  return groups;
}

void find_underline_owners(std::vector<RuleGroup>& groups, const std::vector<Paragraph>& paragraphs,
                           const PageScan& scan) {
  for (RuleGroup& g : groups) {
    if (!g.style || !(g.box.x1 - g.box.x0 > 2) || !(g.box.y1 - g.box.y0 <= 1)) continue;
    std::optional<std::size_t> owner;
    bool several = false;
    for (std::size_t k = 0; k < paragraphs.size() && !several; ++k)
      for (const LayoutLine& l : paragraphs[k].lines) {
        if (!underlines(g, l, scan)) continue;
        // Several matching lines of one paragraph still give one owner; a second paragraph leaves
        // the group without any.
        if (owner && *owner != k) several = true;
        owner = k;
      }
    if (!several) g.owner = owner;
  }
}

void keep_struck_through(const std::vector<Paragraph>& paragraphs, std::vector<TextBlock>& blocks,
                         const PageScan& scan) {
  for (std::size_t k = 0; k < paragraphs.size() && k < blocks.size(); ++k) {
    bool struck = false;
    for (const KeyedBox& s : scan.drawings.stroke_segments) {
      for (const LayoutLine& l : paragraphs[k].lines) {
        const Box& b = s.box;
        // With a baseline at 700 and size 10, the segment's top must lie from 695 up to just above
        // the baseline, which leaves underlines out.
        if (b.y0 < l.y && b.y0 >= l.y - 0.5 * l.size && b.y1 >= l.top && b.x0 < l.x1 && b.x1 > l.x0) {
          struck = true;
          break;
        }
      }
      if (struck) break;
    }
    // Only a block due for replacement is changed, so one already kept holds on to its earlier
    // reason.
    if (struck && blocks[k].decision.replaced()) {
      blocks[k].decision = BlockDecision::keep(KeepReason::StruckThrough);
    }
  }
}

}  // namespace files::pdf::inplace
