#include "files/pdf/inplace/drawing_checks.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "files/pdf/inplace/planner.hpp"
#include "files/pdf/inplace/probes.hpp"
#include "files/pdf/inplace/scan.hpp"

namespace files::pdf::inplace {

namespace {

constexpr double kLineScale = 2.0;
constexpr double kPageScale = 1.25;
constexpr int kChangeThreshold = 24;
constexpr int kInkThreshold = 12;
constexpr std::uint32_t kMaxFormDepth = 15;

struct Extent {
  double w = 0, h = 0;
};

Extent overlap(const Box& a, const Box& b) {
  return {std::min(a.x1, b.x1) - std::max(a.x0, b.x0), std::min(a.y1, b.y1) - std::max(a.y0, b.y0)};
}

Extent positive_overlap(const Box& a, const Box& b) {
  const Extent o = overlap(a, b);
  return o.w > 0 && o.h > 0 ? o : Extent{};
}

bool touches(const Box& a, const Box& b) { return a.x0 < b.x1 && a.x1 > b.x0 && a.y0 < b.y1 && a.y1 > b.y0; }

Box box_of(const layout::RegionRect& r) { return {r.x_min, r.x_max, r.y_min, r.y_max}; }

std::int64_t hundredths(double v) { return static_cast<std::int64_t>(std::llround(v * 100.0)); }

Affine combine(const Affine& first, const Affine& then) {
  return {first.a * then.a + first.b * then.c,
          first.a * then.b + first.b * then.d,
          first.c * then.a + first.d * then.c,
          first.c * then.b + first.d * then.d,
          first.e * then.a + first.f * then.c + then.e,
          first.e * then.b + first.f * then.d + then.f};
}

std::string line_label(const std::string& key, std::size_t n) { return fmt::format("{}:line{}", key, n); }

bool placed(const UnitOutcome& u) { return u.placed(); }

PathSignature path_signature(const pdfium::Functions& fn, FPDF_PAGEOBJECT object, const Affine& m) {
  PathSignature s;
  int fill = 0;
  FPDF_BOOL stroke = 0;
  if (fn.FPDFPath_GetDrawMode(object, &fill, &stroke)) {
    s.fill_mode = fill;
    s.stroked = stroke;
  }
  s.line_cap = fn.FPDFPageObj_GetLineCap(object);
  s.line_join = fn.FPDFPageObj_GetLineJoin(object);
  unsigned r = 0, g = 0, b = 0, a = 0;
  if (fn.FPDFPageObj_GetFillColor(object, &r, &g, &b, &a)) {
    s.fill_colour[0] = r, s.fill_colour[1] = g, s.fill_colour[2] = b, s.fill_colour[3] = a;
  }
  r = g = b = a = 0;
  if (fn.FPDFPageObj_GetStrokeColor(object, &r, &g, &b, &a)) {
    s.stroke_colour[0] = r, s.stroke_colour[1] = g, s.stroke_colour[2] = b, s.stroke_colour[3] = a;
  }
  float width = 0;
  if (!fn.FPDFPageObj_GetStrokeWidth(object, &width)) width = 0;
  s.stroke_width = hundredths(static_cast<double>(width) * std::sqrt(std::abs(m.a * m.d - m.b * m.c)));
  s.transparent = fn.FPDFPageObj_HasTransparency(object) != 0;

  const int dashes = fn.FPDFPageObj_GetDashCount(object);
  if (dashes > 0) {
    std::vector<float> lengths(static_cast<std::size_t>(dashes));
    if (fn.FPDFPageObj_GetDashArray(object, lengths.data(), lengths.size()))
      for (const float l : lengths) s.dash.push_back(hundredths(l));
  }
  float phase = 0;
  if (!fn.FPDFPageObj_GetDashPhase(object, &phase)) phase = 0;
  s.dash.push_back(hundredths(phase));

  if (FPDF_CLIPPATH clip = fn.FPDFPageObj_GetClipPath(object); clip != nullptr) {
    s.clip.push_back(-2);
    const int paths = fn.FPDFClipPath_CountPaths(clip);
    for (int k = 0; k < paths; ++k) {
      s.clip.push_back(-1);
      const int count = fn.FPDFClipPath_CountPathSegments(clip, k);
      for (int j = 0; j < count; ++j) {
        FPDF_PATHSEGMENT seg = fn.FPDFClipPath_GetPathSegment(clip, k, j);
        float x = 0, y = 0;
        if (seg == nullptr || !fn.FPDFPathSegment_GetPoint(seg, &x, &y)) {
          s.clip.push_back(std::numeric_limits<std::int64_t>::min());
          continue;
        }
        s.clip.push_back(fn.FPDFPathSegment_GetType(seg));
        s.clip.push_back(hundredths(x));
        s.clip.push_back(hundredths(y));
        s.clip.push_back(fn.FPDFPathSegment_GetClose(seg) ? 1 : 0);
      }
    }
  }

  const int count = fn.FPDFPath_CountSegments(object);
  for (int j = 0; j < count; ++j) {
    FPDF_PATHSEGMENT seg = fn.FPDFPath_GetPathSegment(object, j);
    float x = 0, y = 0;
    if (seg == nullptr || !fn.FPDFPathSegment_GetPoint(seg, &x, &y)) {
      s.segments.push_back({0, 0, -1, false});
      continue;
    }
    const double px = m.a * x + m.c * y + m.e, py = m.b * x + m.d * y + m.f;
    s.segments.push_back({hundredths(px), hundredths(py), fn.FPDFPathSegment_GetType(seg),
                          fn.FPDFPathSegment_GetClose(seg) != 0});
  }
  return s;
}

// An injective byte form of a signature, for hashing.
std::string signature_bytes(const PathSignature& s) {
  std::string out;
  const auto put = [&out](std::int64_t v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); };
  put(s.fill_mode), put(s.stroked), put(s.line_cap), put(s.line_join);
  for (const auto v : s.fill_colour) put(v);
  for (const auto v : s.stroke_colour) put(v);
  put(s.stroke_width), put(s.transparent ? 1 : 0);
  put(static_cast<std::int64_t>(s.dash.size()));
  for (const auto v : s.dash) put(v);
  put(static_cast<std::int64_t>(s.clip.size()));
  for (const auto v : s.clip) put(v);
  put(static_cast<std::int64_t>(s.segments.size()));
  for (const auto& g : s.segments) put(g.x), put(g.y), put(g.type), put(g.close ? 1 : 0);
  return out;
}

std::vector<PathSignature> page_paths(const pdfium::Bindings& pdfium, FPDF_PAGE page, bool& too_deep) {
  std::vector<PathSignature> out;
  const int count = pdfium.fn.FPDFPage_CountObjects(page);
  for (int i = 0; i < count; ++i)
    if (FPDF_PAGEOBJECT object = pdfium.fn.FPDFPage_GetObject(page, i); object != nullptr)
      collect_path_signatures(pdfium, object, Affine{}, 0, out, too_deep);
  return out;
}

// Marks the pixels whose centres lie in a region (edges included).
void mark_region(std::vector<std::uint8_t>& mask, std::uint64_t width, std::uint64_t height, const Box& r) {
  const double cx0 = std::ceil(r.x0 - 0.5), cx1 = std::floor(r.x1 - 0.5);
  const double cy0 = std::ceil(r.y0 - 0.5), cy1 = std::floor(r.y1 - 0.5);
  if (!(cx0 <= cx1) || !(cy0 <= cy1) || cx1 < 0 || cy1 < 0) return;
  const auto x0 = static_cast<std::uint64_t>(std::max(cx0, 0.0));
  const auto y0 = static_cast<std::uint64_t>(std::max(cy0, 0.0));
  const std::uint64_t x1 = std::min<std::uint64_t>(static_cast<std::uint64_t>(cx1) + 1, width);
  const std::uint64_t y1 = std::min<std::uint64_t>(static_cast<std::uint64_t>(cy1) + 1, height);
  for (std::uint64_t y = y0; y < y1; ++y)
    std::fill(mask.begin() + static_cast<std::ptrdiff_t>(y * width + x0),
              mask.begin() + static_cast<std::ptrdiff_t>(y * width + std::max(x0, x1)), 1);
}

Box scaled(const Box& b, double scale, double grow_points, double grow_pixels) {
  return {(b.x0 - grow_points) * scale - grow_pixels, (b.x1 + grow_points) * scale + grow_pixels,
          (b.y0 - grow_points) * scale - grow_pixels, (b.y1 + grow_points) * scale + grow_pixels};
}

Box union_of(const Box& a, const Box& b) {
  return {std::min(a.x0, b.x0), std::max(a.x1, b.x1), std::min(a.y0, b.y0), std::max(a.y1, b.y1)};
}

void colliding_units(const std::vector<const UnitOutcome*>& units, DrawingFindings& out) {
  for (const UnitOutcome* u : units) {
    if (!placed(*u) || !u->placed_box) continue;
    for (const UnitOutcome* v : units) {
      if (v == u) continue;
      if (placed(*v) && !u->line_boxes.empty()) {
        const bool lines_collide = std::ranges::any_of(u->line_boxes, [&](const Box& a) {
          return std::ranges::any_of(v->line_boxes, [&](const Box& b) {
            const Extent o = overlap(a, b);
            return o.w > 0.5 && o.h > 0.5;
          });
        });
        if (lines_collide) {
          out.overlapping_units.emplace_back(u->unit.id, v->unit.id);
          continue;
        }
      }
      const Box& b = placed(*v) && v->placed_box ? *v->placed_box : v->unit.box;
      const Extent o1 = positive_overlap(*u->placed_box, b);
      if (o1.w > 1.0 && o1.h > 1.0) {
        Extent o2 = positive_overlap(u->unit.box, v->unit.box);
        o2.w += 1, o2.h += 1;
        if (o1.w > o2.w || o1.h > o2.h) out.overlapping_units.emplace_back(u->unit.id, v->unit.id);
      }
    }
  }
}

std::vector<Box> analysis_rects(const PageAnalysis& a) {
  std::vector<Box> out = a.scan.drawings.drawing_boxes;
  out.insert(out.end(), a.non_text_lines.begin(), a.non_text_lines.end());
  return out;
}

const TextBlock* block_with_key(const PageAnalysis& a, const std::string& key) {
  for (const TextBlock& b : a.blocks)
    if (b.id == key) return &b;
  return nullptr;
}

void occupied_areas(const std::vector<const UnitOutcome*>& units, const LayoutPage& layout,
                    const PageAnalysis& analysis, DrawingFindings& out) {
  const double limit = 0.2 * page_width(analysis) * page_height(analysis);
  std::vector<Box> kept;
  for (const auto& r : layout.regions) {
    const Box b = box_of(r);
    if ((b.x1 - b.x0) * (b.y1 - b.y0) <= limit) kept.push_back(b);
  }
  const std::vector<Box> own = analysis_rects(analysis);
  for (const UnitOutcome* u : units) {
    if (!placed(*u) || !u->placed_box) continue;
    // Every unit comes from the same analysis of the same page; one without
    // its layout unit has nothing to exempt and is checked against all boxes.
    const TextBlock* item = block_with_key(analysis, u->unit.id);
    const auto exempt = [&](const Box& r) {
      if (own.empty() || item == nullptr) return false;
      if (std::ranges::find(own, r) == own.end() || !touches(r, item->box)) return false;
      return std::ranges::none_of(analysis.blocks,
                                  [&](const TextBlock& other) { return &other != item && touches(r, other.box); });
    };
    const Box& p = *u->placed_box;
    const Box l{p.x0 + 0.5, p.x1 - 0.5, p.y0 + 0.5, p.y1 - 0.5};
    for (const Box& o : kept) {
      if (exempt(o) || !touches(l, o)) continue;
      const Extent lo = overlap(l, o), so = overlap(u->unit.box, o);
      if (!touches(u->unit.box, o) || lo.w > so.w + 1 || lo.h > so.h + 1) {
        out.occupied_overlaps.push_back(u->unit.id);
        break;
      }
    }
  }
}

// The pixels of a line that line_left_ink compares; empty when it compares none.
PixelRect ink_rect(const PageRaster& a, const Box& line) {
  const auto lo = [](double v) { return std::max(std::ceil(kLineScale * v - 0.5), 0.0); };
  const auto hi = [](double v, std::uint64_t limit) {
    return std::min(std::max(std::floor(kLineScale * v + 0.5), 0.0), static_cast<double>(limit));
  };
  const double cx0 = lo(line.x0), cx1 = hi(line.x1, a.width), cy0 = lo(line.y0), cy1 = hi(line.y1, a.height);
  if (!(cx0 < cx1) || !(cy0 < cy1)) return {};
  return {static_cast<std::uint64_t>(cx0), static_cast<std::uint64_t>(cx1), static_cast<std::uint64_t>(cy0),
          static_cast<std::uint64_t>(cy1)};
}

// True when some pixel of the line's rectangle differs by more than 12 in a
// byte between the two rasters (of equal size).
bool line_left_ink(const PageRaster& a, const PageRaster& b, const Box& line) {
  const PixelRect r = ink_rect(a, line);
  for (std::uint64_t y = r.y0; !r.empty() && y < r.y1; ++y) {
    const std::uint8_t* p = a.row(y);
    const std::uint8_t* q = b.row(y);
    for (std::uint64_t x = r.x0; x < r.x1; ++x)
      for (std::uint64_t k = x * 4; k < x * 4 + 3; ++k)
        if (std::abs(int(p[k]) - int(q[k])) > kInkThreshold) return true;
  }
  return false;
}

// A unit whose lines are checked, the rows [first, last) of the line images
// that its checks read (first == last: none) and what they found.
struct CheckedUnit {
  const UnitOutcome* unit = nullptr;
  std::vector<Box> lines;
  std::uint64_t first = 0, last = 0;
  std::vector<std::string> on_ink, without_ink;
};

void widen_rows(CheckedUnit& c, const PixelRect& r) {
  if (r.empty()) return;
  if (c.first == c.last) {
    c.first = r.y0, c.last = r.y1;
  } else {
    c.first = std::min(c.first, r.y0), c.last = std::max(c.last, r.y1);
  }
}

void check_lines(CheckedUnit& c, const PageRaster& a, const PageRaster& b, bool same_size) {
  const PixelColour ground = dominant_colour(a, c.unit->unit.box);
  for (std::size_t n = 0; n < c.lines.size(); ++n) {
    const std::string label = line_label(c.unit->unit.id, n + 1);
    if (!box_is_clear(a, c.lines[n], ground)) c.on_ink.push_back(label);
    if (!same_size || !line_left_ink(a, b, c.lines[n])) c.without_ink.push_back(label);
  }
}

// The tallest band of a page's images drawn at once (unless one unit's rows
// in the line images are more): some 1.2 MB a band at 2.0 on a Letter page.
constexpr std::uint64_t kBandRows = 256;

// The line checks of every placed unit with a placed box, on images of the
// source page without its replaced text (a) and of the output page (b) at
// the line scale. Only the rows the checks read are drawn: the units' rows
// gathered into bands, each band drawn into the two buffers, and each unit
// checked on its band; the findings are in unit order.
void line_checks(const pdfium::Bindings& pdfium, FPDF_PAGE source, FPDF_PAGE output,
                 const std::vector<const UnitOutcome*>& units, DrawingBuffers& buffers, DrawingFindings& out) {
  std::vector<CheckedUnit> checked;
  for (const UnitOutcome* u : units)
    if (placed(*u) && u->placed_box)
      checked.push_back({u, u->line_boxes.empty() ? std::vector<Box>{*u->placed_box} : u->line_boxes, 0, 0, {}, {}});
  if (checked.empty()) return;

  const auto size_a = raster_size(pdfium, source, kLineScale);
  const auto size_b = raster_size(pdfium, output, kLineScale);
  const bool same_size = size_a == size_b;
  // The source image's size without its pixels: where each unit's checks read.
  PageRaster shape;
  if (size_a) shape.width = static_cast<std::uint64_t>(size_a->first), shape.height = static_cast<std::uint64_t>(size_a->second);
  for (CheckedUnit& c : checked) {
    widen_rows(c, pixel_rect(shape, c.unit->unit.box, 3.0));
    if (shape.width == 0 || shape.height == 0) continue;  // box_is_clear reads nothing
    for (const Box& line : c.lines) {
      widen_rows(c, pixel_rect(shape, line, 0.5));
      if (same_size) widen_rows(c, ink_rect(shape, line));
    }
  }

  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < checked.size(); ++i) {
    if (checked[i].first < checked[i].last) {
      order.push_back(i);
    } else {
      check_lines(checked[i], shape, shape, same_size);  // reads no pixel
    }
  }
  std::ranges::sort(order, {}, [&](std::size_t i) { return checked[i].first; });
  PageRaster& a = buffers.first;
  PageRaster& b = buffers.second;
  for (std::size_t at = 0; at < order.size();) {
    std::uint64_t first = checked[order[at]].first, last = checked[order[at]].last;
    std::size_t end = at + 1;
    // Units whose rows meet (or come closer than the rows drawn around each
    // band) are drawn as one band, up to kBandRows rows; a taller unit is a
    // band of its own.
    while (end < order.size() && checked[order[end]].first <= last + 2 &&
           std::max(last, checked[order[end]].last) - first <= kBandRows)
      last = std::max(last, checked[order[end++]].last);
    render_page_rows(pdfium, source, kLineScale, first, last, a);
    if (same_size) render_page_rows(pdfium, output, kLineScale, first, last, b);
    // A band that could not be drawn is the empty image (no rows, no size),
    // as a whole image that could not be drawn was.
    for (; at < end; ++at) check_lines(checked[order[at]], a, b, same_size && b.width != 0);
  }
  for (CheckedUnit& c : checked) {
    std::ranges::move(c.on_ink, std::back_inserter(out.lines_on_ink));
    std::ranges::move(c.without_ink, std::back_inserter(out.lines_without_ink));
  }
}

