// Unit placement, size harmony and collision resolution: the conflict test,
// the harmony targets and text matrices as tables, and the passes over a real
// page planned and rendered by PDFium.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "files/pdf/checks.hpp"
#include "files/pdf/inplace/collisions.hpp"
#include "files/pdf/inplace/document.hpp"
#include "files/pdf/inplace/unit_placement.hpp"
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

TEST(UnitPlacement, SmallestScale) {
  EXPECT_NEAR(smallest_scale(0.5, 6), 4.0 / 6, 1e-12);
  EXPECT_NEAR(smallest_scale(0.5, 3), 4.0 / 3, 1e-12);
  EXPECT_EQ(smallest_scale(0.5, 12), 0.5);
  EXPECT_TRUE(std::isnan(smallest_scale(0.5, 0)));
  EXPECT_TRUE(std::isnan(smallest_scale(0.5, std::nan(""))));
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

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
    const std::string bytes = read_all(*report_);
    auto a = open_document(*handle, bytes);
    auto b = open_document(*handle, bytes);
    const auto& fn = handle->fn();
    FPDF_PAGE page_a = fn.FPDF_LoadPage(*a, 0), page_b = fn.FPDF_LoadPage(*b, 0);
    r.analysis = run_page_job(handle->bindings(), page_a, 0, 10, 1.2);
    const PageAnalysis analysis_b = run_page_job(handle->bindings(), page_b, 0, 10, 1.2);
    const std::vector<FontVariant> variants = std::move(*build_font_variants(*font_, *noto_, script));
    HiddenPage hidden{&handle->bindings(), page_b, {}, {}};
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
    if (o.kind == 0) {
      ++placed;
      EXPECT_EQ(o.reason, 5);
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
  for (const UnitOutcome& o : r.outcomes) EXPECT_EQ(glyph_keys.contains(o.unit.id), o.kind == 0) << o.unit.id;
  // Objects of units given up were put back; those still out belong to placed units.
  EXPECT_LE(r.removed_left, r.glyphs.size());
}

TEST_F(PlacementPage, OutcomesBeforeFitting) {
  Run first = run_passes({}, FontScript::Latin);
  ASSERT_GE(first.analysis.blocks.size(), 3u);
  for (const UnitOutcome& o : first.outcomes) {
    EXPECT_EQ(o.kind, 1);
    EXPECT_EQ(o.reason, 3);  // no translation
    EXPECT_TRUE(o.attempts.empty());
  }
  const auto& units = first.analysis.blocks;
  // Blank, undrawable (no face has U+10FFFD) and well-formed translations.
  const TranslationMap translations{{units[0].id, "   "}, {units[1].id, "Text \U0010FFFD here"}, {units[2].id, "Short"}};
  const Run r = run_passes(translations, FontScript::Latin);
  EXPECT_EQ((std::pair{r.outcomes[0].kind, r.outcomes[0].reason}), (std::pair<std::uint8_t, std::uint8_t>{1, 3}));
  EXPECT_EQ((std::pair{r.outcomes[1].kind, r.outcomes[1].reason}), (std::pair<std::uint8_t, std::uint8_t>{1, 4}));
  EXPECT_EQ((std::pair{r.outcomes[2].kind, r.outcomes[2].reason}), (std::pair<std::uint8_t, std::uint8_t>{0, 5}));
  EXPECT_EQ(r.outcomes[2].translation, "Short");
}

TEST_F(PlacementPage, JapaneseTranslations) {
  Run first = run_passes({}, FontScript::Japanese);
  TranslationMap translations;
  for (const LayoutUnit& u : first.analysis.blocks)
    translations[u.id] = "庭園協会は今年四回集まり、新しい計画に合意しました。川沿いに木を植えました。";
  const Run r = run_passes(translations, FontScript::Japanese);
  std::size_t placed = 0;
  for (const UnitOutcome& o : r.outcomes) placed += o.kind == 0;
  EXPECT_GE(placed, 2u);
  expect_no_overlaps(r.analysis, r.outcomes);
}

}  // namespace
}  // namespace files::pdf::inplace
