// The raster probes on hand-made rasters and on pages rendered by the real
// PDFium, the glyph boxes of text objects on plain and turned pages, and the
// running-element test.

#include "support/files.hpp"
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "files/pdf/inplace/document.hpp"
#include "files/pdf/inplace/probes.hpp"
#include "files/pdf/inplace/rewrite_support.hpp"
#include "files/pdf/output/checks.hpp"
#include "files/pdf/pdfium/pdfium.hpp"
#include "pdf_tools.hpp"

namespace files::pdf::inplace {
namespace {

namespace fs = std::filesystem;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

PageRaster uniform_raster(std::uint64_t w, std::uint64_t h, PixelColour c) {
  PageRaster r{w, h, std::vector<std::uint8_t>(w * h * 4, 0)};
  for (std::uint64_t i = 0; i < w * h; ++i) {
    r.pixels[i * 4] = c.blue, r.pixels[i * 4 + 1] = c.green, r.pixels[i * 4 + 2] = c.red;
  }
  return r;
}

void set_pixel(PageRaster& r, std::uint64_t x, std::uint64_t y, PixelColour c) {
  std::uint8_t* p = r.pixels.data() + (x + y * r.width) * 4;
  p[0] = c.blue, p[1] = c.green, p[2] = c.red;
}

TEST(RasterProbes, PixelRectangleOfAGrownBox) {
  const PageRaster r = uniform_raster(100, 80, kWhite);
  // 2 * (10 - 1) - 0.5 = 17.5 -> 18; 2 * (20 + 1) + 0.5 = 42.5 -> 42.
  EXPECT_EQ(pixel_rect(r, Box{10, 20, 5, 15}, 1.0), (PixelRect{18, 42, 8, 32}));
  // Clipped to the raster; wholly outside gives an empty rectangle.
  EXPECT_EQ(pixel_rect(r, Box{-10, 200, -10, 200}, 0), (PixelRect{0, 100, 0, 80}));
  EXPECT_TRUE(pixel_rect(r, Box{300, 400, 300, 400}, 0).empty());
  EXPECT_TRUE(pixel_rect(r, Box{-40, -30, 5, 10}, 0).empty());
  // NaN: a left edge counts as 0, a right edge empties the range.
  EXPECT_EQ(pixel_rect(r, Box{kNaN, 5, 0, 5}, 0).x0, 0u);
  EXPECT_TRUE(pixel_rect(r, Box{0, kNaN, 0, 5}, 0).empty());
  EXPECT_TRUE(pixel_rect(r, Box{kNaN, kNaN, kNaN, kNaN}, 0).empty());
}

TEST(RasterProbes, RegionPixelsRowByRow) {
  PageRaster r = uniform_raster(4, 3, kWhite);
  set_pixel(r, 1, 1, PixelColour{1, 2, 3});
  set_pixel(r, 2, 1, PixelColour{4, 5, 6});
  set_pixel(r, 1, 2, PixelColour{7, 8, 9});
  const auto px = region_pixels(r, PixelRect{1, 3, 1, 3});
  ASSERT_EQ(px.size(), 4u);
  EXPECT_EQ(px[0], (PixelColour{1, 2, 3}));
  EXPECT_EQ(px[1], (PixelColour{4, 5, 6}));
  EXPECT_EQ(px[2], (PixelColour{7, 8, 9}));
  EXPECT_EQ(px[3], kWhite);
}

TEST(RasterProbes, DominantColour) {
  const PixelColour blue{250, 225, 200};
  // 70 % light blue, 30 % black, within one box.
  PageRaster r = uniform_raster(100, 100, blue);
  for (std::uint64_t y = 0; y < 100; ++y)
    for (std::uint64_t x = 70; x < 100; ++x) set_pixel(r, x, y, PixelColour{0, 0, 0});
  EXPECT_EQ(dominant_colour(r, Box{0, 50, 0, 50}), blue);
  // Colours within one group of the top four bits count together; the first pixel's colour is kept.
  PageRaster mixed = uniform_raster(10, 10, PixelColour{0, 0, 0});
  for (std::uint64_t x = 0; x < 10; ++x)
    for (std::uint64_t y = 0; y < 6; ++y) set_pixel(mixed, x, y, PixelColour{240, 241, static_cast<std::uint8_t>(242 + (x % 3))});
  EXPECT_EQ(dominant_colour(mixed, Box{0, 5, 0, 5}), (PixelColour{240, 241, 242}));
  // White paper, a box outside the raster, a NaN box, an empty raster.
  EXPECT_EQ(dominant_colour(uniform_raster(20, 20, kWhite), Box{1, 5, 1, 5}), kWhite);
  EXPECT_EQ(dominant_colour(r, Box{500, 600, 500, 600}), kWhite);
  EXPECT_EQ(dominant_colour(r, Box{kNaN, kNaN, kNaN, kNaN}), kWhite);
  EXPECT_EQ(dominant_colour(PageRaster{}, Box{0, 10, 0, 10}), kWhite);
}

// The ground colour as its definition reads: every pixel of the grown box in
// row order, grouped by the top four bits of each byte, the first-met colour
// of the largest group (the first met among equals).
PixelColour dominant_colour_by_pixel(const PageRaster& r, const Box& box) {
  std::vector<std::pair<std::uint32_t, std::uint64_t>> groups;
  std::vector<PixelColour> first;
  for (const PixelColour& c : region_pixels(r, pixel_rect(r, box, 3.0))) {
    const std::uint32_t key = std::uint32_t{c.blue} >> 4 << 8 | std::uint32_t{c.green} >> 4 << 4 | c.red >> 4;
    auto it = std::ranges::find(groups, key, &std::pair<std::uint32_t, std::uint64_t>::first);
    if (it == groups.end()) {
      groups.emplace_back(key, 0);
      first.push_back(c);
      it = groups.end() - 1;
    }
    ++it->second;
  }
  std::size_t best = 0;
  for (std::size_t g = 1; g < groups.size(); ++g)
    if (groups[g].second > groups[best].second) best = g;
  return first.empty() ? kWhite : first[best];
}

// Rows of one colour throughout are counted at once; the count is the
// pixel-by-pixel one however such rows mix with others: rows of another
// colour, a row broken by one pixel, a row whose fourth bytes differ, and
// two groups of equal size, where the first met wins.
TEST(RasterProbes, DominantColourOfWholeRowsCountsEveryPixel) {
  const PixelColour paper{255, 255, 255}, grey{128, 128, 128}, ink{0, 0, 40};
  PageRaster r = uniform_raster(80, 60, paper);
  for (std::uint64_t y = 10; y < 30; ++y)
    for (std::uint64_t x = 0; x < 80; ++x) set_pixel(r, x, y, grey);
  set_pixel(r, 40, 12, ink);
  for (std::uint64_t x = 0; x < 80; ++x) r.pixels[(x + 35 * r.width) * 4 + 3] = static_cast<std::uint8_t>(x);
  for (std::uint64_t y = 40; y < 60; y += 2)
    for (std::uint64_t x = 0; x < 80; ++x) set_pixel(r, x, y, x % 2 == 0 ? ink : paper);
  const std::vector<Box> boxes = {{0, 40, 0, 30},  {0, 40, 3, 13},  {5, 20, 4, 20},  {0, 40, 15, 22},
                                  {10, 30, 18, 30}, {0, 40, 0, 10},  {2, 3, 5, 6},    {0, 40, 5, 15}};
  for (const Box& b : boxes)
    EXPECT_EQ(dominant_colour(r, b), dominant_colour_by_pixel(r, b)) << b.x0 << " " << b.x1 << " " << b.y0 << " " << b.y1;
  // Five rows of paper, then five of grey: equal counts, paper met first.
  PageRaster halves = uniform_raster(10, 10, paper);
  for (std::uint64_t y = 5; y < 10; ++y)
    for (std::uint64_t x = 0; x < 10; ++x) set_pixel(halves, x, y, grey);
  EXPECT_EQ(dominant_colour(halves, Box{1.5, 3.5, 1.5, 3.5}), paper);
  EXPECT_EQ(dominant_colour_by_pixel(halves, Box{1.5, 3.5, 1.5, 3.5}), paper);
}

// The white rows of a raster spare reading, never change an answer: ink on
// either side of a chunk's edge, a pixel whose fourth byte alone is not 255,
// a pixel a little off white and the last, shorter chunk of a row, probed by
// boxes all over the raster, with another raster's rows ignored.
TEST(RasterProbes, WhiteRowsAnswerAsTheRasterDoes) {
  PageRaster r = uniform_raster(200, 50, kWhite);
  std::fill(r.pixels.begin(), r.pixels.end(), std::uint8_t{0xFF});
  set_pixel(r, 31, 10, PixelColour{0, 0, 0});
  set_pixel(r, 32, 20, PixelColour{0, 0, 0});
  set_pixel(r, 199, 30, PixelColour{40, 40, 40});
  set_pixel(r, 100, 40, PixelColour{250, 252, 255});
  r.pixels[(64 + 5 * r.width) * 4 + 3] = 254;
  WhiteRows white(r);
  // Chunks of 32 pixels: ink at 31 leaves 32 onwards white, ink at 32 leaves 0 to 31 white.
  EXPECT_TRUE(white.white(10, 32, 200));
  EXPECT_FALSE(white.white(10, 0, 1));  // a chunk with ink somewhere may not be white
  EXPECT_TRUE(white.white(20, 0, 32));
  EXPECT_FALSE(white.white(20, 0, 33));
  EXPECT_TRUE(white.white(20, 64, 200));
  EXPECT_TRUE(white.white(30, 0, 192));
  EXPECT_FALSE(white.white(30, 198, 199));  // the last chunk, of 8 pixels, holds ink
  EXPECT_FALSE(white.white(5, 64, 65));  // a fourth byte of 254 is not the raster's white
  EXPECT_TRUE(white.white(3, 0, 200));
  EXPECT_TRUE(white.white(3, 7, 7));
  const PageRaster other = r;
  const WhiteRows others(other);
  for (const PixelColour ground : {kWhite, PixelColour{250, 250, 250}, PixelColour{200, 200, 200}})
    for (double x = -2; x < 102; x += 3.5)
      for (double y = -2; y < 27; y += 2.5)
        for (const double size : {0.2, 3.0, 20.0}) {
          const Box b{x, x + size * 2, y, y + size};
          const std::string at = std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(size);
          EXPECT_EQ(box_is_clear(r, b, ground, &white), box_is_clear(r, b, ground)) << at;
          EXPECT_EQ(box_is_clear(r, b, ground, &others), box_is_clear(r, b, ground)) << at;
          if (ground == kWhite) {
            EXPECT_EQ(dominant_colour(r, b, &white), dominant_colour(r, b)) << at;
            EXPECT_EQ(dominant_colour(r, b, &white), dominant_colour_by_pixel(r, b)) << at;
          }
        }
}

TEST(RasterProbes, ClearBoxToleratesTwelve) {
  const PixelColour ground{100, 150, 200};
  struct Case {
    PixelColour ink;
    bool clear;
  };
  for (const Case& c : {Case{{112, 150, 200}, true}, Case{{88, 138, 212}, true}, Case{{113, 150, 200}, false},
                        Case{{100, 137, 200}, false}, Case{{100, 150, 213}, false}}) {
    PageRaster r = uniform_raster(40, 40, ground);
    set_pixel(r, 20, 20, c.ink);
    // Box 9.5..10.5 grown by 0.5 covers pixels 18..21.
    EXPECT_EQ(box_is_clear(r, Box{9.5, 10.5, 9.5, 10.5}, ground), c.clear)
        << int{c.ink.blue} << " " << int{c.ink.green} << " " << int{c.ink.red};
    // A box away from the ink is clear either way.
    EXPECT_TRUE(box_is_clear(r, Box{1, 3, 1, 3}, ground));
  }
  EXPECT_FALSE(box_is_clear(PageRaster{}, Box{0, 1, 0, 1}, kWhite));
  EXPECT_FALSE(box_is_clear(PageRaster{0, 10, {}}, Box{0, 1, 0, 1}, kWhite));
  // A box off the raster has no pixels: clear.
  EXPECT_TRUE(box_is_clear(uniform_raster(4, 4, kWhite), Box{100, 101, 100, 101}, ground));
}

TEST(RasterProbes, CharacterBoxesByRotation) {
  const PageBox page{0, 792, 612, 792, 612, 792, 0};
  struct Case {
    std::uint8_t turns;
    Box expected;
  };
  // A character near the top-left corner of the page box: PDF (10..20, 770..780).
  for (const Case& c : {Case{0, {10, 20, 12, 22}}, Case{1, {770, 780, 10, 20}}, Case{2, {592, 602, 770, 780}},
                        Case{3, {12, 22, 592, 602}}, Case{7, {10, 20, 12, 22}}}) {
    PageBox p = page;
    p.quarter_turns = c.turns;
    EXPECT_EQ(char_box_in_page(10, 20, 770, 780, p), c.expected) << int{c.turns};
  }
}

TEST(RunningItems, UnitsAsPlanBlocks) {
  TextBlock a, b;
  a.source_text = b.source_text = "Annual report";
  a.box = Box{100, 200, 40, 50};
  b.box = Box{102, 210, 41, 52};
  a.line_count = b.line_count = 1;
  EXPECT_TRUE(same_running_element(a, b));
  b.line_count = 2;
  EXPECT_FALSE(same_running_element(a, b));
}

TEST(RunningItems, SameWordsAtTheSamePlace) {
  struct Case {
    RunningItem a, b;
    bool same;
  };
  const RunningItem page3{"Page 3", 100, 50, 1};
  for (const Case& c : {Case{page3, {"Page  3", 102.9, 50, 1}, true}, Case{page3, {"Page 3", 103, 50, 1}, false},
                        Case{page3, {"Page 3", 100, 47, 1}, false}, Case{page3, {"Page 3", 100, 47.1, 1}, true},
                        Case{page3, {"Page 3", 100, 50, 2}, false}, Case{page3, {" Page\u00203 ", 100, 50, 1}, true},
                        Case{page3, {"Page 4", 100, 50, 1}, false}, Case{page3, {"Page3", 100, 50, 1}, false}}) {
    EXPECT_EQ(same_running_item(c.a, c.b), c.same) << c.b.text << " " << c.b.x0 << " " << c.b.y0;
  }
}

using tolvane_test::read_file;

// A light blue panel with black text on it, and text on the white paper.
constexpr const char* kPanelPage = R"(%!PS
<< /PageSize [612 792] >> setpagedevice
0.8 0.9 1.0 setrgbcolor 72 500 300 200 rectfill
0 setgray /Helvetica findfont 12 scalefont setfont
80 600 moveto (Text on the panel) show
/Helvetica findfont 10 scalefont setfont
72 400 moveto (Plain) show 200 400 moveto (words) show
72 380 moveto (Second line) show
showpage
)";

class PagePdfium : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv("TOLVANE_PDFIUM_LIBRARY", TOLVANE_PDFIUM_PATH, 1);
    dir_ = new fs::path(pdf_tools::make_temp_dir("tolvane-probes"));
    panel_ = new fs::path(pdf_tools::ghostscript_pdf(*dir_, "panel", kPanelPage));
    turned_ = new fs::path(*dir_ / "turned.pdf");
    if (!pdf_tools::run(fmt::format("qpdf --rotate=+90 '{}' '{}'", panel_->native(), turned_->native()))) {
      turned_->clear();
    }
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
    delete panel_;
    delete turned_;
  }

  struct Opened {
    pdfium::PdfiumHandle handle;
    std::string bytes;
    FPDF_DOCUMENT doc = nullptr;
    FPDF_PAGE page = nullptr;
    ~Opened() {
      if (page) handle.fn().FPDF_ClosePage(page);
      if (doc) handle.fn().FPDF_CloseDocument(doc);
    }
  };
  static std::unique_ptr<Opened> open(const fs::path& pdf) {
    auto handle = pdfium::load_library();
    if (!handle) return nullptr;
    auto o = std::unique_ptr<Opened>(new Opened{std::move(*handle), read_file(pdf)});
    auto doc = open_document(o->handle, o->bytes);
    if (!doc) return nullptr;
    o->doc = *doc;
    o->page = o->handle.fn().FPDF_LoadPage(o->doc, 0);
    return o;
  }
  // Every text object placed directly on the page.
  static std::unordered_set<FPDF_PAGEOBJECT> text_objects(const pdfium::Functions& fn, FPDF_PAGE page) {
    std::unordered_set<FPDF_PAGEOBJECT> out;
    for (int i = 0; i < fn.FPDFPage_CountObjects(page); ++i) {
      FPDF_PAGEOBJECT o = fn.FPDFPage_GetObject(page, i);
      if (fn.FPDFPageObj_GetType(o) == 1) out.insert(o);
    }
    return out;
  }

  static fs::path* dir_;
  static fs::path* panel_;
  static fs::path* turned_;
};
fs::path* PagePdfium::dir_ = nullptr;
fs::path* PagePdfium::panel_ = nullptr;
fs::path* PagePdfium::turned_ = nullptr;

