/*
 * Finds the room a translated block may grow into and then searches for a placement that is
 * accepted. widen_box measures the free space between the block's region, its neighbours and the
 * occupied areas; place_block takes that widened box beside the original one and runs fit_block
 * over ever less faithful variants, stopping at the first that succeeds. All its tries share one
 * FitContext, whose log is handed back with the result.
 */
#include "files/pdf/inplace/placement.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace files::pdf::inplace {

namespace {

bool overlaps_vertically(const Box& o, const Box& r) { return o.y0 < r.y1 && o.y1 > r.y0; }

// The right edges of the regions aligned on R's left edge that reach about as
// far as R does: with three or more, the 90th percentile (never left of R's
// own edge); otherwise R's own.
double column_edge(std::span<const LayoutUnit> units, const Box& r, double s) {
  std::vector<double> edges;
  for (const LayoutUnit& u : units)
    if (std::abs(u.box.x0 - r.x0) <= 2 * s && u.box.x1 >= r.x1 - s) edges.push_back(u.box.x1);
  if (edges.size() < 3) return r.x1;
  std::sort(edges.begin(), edges.end());
  // Five edges give index 3, the second largest, so a single region that sticks out does not set
  // the column's edge.
  const auto at = static_cast<std::size_t>(std::floor(static_cast<double>(edges.size() - 1) * 0.9));
  return std::max(edges[at], r.x1);
}

// The left edge of the nearest region to the right that stands beside R and
// is wide enough to be a column of its own.
std::optional<double> neighbour_column(std::span<const LayoutUnit> units, const Box& r, double s) {
  std::optional<double> n;
  for (const LayoutUnit& u : units) {
    const Box& b = u.box;
    if (b.x0 >= r.x1 && overlaps_vertically(b, r) && b.x0 > r.x0 + 8 * s && b.x1 - b.x0 >= 8 * s)
      n = n ? std::min(*n, b.x0) : b.x0;
  }
  return n;
}

}  // namespace

std::size_t scale_steps(double from, double to) {
  const double steps = (from - to) / 0.05;
  // Written as a negation so that a NaN difference gives no steps too.
  if (!(steps > 1e-9)) return 0;
  // Bounded: no more steps than from 1000 down to 0.
  return static_cast<std::size_t>(std::ceil(std::min(steps, 20000.0) - 1e-9));
}

TextBox widen_box(const PageAnalysis& analysis, std::size_t a, const TextBox& box) {
  // An index past the page's blocks leaves the box as it is.
  if (a >= analysis.blocks.size()) return box;
  return widen_box(analysis, a, box, occupied_areas(analysis, a));
}

TextBox widen_box(const PageAnalysis& analysis, std::size_t a, const TextBox& box, std::span<const Box> occupied) {
  TextBox out = box;
  if (a >= analysis.blocks.size()) return out;
  const std::span<const LayoutUnit> units = analysis.blocks;
  const Box r = units[a].box;
  const double s = units[a].size;
  const double pw = page_width(analysis), ph = page_height(analysis);

  if (box.single_line_source) {
    const std::optional<double> n = neighbour_column(units, r, s);
    double candidate = pw - 36;
    if (n) {
      // Keeps one font size of space before the next column; a region wider than 12 font sizes
      // also stops at its own column's edge.
      candidate = *n - s;
      if (r.x1 - r.x0 > 12 * s) candidate = std::min(candidate, column_edge(units, r, s));
    }
    double right = std::max(std::min(candidate, pw - 36), r.x1);
    // An area that begins inside the region cannot push the edge left of r.x1; it only forbids
    // growth.
    for (const Box& o : occupied)
      if (o.y0 < r.y1 - 1 && o.y1 > r.y0 + 1 && o.x1 > r.x1) right = std::min(right, o.x0 - 1 < r.x1 ? r.x1 : o.x0 - 1);
    right = std::max(right, r.x1);
    out.right = right;
    if (box.centred) {
      double left_limit = std::min(r.x0, 36.0);
      for (const Box& o : occupied)
        if (overlaps_vertically(o, r) && o.x0 < r.x0) left_limit = std::max(left_limit, std::min(o.x1 + 1, r.x0));
      const double c = (r.x0 + r.x1) / 2;
      // The smaller room of the two sides counts for both, so the centre stays put: a region from
      // 200 to 300 with limits 36 and 400 gets half 150 and spans 100 to 400.
      const double half = std::max(std::min(right - c, c - left_limit), (r.x1 - r.x0) / 2);
      out.left = c - half;
      out.right = c + half;
    }
  }

  // Measured against out.left and out.right, so it has to follow the sideways growth: a wider box
  // can meet areas that the source width misses.
  double bottom = std::max(ph - 36, r.y1);
  for (const Box& o : occupied)
    if (o.x0 < out.right && o.x1 > out.left && o.y1 > r.y1) bottom = std::min(bottom, o.y0 < r.y1 ? r.y1 : o.y0 - 1);
  out.bottom = std::max(bottom, r.y1);

  // The block's source text rectangle: the plan keeps one box per block.
  const double x0 = r.x0, x1 = r.x1, y = r.y1;
  double limit = std::max(ph - 36, y);
  bool pinned = false;
  for (const Box& o : occupied) {
    if (!(o.x0 < x1 && o.x1 > x0 && o.y1 > y + 0.5)) continue;
    if (o.y0 >= y - 0.5) {
      limit = std::min(limit, o.y0 - 1);
    } else {
      // This area already crosses the region's bottom edge, so at its own width the block may not
      // go lower at all.
      pinned = true;
    }
  }
  out.bottom_limit = pinned ? y : std::max(limit, y);
  return out;
}

