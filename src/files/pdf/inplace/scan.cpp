/*
 * Reads one PDFium page into a PageScan: the boxes of what is drawn, and chunks of text with the
 * text object behind each. scan_page walks the page objects, entering forms with their matrices
 * multiplied up, then the annotations, then the characters of the text page. PageTextWalk gathers
 * characters into one open run and closes it when the next does not fit. `chunks` and
 * `text_objects` grow in step, so one index serves both. Boxes are stored in page space with y
 * downwards and the page's quarter turns applied, so `page_box` must be set before any walk.
 */
#include "files/pdf/inplace/scan.hpp"

#include <unicode/unorm2.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <unordered_map>

#include "files/pdf/inplace/spaces.hpp"
#include "files/pdf/layout/font_class.hpp"
#include "files/pdf/layout/right_to_left.hpp"
#include "files/pdf/layout/text.hpp"
#include "files/regex.hpp"

namespace files::pdf::inplace {

namespace {

using layout::append_char;
using layout::next_char;

// These are PDFium's own codes for object and segment types, compared with what its getters
// return.
constexpr int kTextObject = 1, kPathObject = 2, kImageObject = 3, kFormObject = 5;
constexpr int kSegLineTo = 0, kSegBezierTo = 1, kSegMoveTo = 2;
constexpr int kLinkAnnotation = 2;
// Forms nested this deep are not entered; only their bounds are recorded.
constexpr std::size_t kMaxFormDepth = 16;

// The key is the handle's address, so it identifies an object only while its page stays loaded.
// Zero is left free to mean no object.
ObjectKey key_of(const void* handle) { return static_cast<ObjectKey>(reinterpret_cast<std::uintptr_t>(handle)); }

// The result applies m first and p second: with m scaling by 2 and p shifting x by 10, x = 3
// becomes 6 and then 16. Swapping the arguments would give 26.
Transform then(const FS_MATRIX& m, const Transform& p) {
  return Transform{m.a * p.a + m.b * p.c,        m.a * p.b + m.b * p.d,        m.c * p.a + m.d * p.c,
                   m.c * p.b + m.d * p.d,        p.e + m.e * p.a + m.f * p.c, p.f + m.e * p.b + m.f * p.d};
}

void apply(const Transform& t, double x, double y, double& ox, double& oy) {
  ox = t.a * x + t.c * y + t.e;
  oy = t.b * x + t.d * y + t.f;
}

FS_MATRIX object_matrix(const pdfium::Bindings& pdfium, FPDF_PAGEOBJECT o) {
  FS_MATRIX m{1, 0, 0, 1, 0, 0};
  // The matrix is set again after a failure, so the identity holds whatever the call left in it.
  if (!pdfium.fn.FPDFPageObj_GetMatrix(o, &m)) m = FS_MATRIX{1, 0, 0, 1, 0, 0};
  return m;
}

// PDF-space rectangles (x_min, y_min, x_max, y_max) while a path is walked.
struct Rect {
  double x0, y0, x1, y1;
};

// The bounds start inside out at infinity, so the first point sets all four sides.
Rect span(std::initializer_list<std::pair<double, double>> points) {
  Rect r{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
         -std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
  for (auto [x, y] : points) {
    r.x0 = std::min(r.x0, x);
    r.y0 = std::min(r.y0, y);
    r.x1 = std::max(r.x1, x);
    r.y1 = std::max(r.y1, y);
  }
  return r;
}

// The two types order their fields differently: Rect goes x0, y0, x1, y1 and Box goes x0, x1, y0,
// y1.
Box as_box(const Rect& r) { return Box{r.x0, r.x1, r.y0, r.y1}; }

std::optional<Colour> colour(const pdfium::Bindings& pdfium, FPDF_PAGEOBJECT o, bool stroke) {
  unsigned r = 0, g = 0, b = 0, a = 255;
  const FPDF_BOOL ok = stroke ? pdfium.fn.FPDFPageObj_GetStrokeColor(o, &r, &g, &b, &a)
                              : pdfium.fn.FPDFPageObj_GetFillColor(o, &r, &g, &b, &a);
  if (!ok) return std::nullopt;
  return Colour{r, g, b, a};
}

// The segment boxes of a path in PDF space, or nothing when a segment cannot be read.
std::optional<std::vector<Rect>> path_segments(const pdfium::Bindings& pdfium, FPDF_PAGEOBJECT o,
                                               const Transform& t, int count) {
  std::vector<Rect> boxes;
  // (cx, cy) is the current point and (sx, sy) the start of the subpath, to which a closing
  // segment returns.
  double cx = 0, cy = 0, sx = 0, sy = 0;
  std::vector<std::pair<double, double>> curve;
  for (int i = 0; i < count; ++i) {
    FPDF_PATHSEGMENT seg = pdfium.fn.FPDFPath_GetPathSegment(o, i);
    float fx = 0, fy = 0;
    // One unreadable segment gives up the whole path, and walk_path then falls back on the
    // object's bounds.
    if (!seg || !pdfium.fn.FPDFPathSegment_GetPoint(seg, &fx, &fy)) return std::nullopt;
    double x = 0, y = 0;
    apply(t, fx, fy, x, y);
    const int type = pdfium.fn.FPDFPathSegment_GetType(seg);
    const bool closes = pdfium.fn.FPDFPathSegment_GetClose(seg) != 0;
    bool drew = false;
    if (type == kSegMoveTo) {
      cx = sx = x;
      cy = sy = y;
      curve.clear();
    } else if (type == kSegLineTo) {
      boxes.push_back(span({{cx, cy}, {x, y}}));
      cx = x, cy = y;
      drew = true;
    } else if (type == kSegBezierTo) {
      // PDFium lists a Bézier curve as three segments of one point each: two control points and
      // the end. A box is made only once all three are in.
      curve.emplace_back(x, y);
      if (curve.size() == 3) {
        // A Bézier curve stays within the hull of its four points, so this box contains it, though
        // it can be larger than the curve.
        boxes.push_back(span({{cx, cy}, curve[0], curve[1], curve[2]}));
        cx = x, cy = y;
        curve.clear();
        drew = true;
      }
    } else {
      return std::nullopt;
    }
    // The closing edge has no segment of its own. A rectangle drawn as a move and three lines, the
    // last one closing, thus gives four boxes.
    if (drew && closes) {
      boxes.push_back(span({{cx, cy}, {sx, sy}}));
      cx = sx, cy = sy;
    }
  }
  return boxes;
}

Box widened(Rect r, double by, const PageBox& page) {
  return to_page_box(r.x0 - by, r.y0 - by, r.x1 + by, r.y1 + by, page);
}

void record_bounds(const pdfium::Bindings& pdfium, FPDF_PAGEOBJECT o, int type, const Transform& parent,
                   const PageBox& page, DrawingLists& lists) {
  float l = 0, b = 0, r = 0, t = 0;
  if (!pdfium.fn.FPDFPageObj_GetBounds(o, &l, &b, &r, &t)) return;
  double x0, y0, x1, y1;
  apply(parent, l, b, x0, y0);
  apply(parent, r, t, x1, y1);
  // A parent matrix can mirror the object, so the corners are put in order again after mapping.
  const Box box = to_page_box(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1), page);
  if (type != kTextObject) {
    if (type == kImageObject) lists.image_boxes.push_back(box);
    lists.drawing_boxes.push_back(box);
    return;
  }
  const int mode = pdfium.fn.FPDFTextObj_GetTextRenderMode(o);
  const auto fill = colour(pdfium, o, false);
  const unsigned alpha = fill ? fill->a : 255;
  // Text render modes 3 and 7 paint nothing, so such text leaves no box.
  if (mode == 3 || mode == 7) return;
  // Modes 0 and 4 paint by fill alone, so a fill alpha below 3 of 255 counts as invisible. Stroked
  // modes are recorded whatever the fill.
  if ((mode == 0 || mode == 4) && alpha < 3) return;
  lists.text_object_boxes.push_back(KeyedBox{key_of(o), box});
}

void walk_path(const pdfium::Bindings& pdfium, FPDF_PAGEOBJECT o, const Transform& parent, std::size_t depth,
               const PageBox& page, DrawingLists& lists) {
  const int count = pdfium.fn.FPDFPath_CountSegments(o);
  const Transform t = then(object_matrix(pdfium, o), parent);
  float stroke_width = 0;
  // The root of the determinant is the mean scale of the matrix. A scale of 2 both ways and a
  // stroke width of 3 give a half width of 3.
  const double hw = pdfium.fn.FPDFPageObj_GetStrokeWidth(o, &stroke_width)
                        ? std::sqrt(std::abs(t.a * t.d - t.b * t.c)) * stroke_width * 0.5
                        : 0;
  const auto segments = path_segments(pdfium, o, t, count);
  if (!segments) {
    record_bounds(pdfium, o, kPathObject, parent, page, lists);
    return;
  }
  Rect b{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
         -std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
  std::vector<Box> seg_boxes;
  for (const Rect& r : *segments) {
    b.x0 = std::min(b.x0, r.x0);
    b.y0 = std::min(b.y0, r.y0);
    b.x1 = std::max(b.x1, r.x1);
    b.y1 = std::max(b.y1, r.y1);
    seg_boxes.push_back(as_box(r));
  }
  int fill_mode = 0;
  FPDF_BOOL stroked = 0;
  if (!segments->empty() && pdfium.fn.FPDFPath_GetDrawMode(o, &fill_mode, &stroked)) {
    const bool filled = fill_mode != 0;
    const double width = b.x1 - b.x0, height = b.y1 - b.y0;
    // A bar is a filled rectangle placed directly on the page, taller than 1.5 and at least four
    // times as wide as high: 100 by 20 qualifies, 60 by 20 does not.
    if (filled && (count == 4 || count == 5) && depth == 0 && (seg_boxes.size() == 4 || seg_boxes.size() == 5) &&
        height > 1.5 && width >= 4 * height && is_box_outline(seg_boxes, as_box(b))) {
      // The fill must be opaque, and one channel must be below 240, which leaves out white and
      // nearly white bars.
      if (const auto c = colour(pdfium, o, false); c && c->a == 255 && std::min({c->r, c->g, c->b}) < 240)
        lists.filled_bars.push_back(to_page_box(b.x0, b.y0, b.x1, b.y1, page));
    }
    // A form can have an identity matrix too, so this test does not show that the path lies
    // directly on the page; `depth` is tested separately below.
    const bool identity = parent.a == 1 && parent.b == 0 && parent.c == 0 && parent.d == 1 && parent.e == 0 &&
                          parent.f == 0;
    // Either a single segment or a filled shape of up to five edges can be a rule. Every edge must
    // lie on the outline of the bounds, so a slanted line does not pass.
    if (identity && !seg_boxes.empty() && seg_boxes.size() <= 5 && (seg_boxes.size() == 1 || filled) &&
        segments_on_box_edges(seg_boxes, as_box(b))) {
      const Box r = widened(b, stroked ? hw : 0, page);
      // A rule is at most 1 high and more than 2 wide, measured in page space after any stroke
      // width is added.
      if (r.y1 - r.y0 <= 1.0 && r.x1 - r.x0 > 2.0) {
        // A filled rule takes its fill colour and an unfilled one its stroke colour. One that is
        // both filled and stroked gets no style, as it has no single colour.
        if (const auto c = colour(pdfium, o, !filled); c && !(filled && stroked)) lists.segment_styles[key_of(o)] = *c;
        // Rules are recorded only for paths placed directly on the page. Each
        // object is walked once, so a path inside a form never has an entry
        // to take back (looking for one cost a pass over every rule of the
        // page for every path of a form).
        if (depth == 0) lists.stroke_segments.push_back(KeyedBox{key_of(o), r});
        // A rule leaves one box in the list, not one for each edge.
        lists.drawing_boxes.push_back(r);
        return;
      }
    }
  }
  for (const Rect& r : *segments) lists.drawing_boxes.push_back(widened(r, hw, page));
}

void walk_form(const pdfium::Bindings& pdfium, FPDF_PAGEOBJECT o, const Transform& parent, std::size_t depth,
               const PageBox& page, DrawingLists& lists) {
  const Transform child = then(object_matrix(pdfium, o), parent);
  // The group is held by index, because nested forms append to the same list and can move its
  // elements.
  const std::size_t group = lists.form_groups.size();
  FormGroup fresh;
  fresh.depth = depth;
  lists.form_groups.push_back(std::move(fresh));
  const int n = pdfium.fn.FPDFFormObj_CountObjects(o);
  for (int i = 0; i < n; ++i) {
    FPDF_PAGEOBJECT c = pdfium.fn.FPDFFormObj_GetObject(o, static_cast<unsigned long>(i));
    if (!c) continue;
    const int tc = pdfium.fn.FPDFPageObj_GetType(c);
    if (tc == kTextObject) {
      ++lists.form_groups[group].text_count;
      walk_page_object(pdfium, c, child, depth + 1, page, lists);
      continue;
    }
    // These two sizes mark where the child's output starts, so whatever lies beyond them after the
    // walk came from the child.
    const std::size_t before = lists.drawing_boxes.size();
    const std::size_t groups_before = lists.form_groups.size();
    walk_page_object(pdfium, c, child, depth + 1, page, lists);
    // Taken only after the walk, which may have moved the list; nothing is appended while this
    // reference is in use.
    FormGroup& g = lists.form_groups[group];
    if (tc == kPathObject) {
      if (lists.drawing_boxes.size() == before) continue;
      Box u = lists.drawing_boxes[before];
      std::size_t long_segments = 0;
      for (std::size_t k = before; k < lists.drawing_boxes.size(); ++k) {
        const Box& b = lists.drawing_boxes[k];
        u = Box{std::min(u.x0, b.x0), std::max(u.x1, b.x1), std::min(u.y0, b.y0), std::max(u.y1, b.y1)};
        if (std::max(b.x1 - b.x0, b.y1 - b.y0) > 1.5) ++long_segments;
      }
      int fill_mode = 0;
      FPDF_BOOL stroked = 0;
      // Only painted paths whose union is more than 1.5 high count, so flat rules inside a form do
      // not add to its path count.
      if (pdfium.fn.FPDFPath_GetDrawMode(c, &fill_mode, &stroked) && (fill_mode != 0 || stroked) && u.y1 - u.y0 > 1.5) {
        g.path_boxes.push_back(u);
        ++g.path_count;
        g.long_segment_count += long_segments;
      }
    } else if (tc == kImageObject) {
      ++g.image_count;
      g.image_boxes.insert(g.image_boxes.end(), lists.drawing_boxes.begin() + static_cast<std::ptrdiff_t>(before),
                           lists.drawing_boxes.end());
    } else if (tc == kFormObject && lists.form_groups.size() > groups_before) {
      // The child form's group is the first one its walk appended. Its totals already include the
      // forms inside it, so the later groups are not added again. Text counts are not passed up.
      const FormGroup nested = lists.form_groups[groups_before];
      FormGroup& parent_group = lists.form_groups[group];
      parent_group.image_count += nested.image_count;
      parent_group.path_count += nested.path_count;
      parent_group.long_segment_count += nested.long_segment_count;
      parent_group.path_boxes.insert(parent_group.path_boxes.end(), nested.path_boxes.begin(), nested.path_boxes.end());
      parent_group.image_boxes.insert(parent_group.image_boxes.end(), nested.image_boxes.begin(),
                                      nested.image_boxes.end());
    }
  }
}

// ---------------------------------------------------------------- text runs

struct FontInfo {
  std::string name;
  double ascent = 0.8;
  double descent = 0.2;
  std::uint32_t flags = 0;
};

// A run still being gathered. `text` receives the spaces between words while `raw_text` holds only
// the drawn characters; joining decisions look mostly at the latter. `right` is the furthest right
// edge so far and `last_x` the origin of the latest character, so in a right-to-left run they lie
// far apart.
struct OpenRun {
  std::string text, raw_text;
  ObjectKey key = 0;
  FPDF_PAGEOBJECT object = nullptr;
  double x0 = 0, baseline = 0, right = 0, last_x = 0, size = 0, scale = 1;
  double first_x = 0;
  bool after_gap = false;  // the chunk before it is the gap space put in for it
  std::uint64_t count = 0;
  int weight = 0;
  bool sheared = false;
};

// These are the characters with Unicode's White_Space property. The zero-width space U+200B is not
// among them and is treated as a drawn character.
bool is_space_char(char32_t u) {
  return (u >= 0x09 && u <= 0x0D) || u == 0x20 || u == 0x85 || u == 0xA0 || u == 0x1680 ||
         (u >= 0x2000 && u <= 0x200A) || u == 0x2028 || u == 0x2029 || u == 0x202F || u == 0x205F || u == 0x3000;
}

bool ends_with_cjk(std::string_view text) { return !text.empty() && layout::is_cjk(layout::last_char(text)); }

const regex::Pattern& math_symbol_pattern() {
  static const regex::Pattern p(
      "[\\x{0370}-\\x{03FF}\\x{2032}-\\x{2037}\\x{2061}-\\x{2064}\\x{2190}-\\x{21FF}\\x{2200}-\\x{22FF}"
      "\\x{2308}-\\x{230B}\\x{27C0}-\\x{27EF}\\x{2980}-\\x{2AFF}\\x{1D400}-\\x{1D7FF}]");
  return p;
}

const regex::Pattern& letter_pattern() {
  static const regex::Pattern p("\\p{L}");
  return p;
}

// Returns the compatibility form of c when that is exactly one character, and c itself otherwise
// or when ICU fails. U+2F00, for example, becomes U+4E00.
char32_t kangxi_to_unified(char32_t c) {
  const UNormalizer2* nfkc = nullptr;
  UErrorCode status = U_ZERO_ERROR;
  nfkc = unorm2_getNFKCInstance(&status);
  if (U_FAILURE(status)) return c;
  // One code point takes at most two UTF-16 units. A result longer than four makes ICU report an
  // overflow, which the status check below turns into c.
  UChar in[2], out[4];
  int32_t in_len = 0;
  U16_APPEND_UNSAFE(in, in_len, c);
  const int32_t n = unorm2_normalize(nfkc, in, in_len, out, 4, &status);
  if (U_FAILURE(status) || n < 1) return c;
  UChar32 r = 0;
  int32_t i = 0;
  U16_NEXT(out, i, n, r);
  return i == n ? static_cast<char32_t>(r) : c;
}

// Turns the characters of a text page into chunks. character() must get them in index order, and
// finish_run() must be called once at the end or the last run is lost. A space is only noted when
// it is seen; the next drawn character decides whether it goes into the text.
class PageTextWalk {
 public:
  PageTextWalk(const pdfium::Bindings& pdfium, PageScan& scan) : pdf_(pdfium), scan_(scan) {}

  void character(FPDF_TEXTPAGE text, int i);
  void finish_run();

 private:
  const pdfium::Bindings& pdf_;
  PageScan& scan_;
  std::optional<OpenRun> run_;
  bool pending_space_ = false;
  bool pending_generated_ = false;  // the pending space is one PDFium inserted
  // Font data is kept per font handle, with a second map from text object to font, so many objects
  // in one font share a single reading.
  std::unordered_map<FPDF_FONT, FontInfo> fonts_;
  std::unordered_map<ObjectKey, FPDF_FONT> font_of_object_;
  // A page holds few fonts: the style read from a font's name and hints, and
  // whether the name is a mathematics font's, are found once per font.
  std::map<std::pair<std::string, std::uint8_t>, layout::FontStyleFlags> styles_;
  std::map<std::string, bool> math_fonts_;

  bool joins_run(FPDF_PAGEOBJECT obj, char32_t u, double x, double right, double y, double s) const;
  void insert_gap_space(double x, double y, double s, char32_t next);
  void cache_font_info(FPDF_PAGEOBJECT obj, double s);
  const FontInfo* font_info(ObjectKey key) const;
};

// Needs an open run. The tests go from strict to lenient: the object and baseline must agree, then
// ordinary spacing, ligature letters, clusters and right-to-left order are each given a chance to
// accept.
bool PageTextWalk::joins_run(FPDF_PAGEOBJECT obj, char32_t u, double x, double right, double y, double s) const {
  const OpenRun& r = *run_;
  if (r.object != obj) return false;
  if (!(std::abs(y - r.baseline) < 0.25 * std::max(r.size, s))) return false;
  // At size 10 with the run ending at x 100, the next character must start beyond 98 and no
  // further than 106.
  bool accepted = x > r.right - 0.2 * s && x - r.right <= 0.6 * s;
  if (!accepted) {
    // The letters of one ligature glyph share its origin and box.
    const bool ascii_letter = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z');
    const char last = r.raw_text.empty() ? '\0' : r.raw_text.back();
    accepted = x == r.last_x && right == r.right && ascii_letter &&
               ((last >= 'A' && last <= 'Z') || (last >= 'a' && last <= 'z'));
  }
  if (!accepted && u >= 0x80) {
    // A cluster is never parted: a vowel sign or a virama drawn over or before its letter goes
    // on with it, and so do the further characters of one glyph, which share its origin.
    std::string one;
    append_char(one, u);
    accepted = (x == r.last_x && right > r.right) || layout::continues_cluster(r.raw_text, one);
  }
  // Between CJK characters a noted space and an advance of more than 1.75 sizes part the run, even
  // though the spacing test accepted it.
  if (accepted && pending_space_ && x - r.last_x > 1.75 * s && layout::is_cjk(u) && ends_with_cjk(r.raw_text))
    return false;
  // A right-to-left word comes in the order it is read, each letter left of
  // the one before: its letters stay one run.
  if (!accepted && !r.raw_text.empty() && layout::is_rtl_char(u) &&
      layout::is_rtl_char(layout::last_char(r.raw_text)))
    accepted = right < r.last_x + 0.2 * s && r.last_x - right <= 0.6 * s;
  // At size 10 with the last letter's origin at 100, the new letter's right edge must lie from 94
  // to just under 102.
  return accepted;
}

// Puts a space chunk between the last chunk and a run about to start at x, if both share a line.
// It measures from the last stored chunk, so the previous run must be finished first.
void PageTextWalk::insert_gap_space(double x, double y, double s, char32_t next) {
  if (scan_.chunks.empty()) return;
  const TextChunk& p = scan_.chunks.back();
  // A blank chunk already parts the words, so two never follow each other.
  if (is_blank(p.text)) return;
  const double g = x - (p.x + p.width);
  if (!(std::abs(y - p.y) <= p.size && g > 0.6 * s)) return;
  // A justified line of CJK spreads its characters, and a number or a word set among them,
  // further apart than a word gap: within the width that still keeps a line's text together
  // (1.3 font sizes), such a gap beside a CJK character is no space.
  if (g < 1.3 * s && !layout::gap_parts_words(layout::last_char(p.text), next)) return;
  const double min_scale = std::numeric_limits<double>::min();
  // The lower limit keeps the division below from dividing by zero. The last text object belongs
  // to the last chunk, as both lists grow together.
  const double p_scale = std::max(scan_.text_objects.back().scale, min_scale);
  TextChunk gap;
  gap.text.assign(1, ' ');
  gap.font_name = p.font_name;
  gap.x = p.x + p.width;
  gap.y = p.y;
  // The width is stored divided by the scale of the text before it: a gap of 12 after text of
  // scale 2 is kept as 6.
  gap.width = g / p_scale;
  gap.size = p.size;
  gap.top = p.top;
  gap.bottom = p.bottom;
  gap.index = scan_.chunks.size();
  gap.bold = p.bold;
  gap.italic = p.italic;
  gap.monospace = p.monospace;
  gap.serif = p.serif;
  scan_.chunks.push_back(std::move(gap));
  // This object keeps the two lists in step. Its key stays unset, by which later code tells it
  // from drawn text.
  PageTextObject o;
  o.scale = p_scale;
  scan_.text_objects.push_back(std::move(o));
}

void PageTextWalk::cache_font_info(FPDF_PAGEOBJECT obj, double s) {
  FPDF_FONT font = pdf_.fn.FPDFTextObj_GetFont(obj);
  // The font is noted even when it is null or already known, since font_info looks up by object
  // first.
  font_of_object_[key_of(obj)] = font;
  if (!font || fonts_.contains(font)) return;
  FontInfo info;
  // The first call only asks for the length in bytes, which includes the closing zero.
  const std::size_t len = pdf_.fn.FPDFFont_GetBaseFontName(font, nullptr, 0);
  if (len > 0 && len < 4096) {
    std::string name(len, '\0');
    pdf_.fn.FPDFFont_GetBaseFontName(font, name.data(), len);
    // Cuts the name at its first zero byte; without one, find gives npos and the full size is
    // used.
    name.resize(std::min(name.find('\0'), name.size()));
    std::string valid;
    for (std::size_t pos = 0; pos < name.size();) {
      const std::size_t at = pos;
      const char32_t c = next_char(name, pos);
      // next_char gives U+FFFD both for bytes it cannot decode and for a real U+FFFD. The byte
      // comparison tells them apart, so the stored name is valid UTF-8 and a real one is copied as
      // it stands.
      if (c == 0xFFFD && name.compare(at, 3, "\xEF\xBF\xBD") != 0) append_char(valid, 0xFFFD);
      else valid.append(name, at, pos - at);
    }
    info.name = std::move(valid);
  }
  float ascent = 0, descent = 0;
  const float fs = static_cast<float>(s);
  // PDFium gives the ascent for the size asked, so dividing by that size gives a fraction: 9 at
  // size 12 is 0.75. character() lets no size below 2 through, so s is not zero.
  if (pdf_.fn.FPDFFont_GetAscent(font, fs, &ascent) && ascent > 0) info.ascent = ascent / s;
  // PDFium's descent is negative below the baseline; the sign is turned to make the fraction
  // positive.
  if (pdf_.fn.FPDFFont_GetDescent(font, fs, &descent) && descent < 0) info.descent = -descent / s;
  info.ascent = std::clamp(info.ascent, 0.6, 1.1);
  info.descent = std::clamp(info.descent, 0.1, 0.4);
  info.flags = static_cast<std::uint32_t>(pdf_.fn.FPDFFont_GetFlags(font));
  fonts_.emplace(font, std::move(info));
}

const FontInfo* PageTextWalk::font_info(ObjectKey key) const {
  auto f = font_of_object_.find(key);
  if (f == font_of_object_.end()) return nullptr;
  auto i = fonts_.find(f->second);
  return i == fonts_.end() ? nullptr : &i->second;
}

void PageTextWalk::finish_run() {
  if (!run_) return;
  // The run is moved out and cleared first, so a second call finds nothing to finish.
  OpenRun r = std::move(*run_);
  run_.reset();
  if (r.after_gap && r.x0 < r.first_x) {
    // The gap was measured to the run's first letter; a right-to-left run
    // ends left of it, where the gap ends.
    TextChunk& gap = scan_.chunks.back();
    gap.width = std::max(0.0, r.x0 - gap.x) / std::max(scan_.text_objects.back().scale,
                                                       std::numeric_limits<double>::min());
  }
  static const FontInfo kDefault;
  const FontInfo* found = font_info(r.key);
  const FontInfo& font = found ? *found : kDefault;
  TextChunk c;
  c.text = normalise_run_text(r.text);
  c.font_name = font.name;
  c.x = r.x0;
  c.y = r.baseline;
  c.width = r.right - r.x0;
  c.size = r.size;
  // With the default font figures, a run of size 10 on a baseline at 700 reaches from 692 to 702.
  c.top = r.baseline - r.size * font.ascent;
  c.bottom = r.baseline + r.size * font.descent;
  // The chunk takes the index its text object will get below, so both must be pushed together.
  c.index = scan_.chunks.size();
  layout::FontHints hints;
  // The masks are the font descriptor flags of the PDF standard: fixed pitch, serif, italic (0x40)
  // and forced bold (0x40000).
  hints.fixed_pitch = (font.flags & 0x1) != 0;
  hints.serif = (font.flags & 0x2) != 0;
  hints.bold = r.weight >= 700 || (font.flags & 0x40000) != 0;
  hints.italic = (font.flags & 0x40) != 0;
  // The hints are packed into the cache key because fonts of one name can differ in flags or
  // weight and so in style.
  const auto hint_bits = static_cast<std::uint8_t>((*hints.fixed_pitch ? 1 : 0) | (*hints.serif ? 2 : 0) |
                                                   (*hints.bold ? 4 : 0) | (*hints.italic ? 8 : 0));
  auto style_at = styles_.find({font.name, hint_bits});
  if (style_at == styles_.end())
    style_at = styles_.emplace(std::pair(font.name, hint_bits), layout::classify_font(font.name, hints)).first;
  const layout::FontStyleFlags style = style_at->second;
  c.bold = style.bold;
  c.italic = style.italic;
  c.monospace = style.monospace;
  c.serif = style.serif;
  auto math_at = math_fonts_.find(font.name);
  if (math_at == math_fonts_.end())
    math_at = math_fonts_.emplace(font.name, layout::font_name_matches(layout::tex_math_font_pattern(), font.name))
                  .first;
  c.formula = is_formula_text(c.text, math_at->second);

  PageTextObject o;
  o.text = std::move(r.raw_text);
  o.key = r.key;
  o.count = r.count;
  o.scale = r.scale;
  o.sheared = r.sheared;
  const Colour fill = colour(pdf_, r.object, false).value_or(Colour{});
  const Colour stroke = colour(pdf_, r.object, true).value_or(Colour{});
  const int mode = pdf_.fn.FPDFTextObj_GetTextRenderMode(r.object);
  o.fill = fill;
  // Which colour decides visibility depends on what the mode paints: the stroke for 1 and 5,
  // either one for 2 and 6, the fill for the rest. Modes 3 and 7 paint nothing.
  switch (mode) {
    case 3:
    case 7:
      o.hidden = true;
      break;
    case 1:
    case 5:
      o.hidden = stroke.a < 3;
      break;
    case 2:
    case 6:
      o.hidden = fill.a < 3 && stroke.a < 3;
      break;
    default:
      o.hidden = fill.a < 3;
  }
  o.faint = mode == 1 || mode == 5 || fill.a < 31;
  o.stroke_matches_fill = (mode == 2 || mode == 6) && fill.a > 30 && stroke.a > 30 && stroke.r == fill.r &&
                          stroke.g == fill.g && stroke.b == fill.b;
  o.plain_fill = mode == 0;
  scan_.chunks.push_back(std::move(c));
  scan_.text_objects.push_back(std::move(o));
}

void PageTextWalk::character(FPDF_TEXTPAGE text, int i) {
  const auto& fn = pdf_.fn;
  char32_t u = fn.FPDFText_GetUnicode(text, i);
  if (fn.FPDFText_IsGenerated(text, i) == 1) {
    if (u == 0x20) {
      // Stays true only while every pending space was inserted by PDFium. Once a real space is
      // noted, a later generated one does not change that.
      pending_generated_ = !pending_space_ || pending_generated_;
      pending_space_ = true;
    } else {
      // Any other generated character, such as a line break, ends the run.
      finish_run();
    }
    return;
  }
  FPDF_PAGEOBJECT obj = fn.FPDFText_GetTextObject(text, i);
  if (!obj) return;
  const ObjectKey key = key_of(obj);
  if (is_space_char(u)) {
    // A space counts only within the text object of the open run; one drawn by another object is
    // dropped.
    if (run_ && run_->key == key) {
      pending_space_ = true;
      pending_generated_ = false;
    }
    return;
  }
  // Must come before the test for control characters below, which would drop U+0002.
  if (u == 0x0002) u = '-';
  const bool invalid = (u >= 0xD800 && u <= 0xDFFF) || u > 0x10FFFF;
  // Counted before the tests below, so an object's count includes characters that never reach a
  // chunk.
  ++scan_.key_counts[key];
  if (invalid || u < 0x20 || (u >= 0x7F && u <= 0x9F)) return;
  FS_MATRIX m{1, 0, 0, 1, 0, 0};
  if (!fn.FPDFText_GetMatrix(text, i, &m)) m = FS_MATRIX{1, 0, 0, 1, 0, 0};
  // The font size is scaled by the matrix's vertical axis: size 1 under a scale of 12 gives 12.
  const double size = fn.FPDFText_GetFontSize(text, i) * std::hypot(m.c, m.d);
  // `along` is the advance in reading direction on the page as shown, and `cross` the drift off
  // the line. On a page with one quarter turn, a matrix with a = 0 and b = 1 gives along 1 and
  // cross 0, so its text counts as level.
  double along = m.a, cross = -m.b;
  switch (scan_.page_box.quarter_turns & 3) {
    case 1: along = m.b, cross = m.a; break;
    case 2: along = -m.a, cross = m.b; break;
    case 3: along = -m.b, cross = -m.a; break;
    default: break;
  }
  // Text that runs backwards, climbs by more than 5 percent (about 3 degrees) or is smaller than 2
  // gets no chunk, and ends the run so that the text around it is not joined.
  if (!(along > 0 && std::abs(cross) <= 0.05 * along && size >= 2.0)) {
    finish_run();
    return;
  }
  double ox = 0, oy = 0;
  FS_RECTF box{};
  if (!fn.FPDFText_GetCharOrigin(text, i, &ox, &oy) || !fn.FPDFText_GetLooseCharBox(text, i, &box)) {
    finish_run();
    return;
  }
  // The origin is mapped as a box without extent, so it gets the same turn and flip as the glyph
  // box.
  const Box origin = to_page_box(ox, oy, ox, oy, scan_.page_box);
  const Box glyph = to_page_box(std::min(box.left, box.right), std::min(box.bottom, box.top),
                                std::max(box.left, box.right), std::max(box.bottom, box.top), scan_.page_box);
  const double x = origin.x0, y = origin.y0, right = glyph.x1;
  // groff sets a kern within a word as a space drawn with its width taken back: the letter after
  // it starts where the run ends, or left of that, and the page draws the word as one. No word
  // gap is so narrow.
  const bool kern_space = pending_space_ && !pending_generated_ && run_ && x > run_->last_x &&
                          x - run_->right < 0.05 * size;
  if (run_ && joins_run(obj, u, x, right, y, size)) {
    // A word gap drawn without a space (a character spacing or a text position that stands for
    // it, as ghostscript writes groff's spaces) breaks the words as in the text reading.
    const bool word_gap = x - run_->right > 0.2 * size && layout::takes_word_space(u) &&
                          layout::takes_word_space(layout::last_char(run_->text));
    // PDFium reckons a gap after a vowel sign from the sign's own origin and inserts a space
    // inside the word when the next letter of the same text object follows the sign's letter.
    const bool inside_word = pending_space_ && pending_generated_ && x - run_->right <= 0.15 * size &&
                             layout::is_combining_mark(layout::last_char(run_->raw_text));
    // A space PDFium inserts beside a CJK character only stands for the gap a justified line
    // spreads between its characters (CJK is written without spaces), as in the text reading.
    const bool cjk_spread =
        pending_space_ && pending_generated_ && !layout::gap_parts_words(layout::last_char(run_->raw_text), u);
    if ((pending_space_ && !inside_word && !cjk_spread && !kern_space) || word_gap) run_->text.push_back(' ');
    pending_space_ = false;
  } else {
    // A space PDFium reads before a character that starts a new run on the same line stays
    // with the run it ends when the line's own gap rule would not put one there (the ink of
    // a vowel sign reaching over the gap).
    if (run_ && pending_space_ && std::abs(y - run_->baseline) < 0.25 * std::max(run_->size, size) &&
        x - run_->right <= 0.15 * std::max(run_->size, size) && !is_space_char(layout::last_char(run_->text)) &&
        !kern_space && !(pending_generated_ && !layout::gap_parts_words(layout::last_char(run_->raw_text), u)))
      run_->text.push_back(' ');
    // The order matters: the old run must be stored before the gap is measured from it, and the
    // gap stored before the new run opens.
    finish_run();
    const std::size_t chunks_before = scan_.chunks.size();
    insert_gap_space(x, y, size, u);
    cache_font_info(obj, size);
    OpenRun r;
    // The list grows only if a gap space was put in, and finish_run relies on this to correct the
    // right chunk.
    r.after_gap = scan_.chunks.size() != chunks_before;
    r.first_x = x;
    r.key = key;
    r.object = obj;
    r.x0 = r.last_x = x;
    r.baseline = y;
    r.right = right;
    r.size = size;
    r.scale = std::hypot(m.a, m.b);
    r.weight = fn.FPDFText_GetFontWeight(text, i);
    const double det = m.a * m.d - m.b * m.c;
    // The slant of the letters, independent of scale: a = d = 12, b = 0 and c = 2.4 give 28.8 /
    // 144 = 0.2, which counts as sheared. A determinant of zero or below is not divided by.
    const double shear = det > 0 ? (m.a * m.c + m.b * m.d) / det : 0;
    r.sheared = det > 0 && shear >= 0.12 && shear <= 0.6;
    run_ = std::move(r);
    pending_space_ = false;
  }
  append_char(run_->text, u);
  append_char(run_->raw_text, u);
  ++run_->count;
  // A combining mark can end left of its letter, so the right edge never moves back.
  run_->right = std::max(run_->right, right);
  if (x < run_->x0) run_->x0 = x;  // a right-to-left run grows leftwards
  run_->last_x = x;
}

}  // namespace

Box to_page_box(double x_min, double y_min, double x_max, double y_max, const PageBox& page) {
  // Flips y to run downwards from the page's top and then turns. `width` and `height` are those of
  // the unturned page: with one quarter turn its top left corner lands at (height, 0), the top
  // right of the page as shown.
  auto map = [&](double x, double y) {
    const double u = x - page.left, v = page.top - y;
    switch (page.quarter_turns & 3) {
      case 1: return std::pair(page.height - v, u);
      case 2: return std::pair(page.width - u, page.height - v);
      case 3: return std::pair(v, page.width - u);
      default: return std::pair(u, v);
    }
  };
  const auto [ax, ay] = map(x_min, y_min);
  const auto [bx, by] = map(x_max, y_max);
  // A turn changes which corner has the smaller coordinates, so they are sorted again.
  return Box{std::min(ax, bx), std::max(ax, bx), std::min(ay, by), std::max(ay, by)};
}

bool is_box_outline(const std::vector<Box>& segments, const Box& b) {
  const Box sides[4] = {{b.x0, b.x1, b.y0, b.y0}, {b.x0, b.x1, b.y1, b.y1}, {b.x0, b.x0, b.y0, b.y1},
                        {b.x1, b.x1, b.y0, b.y1}};
  // The comparison is exact, which works when b was built from the extremes of these same
  // segments, as in walk_path. The order of the sides does not matter, and a further segment does
  // no harm.
  return std::all_of(std::begin(sides), std::end(sides), [&](const Box& side) {
    return std::find(segments.begin(), segments.end(), side) != segments.end();
  });
}

// A segment passes if it is thinner than 0.01 in one direction and lies on a side of b in that
// direction. An empty list passes too, so walk_path checks for that first.
bool segments_on_box_edges(const std::vector<Box>& segments, const Box& b) {
  return std::all_of(segments.begin(), segments.end(), [&](const Box& s) {
    const bool vertical = s.x1 - s.x0 < 0.01 && (std::abs(s.x0 - b.x0) < 0.01 || std::abs(s.x0 - b.x1) < 0.01);
    const bool horizontal = s.y1 - s.y0 < 0.01 && (std::abs(s.y0 - b.y0) < 0.01 || std::abs(s.y0 - b.y1) < 0.01);
    return vertical || horizontal;
  });
}

void walk_page_object(const pdfium::Bindings& pdfium, FPDF_PAGEOBJECT object, const Transform& parent,
                      std::size_t depth, const PageBox& page, DrawingLists& lists) {
  const int type = pdfium.fn.FPDFPageObj_GetType(object);
  // A form at the depth limit falls through to record_bounds, which also takes paths without
  // segments, images and text.
  if (type == kFormObject && depth < kMaxFormDepth) {
    walk_form(pdfium, object, parent, depth, page, lists);
    return;
  }
  if (type == kPathObject && pdfium.fn.FPDFPath_CountSegments(object) > 0) {
    walk_path(pdfium, object, parent, depth, page, lists);
    return;
  }
  record_bounds(pdfium, object, type, parent, page, lists);
}

void scan_annotations(const pdfium::Bindings& pdfium, FPDF_PAGE page, const PageBox& box, DrawingLists& lists) {
  const int n = pdfium.fn.FPDFPage_GetAnnotCount(page);
  for (int i = 0; i < n; ++i) {
    FPDF_ANNOTATION a = pdfium.fn.FPDFPage_GetAnnot(page, i);
    if (!a) continue;
    FS_RECTF r{};
    if (pdfium.fn.FPDFAnnot_GetRect(a, &r)) {
      const Box b = to_page_box(std::min(r.left, r.right), std::min(r.bottom, r.top), std::max(r.left, r.right),
                                std::max(r.bottom, r.top), box);
      // A link area marks a place to click and is not drawn content, so it goes to a list of its
      // own.
      if (pdfium.fn.FPDFAnnot_GetSubtype(a) == kLinkAnnotation) lists.link_boxes.push_back(b);
      else lists.drawing_boxes.push_back(b);
    }
    // Each annotation handle must be closed, also when its rectangle could not be read.
    pdfium.fn.FPDFPage_CloseAnnot(a);
  }
}

PageScan scan_page(const pdfium::Bindings& pdfium, FPDF_PAGE page) {
  // This overload owns the text page it loads and closes it after the scan, which reads characters
  // from it. Loading may fail; the scan then holds only drawings.
  FPDF_TEXTPAGE text = pdfium.fn.FPDFText_LoadPage(page);
  PageScan scan = scan_page(pdfium, page, text);
  if (text) pdfium.fn.FPDFText_ClosePage(text);
  return scan;
}

PageScan scan_page(const pdfium::Bindings& pdfium, FPDF_PAGE page, FPDF_TEXTPAGE text) {
  PageScan scan;
  scan.page_box = inplace::page_box(pdfium, page);
  scan.turned = scan.page_box.quarter_turns != 0;
  const int objects = pdfium.fn.FPDFPage_CountObjects(page);
  for (int i = 0; i < objects; ++i) {
    FPDF_PAGEOBJECT o = pdfium.fn.FPDFPage_GetObject(page, i);
    if (!o) continue;
    // Only text objects placed directly on the page are entered here; text inside forms is not.
    if (pdfium.fn.FPDFPageObj_GetType(o) == kTextObject) scan.erasable_keys.insert(key_of(o));
    walk_page_object(pdfium, o, Transform{}, 0, scan.page_box, scan.drawings);
  }
  scan_annotations(pdfium, page, scan.page_box, scan.drawings);
  // The caller keeps ownership of `text`. Without one, the drawings and annotations already
  // gathered are still returned.
  if (!text) return scan;
  PageTextWalk walk(pdfium, scan);
  const int chars = pdfium.fn.FPDFText_CountChars(text);
  for (int i = 0; i < chars; ++i) walk.character(text, i);
  walk.finish_run();
  return scan;
}

// Replaces certain private-use symbols with public ones, opens Latin ligatures and unifies
// radicals: U+F0B7 becomes U+2022, and U+FB01 followed by "nd" becomes "find". The character count
// can therefore differ from the raw text.
std::string normalise_run_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = next_char(text, pos);
    switch (c) {
      case 0xF06E: append_char(out, 0x25A0); continue;
      case 0xF071: append_char(out, 0x2751); continue;
      case 0xF076: append_char(out, 0x2756); continue;
      case 0xF0A7: append_char(out, 0x25AA); continue;
      case 0xF0A8: append_char(out, 0x25FB); continue;
      case 0xF0B7: append_char(out, 0x2022); continue;
      case 0xF0D8: append_char(out, 0x27A2); continue;
      case 0xF0FC: append_char(out, 0x2713); continue;
      case 0xFB00: out += "ff"; continue;
      case 0xFB01: out += "fi"; continue;
      case 0xFB02: out += "fl"; continue;
      case 0xFB03: out += "ffi"; continue;
      case 0xFB04: out += "ffl"; continue;
      case 0xFB05:
      case 0xFB06: out += "st"; continue;
      default: break;
    }
    // Radicals that look like ordinary ideographs are replaced by them, so the text compares equal
    // to normally typed text.
    if ((c >= 0x2F00 && c <= 0x2FD5) || c == 0x2E9F || c == 0x2EF3) append_char(out, kangxi_to_unified(c));
    else append_char(out, c);
  }
  return out;
}

bool is_formula_chunk(std::string_view text, std::string_view font_name) {
  return is_formula_text(text, layout::font_name_matches(layout::tex_math_font_pattern(), font_name));
}

bool is_formula_text(std::string_view text, bool math_font) {
  // Comes before the font test, so a lone list marker is no formula even in a mathematics font.
  if (layout::is_marker_only(text)) return false;
  if (math_font) return true;
  const std::string_view t = trim_white_space(text);
  // Without a mathematics font, only text of one to four characters with at least one mathematical
  // symbol can be a formula.
  if (t.empty() || layout::count_chars(t) > 4 || !math_symbol_pattern().find(t)) return false;
  for (std::size_t pos = 0; pos < t.size();) {
    const std::size_t at = pos;
    next_char(t, pos);
    const std::string_view ch = t.substr(at, pos - at);
    // A letter is allowed only if it is itself in the symbol ranges: "α=" passes, as Greek is
    // included, while "x∈" fails because of the x.
    if (letter_pattern().find(ch) && !math_symbol_pattern().find(ch)) return false;
  }
  return true;
}

}  // namespace files::pdf::inplace