TEST_F(PagePdfium, ProbesOnARenderedPage) {
  ASSERT_FALSE(panel_->empty());
  auto o = open(*panel_);
  ASSERT_TRUE(o && o->page);
  const PageRaster raster = render_page_bitmap(o->handle.bindings(), o->page, 2.0);
  ASSERT_EQ(raster.width, 1224u);
  ASSERT_EQ(raster.height, 1584u);
  // The panel spans page y 92..292; its text's line is at 192.
  const Box on_panel{80, 200, 180, 195};
  const PixelColour blue = dominant_colour(raster, on_panel);
  EXPECT_NEAR(blue.red, 204, 2);
  EXPECT_NEAR(blue.green, 230, 2);
  EXPECT_NEAR(blue.blue, 255, 2);
  EXPECT_FALSE(box_is_clear(raster, on_panel, blue));            // the panel's own text
  EXPECT_TRUE(box_is_clear(raster, Box{200, 360, 220, 280}, blue));  // bare panel
  EXPECT_FALSE(box_is_clear(raster, Box{200, 360, 220, 280}, kWhite));
  // White paper beside the text.
  EXPECT_EQ(dominant_colour(raster, Box{400, 500, 450, 500}), kWhite);
  EXPECT_TRUE(box_is_clear(raster, Box{400, 500, 450, 500}, kWhite));
  EXPECT_FALSE(box_is_clear(raster, Box{72, 100, 385, 395}, kWhite));  // "Plain"
  // The same answers with the raster's white rows, across the whole page.
  const WhiteRows white(raster);
  for (double x = 0; x < 612; x += 37)
    for (double y = 0; y < 792; y += 41) {
      const Box b{x, x + 90, y, y + 12};
      EXPECT_EQ(dominant_colour(raster, b, &white), dominant_colour(raster, b)) << x << " " << y;
      for (const PixelColour ground : {kWhite, blue})
        EXPECT_EQ(box_is_clear(raster, b, ground, &white), box_is_clear(raster, b, ground)) << x << " " << y;
    }
}

