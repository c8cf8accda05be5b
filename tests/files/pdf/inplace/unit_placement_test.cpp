// Unit placement, size harmony and collision resolution: the conflict test,
// the harmony targets and text matrices as tables, and the passes over a real
// page planned and rendered by PDFium.

#include "support/files.hpp"
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <tuple>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "files/pdf/inplace/collisions.hpp"
#include "files/pdf/inplace/document.hpp"
#include "files/pdf/inplace/line_breaks.hpp"
#include "files/pdf/inplace/unit_placement.hpp"
#include "files/pdf/output/checks.hpp"
#include "pdf_tools.hpp"

namespace files::pdf::inplace {
namespace {

namespace fs = std::filesystem;

BlockLayout layout_with(std::vector<Box> lines) {
  BlockLayout l;
  l.line_rects = lines;
  l.bounds = kEmptyBounds;
  for (const Box& r : lines) {
    l.bounds.x0 = std::min(l.bounds.x0, r.x0), l.bounds.x1 = std::max(l.bounds.x1, r.x1);
    l.bounds.y0 = std::min(l.bounds.y0, r.y0), l.bounds.y1 = std::max(l.bounds.y1, r.y1);
    l.lines.push_back(LaidLine{"x", r.x0, r.y1});
  }
  return l;
}

TEST(Collisions, ConflictTest) {
  struct Case {
    const char* what;
    Box a_line, a_box;
    std::optional<Box> b_line;  // b placed with this one line, else unplaced
    Box b_box;
    bool conflict;
  };
  const Case cases[] = {
      {"lines 0.6 x 0.6 over, sources overlapping as much", {0, 100, 0, 10}, {0, 100, 0, 10}, Box{99.4, 200, 9.4, 20},
       {99.4, 200, 9.4, 20}, true},
      {"lines 0.5 wide over: the box test decides (as far as the sources)", {0, 100, 0, 10}, {0, 100, 0, 10},
       Box{99.5, 200, 9.4, 20}, {99.5, 200, 9.4, 20}, false},
      {"lines 0.5 tall over, sources apart", {0, 100, 0, 10}, {0, 100, 0, 9}, Box{90, 200, 9.5, 20},
       {90, 200, 9.5, 20}, true},
      {"apart", {0, 100, 0, 10}, {0, 100, 0, 10}, std::nullopt, {100, 200, 0, 10}, false},
      {"covers an unplaced box as its source did", {0, 100, 0, 12}, {0, 100, 0, 12}, std::nullopt,
       {90, 200, 8, 20}, false},
      {"1 pt wider than its source did", {0, 101, 0, 12}, {0, 100, 0, 12}, std::nullopt, {90, 200, 8, 20}, true},
      {"1 pt taller than its source did", {0, 100, 0, 13}, {0, 100, 0, 12}, std::nullopt, {90, 200, 8, 20}, true},
      {"source apart, translation over", {0, 100, 0, 30}, {0, 100, 0, 12}, std::nullopt, {0, 100, 20, 30}, true},
  };
  for (const Case& c : cases) {
    const BlockLayout a = layout_with({c.a_line});
    std::optional<BlockLayout> b;
    if (c.b_line) b = layout_with({*c.b_line});
    EXPECT_EQ(unit_conflicts(a, c.a_box, b, c.b_box), c.conflict) << c.what;
  }
}

// Two placed units whose source boxes already overlap: a's placement may cover b's as far
// as a's source covered it, and no further, across or down. Their lines never meet, so the
// box test alone decides.
TEST(Collisions, APlacedUnitGrownOverAnotherPlacedOneAlreadyOverlappedIsReported) {
  const Box a_box{0, 100, 0, 20};   // overlaps b's by 10 across and 8 down
  const Box b_box{90, 200, 12, 30};
  const std::optional<BlockLayout> b = layout_with({b_box});
  struct Case {
    const char* what;
    std::vector<Box> a_lines;
    bool conflict;
  };
  const Case cases[] = {
      {"as its source", {{0, 100, 0, 10}, {0, 50, 10, 20}}, false},
      {"narrower than its source", {{0, 95, 0, 10}, {0, 50, 10, 20}}, false},
      {"10 pt wider, as tall", {{0, 110, 0, 10}, {0, 50, 10, 20}}, true},
      {"4 pt taller, as wide", {{0, 100, 0, 10}, {0, 50, 10, 24}}, true},
      {"wider and taller", {{0, 110, 0, 10}, {0, 50, 10, 24}}, true},
  };
  for (const Case& c : cases) {
    const BlockLayout a = layout_with(c.a_lines);
    EXPECT_EQ(unit_conflicts(a, a_box, b, b_box), c.conflict) << c.what;
  }
}

TEST(Collisions, TextMatrices) {
  const PageBox box{0, 792, 612, 792, 612, 792, 0};
  struct Case {
    std::uint8_t turns;
    std::array<double, 6> m;
  };
  for (const Case& c : {Case{0, {1, 0, 0, 1, 100, 742}}, Case{1, {0, 1, -1, 0, 50, 100}},
                        Case{2, {-1, 0, 0, -1, 512, 50}}, Case{3, {0, -1, 1, 0, 562, 692}},
                        Case{9, {1, 0, 0, 1, 100, 742}}}) {
    PageBox b = box;
    b.quarter_turns = c.turns;
    EXPECT_EQ(line_matrix(b, 100, 50), c.m) << int{c.turns};
  }
  PageBox shifted = box;
  shifted.left = 10, shifted.top = 800;
  EXPECT_EQ(line_matrix(shifted, 100, 50), (std::array<double, 6>{1, 0, 0, 1, 110, 750}));
}

TEST(Harmony, GroupTargets) {
  struct Case {
    std::vector<double> scales;
    bool all;
    double target;
    bool strict;
  };
  for (const Case& c : {Case{{0.8, 1.0}, true, 0.8, true}, Case{{0.8, 1.0}, false, 1.0, false},
                        Case{{0.6, 0.7, 1.0}, false, 0.7, false}, Case{{0.6, 0.7, 0.9, 1.0}, false, 0.8, false},
                        Case{{0.7, 1.0}, true, 1.0, false},  // below 0.75: not strict
                        Case{{0.85, 1.0}, true, 1.0, false}}) {  // 0.15 apart: not strict
    const ScaleTarget t = group_target(c.scales, c.all);
    EXPECT_NEAR(t.scale, c.target, 1e-12);
    EXPECT_EQ(t.strict, c.strict);
  }
}

PageRaster filled_raster(std::uint64_t w, std::uint64_t h, PixelColour c) {
  PageRaster r{w, h, std::vector<std::uint8_t>(w * h * 4, 255)};
  for (std::uint64_t i = 0; i < w * h; ++i) r.pixels[i * 4] = c.blue, r.pixels[i * 4 + 1] = c.green, r.pixels[i * 4 + 2] = c.red;
  return r;
}

// A unit's ground colour is read once from the raster it is asked of, and
// afresh when asked of another raster or once the raster was drawn again.
TEST(UnitPlacement, GroundColoursAreReadOncePerRaster) {
  const PixelColour paper{255, 255, 255}, blue{200, 120, 40}, green{40, 160, 40};
  PageAnalysis analysis;
  analysis.blocks.resize(2);
  analysis.blocks[0].box = Box{10, 40, 10, 20};
  analysis.blocks[1].box = Box{10, 40, 60, 70};
  PageRaster page = filled_raster(100, 200, paper);
  PageRaster other = filled_raster(100, 200, blue);
  PageInputs in;
  in.analysis = &analysis;
  in.raster = &page;
  GroundColours grounds;
  EXPECT_EQ(grounds.of(in, 1), paper);
  // The same raster, painted over in place: what was read stands until the work forgets it.
  page = filled_raster(100, 200, green);
  EXPECT_EQ(grounds.of(in, 1), paper);
  EXPECT_EQ(grounds.of(in, 0), green);
  grounds.forget();
  EXPECT_EQ(grounds.of(in, 1), green);
  in.raster = &other;
  EXPECT_EQ(grounds.of(in, 0), blue);
  EXPECT_EQ(grounds.of(in, 1), blue);
}

TEST(UnitPlacement, SmallestScale) {
  EXPECT_NEAR(smallest_scale(0.5, 6), 4.0 / 6, 1e-12);
  EXPECT_NEAR(smallest_scale(0.5, 3), 4.0 / 3, 1e-12);
  EXPECT_EQ(smallest_scale(0.5, 12), 0.5);
  EXPECT_TRUE(std::isnan(smallest_scale(0.5, 0)));
  EXPECT_TRUE(std::isnan(smallest_scale(0.5, std::nan(""))));
}

using tolvane_test::read_file;

// A report page: a heading, three paragraphs of body text, two of them in
// columns side by side, and a grey note box.
constexpr const char* kReportPage = R"(%!PS
<< /PageSize [612 792] >> setpagedevice
/Helvetica-Bold findfont 16 scalefont setfont
72 720 moveto (Notes of the garden society) show
/Helvetica findfont 10 scalefont setfont
72 690 moveto (The society met four times this year and agreed on a new plan for the) show
72 678 moveto (garden. Members planted trees along the river and repaired the bridge.) show
72 640 moveto (Left column text that runs) show
72 628 moveto (down the page in short lines.) show
320 640 moveto (Right column text beside it,) show
320 628 moveto (also in short lines here.) show
0.85 setgray 72 520 468 60 rectfill 0 setgray
80 560 moveto (A note on a grey panel, kept short.) show
showpage
)";

class PlacementPage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv("TOLVANE_PDFIUM_LIBRARY", TOLVANE_PDFIUM_PATH, 1);
    dir_ = new fs::path(pdf_tools::make_temp_dir("tolvane-placement"));
    report_ = new fs::path(pdf_tools::ghostscript_pdf(*dir_, "report", kReportPage));
    font_ = new fonts::FontBytes(*fonts::load_cjk_font_file("/usr/share/fonts/opentype/ipafont-gothic/ipagp.ttf"));
    noto_ = new std::vector<fonts::NotoFont>(fonts::load_noto_fonts_from({"/usr/share/fonts/truetype/noto"}));
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
    delete report_;
    delete noto_;
    delete font_;
  }

  // The passes over page 0 with every unit's text lengthened by a third.
  struct Run {
    PageAnalysis analysis;
    PageWork work;
    std::vector<UnitOutcome> outcomes;
    std::vector<TextRun> runs;
    std::vector<GlyphBox> glyphs;
    std::size_t removed_left = 0;
  };
  static Run run_passes(const TranslationMap& translations, FontScript script, bool harmonize = true) {
    Run r;
    auto handle = pdfium::load_library();
    EXPECT_TRUE(handle);
    const std::string bytes = read_file(*report_);
    auto a = open_document(*handle, bytes);
    auto b = open_document(*handle, bytes);
    const auto& fn = handle->fn();
    FPDF_PAGE page_a = fn.FPDF_LoadPage(*a, 0), page_b = fn.FPDF_LoadPage(*b, 0);
    r.analysis = run_page_job(handle->bindings(), page_a, 0, 10, 1.2);
    const PageAnalysis analysis_b = run_page_job(handle->bindings(), page_b, 0, 10, 1.2);
    const std::vector<FontVariant> variants = std::move(*build_font_variants(*font_, *noto_, script));
    HiddenPage hidden{&handle->bindings(), page_b, {}, {}, {}};
    const auto drawable = [&](std::string_view t) { return !has_uncovered_char(t, variants.front().chain); };
    hidden.removed = *remove_block_objects(fn, page_b, analysis_b, r.analysis.blocks, translations, drawable);
    hidden.raster = render_page_bitmap(handle->bindings(), page_b, 2.0);
    PageInputs in;
    in.analysis = &r.analysis;
    in.raster = &hidden.raster;
    in.translations = &translations;
    in.options.harmonize_sizes = harmonize;
    in.variants = &variants;
    in.variant_of.assign(r.analysis.blocks.size(), 0);
    r.work = place_units(in);
    harmonize_units(in, r.work);
    resolve_collisions(in, r.work, hidden);
    r.removed_left = hidden.removed.size();
    for (const RemovedObject& o : hidden.removed) fn.FPDFPageObj_Destroy(o.second);
    r.outcomes = unit_outcomes(in, r.work);
    r.runs = page_text_runs(in, r.work, 0);
    r.glyphs = *placed_glyphs(fn, page_a, in, r.work);
    // Through a text page loaded already, the same glyphs.
    FPDF_TEXTPAGE text_a = fn.FPDFText_LoadPage(page_a);
    EXPECT_EQ(*placed_glyphs(fn, text_a, in, r.work), r.glyphs);
    fn.FPDFText_ClosePage(text_a);
    fn.FPDF_ClosePage(page_b);
    fn.FPDF_ClosePage(page_a);
    fn.FPDF_CloseDocument(*b);
    fn.FPDF_CloseDocument(*a);
    return r;
  }

  static fs::path* dir_;
  static fs::path* report_;
  static fonts::FontBytes* font_;
  static std::vector<fonts::NotoFont>* noto_;
};
fs::path* PlacementPage::dir_ = nullptr;
fs::path* PlacementPage::report_ = nullptr;
fonts::FontBytes* PlacementPage::font_ = nullptr;
std::vector<fonts::NotoFont>* PlacementPage::noto_ = nullptr;

