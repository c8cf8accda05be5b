#include "files/pdf/inplace/fit.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include <hb.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "files/pdf/inplace/faces.hpp"

namespace files::pdf::inplace {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

template <class Visit>
void for_each_char(std::string_view text, Visit&& visit) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto n = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
  for (std::int32_t i = 0; i < n;) {
    UChar32 c = 0;
    U8_NEXT(s, i, n, c);
    visit(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
}

bool is_white_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

double width_em(const ChainMetrics& m, std::string_view text) {
  double w = 0;
  for_each_char(text, [&](char32_t c) { w += m.measure(c).advance; });
  return w;
}

struct LineInk {
  double ascent = 0, descent = 0;  // em, over characters with a face and a glyph box
};

LineInk line_ink(const ChainMetrics& m, std::string_view text) {
  LineInk ink;
  for_each_char(text, [&](char32_t c) {
    const CharMetrics cm = m.measure(c);
    if (!cm.has_face || !cm.has_box) return;
    ink.ascent = std::max(ink.ascent, cm.top);
    ink.descent = std::max(ink.descent, -cm.bottom);
  });
  return ink;
}

// The horizontal ink extent of a line in em from its start: the glyph boxes,
// the pen moved by drawn characters only, within at least 0 to the line's width.
std::pair<double, double> ink_extent(const ChainMetrics& m, std::string_view text, double width_em) {
  double lo = 0, hi = width_em, pen = 0;
  for_each_char(text, [&](char32_t c) {
    const CharMetrics cm = m.measure(c);
    if (!cm.has_face) return;
    if (cm.has_box) {
      lo = std::min(lo, pen + cm.left);
      hi = std::max(hi, pen + cm.right);
    }
    pen += cm.advance;
  });
  return {lo, hi};
}

bool overlap_at_least(const Box& r, const Box& l, const Box& o) {
  // R must overlap O at least as wide and as tall as L does.
  if (!boxes_overlap(r, o)) return false;
  const double lw = std::min(l.x1, o.x1) - std::max(l.x0, o.x0);
  const double lh = std::min(l.y1, o.y1) - std::max(l.y0, o.y0);
  const double rw = std::min(r.x1, o.x1) - std::max(r.x0, o.x0);
  const double rh = std::min(r.y1, o.y1) - std::max(r.y0, o.y0);
  return rw >= lw && rh >= lh;
}

bool occupied_rule(const AcceptInputs& in, const Box& l, const Box& r) {
  for (const Box& o : in.occupied)
    if (boxes_overlap(l, o) && !overlap_at_least(r, l, o)) return false;
  return true;
}

bool clearance_rule(const AcceptInputs& in, const BlockLayout& layout) {
  if (!in.raster) return false;
  return std::all_of(layout.line_rects.begin(), layout.line_rects.end(),
                     [&](const Box& b) { return box_is_clear(*in.raster, b, in.background, in.white); });
}

// Some line rectangle of one layout overlaps one of the other by more than
// half a point both across and down.
bool lines_collide(const BlockLayout& a, const BlockLayout& b) {
  for (const Box& p : a.line_rects)
    for (const Box& q : b.line_rects) {
      const double w = std::min(p.x1, q.x1) - std::max(p.x0, q.x0);
      const double h = std::min(p.y1, q.y1) - std::max(p.y0, q.y0);
      if (w > 0.5 && h > 0.5) return true;
    }
  return false;
}

Box region_of(const AcceptInputs& in) { return in.block < in.units.size() ? in.units[in.block].box : Box{}; }

Box union_of(const Box& a, const Box& b) {
  return {std::min(a.x0, b.x0), std::max(a.x1, b.x1), std::min(a.y0, b.y0), std::max(a.y1, b.y1)};
}

}  // namespace

ChainMetrics::ChainMetrics(const FontFallbackChain& chain) {
  for (const fonts::FontFace& f : chain.faces) {
    auto* font = static_cast<hb_font_t*>(f.hb_font());
    const unsigned upem = font ? hb_face_get_upem(hb_font_get_face(font)) : 0;
    if (font && upem > 0) faces_.push_back(Face{font, static_cast<double>(upem)});
  }
  for (const Face& f : faces_) {
    hb_codepoint_t g = 0;
    if (!hb_font_get_nominal_glyph(static_cast<hb_font_t*>(f.font), 0x20, &g) || g == 0) continue;
    const hb_position_t adv = hb_font_get_glyph_h_advance(static_cast<hb_font_t*>(f.font), g);
    if (adv > 0) space_ = adv / f.units_per_em;
    break;
  }
}

CharMetrics ChainMetrics::measure(char32_t c) const {
  if (c >= latin_.size()) return read(c);
  if (!latin_read_.test(c)) {
    latin_[c] = read(c);
    latin_read_.set(c);
  }
  return latin_[c];
}

CharMetrics ChainMetrics::read(char32_t c) const {
  auto lookup = [&](char32_t ch, hb_codepoint_t& glyph) -> const Face* {
    for (const Face& f : faces_)
      if (hb_font_get_nominal_glyph(static_cast<hb_font_t*>(f.font), ch, &glyph) && glyph != 0) return &f;
    return nullptr;
  };
  hb_codepoint_t glyph = 0;
  const Face* face = lookup(c, glyph);
  if (!face) {
    const char32_t sub = bullet_substitute(c);
    if (sub != 0) face = lookup(sub, glyph);
  }
  CharMetrics m;
  if (!face) return m;
  auto* font = static_cast<hb_font_t*>(face->font);
  m.has_face = true;
  m.advance = hb_font_get_glyph_h_advance(font, glyph) / face->units_per_em;
  hb_glyph_extents_t e{};
  if (hb_font_get_glyph_extents(font, glyph, &e)) {
    m.has_box = true;
    m.left = e.x_bearing / face->units_per_em;
    m.right = (e.x_bearing + e.width) / face->units_per_em;
    m.top = e.y_bearing / face->units_per_em;
    m.bottom = (e.y_bearing + e.height) / face->units_per_em;
  }
  return m;
}

bool has_uncovered_char(std::string_view text, const FontFallbackChain& chain) {
  const ChainMetrics m(chain);
  bool missing = false;
  for_each_char(text, [&](char32_t c) {
    if (!missing && !is_white_space(c) && !m.measure(c).has_face) missing = true;
  });
  return missing;
}

bool boxes_overlap(const Box& a, const Box& b) {
  return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}

TextBox box_from_block(const Paragraph& block, bool centred, double line_spacing, double bottom) {
  TextBox box;
  box.left = block.x0;
  box.right = block.x1;
  box.top = block.y0;
  box.bottom = bottom;
  box.bottom_limit = bottom;
  box.font_size = block.size;
  const double s = block.size;
  const double first = block.lines.empty() ? block.y0 : block.lines.front().y;
  const double last = block.lines.empty() ? block.y1 : block.lines.back().y;
  // NaN (a size of 0 gives 0 / 0 for a baseline on the edge) takes the low end.
  auto clamp = [](double v, double lo, double hi) { return std::isnan(v) ? lo : std::clamp(v, lo, hi); };
  box.min_ascent = clamp((first - block.y0) / s, 0.6, 1.1);
  box.min_descent = clamp((block.y1 - last) / s, 0.1, 0.4);
  box.line_spacing = line_spacing;
  box.centred = centred;
  box.single_line_source = block.lines.size() == 1;
  return box;
}

MeasuredAtoms::MeasuredAtoms(std::span<const TextAtom> text, const FontFallbackChain& faces)
    : atoms(text), chain(&faces), metrics(faces) {
  advances.reserve(atoms.size());
  for (const TextAtom& a : atoms) advances.push_back(width_em(metrics, a.text));
}

std::optional<BlockLayout> layout_block(std::span<const TextAtom> atoms, const FontVariant& variant,
                                        const TextBox& box, bool single_line, double scale) {
  return layout_block(MeasuredAtoms(atoms, variant.chain), variant, box, single_line, scale);
}

std::optional<BlockLayout> layout_block(const MeasuredAtoms& measured, const FontVariant& variant, const TextBox& box,
                                        bool single_line, double scale) {
  const double fs = scale * box.font_size;
  if (!std::isfinite(box.left) || !std::isfinite(box.right) || !std::isfinite(box.top) || std::isnan(box.bottom) ||
      !std::isfinite(fs) || fs <= 0 || !std::isfinite(box.line_spacing) || !std::isfinite(box.min_ascent) ||
      !std::isfinite(box.min_descent))
    return std::nullopt;
  const std::span<const TextAtom> atoms = measured.atoms;
  const ChainMetrics& metrics = measured.metrics;
  const double width = box.right - box.left;
  const double limit = width + 0.5;
  const double least_ascent = std::max(variant.ascent, box.min_ascent);
  const double least_descent = std::max(variant.descent, box.min_descent);
  // Every line needs at least this much: lines past it cannot fit the height.
  auto too_many = [&](std::size_t n) {
    return box.top + fs * least_ascent + 0.5 + static_cast<double>(n - 1) * fs * box.line_spacing +
               fs * least_descent + 0.5 >
           box.bottom + 0.5;
  };

  struct Line {
    std::string text;
    double width = 0;  // points
  };
  std::vector<Line> lines;
  if (single_line) {
    Line line;
    for (std::size_t i = 0; i < atoms.size(); ++i) {
      if (i > 0 && atoms[i].space_before) line.text.push_back(' ');
      line.text += atoms[i].text;
    }
    line.width = fs * width_em(metrics, line.text);
    if (line.width > limit) return std::nullopt;
    if (!line.text.empty()) lines.push_back(std::move(line));
  } else {
    const double space = fs * metrics.space_advance();
    Line current;
    for (std::size_t i = 0; i < atoms.size(); ++i) {
      const TextAtom& atom = atoms[i];
      const double w = fs * measured.advances[i];
      if (w > limit) return std::nullopt;
      const double separator = !current.text.empty() && atom.space_before ? space : 0;
      if (current.text.empty() || current.width + w + separator <= limit) {
        if (separator > 0) {
          current.text.push_back(' ');
          current.width += separator;
        }
        current.text += atom.text;
        current.width += w;
        continue;
      }
      lines.push_back(std::move(current));
      if (too_many(lines.size() + 1)) return std::nullopt;
      current = Line{atom.text, w};
    }
    if (!current.text.empty()) lines.push_back(std::move(current));
    if (box.single_line_only && lines.size() >= 2) return std::nullopt;
  }

  std::vector<LineInk> inks;
  inks.reserve(lines.size());
  double ascent = least_ascent, descent = least_descent;
  for (const Line& l : lines) {
    inks.push_back(line_ink(metrics, l.text));
    ascent = std::max(ascent, inks.back().ascent);
    descent = std::max(descent, inks.back().descent);
  }
  BlockLayout out;
  out.scale = scale;
  out.font_size = fs;
  if (variant.chain.first_script == FontScript::Latin && lines.size() > 1)
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
      out.line_gap = std::max(out.line_gap, inks[i].descent + inks[i + 1].ascent);
  out.line_pitch = fs * std::max(box.line_spacing, out.line_gap);
  const double first = box.top + fs * ascent + 0.5;
  if (!lines.empty() &&
      !(first + static_cast<double>(lines.size() - 1) * out.line_pitch + fs * descent + 0.5 <= box.bottom + 0.5))
    return std::nullopt;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const double baseline = first + static_cast<double>(i) * out.line_pitch;
    const double x = box.centred ? box.left + (width - lines[i].width) / 2 : box.left;
    const auto [lo, hi] = ink_extent(metrics, lines[i].text, lines[i].width / fs);
    const Box rect{x + fs * lo - 0.75, x + fs * hi + 0.75, baseline - fs * ascent - 0.5, baseline + fs * descent + 0.5};
    out.line_rects.push_back(rect);
    out.bounds = union_of(out.bounds, rect);
    out.lines.push_back(LaidLine{std::move(lines[i].text), x, baseline});
  }
  out.rewrapped = box.single_line_source && out.lines.size() > 1;
  return out;
}

