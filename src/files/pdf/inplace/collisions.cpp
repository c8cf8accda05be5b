/*
 * Settles which placed translations may stay on a page, then turns the result into outcomes, text
 * runs and glyph lookups. resolve_collisions repeats a pass that finds units in conflict with
 * others or with lines on unclear ground, gives each one more placement, and drops the whole round
 * when none succeeds. A dropped unit's source objects return to the page copy on the next pass,
 * which changes the raster and can raise new conflicts. The lists in PageWork run parallel to the
 * analysis blocks, and the remaining functions read whatever layouts are left there.
 */
#include "files/pdf/inplace/collisions.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "files/pdf/inplace/line_breaks.hpp"

namespace files::pdf::inplace {
namespace {

// Negative when the boxes lie apart, so callers can compare the result with a threshold without
// testing for overlap first.
double overlap_width(const Box& a, const Box& b) { return std::min(a.x1, b.x1) - std::max(a.x0, b.x0); }
double overlap_height(const Box& a, const Box& b) { return std::min(a.y1, b.y1) - std::max(a.y0, b.y0); }

// Lines that merely touch, or overlap by up to 0.5 in either direction, do not collide.
bool lines_collide(const BlockLayout& a, const BlockLayout& b) {
  for (const Box& p : a.line_rects)
    for (const Box& q : b.line_rects)
      if (overlap_width(p, q) > 0.5 && overlap_height(p, q) > 0.5) return true;
  return false;
}

bool finite_box(const Box& b) {
  return std::isfinite(b.x0) && std::isfinite(b.x1) && std::isfinite(b.y0) && std::isfinite(b.y1);
}

// Candidate pairs for the conflict test: a unit can only conflict with units
// whose box meets its bounds, so units are binned by a coarse grid over the
// page and only those sharing a cell are compared. A box with an infinite
// edge is compared with everything; one with a NaN edge overlaps nothing.
class BoxGrid {
 public:
  explicit BoxGrid(const std::vector<Box>& boxes) : boxes_(boxes), stamp_(boxes.size(), 0) {
    bool any = false;
    for (const Box& b : boxes) {
      if (!finite_box(b)) continue;
      // The first finite box sets the extent; starting from the zeros of the fields would stretch
      // the grid to the origin.
      if (!any) lo_x_ = b.x0, hi_x_ = b.x1, lo_y_ = b.y0, hi_y_ = b.y1, any = true;
      lo_x_ = std::min(lo_x_, b.x0), hi_x_ = std::max(hi_x_, b.x1);
      lo_y_ = std::min(lo_y_, b.y0), hi_y_ = std::max(hi_y_, b.y1);
    }
    // Each cell's boxes ascending, the cells one after another in one list:
    // counted first, then placed.
    starts_.assign(kCells * kCells + 1, 0);
    // Counts go one slot up, so that the running sum turns them into start positions: cells with
    // 2, 0 and 3 boxes give starts of 0, 2, 2 and 5.
    for (const Box& b : boxes)
      if (finite_box(b)) for_cells(b, [&](std::size_t c) { ++starts_[c + 1]; });
    for (std::size_t c = 0; c < kCells * kCells; ++c) starts_[c + 1] += starts_[c];
    members_.resize(starts_.back());
    std::vector<std::size_t> next(starts_.begin(), starts_.end() - 1);
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      const Box& b = boxes[i];
      if (std::isnan(b.x0) || std::isnan(b.x1) || std::isnan(b.y0) || std::isnan(b.y1)) continue;
      if (!finite_box(b)) {
        everywhere_.push_back(i);
        continue;
      }
      for_cells(b, [&](std::size_t c) { members_[next[c]++] = i; });
    }
  }