// The source text with a third of it again appended.
std::string lengthened(const std::string& text) {
  std::string extra = text.substr(0, text.size() / 3);
  while (!extra.empty() && (static_cast<unsigned char>(extra.back()) & 0xC0) == 0x80) extra.pop_back();
  while (!extra.empty() && extra.back() == ' ') extra.pop_back();
  return text + " " + extra;
}

void expect_no_overlaps(const PageAnalysis& analysis, const std::vector<UnitOutcome>& outcomes) {
  const double w = page_width(analysis), h = page_height(analysis);
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    if (!outcomes[i].placed_box) continue;
    const Box& a = *outcomes[i].placed_box;
    EXPECT_GE(a.x0, 0) << i;
    EXPECT_LE(a.x1, w) << i;
    EXPECT_GE(a.y0, 0) << i;
    EXPECT_LE(a.y1, h) << i;
    for (std::size_t j = i + 1; j < outcomes.size(); ++j) {
      if (!outcomes[j].placed_box) continue;
      const Box& b = *outcomes[j].placed_box;
      EXPECT_FALSE(a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1) << i << " and " << j;
    }
  }
}

TEST_F(PlacementPage, LengthenedTranslationsArePlacedApart) {
  ASSERT_FALSE(report_->empty());
  TranslationMap translations;
  Run first = run_passes({}, FontScript::Latin);
  ASSERT_GE(first.analysis.blocks.size(), 5u);
  for (const LayoutUnit& u : first.analysis.blocks) translations[u.id] = lengthened(u.source_text);
  const Run r = run_passes(translations, FontScript::Latin);
  ASSERT_EQ(r.outcomes.size(), r.analysis.blocks.size());
  std::size_t placed = 0;
  for (std::size_t i = 0; i < r.outcomes.size(); ++i) {
    const UnitOutcome& o = r.outcomes[i];
    EXPECT_EQ(o.unit.id, r.analysis.blocks[i].id);
    if (o.placed()) {
      ++placed;
      ASSERT_TRUE(o.translation);
      EXPECT_EQ(*o.translation, translations[o.unit.id]);
      EXPECT_EQ(o.placed_line_count, o.line_boxes.size());
      EXPECT_FALSE(o.attempts.empty());
      EXPECT_TRUE(o.attempts.back().accepted || o.tag == 5);
      EXPECT_NE(o.tag, 255);
    } else {
      EXPECT_FALSE(o.translation);
      EXPECT_EQ(o.placed_line_count, 0u);
      EXPECT_EQ(o.tag, 255);
    }
  }
  EXPECT_GE(placed, 3u);
  expect_no_overlaps(r.analysis, r.outcomes);
  // Writing: one run per placed line, black text; measuring: the placed units' source characters.
  std::size_t lines = 0;
  for (const UnitOutcome& o : r.outcomes) lines += o.placed_line_count;
  EXPECT_EQ(r.runs.size(), lines);
  for (const TextRun& run : r.runs) {
    EXPECT_EQ(run.color, (std::array<std::uint32_t, 3>{0, 0, 0}));
    EXPECT_EQ(run.alpha, 255u);
    EXPECT_EQ(run.matrix[0], 1);
  }
  std::set<std::string> glyph_keys;
  for (const GlyphBox& g : r.glyphs) glyph_keys.insert(g.key);
  for (const UnitOutcome& o : r.outcomes) EXPECT_EQ(glyph_keys.contains(o.unit.id), o.placed()) << o.unit.id;
  // Objects of units given up were put back; those still out belong to placed units.
  EXPECT_LE(r.removed_left, r.glyphs.size());
}

