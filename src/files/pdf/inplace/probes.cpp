#include "files/pdf/inplace/probes.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "files/pdf/layout/text.hpp"
#include "files/pdf/output/checks.hpp"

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

// A pixel's blue, green and red bytes as one number (its fourth byte left out).
std::uint32_t colour_bits(const std::uint8_t* pixel) {
  std::uint32_t v = 0;
  std::memcpy(&v, pixel, sizeof v);
  return v & 0x00FFFFFFu;
}

// Two neighbouring pixels' colour_bits, the first in the low half.
std::uint64_t colour_pair_bits(const std::uint8_t* pixels) {
  return std::uint64_t{colour_bits(pixels)} | std::uint64_t{colour_bits(pixels + 4)} << 32;
}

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

void WhiteRows::reset(const PageRaster& raster) {
  raster_ = &raster;
  words_ = (raster.width + kChunk * 64 - 1) / (kChunk * 64);
  bits_.assign(words_ * raster.height, 0);
  known_.assign(raster.height, 0);
}

bool WhiteRows::white(std::uint64_t y, std::uint64_t x0, std::uint64_t x1) const {
  if (x0 >= x1) return true;
  std::uint64_t* row = bits_.data() + y * words_;
  if (known_[y] == 0) {
    static constexpr std::array<std::uint8_t, kChunk * 4> kBlank = [] {
      std::array<std::uint8_t, kChunk * 4> a{};
      a.fill(0xFF);
      return a;
    }();
    const std::uint8_t* pixels = raster_->row(y);
    for (std::uint64_t c = 0; c * kChunk < raster_->width; ++c) {
      const std::uint64_t n = std::min(kChunk, raster_->width - c * kChunk) * 4;
      if (std::memcmp(pixels + c * kChunk * 4, kBlank.data(), n) == 0) row[c / 64] |= std::uint64_t{1} << (c % 64);
    }
    known_[y] = 1;
  }
  for (std::uint64_t c = x0 / kChunk; c <= (x1 - 1) / kChunk; ++c)
    if ((row[c / 64] >> (c % 64) & 1) == 0) return false;
  return true;
}

namespace {

// The index when it is the raster's own.
const WhiteRows* index_of(const PageRaster& raster, const WhiteRows* white) {
  return white != nullptr && white->raster() == &raster ? white : nullptr;
}

}  // namespace

PixelColour dominant_colour(const PageRaster& raster, const Box& box, const WhiteRows* white) {
  white = index_of(raster, white);
  struct Group {
    std::uint64_t count = 0;
    PixelColour colour;
  };
  // The groups in the order they were first met, and each group's place among them.
  std::vector<Group> met;
  std::array<std::int16_t, 4096> place;
  place.fill(-1);
  const PixelRect rect = pixel_rect(raster, box, 3.0);
  const auto count = [&](const std::uint8_t* p, std::uint64_t run) {
    std::int16_t& at = place[(std::size_t{p[0]} >> 4) << 8 | (std::size_t{p[1]} >> 4) << 4 | (std::size_t{p[2]} >> 4)];
    if (at < 0) {
      at = static_cast<std::int16_t>(met.size());
      met.push_back(Group{0, PixelColour{p[0], p[1], p[2]}});
    }
    met[static_cast<std::size_t>(at)].count += run;
  };
  // A row of the rectangle's width in one pixel's four bytes: a row that
  // equals it byte for byte is one run, counted without a look at each pixel.
  std::vector<std::uint8_t> filled;
  if (!rect.empty()) filled.resize((rect.x1 - rect.x0) * 4);
  const auto fill_with = [&](const std::uint8_t* pixel) {
    for (std::size_t i = 0; i < filled.size(); i += 4) std::memcpy(filled.data() + i, pixel, 4);
  };
  if (!rect.empty()) fill_with(raster.row(rect.y0) + rect.x0 * 4);
  // Row by row, each run of pixels of one colour counted at once.
  for (std::uint64_t y = rect.y0; !rect.empty() && y < rect.y1; ++y) {
    const std::uint8_t* p = raster.row(y) + rect.x0 * 4;
    // A row of one colour is one run whichever way it is found.
    if ((white != nullptr && white->white(y, rect.x0, rect.x1)) || std::memcmp(p, filled.data(), filled.size()) == 0) {
      count(p, rect.x1 - rect.x0);
      continue;
    }
    const std::uint8_t* row = p;
    std::uint64_t runs = 0;
    for (std::uint64_t x = rect.x0; x < rect.x1; ++runs) {
      const std::uint32_t colour = colour_bits(p);
      std::uint64_t run = 1;
      while (x + run < rect.x1 && colour_bits(p + run * 4) == colour) ++run;
      count(p, run);
      x += run;
      p += run * 4;
    }
    // A row of one other colour: the rows after it are compared with that one.
    if (runs == 1) fill_with(row);
  }
  // Equal counts: the group met first wins.
  const Group* best = nullptr;
  for (const Group& g : met)
    if (best == nullptr || g.count > best->count) best = &g;
  return best != nullptr ? best->colour : kWhite;
}