namespace {

// Whether the lines stay on the page: their boxes reach 0.75 points past the
// ink across and 0.5 below it. A block's region may itself reach past the
// page's right or bottom edge (an italic letter's overhang, a glyph box wider
// than its advance) while none of the source's words leave the page; a
// translation set as far as that region would leave it.
bool on_the_page(const AcceptInputs& in, const Box& l) {
  return l.x1 <= in.page_width + 0.75 && l.y1 <= in.page_height + 0.5;
}

}  // namespace

bool accept_on_page(const AcceptInputs& in, const BlockLayout& layout) {
  const Box& l = layout.bounds;
  const Box r = region_of(in);
  // A translation that grows keeps out of the page's last 36 pt (half an inch)
  // at the bottom and the right, the least margin pages are printed with,
  // unless its source already reached there.
  if (!(l.y1 <= std::max(in.page_height - 36, r.y1))) return false;
  if (!(l.x1 <= std::max(in.page_width - 36, r.x1))) return false;
  if (!on_the_page(in, l)) return false;
  if (!in.may_grow_down && !(l.y1 <= r.y1 + 0.5)) return false;
  return occupied_rule(in, l, r) && clearance_rule(in, layout);
}

bool accept_among_blocks(const AcceptInputs& in, const BlockLayout& layout) {
  if (!accept_on_page(in, layout)) return false;
  const Box& l = layout.bounds;
  const Box r = region_of(in);
  for (std::size_t k = 0; k < in.placed.size() && k < in.units.size(); ++k) {
    if (k == in.block) continue;
    const std::optional<BlockLayout>& other = in.placed[k];
    const Box b = other ? other->bounds : in.units[k].box;
    if (boxes_overlap(l, b) && !overlap_at_least(r, l, b)) return false;
    if (other && lines_collide(layout, *other)) return false;
  }
  return true;
}