TEST_F(PlacementPage, OutcomesBeforeFitting) {
  Run first = run_passes({}, FontScript::Latin);
  ASSERT_GE(first.analysis.blocks.size(), 3u);
  for (const UnitOutcome& o : first.outcomes) {
    EXPECT_EQ(o.fate, UnitFate::NoTranslation);
    EXPECT_TRUE(o.attempts.empty());
  }
  const auto& units = first.analysis.blocks;
  // Blank, undrawable (no face has U+10FFFD) and well-formed translations.
  const TranslationMap translations{{units[0].id, "   "}, {units[1].id, "Text \U0010FFFD here"}, {units[2].id, "Short"}};
  const Run r = run_passes(translations, FontScript::Latin);
  EXPECT_EQ(r.outcomes[0].fate, UnitFate::NoTranslation);
  EXPECT_EQ(r.outcomes[1].fate, UnitFate::UncoveredChar);
  EXPECT_EQ(r.outcomes[2].fate, UnitFate::Placed);
  EXPECT_EQ(r.outcomes[2].translation, "Short");
}

TEST_F(PlacementPage, JapaneseTranslations) {
  Run first = run_passes({}, FontScript::Japanese);
  TranslationMap translations;
  for (const LayoutUnit& u : first.analysis.blocks)
    translations[u.id] = "庭園協会は今年四回集まり、新しい計画に合意しました。川沿いに木を植えました。";
  const Run r = run_passes(translations, FontScript::Japanese);
  std::size_t placed = 0;
  for (const UnitOutcome& o : r.outcomes) placed += o.placed();
  EXPECT_GE(placed, 2u);
  expect_no_overlaps(r.analysis, r.outcomes);
}