bool box_is_clear(const PageRaster& raster, const Box& box, const PixelColour& colour, const WhiteRows* white) {
  if (raster.width == 0 || raster.height == 0) return false;
  // Rows known white are clear of white; of another colour they are read.
  if (colour != kWhite) white = nullptr;
  white = index_of(raster, white);
  const PixelRect rect = pixel_rect(raster, box, 0.5);
  const std::uint8_t bytes[4] = {colour.blue, colour.green, colour.red, 0};
  const std::uint32_t exact = colour_bits(bytes);
  const std::uint64_t exact_pair = std::uint64_t{exact} | std::uint64_t{exact} << 32;
  // A row of the colour as the renderer fills it (fourth byte 255): rows that
  // equal it byte for byte are clear without a look at each pixel.
  std::vector<std::uint8_t> filled;
  if (!rect.empty()) {
    filled.resize((rect.x1 - rect.x0) * 4);
    for (std::size_t i = 0; i < filled.size(); i += 4)
      filled[i] = colour.blue, filled[i + 1] = colour.green, filled[i + 2] = colour.red, filled[i + 3] = 255;
  }
  for (std::uint64_t y = rect.y0; !rect.empty() && y < rect.y1; ++y) {
    const std::uint8_t* p = raster.row(y) + rect.x0 * 4;
    if (white != nullptr && white->white(y, rect.x0, rect.x1)) continue;
    if (std::memcmp(p, filled.data(), filled.size()) == 0) continue;
    for (std::uint64_t x = rect.x0; x < rect.x1;) {
      // Two pixels at once where both are the colour itself.
      if (x + 2 <= rect.x1 && colour_pair_bits(p) == exact_pair) {
        x += 2, p += 8;
        continue;
      }
      if (colour_bits(p) != exact &&
          (!close_to(p[0], colour.blue) || !close_to(p[1], colour.green) || !close_to(p[2], colour.red)))
        return false;
      ++x, p += 4;
    }
  }
  return true;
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

namespace {

// Walks the text page's characters that PDFium did not generate; visit(i, object)
// may read character i.
template <class Visit>
std::expected<void, PdfError> for_each_drawn_char(const pdfium::Functions& fn, FPDF_TEXTPAGE text, Visit&& visit) {
  const int count = std::max(fn.FPDFText_CountChars(text), 0);
  for (int i = 0; i < count; ++i) {
    if (fn.FPDFText_IsGenerated(text, i) == 1) continue;
    if (auto r = visit(text, i, fn.FPDFText_GetTextObject(text, i)); !r) return r;
  }
  return {};
}

// The same over the page's text page, loaded for the walk. A text page that
// cannot load is the in-place failure.
template <class Visit>
std::expected<void, PdfError> for_each_drawn_char(const pdfium::Functions& fn, FPDF_PAGE page, Visit&& visit) {
  FPDF_TEXTPAGE text = fn.FPDFText_LoadPage(page);
  if (text == nullptr) return std::unexpected(inplace_pdfium_failure());
  struct Closer {
    const pdfium::Functions& fn;
    FPDF_TEXTPAGE text;
    ~Closer() { fn.FPDFText_ClosePage(text); }
  } closer{fn, text};
  return for_each_drawn_char(fn, text, std::forward<Visit>(visit));
}

std::expected<GlyphBox, PdfError> glyph_at(const pdfium::Functions& fn, FPDF_TEXTPAGE text, int i,
                                           const std::string& key, std::uint64_t page_index, const PageBox& page_box) {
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
  return g;
}

}  // namespace

std::expected<std::vector<GlyphBox>, PdfError> object_glyphs(const pdfium::Functions& fn, FPDF_PAGE page,
                                                             const std::unordered_set<FPDF_PAGEOBJECT>& objects,
                                                             const std::string& key, std::uint64_t page_index,
                                                             const PageBox& page_box) {
  std::vector<GlyphBox> out;
  if (objects.empty()) return out;
  auto walked = for_each_drawn_char(fn, page, [&](FPDF_TEXTPAGE text, int i, FPDF_PAGEOBJECT object) {
    if (!objects.contains(object)) return std::expected<void, PdfError>{};
    auto g = glyph_at(fn, text, i, key, page_index, page_box);
    if (!g) return std::expected<void, PdfError>(std::unexpected(g.error()));
    out.push_back(std::move(*g));
    return std::expected<void, PdfError>{};
  });
  if (!walked) return std::unexpected(walked.error());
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

namespace {

// items_glyphs over the text page that `walk` walks (for_each_drawn_char of a page or of a text page).
template <class Walk>
std::expected<std::vector<GlyphBox>, PdfError> glyphs_of_items(const pdfium::Functions& fn, const PagePlan& plan,
                                                              const std::vector<std::size_t>& blocks, Walk&& walk) {
  // Which of the blocks draw with each object (a shared object serves each of them).
  std::unordered_map<FPDF_PAGEOBJECT, std::vector<std::size_t>> owners;
  for (std::size_t k = 0; k < blocks.size(); ++k)
    for (FPDF_PAGEOBJECT object : item_object_handles(plan, blocks[k])) {
      auto& list = owners[object];
      if (list.empty() || list.back() != k) list.push_back(k);
    }
  std::vector<std::vector<GlyphBox>> per_block(blocks.size());
  if (!owners.empty()) {
    auto walked = walk([&](FPDF_TEXTPAGE text, int i, FPDF_PAGEOBJECT object) {
      const auto it = owners.find(object);
      if (it == owners.end()) return std::expected<void, PdfError>{};
      for (const std::size_t k : it->second) {
        const TextBlock& unit = plan.blocks[blocks[k]];
        auto g = glyph_at(fn, text, i, unit.id, unit.page_index, plan.scan.page_box);
        if (!g) return std::expected<void, PdfError>(std::unexpected(g.error()));
        per_block[k].push_back(std::move(*g));
      }
      return std::expected<void, PdfError>{};
    });
    if (!walked) return std::unexpected(walked.error());
  }
  std::size_t total = 0;
  for (const auto& list : per_block) total += list.size();
  std::vector<GlyphBox> out;
  out.reserve(total);
  for (auto& list : per_block) out.insert(out.end(), std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
  return out;
}

}  // namespace

std::expected<std::vector<GlyphBox>, PdfError> items_glyphs(const pdfium::Functions& fn, FPDF_PAGE page,
                                                            const PagePlan& plan, const std::vector<std::size_t>& blocks) {
  return glyphs_of_items(fn, plan, blocks, [&](auto&& visit) { return for_each_drawn_char(fn, page, visit); });
}

std::expected<std::vector<GlyphBox>, PdfError> items_glyphs(const pdfium::Functions& fn, FPDF_TEXTPAGE text,
                                                            const PagePlan& plan, const std::vector<std::size_t>& blocks) {
  return glyphs_of_items(fn, plan, blocks, [&](auto&& visit) { return for_each_drawn_char(fn, text, visit); });
}

std::expected<std::vector<GlyphBox>, PdfError> item_glyphs(const pdfium::Functions& fn, FPDF_PAGE page,
                                                           const PagePlan& plan, std::size_t block) {
  return items_glyphs(fn, page, plan, {block});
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