TEST_F(PagePdfium, GlyphBoxesOfTextObjects) {
  ASSERT_FALSE(panel_->empty());
  auto o = open(*panel_);
  ASSERT_TRUE(o && o->page);
  const auto& fn = o->handle.fn();
  const PageBox box = page_box(o->handle.bindings(), o->page);
  EXPECT_TRUE(object_glyphs(fn, o->page, {}, "k", 0, box)->empty());

  const auto objects = text_objects(fn, o->page);
  auto glyphs = object_glyphs(fn, o->page, objects, "p1-0", 4, box);
  ASSERT_TRUE(glyphs);
  std::u32string text;
  for (const GlyphBox& g : *glyphs) {
    text.push_back(g.code_point);
    EXPECT_EQ(g.key, "p1-0");
    EXPECT_EQ(g.page, 4u);
    EXPECT_LE(g.x0, g.x1);
    EXPECT_LE(g.y0, g.y1);
    EXPECT_FALSE(g.hyphen);
  }
  // The characters the page draws, spaces included; the spaces and line ends
  // PDFium adds between "Plain" and "words" and at line ends are not.
  EXPECT_EQ(text, U"Text on the panelPlainwordsSecond line");
  const GlyphBox& first = glyphs->front();
  EXPECT_NEAR(first.origin_x, 80, 0.5);
  EXPECT_NEAR(first.origin_y, 600, 0.5);
  EXPECT_NEAR(first.x0, 80, 1.5);
  EXPECT_GT(first.y1, 792 - 600 - 1);  // baseline at 192
  EXPECT_LT(first.y0, 192);
  for (std::size_t i = 1; i < glyphs->size(); ++i) EXPECT_LT((*glyphs)[i - 1].char_index, (*glyphs)[i].char_index);

  // Object by object: each gives only its own characters, together all of them once.
  ASSERT_GE(objects.size(), 2u);
  std::size_t total = 0;
  for (FPDF_PAGEOBJECT obj : objects) {
    auto g = object_glyphs(fn, o->page, {obj}, "x", 0, box);
    ASSERT_TRUE(g);
    EXPECT_FALSE(g->empty());
    EXPECT_LT(g->size(), glyphs->size());
    total += g->size();
  }
  EXPECT_EQ(total, glyphs->size());
}