  // Calls visit(j) once for every box that may meet `box`.
  template <class Visit>
  void query(const Box& box, Visit&& visit) {
    if (std::isnan(box.x0) || std::isnan(box.x1) || std::isnan(box.y0) || std::isnan(box.y1)) return;
    // Stamps begin at 0, so the round must be raised before the first visit or nothing would be
    // reported. A new round number also spares clearing the stamps for each query.
    ++round_;
    auto once = [&](std::size_t j) {
      if (stamp_[j] == round_) return;
      stamp_[j] = round_;
      visit(j);
    };
    for (const std::size_t j : everywhere_) once(j);
    for_cells(box, [&](std::size_t c) {
      for (std::size_t k = starts_[c]; k < starts_[c + 1]; ++k) once(members_[k]);
    });
  }

 private:
  static constexpr std::size_t kCells = 64;

  // Over an extent of 0 to 640, a box from 100 to 125 covers cells 10 to 12. Values outside the
  // extent, infinite ones included, are clamped to the edge cells. The result never falls as v
  // grows, so two boxes that overlap still share a cell. An extent without width puts everything
  // into cell 0.
  std::size_t cell_index(double v, double lo, double hi) const {
    if (!(hi > lo)) return 0;
    const double t = (v - lo) / (hi - lo) * kCells;
    if (!(t > 0)) return 0;
    if (t >= kCells - 1) return kCells - 1;
    return static_cast<std::size_t>(t);
  }
  template <class Fn>
  void for_cells(const Box& b, Fn&& fn) const {
    const std::size_t x0 = cell_index(b.x0, lo_x_, hi_x_), x1 = cell_index(b.x1, lo_x_, hi_x_);
    const std::size_t y0 = cell_index(b.y0, lo_y_, hi_y_), y1 = cell_index(b.y1, lo_y_, hi_y_);
    for (std::size_t y = y0; y <= y1; ++y)
      for (std::size_t x = x0; x <= x1; ++x) fn(y * kCells + x);
  }

  const std::vector<Box>& boxes_;
  std::vector<std::uint64_t> stamp_;
  std::uint64_t round_ = 0;
  std::vector<std::size_t> starts_;   // cell c's boxes are members_[starts_[c]] to members_[starts_[c + 1] - 1]
  std::vector<std::size_t> members_;
  std::vector<std::size_t> everywhere_;
  double lo_x_ = 0, hi_x_ = 0, lo_y_ = 0, hi_y_ = 0;
};

}  // namespace

// Tests a placed unit against another one, which counts with its new bounds when placed and with
// its source box otherwise. Colliding lines conflict at once, even where the sources overlapped
// already; after that only the bounds matter.
bool unit_conflicts(const BlockLayout& a, const Box& a_box, const std::optional<BlockLayout>& b, const Box& b_box) {
  const Box B = b ? b->bounds : b_box;
  if (b && !a.line_rects.empty() && lines_collide(a, *b)) return true;
  const Box& A = a.bounds;
  const Box& S = a_box;
  if (A.x0 >= B.x1 || A.y0 >= B.y1 || A.x1 <= B.x0 || A.y1 <= B.y0) return false;
  // NaN edges compare false above; such a placement is no clear case and conflicts.
  const bool source_overlaps = S.x0 < B.x1 && S.y0 < B.y1 && S.x1 > B.x0 && S.y1 > B.y0;
  // An overlap that the source had already is tolerated while it grows in neither direction. If
  // the source box overlapped B by 10 by 4, a placement overlapping by 8 by 4 passes and one by 12
  // by 4 conflicts.
  return !(source_overlaps && overlap_width(A, B) <= overlap_width(S, B) && overlap_height(A, B) <= overlap_height(S, B));
}

namespace {

// What was read from the page copy's raster besides the units' ground
// colours (which the work keeps), kept until it is rendered again.
struct GroundCache {
  std::vector<std::optional<bool>> clear;  // per unit: all its lines on clear ground