// A hand-made page of body blocks on white paper, each block `lines` lines of
// one 10 pt run, laid out by the real fit code with the real fonts.
class SyntheticPage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    font_ = new fonts::FontBytes(*fonts::load_cjk_font_file("/usr/share/fonts/opentype/ipafont-gothic/ipagp.ttf"));
    noto_ = new std::vector<fonts::NotoFont>(fonts::load_noto_fonts_from({"/usr/share/fonts/truetype/noto"}));
    variants_ = new std::vector<FontVariant>(std::move(*build_font_variants(*font_, *noto_, FontScript::Latin)));
  }
  static void TearDownTestSuite() {
    delete variants_;
    delete noto_;
    delete font_;
  }

  void add_block(const Box& box, std::size_t lines, const std::string& text) {
    const double size = 10;
    Paragraph p;
    TextBlock b;
    for (std::size_t k = 0; k < lines; ++k) {
      LayoutLine line;
      line.x0 = box.x0, line.x1 = box.x1, line.size = size;
      line.y = box.y0 + 8 + 12 * static_cast<double>(k);
      line.top = line.y - 8, line.bottom = line.y + 2;
      TextChunk c;
      c.text = text;
      c.font_name = "Helvetica";
      c.size = size;
      c.x = box.x0, c.y = line.y, c.width = box.x1 - box.x0, c.top = line.top, c.bottom = line.bottom;
      c.index = analysis_.scan.text_objects.size();
      PageTextObject o;
      o.count = 20;
      o.key = 0x100 + c.index;
      analysis_.scan.text_objects.push_back(o);
      analysis_.scan.chunks.push_back(c);
      line.chunks.push_back(c);
      p.lines.push_back(line);
      b.line_boxes.push_back(Box{box.x0, box.x1, line.top, line.bottom});
    }
    p.x0 = box.x0, p.x1 = box.x1, p.y0 = box.y0, p.y1 = box.y1, p.size = size;
    b.id = fmt::format("p1-{}", analysis_.blocks.size());
    b.source_text = text;
    b.box = box;
    b.size = size;
    b.line_spacing = 1.2;
    b.line_count = lines;
    analysis_.paragraphs.push_back(p);
    analysis_.blocks.push_back(b);
  }

  PageInputs inputs() {
    analysis_.scan.page_box = PageBox{0, 792, 612, 792, 612, 792, 0};
    raster_ = PageRaster{1224, 1584, std::vector<std::uint8_t>(1224 * 1584 * 4, 255)};
    PageInputs in;
    in.analysis = &analysis_;
    in.raster = &raster_;
    in.translations = &translations_;
    in.variants = variants_;
    in.variant_of.assign(analysis_.blocks.size(), 0);
    return in;
  }

  // Three four-line body blocks of one style, one above the other, unwidened.
  PageInputs three_body_blocks() {
    const std::string text = "The society met four times this year and agreed on a plan for the garden.";
    for (const double top : {100.0, 200.0, 300.0}) add_block({72, 300, top, top + 50}, 4, text);
    for (const TextBlock& b : analysis_.blocks) translations_[b.id] = text;
    PageInputs in = inputs();
    in.options.widen_boxes = false;
    return in;
  }

  // The page decided as a run decides it: placed, harmonised and its
  // collisions resolved on a copy of its raster; the work and the outcomes.
  std::pair<PageWork, std::vector<UnitOutcome>> decided() {
    PageInputs in = inputs();
    PageWork work = place_units(in);
    harmonize_units(in, work);
    HiddenPage hidden;
    hidden.raster = raster_;
    in.raster = &hidden.raster;
    resolve_collisions(in, work, hidden);
    std::vector<UnitOutcome> outcomes = unit_outcomes(in, work);
    return {std::move(work), std::move(outcomes)};
  }

  // A layout of unit i's translation in its own box at the scale, moved by (dx, dy).
  BlockLayout layout_at(const PageWork& work, std::size_t i, double scale, double dx = 0, double dy = 0) {
    const auto atoms = break_lines(work.translations[i]);
    TextBox box = work.own_boxes[i];
    box.left += dx, box.right += dx, box.top += dy, box.bottom = 1e9;
    auto l = layout_block(atoms, variants_->front(), box, false, scale);
    EXPECT_TRUE(l);
    return *l;
  }

  PageAnalysis analysis_;
  PageRaster raster_;
  TranslationMap translations_;
  static inline fonts::FontBytes* font_ = nullptr;
  static inline std::vector<fonts::NotoFont>* noto_ = nullptr;
  static inline std::vector<FontVariant>* variants_ = nullptr;
};