bool accept_in_region(const AcceptInputs& in, const BlockLayout& layout) {
  const Box& l = layout.bounds;
  const Box r = region_of(in);
  if (!(l.y1 <= r.y1 + 0.5) || !(l.x1 <= r.x1 + 0.5) || !on_the_page(in, l)) return false;
  if (!occupied_rule(in, l, r) || !clearance_rule(in, layout)) return false;
  for (std::size_t k = 0; k < in.placed.size(); ++k) {
    if (k == in.block || !in.placed[k]) continue;
    if (std::find(in.excluded.begin(), in.excluded.end(), k) != in.excluded.end()) continue;
    if (lines_collide(layout, *in.placed[k])) return false;
  }
  return true;
}

std::optional<BlockLayout> fit_block(FitContext& ctx, const TextBox& box, std::uint8_t tag, bool single_line,
                                     double scale) {
  // When the box as it is fails, the box is moved a little, each move from
  // where it stood and in this order (points; y grows down): first right and
  // down by half a point and by one, off a neighbour or a rule the first layout
  // touched at its left or top; then up by half a point to three, into the
  // space above; then up and right together. Three points at most, a quarter
  // of a line of body text, so that the text stays where its source stood. For
  // Latin text, which wraps again, the box is then narrowed by two and four
  // points. The bottom stays, so a move up gives the text more height.
  struct Move {
    double dx, dtop, dright;
  };
  static constexpr Move kMoves[] = {{0.5, 0.5, 0}, {1, 1, 0},   {0, -0.5, 0},  {0, -1, 0},  {0, -2, 0},
                                    {0, -3, 0},   {0.5, -1, 0}, {0.5, -2, 0}, {1, -3, 0}};
  static constexpr Move kNarrowings[] = {{1, 1, 1}, {2, 1, 2}};
  const FontVariant& variant = *ctx.variant;
  auto accepted = [&](const std::optional<BlockLayout>& l) { return l && ctx.accept && ctx.accept(*l); };

  if (!ctx.measured || ctx.measured->chain != &variant.chain || ctx.measured->atoms.data() != ctx.atoms.data() ||
      ctx.measured->atoms.size() != ctx.atoms.size())
    ctx.measured.emplace(ctx.atoms, variant.chain);
  const MeasuredAtoms& atoms = *ctx.measured;
  std::optional<BlockLayout> first = layout_block(atoms, variant, box, single_line, scale);
  BlockLayout taken;
  TextBox taken_box = box;
  bool found = accepted(first);
  if (found) {
    taken = *first;
  } else {
    auto try_move = [&](const Move& m) {
      // Text may rise, but not into the top 36 pt margin unless it already stood there.
      if (m.dtop < 0 && box.top + m.dtop < std::min(ctx.reference.top, 36.0)) return false;
      TextBox moved = box;
      if (!(m.dright <= 0 && box.centred)) moved.left += m.dx;
      moved.right -= m.dright;
      moved.top += m.dtop;
      std::optional<BlockLayout> l = layout_block(atoms, variant, moved, single_line, scale);
      if (!accepted(l)) return false;
      taken = std::move(*l);
      taken_box = moved;
      return true;
    };
    found = std::any_of(std::begin(kMoves), std::end(kMoves), try_move);
    if (!found && !single_line && variant.chain.first_script == FontScript::Latin)
      found = std::any_of(std::begin(kNarrowings), std::end(kNarrowings), try_move);
  }
  if (!found) {
    FitAttempt a;
    a.has_layout = first.has_value();
    if (first) a.bounds = first->bounds;
    a.scale = scale;
    a.line_pitch = first ? first->line_pitch : scale * box.line_spacing * box.font_size;
    a.reason = std::string(first ? kReasonOccupied : kReasonBoxHeight);
    a.tag = tag;
    ctx.log.push_back(std::move(a));
    return std::nullopt;
  }

  const Box bounds_before = taken.bounds;
  while (taken.lines.size() >= 2 && taken_box.line_spacing < ctx.reference.line_spacing - 0.00001) {
    taken_box.line_spacing = std::min(taken_box.line_spacing + 0.05, ctx.reference.line_spacing);
    std::optional<BlockLayout> l = layout_block(atoms, variant, taken_box, false, scale);
    if (!accepted(l)) break;
    taken = std::move(*l);
  }
  taken.tag = tag;
  FitAttempt a;
  a.has_layout = true;
  a.bounds = bounds_before;
  a.scale = scale;
  a.line_pitch = taken.line_pitch;
  a.accepted = true;
  a.tag = tag;
  ctx.log.push_back(std::move(a));
  return taken;
}