TEST_F(PagePdfium, GlyphBoxesOfAPlanBlock) {
  ASSERT_FALSE(panel_->empty());
  auto o = open(*panel_);
  ASSERT_TRUE(o && o->page);
  const auto& fn = o->handle.fn();
  const PagePlan plan = run_page_job(o->handle.bindings(), o->page, 0, 10, 1.2);
  ASSERT_GE(plan.blocks.size(), 2u);
  ASSERT_EQ(plan.blocks[0].source_text, "Text on the panel");
  const auto handles = item_object_handles(plan, 0);
  ASSERT_FALSE(handles.empty());
  auto glyphs = item_glyphs(fn, o->page, plan, 0);
  ASSERT_TRUE(glyphs);
  std::u32string text;
  for (const GlyphBox& g : *glyphs) {
    text.push_back(g.code_point);
    EXPECT_EQ(g.key, plan.blocks[0].id);
    // Every character lies in its block's box.
    EXPECT_GE(g.x0, plan.blocks[0].box.x0 - 1);
    EXPECT_LE(g.x1, plan.blocks[0].box.x1 + 1);
  }
  EXPECT_EQ(text, U"Text on the panel");
}

TEST_F(PagePdfium, BlockObjectsAreRemovedAndPutBack) {
  ASSERT_FALSE(panel_->empty());
  auto o = open(*panel_);
  ASSERT_TRUE(o && o->page);
  const auto& fn = o->handle.fn();
  const PagePlan plan = run_page_job(o->handle.bindings(), o->page, 0, 10, 1.2);
  ASSERT_GE(plan.blocks.size(), 2u);
  const std::size_t last = plan.blocks.size() - 1;
  const auto always = [](std::string_view) { return true; };
  const int before = fn.FPDFPage_CountObjects(o->page);

  // Blank and missing translations, and a unit that is kept, remove nothing.
  std::vector<LayoutUnit> units = plan.blocks;
  units[last].decision = BlockDecision::keep(KeepReason::Formula);
  auto none = remove_block_objects(fn, o->page, plan, units, {{plan.blocks[0].id, " \n "}, {units[last].id, "x"}}, always);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // Nor does a translation the faces cannot draw.
  none = remove_block_objects(fn, o->page, plan, plan.blocks, {{plan.blocks[0].id, "x"}},
                              [](std::string_view) { return false; });
  ASSERT_TRUE(none && none->empty());

  // The last block's objects go; the panel is bare where its text was.
  const TranslationMap last_only{{plan.blocks[last].id, "Translation"}};
  auto removed = remove_block_objects(fn, o->page, plan, plan.blocks, last_only, always);
  ASSERT_TRUE(removed);
  ASSERT_FALSE(removed->empty());
  for (const auto& [unit, object] : *removed) EXPECT_EQ(unit, last);
  EXPECT_EQ(fn.FPDFPage_CountObjects(o->page), before - static_cast<int>(removed->size()));

  // Both: block 0 is removed, then block `last` fails (already out): block 0 is put back, code 333.
  const TranslationMap both{{plan.blocks[0].id, "A"}, {plan.blocks[last].id, "B"}};
  auto failed = remove_block_objects(fn, o->page, plan, plan.blocks, both, always);
  ASSERT_FALSE(failed);
  ASSERT_NE(failed.error().pdfium_error(), nullptr);
  EXPECT_EQ(failed.error().pdfium_error()->code, 333u);
  EXPECT_EQ(fn.FPDFPage_CountObjects(o->page), before - static_cast<int>(removed->size()));
  for (const auto& [unit, object] : *removed) fn.FPDFPage_InsertObject(o->page, object);
  EXPECT_EQ(fn.FPDFPage_CountObjects(o->page), before);

  // Block 0 removed with its panel text: the rendered panel is clear there.
  auto first = remove_block_objects(fn, o->page, plan, plan.blocks, {{plan.blocks[0].id, "A"}}, always);
  ASSERT_TRUE(first && !first->empty());
  const PageRaster raster = render_page_bitmap(o->handle.bindings(), o->page, 2.0);
  const Box text_box = plan.blocks[0].box;
  EXPECT_TRUE(box_is_clear(raster, text_box, dominant_colour(raster, text_box)));
  for (const auto& [unit, object] : *first) fn.FPDFPageObj_Destroy(object);

  // An object shared by two blocks is removed once.
  o.reset();  // one PDFium holder at a time
  auto fresh = open(*panel_);
  ASSERT_TRUE(fresh && fresh->page);
  PagePlan shared = run_page_job(fresh->handle.bindings(), fresh->page, 0, 10, 1.2);
  shared.paragraphs[last] = shared.paragraphs[0];
  auto once = remove_block_objects(fresh->handle.fn(), fresh->page, shared, shared.blocks,
                                   {{shared.blocks[0].id, "A"}, {shared.blocks[last].id, "B"}}, always);
  ASSERT_TRUE(once);
  for (const auto& [unit, object] : *once) {
    EXPECT_EQ(unit, 0u);
    fresh->handle.fn().FPDFPageObj_Destroy(object);
  }
}