// Three four-line blocks of one style at scales 0.6, 0.7 and 1.0: the median
// 0.7 is the target and the largest comes down one step of 0.1, to 0.9.
TEST_F(SyntheticPage, StyleGroupComesDownOneStep) {
  PageInputs in = three_body_blocks();
  PageWork work = place_units(in);
  ASSERT_TRUE(work.layouts[0] && work.layouts[1] && work.layouts[2]);
  work.layouts[0] = layout_at(work, 0, 0.6);
  work.layouts[1] = layout_at(work, 1, 0.7);
  const std::size_t logged = work.logs[2].size();
  harmonize_units(in, work);
  EXPECT_NEAR(work.layouts[0]->scale, 0.6, 1e-9);
  EXPECT_NEAR(work.layouts[1]->scale, 0.7, 1e-9);
  EXPECT_NEAR(work.layouts[2]->scale, 0.9, 1e-9);
  EXPECT_EQ(work.layouts[2]->tag, 5);
  ASSERT_GT(work.logs[2].size(), logged);
  EXPECT_EQ(work.logs[2].back().tag, 5);
  EXPECT_TRUE(work.logs[2].back().accepted);

  // Switched off: nothing changes.
  PageWork off = place_units(in);
  off.layouts[0] = layout_at(off, 0, 0.6);
  in.options.harmonize_sizes = false;
  harmonize_units(in, off);
  EXPECT_NEAR(off.layouts[2]->scale, 1.0, 1e-9);
}

