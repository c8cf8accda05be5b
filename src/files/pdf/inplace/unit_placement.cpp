/*
 * Finds a layout for each translated unit of a page, then evens out the scales of units that
 * belong together. place_units fills a PageWork in unit order, and each fit is tested against the
 * layouts stored so far. harmonize_units runs on that result: it takes the groups from
 * harmony_groups, a target from group_target, refits the members above it and evens their line
 * pitch before storing anything. Both passes build their acceptance test with accept_inputs and
 * share the ground colours cached in the PageWork.
 */
#include "files/pdf/inplace/unit_placement.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "files/pdf/inplace/line_breaks.hpp"

namespace files::pdf::inplace {

double smallest_scale(double min_scale, double font_size) {
  // The negated test also catches NaN, which compares false with everything.
  if (!(font_size > 0) || !std::isfinite(font_size)) return std::nan("");
  // With min_scale 0.3, a 10 pt unit stops at 0.4 (4 pt) and a 20 pt unit at 0.3 (6 pt). Below 4
  // pt the result exceeds 1.
  return std::max(min_scale, 4 / font_size);
}

// The cache is tied to the raster's address, so a raster redrawn in place goes unnoticed until
// forget() is called. The reference points into the cache: a later call that switches raster or
// grows the vector invalidates it, which is why callers keep a copy.
const PixelColour& GroundColours::of(const PageInputs& in, std::size_t unit) {
  if (raster_ != in.raster) {
    forget();
    raster_ = in.raster;
  }
  if (colours_.size() <= unit) colours_.resize(std::max(in.analysis->blocks.size(), unit + 1));
  std::optional<PixelColour>& colour = colours_[unit];
  if (!colour) colour = dominant_colour(*in.raster, in.analysis->blocks[unit].box, in.white);
  return *colour;
}

void GroundColours::forget() {
  raster_ = nullptr;
  colours_.clear();
}

AcceptInputs accept_inputs(const PageInputs& in, const PageWork& work, std::size_t i,
                           const std::vector<Box>& occupied, const PixelColour& background) {
  AcceptInputs a;
  a.page_width = page_width(*in.analysis);
  a.page_height = page_height(*in.analysis);
  a.units = in.analysis->blocks;
  a.block = i;
  a.may_grow_down = in.options.widen_boxes;
  a.occupied = occupied;
  a.background = background;
  a.raster = in.raster;
  a.white = in.white;
  // While place_units runs, these are the layouts of units before i; in harmonize_units they cover
  // every placed unit, i's current layout included.
  a.placed = work.layouts;
  return a;
}

namespace {

const FontVariant& variant_of(const PageInputs& in, std::size_t i) { return (*in.variants)[in.variant_of[i]]; }

// The first reason that applies wins, so a unit with an excluded run reports that even if its
// translation is empty too. Placed is provisional here: place_units turns it into NotPlaced when
// no layout is found. Characters are checked against the first variant's chain, whichever variant
// the unit uses, so the variants must not be empty.
UnitFate decide(const PageInputs& in, std::size_t i, const std::string& translation) {
  const LayoutUnit& u = in.analysis->blocks[i];
  if (!u.decision.replaced()) return UnitFate::Planned;
  if (has_excluded_run(in.analysis->paragraphs[i], in.analysis->scan.text_objects)) return UnitFate::ExcludedRun;
  if (translation.empty()) return UnitFate::NoTranslation;
  if (has_uncovered_char(translation, in.variants->front().chain)) return UnitFate::UncoveredChar;
  return UnitFate::Placed;
}

}  // namespace

PageWork place_units(const PageInputs& in) {
  const PageAnalysis& analysis = *in.analysis;
  const std::size_t n = analysis.blocks.size();
  PageWork work;
  work.outcomes.resize(n);
  work.layouts.resize(n);
  work.own_boxes.resize(n);
  work.widened_boxes.resize(n);
  work.logs.resize(n);
  work.translations.resize(n);
  const std::vector<Box> obstacles = page_obstacles(analysis);
  for (std::size_t i = 0; i < n; ++i) {
    const LayoutUnit& u = analysis.blocks[i];
    // Boxes and translation are recorded before the fate is known, so units that are not placed
    // have them too.
    work.own_boxes[i] = box_from_block(analysis.paragraphs[i], unit_centred(u), u.line_spacing, u.box.y1);
    work.widened_boxes[i] = work.own_boxes[i];
    work.translations[i] = translation_for(*in.translations, u.id);
    work.outcomes[i] = decide(in, i, work.translations[i]);
    if (work.outcomes[i] != UnitFate::Placed) continue;

    TextBox& own = work.own_boxes[i];
    own.single_line_only = analysis.underlined_blocks.contains(i);
    const std::vector<Box> occupied = occupied_areas(analysis, i, obstacles);
    if (in.options.widen_boxes) work.widened_boxes[i] = widen_box(analysis, i, own, occupied);
    const PixelColour background = work.grounds.of(in, i);
    const std::vector<TextAtom> atoms = break_lines(work.translations[i]);
    const double smallest = smallest_scale(in.options.min_scale, own.font_size);
    if (std::isnan(smallest)) {  // a source size that is no size: nothing can be set
      work.outcomes[i] = UnitFate::NotPlaced;
      continue;
    }
    // A source below 4 pt has a smallest scale above 1; raising the upper bound keeps the range
    // valid. At 3 pt both ends are 1.33.
    const double largest = std::max(smallest, 1.0);
    const AcceptInputs inputs = accept_inputs(in, work, i, occupied, background);
    UnitPlacement p = place_block(atoms, variant_of(in, i), own, work.widened_boxes[i],
                              [&](const BlockLayout& l) { return accept_on_page(inputs, l); }, largest, smallest);
    work.logs[i] = std::move(p.log);
    work.outcomes[i] = p.layout ? UnitFate::Placed : UnitFate::NotPlaced;
    work.layouts[i] = std::move(p.layout);
  }
  return work;
}

std::vector<ScaleGroup> harmony_groups(const PageInputs& in, const PageWork& work) {
  const PageAnalysis& analysis = *in.analysis;
  const std::size_t n = analysis.blocks.size();
  const auto placed = [&](std::size_t i) { return work.layouts[i].has_value(); };

  // Indented pairs: a one-line unit and the unit that follows it indented.
  std::vector<ScaleGroup> pairs;
  std::vector<bool> paired(n, false);
  std::vector<std::string> keys(n);
  for (std::size_t i = 0; i < n; ++i)
    if (placed(i)) keys[i] = size_key(analysis.blocks[i].size);
  for (std::size_t i = 0; i < n; ++i) {
    const LayoutUnit& a = analysis.blocks[i];
    // A unit already taken as a follower cannot lead a pair of its own, so no unit is in two
    // pairs.
    if (!placed(i) || a.line_count != 1 || paired[i]) continue;
    // The first match in unit order is taken, and it may stand before i.
    for (std::size_t j = 0; j < n; ++j) {
      if (!placed(j) || paired[j] || j == i) continue;
      const LayoutUnit& b = analysis.blocks[j];
      if (is_indented_follower(a.box, b.box, a.size) && keys[i] == keys[j]) {
        pairs.push_back(ScaleGroup{{i, j}, true});
        paired[i] = paired[j] = true;
        break;
      }
    }
  }

  // Style groups over the units in no pair, members in unit order.
  std::vector<ScaleGroup> styles;
  std::vector<BlockStyle> style_of;
  for (std::size_t i = 0; i < n; ++i) {
    if (!placed(i) || paired[i]) continue;
    const BlockStyle s = dominant_style(analysis, i);
    // Compares with the style of each group's first member; style_of and styles grow together, so
    // g indexes both.
    std::size_t g = 0;
    while (g < style_of.size() && !style_of[g].same_as(s)) ++g;
    if (g == style_of.size()) {
      style_of.push_back(s);
      styles.push_back(ScaleGroup{{}, false});
    }
    styles[g].members.push_back(i);
  }

  // Bulleted lists: each item joins the first list it continues.
  std::vector<std::vector<std::size_t>> lists;
  // Lists are built regardless of pairs and styles, so a bulleted unit can be in two groups and be
  // refitted twice.
  for (std::size_t i = 0; i < n; ++i) {
    if (!placed(i) || !starts_with_bullet(analysis.blocks[i].source_text)) continue;
    if (const auto g = find_continued_group(lists, analysis, i)) {
      lists[*g].push_back(i);
    } else {
      lists.push_back({i});
    }
  }

  std::vector<ScaleGroup> out = std::move(styles);
  for (ScaleGroup& p : pairs) out.push_back(std::move(p));
  for (auto& l : lists) out.push_back(ScaleGroup{std::move(l), true});
  return out;
}

// Needs a non-empty ascending list. With all_members, 0.8 and 1.0 give a strict 0.8, as they lie
// more than 0.15 apart and none is under 0.75. Otherwise one or two scales give the larger, and
// longer lists the median: 0.7, 0.8, 0.9, 1.0 give 0.85.
ScaleTarget group_target(const std::vector<double>& s, bool all_members) {
  const double lo = s.front(), hi = s.back();
  if (lo >= 0.74999 && all_members && hi - lo > 0.15001) return ScaleTarget{lo, true};
  if (s.size() < 3) return ScaleTarget{hi, false};
  const std::size_t k = s.size();
  return ScaleTarget{(s[(k - 1) / 2] + s[k / 2]) / 2, false};
}

namespace {

bool same_lines(const BlockLayout& a, const BlockLayout& b) {
  return a.lines == b.lines && a.font_size == b.font_size;
}

// Brings the multi-line refits to the group's tightest spacing ratio, never
// wider than a unit's own spacing and never tighter than its line gap.
void common_pitch(const PageWork& work, std::vector<std::pair<std::size_t, BlockLayout>>& refits) {
  // Only refits of two or more lines count. If the tightest ratio is 1.2, a 10 pt refit with a
  // pitch of 13 goes to 12: its first line stays, the second moves up 1 and the third 2. The
  // bottom of the bounds then follows the last line.
  std::optional<double> r;
  for (const auto& [u, l] : refits)
    if (l.lines.size() >= 2 && l.font_size > 0) r = std::min(r.value_or(l.line_pitch / l.font_size), l.line_pitch / l.font_size);
  if (!r) return;
  for (auto& [u, l] : refits) {
    if (l.lines.size() < 2) continue;
    const double q = std::max(std::min(*r, work.own_boxes[u].line_spacing), l.line_gap);
    const double pitch = q * l.font_size;
    const double shift = l.line_pitch - pitch;
    for (std::size_t k = 0; k < l.lines.size(); ++k) {
      const double up = static_cast<double>(k) * shift;
      l.lines[k].baseline -= up;
      if (k < l.line_rects.size()) l.line_rects[k].y0 -= up, l.line_rects[k].y1 -= up;
    }
    if (!l.line_rects.empty()) l.bounds.y1 = l.line_rects.back().y1;
    l.line_pitch = pitch;
  }
}

}  // namespace

void harmonize_units(const PageInputs& in, PageWork& work) {
  if (!in.options.harmonize_sizes) return;
  const PageAnalysis& analysis = *in.analysis;
  // Groups are fixed before any refit, but scales are read from the current layouts, so a later
  // group sees what an earlier one changed.
  for (const ScaleGroup& group : harmony_groups(in, work)) {
    if (group.members.size() < 2) continue;
    std::vector<double> scales = group_scales(group.members, group.all_members, analysis, work.layouts);
    if (scales.empty()) continue;
    std::sort(scales.begin(), scales.end());
    const ScaleTarget t = group_target(scales, group.all_members);

    std::vector<std::pair<std::size_t, BlockLayout>> refits;
    for (const std::size_t u : group.members) {
      const double c = work.layouts[u]->scale;
      // Scales are never raised. A strict group goes right down to the target; otherwise a unit
      // loses at most 0.1. With target 0.85, a scale of 1.0 becomes 0.9, 0.9 becomes 0.85 and 0.8
      // stays.
      const double lowered = t.strict ? std::min(c, t.scale) : std::min(c, std::max(t.scale, c - 0.1));
      // The floor can lift the result above the current scale; the next test then skips the unit.
      // Placed units have a positive font size, so the division holds.
      const double s = std::max({lowered, in.options.min_scale, 4 / work.own_boxes[u].font_size});
      if (s >= c - 0.00001) continue;
      const std::vector<Box> occupied = occupied_areas(analysis, u);
      const PixelColour background = work.grounds.of(in, u);
      const AcceptInputs inputs = accept_inputs(in, work, u, occupied, background);
      const std::vector<TextAtom> atoms = break_lines(work.translations[u]);
      // Equal bounds allow this one scale only; if it fails, the unit keeps its layout and the
      // attempts stay in its log.
      UnitPlacement p = place_block(atoms, (*in.variants)[in.variant_of[u]], work.own_boxes[u], work.widened_boxes[u],
                                [&](const BlockLayout& l) { return accept_on_page(inputs, l); }, s, s);
      auto& log = work.logs[u];
      log.insert(log.end(), p.log.begin(), p.log.end());
      if (!p.layout) continue;
      p.layout->tag = 5;
      log.back().tag = 5;
      refits.emplace_back(u, std::move(*p.layout));
    }

    // Has to wait until all refits of the group are known, as the tightest ratio comes from all of
    // them.
    common_pitch(work, refits);
    for (auto& [u, layout] : refits) {
      if (same_lines(*work.layouts[u], layout)) continue;
      const PixelColour background = work.grounds.of(in, u);
      // common_pitch may have moved lines since the refit was accepted, so their rectangles are
      // checked against the raster again. If one is not clear, the unit keeps its earlier layout.
      const bool clear = std::all_of(layout.line_rects.begin(), layout.line_rects.end(),
                                     [&](const Box& r) { return box_is_clear(*in.raster, r, background, in.white); });
      if (!clear) continue;
      FitAttempt a;
      a.has_layout = true;
      a.bounds = layout.bounds;
      a.scale = layout.scale;
      a.line_pitch = layout.line_pitch;
      a.accepted = true;
      a.tag = 5;
      // Logged as a further attempt because bounds and pitch may differ from those logged at the
      // refit; the values are copied before the layout is moved away.
      work.logs[u].push_back(a);
      work.layouts[u] = std::move(layout);
    }
  }
}

}  // namespace files::pdf::inplace
