#include "files/pdf/inplace/probes.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "files/pdf/checks.hpp"
#include "files/pdf/layout/text.hpp"

namespace files::pdf::inplace {
namespace {

constexpr double kScale = 2.0;

// max(ceil(v), 0) as an index, at most `limit`; NaN counts as 0.
std::uint64_t start_index(double v, std::uint64_t limit) {
  const double c = std::ceil(v);
  if (!(c > 0)) return 0;
  if (c >= static_cast<double>(limit)) return limit;
  return static_cast<std::uint64_t>(c);
}

// min(max(floor(v), 0), limit); NaN counts as 0.
std::uint64_t end_index(double v, std::uint64_t limit) {
  const double f = std::floor(v);
  if (!(f > 0)) return 0;
  if (f >= static_cast<double>(limit)) return limit;
  return static_cast<std::uint64_t>(f);
}

bool close_to(std::uint8_t a, std::uint8_t b) { return std::abs(int{a} - int{b}) <= 12; }

}  // namespace

PixelRect pixel_rect(const PageRaster& raster, const Box& box, double grow) {
  PixelRect r;
  r.x0 = start_index(kScale * (box.x0 - grow) - 0.5, raster.width);
  r.x1 = end_index(kScale * (box.x1 + grow) + 0.5, raster.width);
  r.y0 = start_index(kScale * (box.y0 - grow) - 0.5, raster.height);
  r.y1 = end_index(kScale * (box.y1 + grow) + 0.5, raster.height);
  return r;
}

std::vector<PixelColour> region_pixels(const PageRaster& raster, const PixelRect& rect) {
  std::vector<PixelColour> out;
  if (!rect.empty()) out.reserve((rect.x1 - rect.x0) * (rect.y1 - rect.y0));
  for_each_region_pixel(raster, rect, [&](PixelColour c) {
    out.push_back(c);
    return true;
  });
  return out;
}

PixelColour dominant_colour(const PageRaster& raster, const Box& box) {
  struct Group {
    std::uint64_t count = 0;
    std::uint64_t first_seen = 0;
    PixelColour colour;
  };
  std::array<Group, 4096> groups{};
  std::uint64_t seen = 0;
  for_each_region_pixel(raster, pixel_rect(raster, box, 3.0), [&](PixelColour c) {
    Group& g = groups[(std::size_t{c.blue} >> 4) << 8 | (std::size_t{c.green} >> 4) << 4 | (std::size_t{c.red} >> 4)];
    if (g.count++ == 0) {
      g.colour = c;
      g.first_seen = seen;
    }
    ++seen;
    return true;
  });
  // Equal counts: the group met first wins.
  const Group* best = nullptr;
  for (const Group& g : groups) {
    if (g.count == 0) continue;
    if (best == nullptr || g.count > best->count || (g.count == best->count && g.first_seen < best->first_seen)) {
      best = &g;
    }
  }
  return best != nullptr ? best->colour : kWhite;
}

bool box_is_clear(const PageRaster& raster, const Box& box, const PixelColour& colour) {
  if (raster.width == 0 || raster.height == 0) return false;
  bool clear = true;
  for_each_region_pixel(raster, pixel_rect(raster, box, 0.5), [&](PixelColour c) {
    clear = close_to(c.blue, colour.blue) && close_to(c.green, colour.green) && close_to(c.red, colour.red);
    return clear;
  });
  return clear;
}

PdfError inplace_pdfium_failure() { return pdfium_failure(pdfium::kErrUnknown); }

Box char_box_in_page(double left, double right, double bottom, double top, const PageBox& page) {
  const double X0 = left - page.left, X1 = right - page.left;
  const double Y0 = page.top - bottom, Y1 = page.top - top;
  const double W = page.width, H = page.height;
  double ax = X0, bx = X1, ay = Y0, by = Y1;
  switch (page.quarter_turns) {
    case 1: ax = H - Y0, bx = H - Y1, ay = X0, by = X1; break;
    case 2: ax = W - X0, bx = W - X1, ay = H - Y0, by = H - Y1; break;
    case 3: ax = Y0, bx = Y1, ay = W - X0, by = W - X1; break;
    default: break;  // 0, and any value above 3
  }
  return Box{std::min(ax, bx), std::max(ax, bx), std::min(ay, by), std::max(ay, by)};
}

std::expected<std::vector<GlyphBox>, PdfError> object_glyphs(const pdfium::Functions& fn, FPDF_PAGE page,
                                                             const std::unordered_set<FPDF_PAGEOBJECT>& objects,
                                                             const std::string& key, std::uint64_t page_index,
                                                             const PageBox& page_box) {
  std::vector<GlyphBox> out;
  if (objects.empty()) return out;
  FPDF_TEXTPAGE text = fn.FPDFText_LoadPage(page);
  if (text == nullptr) return std::unexpected(inplace_pdfium_failure());
  struct Closer {
    const pdfium::Functions& fn;
    FPDF_TEXTPAGE text;
    ~Closer() { fn.FPDFText_ClosePage(text); }
  } closer{fn, text};
  const int count = std::max(fn.FPDFText_CountChars(text), 0);
  for (int i = 0; i < count; ++i) {
    if (fn.FPDFText_IsGenerated(text, i) == 1) continue;
    if (!objects.contains(fn.FPDFText_GetTextObject(text, i))) continue;
    GlyphBox g;
    double left = 0, right = 0, bottom = 0, top = 0;
    if (!fn.FPDFText_GetCharOrigin(text, i, &g.origin_x, &g.origin_y) ||
        !fn.FPDFText_GetCharBox(text, i, &left, &right, &bottom, &top)) {
      return std::unexpected(inplace_pdfium_failure());
    }
    const Box b = char_box_in_page(left, right, bottom, top, page_box);
    g.x0 = b.x0, g.x1 = b.x1, g.y0 = b.y0, g.y1 = b.y1;
    g.key = key;
    g.page = page_index;
    g.char_index = static_cast<std::uint32_t>(i);
    g.code_point = fn.FPDFText_GetUnicode(text, i);
    g.hyphen = fn.FPDFText_IsHyphen(text, i) == 1;
    out.push_back(std::move(g));
  }
  return out;
}

std::vector<FPDF_PAGEOBJECT> item_object_handles(const PagePlan& plan, std::size_t block) {
  std::vector<FPDF_PAGEOBJECT> out;
  for (const LayoutLine& line : plan.paragraphs[block].lines)
    for (const TextChunk& c : line.chunks) {
      const ObjectKey key = plan.scan.text_objects[c.index].key;
      if (key != 0) out.push_back(object_of(key));
    }
  return out;
}

std::expected<std::vector<GlyphBox>, PdfError> item_glyphs(const pdfium::Functions& fn, FPDF_PAGE page,
                                                           const PagePlan& plan, std::size_t block) {
  const auto handles = item_object_handles(plan, block);
  const std::unordered_set<FPDF_PAGEOBJECT> objects(handles.begin(), handles.end());
  const TextBlock& unit = plan.blocks[block];
  return object_glyphs(fn, page, objects, unit.id, unit.page_index, plan.scan.page_box);
}

namespace {

std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t pos = 0, start = 0;
  bool in_word = false;
  while (pos < text.size()) {
    const std::size_t at = pos;
    const char32_t c = layout::next_char(text, pos);
    if (layout::is_unicode_space(c)) {
      if (in_word) words.push_back(text.substr(start, at - start));
      in_word = false;
    } else if (!in_word) {
      in_word = true;
      start = at;
    }
  }
  if (in_word) words.push_back(text.substr(start));
  return words;
}

}  // namespace

bool same_running_item(const RunningItem& a, const RunningItem& b) {
  return a.line_count == 1 && b.line_count == 1 && std::abs(a.x0 - b.x0) < 3 && std::abs(a.y0 - b.y0) < 3 &&
         words_of(a.text) == words_of(b.text);
}

}  // namespace files::pdf::inplace