// A refit whose lines would stand on ink is dropped: the unit keeps its larger layout.
TEST_F(SyntheticPage, RefitOnInkIsDropped) {
  PageInputs in = three_body_blocks();
  PageWork work = place_units(in);
  work.layouts[0] = layout_at(work, 0, 0.6);
  work.layouts[1] = layout_at(work, 1, 0.7);
  const BlockLayout before = *work.layouts[2];
  // Ink put under block 2 after its placement: a refit at 0.9 cannot stand there.
  for (std::uint64_t y = 600; y < 700; ++y)
    for (std::uint64_t x = 144; x < 600; x += 2) {
      std::uint8_t* px = raster_.pixels.data() + (x + y * raster_.width) * 4;
      px[0] = px[1] = px[2] = 0;
    }
  harmonize_units(in, work);
  EXPECT_EQ(work.layouts[2]->lines, before.lines);
  EXPECT_NEAR(work.layouts[2]->scale, 1.0, 1e-9);
}

// Two placements over each other: both are placed again in their own boxes.
// When one cannot be (its text fits only where it collides), both of that
// round's units end given up together on the next round.
TEST_F(SyntheticPage, CollisionsArePlacedAgainOrGivenUpTogether) {
  add_block({72, 300, 100, 112}, 1, "Left heading");
  add_block({72, 300, 130, 142}, 1, "Right heading");
  translations_[analysis_.blocks[0].id] = "Left heading";
  translations_[analysis_.blocks[1].id] = "Right heading";
  PageInputs in = inputs();
  PageWork work = place_units(in);
  ASSERT_TRUE(work.layouts[0] && work.layouts[1]);
  // Unit 0's layout pushed down onto unit 1.
  work.layouts[0] = layout_at(work, 0, 1.0, 0, 30);
  HiddenPage hidden;
  hidden.raster = raster_;
  in.raster = &hidden.raster;
  resolve_collisions(in, work, hidden);
  ASSERT_TRUE(work.layouts[0] && work.layouts[1]);
  EXPECT_FALSE(unit_conflicts(*work.layouts[0], analysis_.blocks[0].box, work.layouts[1], analysis_.blocks[1].box));
  EXPECT_LT(work.layouts[0]->bounds.y1, 115);

  // A translation far too long for unit 0's own box at any scale, standing over unit 1.
  std::string longer;
  for (int i = 0; i < 200; ++i) longer += "Left heading ";
  translations_[analysis_.blocks[0].id] = longer;
  PageWork again = place_units(in);
  again.layouts[0] = layout_at(again, 0, 1.0, 0, 30);
  again.outcomes[0] = UnitFate::Placed;
  resolve_collisions(in, again, hidden);
  for (std::size_t u : {0u, 1u}) {
    EXPECT_FALSE(again.layouts[u]) << u;
    EXPECT_EQ(again.outcomes[u], UnitFate::NotPlaced) << u;
    EXPECT_FALSE(again.logs[u].empty()) << u;
  }
  const auto outcomes = unit_outcomes(in, again);
  EXPECT_EQ(outcomes[0].fate, UnitFate::NotPlaced);
  EXPECT_FALSE(outcomes[0].translation);
  EXPECT_EQ(outcomes[0].placed_line_count, 0u);
  EXPECT_EQ(outcomes[0].tag, 255);
}