// The whole-page comparison of the source page and the output page at the
// page scale, drawn band by band (kBandRows rows at a time) into the two
// buffers: each row compared as it was in the whole images.
void image_change(const pdfium::Bindings& pdfium, FPDF_PAGE source, FPDF_PAGE output,
                  const std::vector<const UnitOutcome*>& units, const std::vector<GlyphBox>& glyphs,
                  std::uint64_t page_index, DrawingBuffers& buffers, PageCheck& check) {
  const auto size_of = [&](FPDF_PAGE page) {
    const auto size = raster_size(pdfium, page, kPageScale);
    return size ? std::pair<std::uint64_t, std::uint64_t>(size->first, size->second)
                : std::pair<std::uint64_t, std::uint64_t>(0, 0);
  };
  const auto [cw, ch] = size_of(source);
  const auto [dw, dh] = size_of(output);
  // An image that is refused or cannot be drawn counts as the empty image.
  const auto unlike = [&check](std::uint64_t cw, std::uint64_t ch, std::uint64_t dw, std::uint64_t dh) {
    check.changed_outside = 1.0;
    check.lightened_outside = std::max(cw, dw) * std::max(ch, dh);
  };
  if (cw == 0 || cw != dw || ch != dh) return unlike(cw, ch, dw, dh);
  const std::uint64_t w = cw, h = ch;
  std::vector<std::uint8_t>& replaced = buffers.replaced;
  replaced.assign(w * h, 0);
  for (const UnitOutcome* u : units) {
    if (!placed(*u)) continue;
    const Box region = u->placed_box ? union_of(u->unit.box, *u->placed_box) : u->unit.box;
    mark_region(replaced, w, h, scaled(region, kPageScale, 1.5, 0));
  }
  std::vector<std::uint8_t>& allowed = buffers.allowed;
  allowed = replaced;
  for (const GlyphBox& g : glyphs)
    if (g.page == page_index) mark_region(allowed, w, h, scaled({g.x0, g.x1, g.y0, g.y1}, kPageScale, 0, 2));
  std::uint64_t changed = 0, lightened = 0;
  constexpr std::uint64_t kEightReplaced = 0x0101010101010101;
  // The blue, green and red bytes of a pixel read as one word.
  constexpr std::uint32_t kFirstThreeBytes = std::endian::native == std::endian::little ? 0x00FFFFFFu : 0xFFFFFF00u;
  PageRaster& c = buffers.first;
  PageRaster& d = buffers.second;
  for (std::uint64_t y = 0; y < h; ++y) {
    if (y % kBandRows == 0) {
      render_page_rows(pdfium, source, kPageScale, y, y + kBandRows, c);
      render_page_rows(pdfium, output, kPageScale, y, y + kBandRows, d);
      if (c.width == 0 || d.width == 0) {
        const std::uint64_t c_side = c.width != 0 ? 1 : 0, d_side = d.width != 0 ? 1 : 0;
        return unlike(w * c_side, h * c_side, w * d_side, h * d_side);
      }
    }
    const std::uint8_t* row_c = c.row(y);
    const std::uint8_t* row_d = d.row(y);
    // A row that is the same in both images has no changed or lighter pixel.
    if (std::memcmp(row_c, row_d, w * 4) == 0) continue;
    const std::uint8_t* row_replaced = replaced.data() + y * w;
    for (std::uint64_t x = 0; x < w; ++x) {
      // A replaced pixel is allowed too, so it counts for nothing; so do eight in a row.
      if (row_replaced[x] != 0) {
        std::uint64_t eight = 0;
        if (x + 8 <= w) std::memcpy(&eight, row_replaced + x, 8);
        if (eight == kEightReplaced) x += 7;
        continue;
      }
      const std::uint8_t* p = row_c + x * 4;
      const std::uint8_t* q = row_d + x * 4;
      std::uint32_t pc = 0, qc = 0;
      std::memcpy(&pc, p, 4);
      std::memcpy(&qc, q, 4);
      if (((pc ^ qc) & kFirstThreeBytes) == 0) continue;
      int diff = 0;
      bool lighter = false;
      for (int k = 0; k < 3; ++k) {
        diff = std::max(diff, std::abs(int(p[k]) - int(q[k])));
        lighter = lighter || int(q[k]) > std::min(int(p[k]) + kChangeThreshold, 255);
      }
      const std::uint64_t i = y * w + x;
      if (diff > kChangeThreshold) ++changed;
      if (lighter && !allowed[i]) ++lightened;
    }
  }
  check.changed_outside = static_cast<double>(changed) / static_cast<double>(std::max<std::uint64_t>(w * h, 1));
  check.lightened_outside = lightened;
}