  void reset(std::size_t n) { clear.assign(n, std::nullopt); }
};

// The unit must have a layout. The answer stays valid until the unit is placed again or the raster
// is rendered again, and both must clear it.
bool lines_clear(GroundCache& cache, const PageInputs& in, PageWork& work, std::size_t u) {
  if (!cache.clear[u]) {
    const PixelColour& ground = work.grounds.of(in, u);
    const auto& rects = work.layouts[u]->line_rects;
    cache.clear[u] = std::all_of(rects.begin(), rects.end(),
                                 [&](const Box& r) { return box_is_clear(*in.raster, r, ground, in.white); });
  }
  return *cache.clear[u];
}

// The placed units that conflict with some other unit, ascending.
std::set<std::size_t> conflicting_units(const PageInputs& in, const PageWork& work) {
  const auto& units = in.analysis->blocks;
  std::vector<Box> boxes(units.size());
  // Units without a layout still take part as obstacles through their source box, though they are
  // never reported as conflicting themselves.
  for (std::size_t b = 0; b < units.size(); ++b) boxes[b] = work.layouts[b] ? work.layouts[b]->bounds : units[b].box;
  BoxGrid grid(boxes);
  std::set<std::size_t> out;
  for (std::size_t a = 0; a < units.size(); ++a) {
    if (!work.layouts[a]) continue;
    bool conflict = false;
    grid.query(work.layouts[a]->bounds, [&](std::size_t b) {
      if (!conflict && b != a) conflict = unit_conflicts(*work.layouts[a], units[a].box, work.layouts[b], units[b].box);
    });
    // A placement with a NaN edge meets no cell; the pair test decides it against every unit.
    if (!finite_box(work.layouts[a]->bounds) && !conflict) {
      for (std::size_t b = 0; b < units.size() && !conflict; ++b)
        if (b != a) conflict = unit_conflicts(*work.layouts[a], units[a].box, work.layouts[b], units[b].box);
    }
    if (conflict) out.insert(a);
  }
  return out;
}

// The source objects of units left without a layout go back into the page
// copy, which is rendered again.
bool put_back_unplaced(PageWork& work, HiddenPage& hidden) {
  // The pairs to return are collected before the list is narrowed, as the next statement drops
  // them from it. Inserting an object hands it to the page, so it must not stay in the removed
  // list as well.
  const auto back = unplaced_pairs(hidden.removed, work.layouts);
  if (back.empty()) return false;
  hidden.removed = keep_placed_pairs(hidden.removed, work.layouts);
  for (const RemovedObject& r : back) hidden.pdfium->fn.FPDFPage_InsertObject(hidden.page, r.second);
  render_page_bitmap(*hidden.pdfium, hidden.page, 2.0, hidden.raster);
  // The white areas and ground colours were read from the old pixels, so both are discarded with
  // them. The caller has to reset its own cache when this returns true.
  hidden.white.reset(hidden.raster);
  work.grounds.forget();
  return true;
}

// Places unit u again: first among the other units at scales down to its
// current one (Latin text may shrink further), then inside its own box alone.
bool place_again(const PageInputs& in, PageWork& work, GroundCache& cache, std::size_t u,
                 const std::vector<std::size_t>& round) {
  const PageAnalysis& analysis = *in.analysis;
  const FontVariant& variant = (*in.variants)[in.variant_of[u]];
  const std::vector<Box> occupied = occupied_areas(analysis, u);
  const PixelColour ground = work.grounds.of(in, u);
  const std::vector<TextAtom> atoms = break_lines(work.translations[u]);
  const double c = work.layouts[u]->scale;
  // Keeps the scaled font size at 4 or more: a box with font size 10 gets a floor of 0.4 if
  // min_scale is 0.3.
  const double floor = std::max(in.options.min_scale, 4 / work.own_boxes[u].font_size);
  AcceptInputs inputs = accept_inputs(in, work, u, occupied, ground);

  // For text that is not Latin both ends of the range are the current scale, so the first attempt
  // only looks for another position at the same size. The minimum keeps the range from turning
  // round when the floor lies above the current scale.
  const double first_smallest = primary_script(variant) == FontScript::Latin ? std::min(floor, c) : c;
  UnitPlacement p = place_block(atoms, variant, work.own_boxes[u], work.widened_boxes[u],
                            [&](const BlockLayout& l) { return accept_among_blocks(inputs, l); }, c, first_smallest);
  auto& log = work.logs[u];
  log.insert(log.end(), p.log.begin(), p.log.end());
  if (!p.layout) {
    // The second attempt may not reach below the source box's lower edge, and passing the same box
    // twice takes away the widened alternative.
    TextBox own = work.own_boxes[u];
    own.bottom = own.bottom_limit = analysis.blocks[u].box.y1;
    inputs.excluded = round;
    p = place_block(atoms, variant, own, own, [&](const BlockLayout& l) { return accept_in_region(inputs, l); }, c,
                    floor);
    log.insert(log.end(), p.log.begin(), p.log.end());
  }
  // On failure the old layout stays in place, so the unit remains an obstacle for the rest of the
  // round; resolve_collisions decides whether to drop it.
  if (!p.layout) return false;
  work.layouts[u] = std::move(p.layout);
  // Only this unit's lines moved and the raster is unchanged, so the other units' answers still
  // hold.
  cache.clear[u].reset();
  return true;
}

}  // namespace