// Every field of two pages' outcomes.
void expect_same_outcomes(const std::vector<UnitOutcome>& a, const std::vector<UnitOutcome>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].unit.id, b[i].unit.id);
    EXPECT_EQ(a[i].unit.source_text, b[i].unit.source_text) << i;
    EXPECT_EQ(a[i].unit.decision, b[i].unit.decision) << i;
    EXPECT_EQ(a[i].style.size, b[i].style.size) << i;
    EXPECT_EQ(a[i].style.font, b[i].style.font) << i;
    EXPECT_EQ(a[i].style.bold, b[i].style.bold) << i;
    EXPECT_EQ(a[i].style.weight, b[i].style.weight) << i;
    EXPECT_EQ(a[i].fate, b[i].fate) << i;
    EXPECT_EQ(a[i].translation, b[i].translation) << i;
    EXPECT_EQ(a[i].attempts.size(), b[i].attempts.size()) << i;
    EXPECT_EQ(a[i].placed_box, b[i].placed_box) << i;
    EXPECT_EQ(a[i].fit_scale, b[i].fit_scale) << i;
    EXPECT_EQ(a[i].line_pitch, b[i].line_pitch) << i;
    EXPECT_EQ(a[i].line_boxes, b[i].line_boxes) << i;
    EXPECT_EQ(a[i].placed_line_count, b[i].placed_line_count) << i;
    EXPECT_EQ(std::tuple(a[i].bold, a[i].italic, a[i].rewrapped, a[i].tag),
              std::tuple(b[i].bold, b[i].italic, b[i].rewrapped, b[i].tag))
        << i;
  }
}