UnitPlacement place_block(std::span<const TextAtom> atoms, const FontVariant& variant, const TextBox& box,
                          const TextBox& widened, const AcceptCheck& accept, double b, double c) {
  FitContext ctx;
  ctx.atoms = atoms;
  ctx.variant = &variant;
  ctx.accept = accept;
  ctx.reference = box;
  UnitPlacement out;
  auto done = [&](std::optional<BlockLayout> l) {
    if (!l) return false;
    out.layout = std::move(l);
    return true;
  };
  // Moves the result and the log out, so it is called once, as the return value.
  auto finish = [&]() {
    out.log = std::move(ctx.log);
    return std::move(out);
  };

  // Short one-line labels stay on one line, shrinking to 85 % at most.
  if (box.single_line_source && box.right - box.left <= 30 * box.font_size) {
    // With b 1 and c 0.6 this is 0.85, and the scales tried below are 0.95, 0.9 and 0.85. It never
    // exceeds b, even when b is under 0.85.
    const double e = std::min(std::max(c, 0.85), b);
    if (done(fit_block(ctx, box, kTagOwnBox, true, b)) || done(fit_block(ctx, widened, kTagCandidateBox, true, b)))
      return finish();
    const std::size_t steps = scale_steps(b, e);
    for (std::size_t t = 1; t <= steps; ++t) {
      const double scale = std::max(b - 0.05 * static_cast<double>(t), e);
      if (done(fit_block(ctx, box, kTagSmallerScale, true, scale)) ||
          done(fit_block(ctx, widened, kTagSmallerScale, true, scale)))
        return finish();
    }
  }

  if (done(fit_block(ctx, box, kTagOwnBox, false, b))) return finish();

  TextBox tighter = box;
  if (!box.single_line_source) {
    const bool cjk = std::any_of(atoms.begin(), atoms.end(), [](const TextAtom& t) { return contains_cjk(t.text); });
    // Text without CJK at spacing 1.5 tries 1.4, 1.3, 1.2 and 1.15. Spacing already below the
    // floor is kept, not loosened, and the last value tried carries over to the candidates.
    const double floor = std::min(cjk ? 1.3 : 1.15, box.line_spacing);
    while (tighter.line_spacing > floor + 0.00001) {
      tighter.line_spacing = std::max(tighter.line_spacing - 0.1, floor);
      if (done(fit_block(ctx, tighter, kTagTighterSpacing, false, b))) return finish();
    }
  }

  std::vector<TextBox> candidates;
  TextBox c1 = tighter;
  c1.left = widened.left;
  c1.right = widened.right;
  c1.bottom = widened.bottom;
  candidates.push_back(c1);
  // Without sideways growth the first candidate already has the block's own width, so a second one
  // is added only when the right edge moved.
  if (widened.right != box.right) {
    TextBox c2 = tighter;
    c2.bottom = widened.bottom_limit;
    candidates.push_back(c2);
  }
  for (const TextBox& cand : candidates)
    if (done(fit_block(ctx, cand, kTagCandidateBox, false, b))) return finish();
  const std::size_t steps = scale_steps(b, c);
  for (std::size_t j = 1; j <= steps; ++j) {
    const double scale = std::max(b - 0.05 * static_cast<double>(j), c);
    // Every candidate is tried at one scale before the text shrinks further, so a larger scale
    // wins over a preferred box.
    for (const TextBox& cand : candidates)
      if (done(fit_block(ctx, cand, kTagSmallerScale, false, scale))) return finish();
  }
  for (TextBox cand : candidates) {
    cand.bottom = std::numeric_limits<double>::infinity();
    if (done(fit_block(ctx, cand, kTagOpenBottom, false, c))) return finish();
  }
  // Nothing was accepted: layout stays empty, and the log still goes to the caller.
  return finish();
}

}  // namespace files::pdf::inplace