// The loop ends because a round either places at least one unit that had not been tried, or takes
// away the layouts of all its conflicting units, and each unit can go through either step only
// once.
void resolve_collisions(const PageInputs& inputs, PageWork& work, HiddenPage& hidden) {
  const std::size_t n = inputs.analysis->blocks.size();
  GroundCache cache;
  cache.reset(n);
  std::vector<bool> tried(n, false);  // H: placed again on this page already
  for (;;) {
    std::set<std::size_t> conflicts = conflicting_units(inputs, work);
    // Runs before the ground is checked, so that units dropped in the last round are back in the
    // raster and lines now lying on their text are caught. It also runs before the return, so no
    // dropped unit's objects are left out of the page copy.
    if (put_back_unplaced(work, hidden)) cache.reset(n);
    for (std::size_t u = 0; u < n; ++u)
      if (work.layouts[u] && !lines_clear(cache, inputs, work, u)) conflicts.insert(u);
    if (conflicts.empty()) return;

    const std::vector<std::size_t> round(conflicts.begin(), conflicts.end());
    bool any = false;
    for (const std::size_t u : round) {
      if (tried[u]) continue;
      tried[u] = true;
      // The call stands before "|| any" on purpose: the other way round, one success would skip
      // the attempts of all later units already marked as tried.
      any = place_again(inputs, work, cache, u, round) || any;
    }
    // A single success spares the whole round, as the moved unit may have freed the others. Those
    // still in conflict come back in the next pass, where they are not tried again.
    if (!any) {
      for (const std::size_t u : round) {
        work.layouts[u].reset();
        work.outcomes[u] = UnitFate::NotPlaced;
      }
    }
  }
}

// Turns a point measured from the displayed page's top left, with y downwards, into a text matrix
// in page space, where y goes up. For a box with left 0, top 800, width 600 and height 800, the
// point (100, 50) lands at (100, 750) unturned, and at (50, 100), (500, 50) and (550, 700) for
// one, two and three quarter turns.
std::array<double, 6> line_matrix(const PageBox& box, double x, double y) {
  const double L = box.left, T = box.top, W = box.width, H = box.height;
  switch (box.quarter_turns) {
    case 1: return {0, 1, -1, 0, L + y, T - (H - x)};
    case 2: return {-1, 0, 0, -1, L + (W - x), T - (H - y)};
    case 3: return {0, -1, 1, 0, L + (W - y), T - x};
    default: return {1, 0, 0, 1, L + x, T - y};
  }
}

std::vector<UnitOutcome> unit_outcomes(const PageInputs& in, const PageWork& work) {
  const PageAnalysis& analysis = *in.analysis;
  std::vector<UnitOutcome> out;
  out.reserve(analysis.blocks.size());
  for (std::size_t i = 0; i < analysis.blocks.size(); ++i) {
    UnitOutcome o;
    o.unit = analysis.blocks[i];
    o.style = dominant_style(analysis, i);
    o.attempts = work.logs[i];
    o.fate = work.outcomes[i];
    if (o.placed()) o.translation = work.translations[i];
    // The layout's figures are copied whenever a layout exists, while the translation above
    // depends on the fate alone.
    if (const auto& l = work.layouts[i]) {
      o.fit_scale = l->scale;
      o.line_pitch = l->line_pitch;
      o.placed_box = l->bounds;
      o.line_boxes = l->line_rects;
      o.placed_line_count = l->lines.size();
      const FontVariant& v = (*in.variants)[in.variant_of[i]];
      o.bold = v.bold;
      o.italic = v.italic;
      o.rewrapped = l->rewrapped;
      o.tag = l->tag;
    }
    out.push_back(std::move(o));
  }
  return out;
}