// A page decided with no translation is the page decided with some, made
// untranslated: placed, unplaced and uncovered units lose their translation,
// a unit skipped for a kind of its own or a hidden run keeps its reason.
TEST_F(SyntheticPage, UntranslatedOutcomesAreThoseOfAPageDecidedWithoutTranslations) {
  add_block({72, 300, 100, 112}, 1, "A heading");
  add_block({72, 300, 130, 190}, 4, "A body block that runs over four lines of text in its box on the page.");
  add_block({72, 300, 200, 212}, 1, "A hidden run");
  add_block({72, 300, 230, 242}, 1, "A figure label");
  add_block({72, 80, 260, 272}, 1, "Tight");
  add_block({72, 300, 290, 302}, 1, "Uncovered");
  analysis_.scan.text_objects[analysis_.paragraphs[2].lines[0].chunks[0].index].hidden = true;
  analysis_.blocks[3].decision = BlockDecision::skip(SkipReason::NotText);
  translations_[analysis_.blocks[0].id] = "Eine Überschrift";
  translations_[analysis_.blocks[1].id] = "Ein Textblock, der über vier Zeilen in seinem Kasten auf der Seite läuft.";
  translations_[analysis_.blocks[2].id] = "Ein verborgener Lauf";
  translations_[analysis_.blocks[3].id] = "Eine Beschriftung";
  translations_[analysis_.blocks[4].id] = "Eine viel zu lange Übersetzung für einen so engen Kasten";
  translations_[analysis_.blocks[5].id] = "\uE000\uE001";
  const std::vector<UnitOutcome> translated = decided().second;
  ASSERT_EQ(translated.size(), 6u);
  EXPECT_EQ(translated[0].fate, UnitFate::Placed);
  EXPECT_EQ(translated[2].fate, UnitFate::ExcludedRun);
  EXPECT_EQ(translated[3].fate, UnitFate::Planned);
  EXPECT_EQ(translated[5].fate, UnitFate::UncoveredChar);
  for (const TranslationMap& none : {TranslationMap{}, TranslationMap{{analysis_.blocks[0].id, "  "}}}) {
    translations_ = none;
    expect_same_outcomes(untranslated_outcomes(translated), decided().second);
  }
}

// Boxes of zero or NaN size, a zero font size and a 50,000-character
// translation: every unit gets an outcome, and nothing is placed where it
// cannot be measured or does not fit.
TEST_F(SyntheticPage, DegenerateBoxesGetOutcomes) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  add_block({72, 300, 100, 112}, 1, "A heading");
  add_block({100, 100, 200, 200}, 1, "Zero box");
  add_block({nan, nan, nan, nan}, 1, "NaN box");
  add_block({72, 300, 300, 312}, 1, "Zero size");
  add_block({72, 300, 400, 460}, 5, "A long one");
  analysis_.blocks[3].size = 0;
  analysis_.paragraphs[3].size = 0;
  std::string huge;
  while (huge.size() < 50000) huge += "garden society ";
  for (const TextBlock& b : analysis_.blocks) translations_[b.id] = "A heading";
  translations_[analysis_.blocks[4].id] = huge;
  const auto [work, outcomes] = decided();
  ASSERT_EQ(outcomes.size(), 5u);
  EXPECT_EQ(outcomes[0].fate, UnitFate::Placed);
  // A point-sized source box may still take its text in the widened box beside it.
  if (outcomes[1].placed_box) {
    const Box& b = *outcomes[1].placed_box;
    EXPECT_TRUE(b.x0 >= 99 && b.x1 <= 612 - 36 + 1 && b.y0 >= 190 && b.y1 <= 792) << b.x0 << " " << b.x1 << " " << b.y0 << " " << b.y1;
  }
  for (std::size_t u = 2; u < 5; ++u) {
    EXPECT_EQ(outcomes[u].fate, UnitFate::NotPlaced) << u;
  }
  EXPECT_TRUE(work.logs[3].empty());  // no size: never searched
}

}  // namespace
}  // namespace files::pdf::inplace