std::vector<Box> page_obstacles(const PageAnalysis& analysis) {
  std::vector<Box> out;
  for (const layout::RegionRect& r : regions_of(analysis)) out.push_back(Box{r.x_min, r.x_max, r.y_min, r.y_max});
  return out;
}

std::vector<Box> occupied_areas(const PageAnalysis& analysis, std::size_t a) {
  return occupied_areas(analysis, a, page_obstacles(analysis));
}

std::vector<Box> occupied_areas(const PageAnalysis& analysis, std::size_t a, std::span<const Box> obstacles) {
  std::vector<Box> out;
  const auto& units = analysis.blocks;
  for (std::size_t k = 0; k < units.size(); ++k) {
    if (k == a) continue;
    // Hidden text (skipped for a reason other than not being text) occupies nothing.
    const BlockDecision& d = units[k].decision;
    if (d.disposition() == BlockDisposition::Skip && !d.is(SkipReason::NotText)) continue;
    out.insert(out.end(), units[k].line_boxes.begin(), units[k].line_boxes.end());
  }
  const Box own = a < units.size() ? units[a].box : Box{};
  // Of the analysis's own rectangles only those over block a can be left out;
  // a box with a NaN coordinate equals nothing. Many of them are hashed.
  struct BoxHash {
    std::size_t operator()(const Box& b) const {
      std::size_t h = 0;
      for (double v : {b.x0, b.x1, b.y0, b.y1}) h = h * 1000003u ^ std::hash<double>{}(v + 0.0);
      return h;
    }
  };
  std::vector<Box> own_list;
  if (a < units.size()) {
    auto add = [&](const Box& r) {
      if (!std::isnan(r.x0) && !std::isnan(r.x1) && !std::isnan(r.y0) && !std::isnan(r.y1) && boxes_overlap(r, own))
        own_list.push_back(r);
    };
    for (const Box& r : analysis.scan.drawings.drawing_boxes) add(r);
    for (const Box& r : analysis.non_text_lines) add(r);
  }
  std::unordered_set<Box, BoxHash> own_set;
  if (own_list.size() > 64) own_set.insert(own_list.begin(), own_list.end());
  auto in_own_list = [&](const Box& b) {
    if (own_list.size() > 64) return own_set.contains(b);
    return std::find(own_list.begin(), own_list.end(), b) != own_list.end();
  };
  for (const Box& b : obstacles) {
    if (a < units.size() && boxes_overlap(b, own) && in_own_list(b)) {
      bool other = false;
      for (std::size_t k = 0; k < units.size() && !other; ++k) other = k != a && boxes_overlap(b, units[k].box);
      if (!other) continue;
    }
    out.push_back(b);
  }
  return out;
}

}  // namespace files::pdf::inplace