// Builds the outcomes as if no text had been placed: attempts, scales and boxes keep their
// defaults. A unit that was to be replaced becomes NoTranslation even if it had been placed,
// except that an excluded run keeps its fate.
std::vector<UnitOutcome> untranslated_outcomes(const std::vector<UnitOutcome>& decided) {
  std::vector<UnitOutcome> out;
  out.reserve(decided.size());
  for (const UnitOutcome& d : decided) {
    UnitOutcome o;
    o.unit = d.unit;
    o.style = d.style;
    o.fate = !d.unit.decision.replaced()        ? UnitFate::Planned
             : d.fate == UnitFate::ExcludedRun ? UnitFate::ExcludedRun
                                               : UnitFate::NoTranslation;
    out.push_back(std::move(o));
  }
  return out;
}

std::vector<TextRun> page_text_runs(const PageInputs& in, const PageWork& work, std::uint64_t page_index) {
  const PageAnalysis& analysis = *in.analysis;
  const auto& objects = analysis.scan.text_objects;
  std::vector<TextRun> runs;
  for (std::size_t i = 0; i < analysis.blocks.size(); ++i) {
    const auto& layout = work.layouts[i];
    if (!layout) continue;
    const TextChunk* first = first_run_with_object(analysis.paragraphs[i], objects);
    // A paragraph without a run that has an object borrows the page's first object colour, and a
    // page without objects gets the default colour.
    const Colour colour = first != nullptr ? objects[first->index].fill : objects.empty() ? Colour{} : objects[0].fill;
    for (const LaidLine& line : layout->lines) {
      TextRun run;
      run.text = line.text;
      run.page_index = page_index;
      run.font_size = layout->font_size;
      // Each laid line becomes a run of its own, positioned by its baseline, so a unit of three
      // lines gives three runs that share font size, colour and chain.
      run.matrix = line_matrix(analysis.scan.page_box, line.x, line.baseline);
      run.color = {colour.r, colour.g, colour.b};
      run.alpha = colour.a;
      run.chain = in.variant_of[i];
      runs.push_back(std::move(run));
    }
  }
  return runs;
}

namespace {

std::vector<std::size_t> units_with_layouts(const PageInputs& in, const PageWork& work) {
  std::vector<std::size_t> placed;
  for (std::size_t i = 0; i < in.analysis->blocks.size(); ++i)
    if (work.layouts[i]) placed.push_back(i);
  return placed;
}

}  // namespace

// With no unit placed the answer is an empty list rather than an error, and PDFium is not asked at
// all.
std::expected<std::vector<GlyphBox>, PdfError> placed_glyphs(const pdfium::Functions& fn, FPDF_PAGE page,
                                                             const PageInputs& in, const PageWork& work) {
  const std::vector<std::size_t> placed = units_with_layouts(in, work);
  if (placed.empty()) return std::vector<GlyphBox>{};
  return items_glyphs(fn, page, *in.analysis, placed);
}

// Does the same on a text page that the caller has already loaded.
std::expected<std::vector<GlyphBox>, PdfError> placed_glyphs(const pdfium::Functions& fn, FPDF_TEXTPAGE text,
                                                             const PageInputs& in, const PageWork& work) {
  const std::vector<std::size_t> placed = units_with_layouts(in, work);
  if (placed.empty()) return std::vector<GlyphBox>{};
  return items_glyphs(fn, text, *in.analysis, placed);
}

}  // namespace files::pdf::inplace