TEST_F(PagePdfium, GlyphBoxesOnATurnedPage) {
  if (turned_->empty()) GTEST_SKIP() << "qpdf missing";
  auto o = open(*turned_);
  ASSERT_TRUE(o && o->page);
  const auto& fn = o->handle.fn();
  const PageBox box = page_box(o->handle.bindings(), o->page);
  ASSERT_EQ(box.quarter_turns, 1);
  auto glyphs = object_glyphs(fn, o->page, text_objects(fn, o->page), "k", 0, box);
  ASSERT_TRUE(glyphs && !glyphs->empty());
  // "T" at PDF (80, 600) of the 612 x 792 box: x = H - Y = 792 - 192, y = X = 80.
  const GlyphBox& t = glyphs->front();
  EXPECT_NEAR(t.x0, 600, 1.5);
  EXPECT_GT(t.x1, t.x0 + 4);
  EXPECT_NEAR(t.y0, 80, 1.5);
  // The turned page's raster sees the panel where the boxes say.
  const PageRaster raster = render_page_bitmap(o->handle.bindings(), o->page, 2.0);
  ASSERT_EQ(raster.width, 1584u);
  EXPECT_FALSE(box_is_clear(raster, Box{t.x0, t.x1, t.y0, t.y1}, dominant_colour(raster, Box{t.x0, t.x1, t.y0, t.y1})));
}

}  // namespace
}  // namespace files::pdf::inplace