// Removed objects go back into the page when a removal fails; otherwise they
// are destroyed once the page has been rendered without them.
struct RemovedObjects {
  const pdfium::Functions& fn;
  FPDF_PAGE page;
  std::vector<FPDF_PAGEOBJECT> objects;
  bool restore = true;
  ~RemovedObjects() {
    for (FPDF_PAGEOBJECT o : objects) {
      if (restore)
        fn.FPDFPage_InsertObject(page, o);
      else
        fn.FPDFPageObj_Destroy(o);
    }
  }
};

}  // namespace

void collect_path_signatures(const pdfium::Bindings& pdfium, FPDF_PAGEOBJECT object, const Affine& transform,
                             std::uint32_t depth, std::vector<PathSignature>& out, bool& too_deep) {
  const pdfium::Functions& fn = pdfium.fn;
  FS_MATRIX m{1, 0, 0, 1, 0, 0};
  if (!fn.FPDFPageObj_GetMatrix(object, &m)) m = FS_MATRIX{1, 0, 0, 1, 0, 0};
  const Affine combined = combine({m.a, m.b, m.c, m.d, m.e, m.f}, transform);
  const int type = fn.FPDFPageObj_GetType(object);
  if (type == pdfium::kPageObjectPath) {
    out.push_back(path_signature(fn, object, combined));
  } else if (type == pdfium::kPageObjectForm) {
    if (depth > kMaxFormDepth) {
      too_deep = true;
      return;
    }
    const int count = fn.FPDFFormObj_CountObjects(object);
    for (int i = 0; i < count; ++i)
      if (FPDF_PAGEOBJECT inner = fn.FPDFFormObj_GetObject(object, static_cast<unsigned long>(i)); inner != nullptr)
        collect_path_signatures(pdfium, inner, combined, depth + 1, out, too_deep);
  }
}

std::uint64_t path_difference(const std::vector<PathSignature>& a, const std::vector<PathSignature>& b) {
  std::unordered_map<std::string, std::int64_t> balance;
  for (const PathSignature& s : a) ++balance[signature_bytes(s)];
  for (const PathSignature& s : b) --balance[signature_bytes(s)];
  std::uint64_t unmatched = 0;
  for (const auto& [bytes, n] : balance) unmatched += static_cast<std::uint64_t>(std::abs(n));
  if (unmatched == 0 && a != b) return 1;
  return unmatched;
}

bool has_lines_to_check(const std::vector<const UnitOutcome*>& units) {
  return std::ranges::any_of(units, [](const UnitOutcome* u) { return placed(*u) && u->placed_box.has_value(); });
}

std::expected<DrawingFindings, PdfError> page_drawing_checks(const pdfium::Bindings& pdfium, FPDF_PAGE source,
                                                             OwnedTextPage source_text, FPDF_PAGE output,
                                                             bool output_is_source, std::uint64_t page_index,
                                                             const std::vector<const UnitOutcome*>& units,
                                                             const LayoutPage& layout, double body_size,
                                                             double pitch_ratio, DrawingBuffers& buffers) {
  const pdfium::Functions& fn = pdfium.fn;
  DrawingFindings out;
  out.check.page = page_index;
  colliding_units(units, out);

  // The unedited source page: its analysis and the glyphs of its replaced
  // units, read through its one text page. Only placed units are replaced,
  // and only their lines are checked against ink.
  std::unordered_set<std::string> placed_keys;
  for (const UnitOutcome* u : units)
    if (placed(*u)) placed_keys.insert(u->unit.id);
  PageAnalysis analysis;
  std::vector<std::size_t> replaced_blocks;
  std::vector<GlyphBox> glyphs;
  if (!placed_keys.empty()) {
    PageScan scan = scan_page(pdfium, source, source_text.get());
    std::vector<LayoutLine> lines = scan_lines(scan);
    analysis = run_page_job(std::move(scan), std::move(lines), page_index, body_size, pitch_ratio);
    for (std::size_t i = 0; i < analysis.blocks.size(); ++i)
      if (placed_keys.contains(analysis.blocks[i].id)) replaced_blocks.push_back(i);
    auto replaced_glyphs = source_text ? items_glyphs(fn, source_text.get(), analysis, replaced_blocks)
                                       : items_glyphs(fn, source, analysis, replaced_blocks);
    if (!replaced_glyphs) return std::unexpected(replaced_glyphs.error());
    glyphs = std::move(*replaced_glyphs);
  }
  source_text.reset();

  if (output_is_source) {
    // Two renders of one page are the same pixels: nothing changed and nothing
    // lightened, unless the page's image is refused for its size, which gives
    // the empty image on both sides.
    if (!raster_size(pdfium, source, kPageScale)) out.check.changed_outside = 1.0;
  } else {
    image_change(pdfium, source, output, units, glyphs, page_index, buffers, out.check);
  }

  bool too_deep = false;
  const std::vector<PathSignature> s1 = page_paths(pdfium, source, too_deep);
  if (output_is_source) {
    // The same paths in the same order; only forms nested too deeply count.
    out.check.path_changes = too_deep ? 1 : 0;
  } else {
    const std::vector<PathSignature> s2 = page_paths(pdfium, output, too_deep);
    out.check.path_changes = path_difference(s1, s2) + (too_deep ? 1 : 0);
  }

  // Now the source page without its replaced text, for the line checks.
  {
    RemovedObjects removed{fn, source, {}};
    std::unordered_set<FPDF_PAGEOBJECT> seen;
    for (const std::size_t i : replaced_blocks)
      for (FPDF_PAGEOBJECT o : item_object_handles(analysis, i)) {
        if (!seen.insert(o).second) continue;
        if (!fn.FPDFPage_RemoveObject(source, o)) return std::unexpected(inplace_pdfium_failure());
        removed.objects.push_back(o);
      }
    removed.restore = false;
  }

  occupied_areas(units, layout, analysis, out);
  line_checks(pdfium, source, output, units, buffers, out);
  return out;
}

}  // namespace files::pdf::inplace
