// The in-place rewrite pass over real PDFs through the real PDFium: measuring
// and writing, page sets and limits, erased copies that do not match, the
// in-place font setting, the page-plan PDFs made by real tools with stand-in
// translations (a third longer, and Japanese), and hostile input.

#include "support/files.hpp"
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "files/pdf/inplace/document.hpp"
#include "files/pdf/inplace/probes.hpp"
#include "files/pdf/inplace/rewrite_pass.hpp"
#include "files/pdf/output/checks.hpp"
#include "pdf_tools.hpp"
#include "pseudo_translation.hpp"

namespace files::pdf::inplace {
namespace {

namespace fs = std::filesystem;
using pseudo_translation::Kind;

using tolvane_test::read_file;

// Two pages: a heading and paragraphs, then a page with a list and a note.
constexpr const char* kTwoPages = R"(%!PS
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
showpage
/Helvetica-Bold findfont 14 scalefont setfont
72 720 moveto (The year in the garden) show
/Helvetica findfont 10 scalefont setfont
72 690 moveto (Spring came late, and the first weeks were spent clearing the paths.) show
72 660 moveto (The accounts were checked by two members of the society.) show
showpage
)";

std::vector<TextBlock> blocks_of(const std::string& bytes) {
  auto jobs = run_page_jobs(bytes, std::nullopt);
  EXPECT_TRUE(jobs);
  std::vector<TextBlock> out;
  if (jobs)
    for (const auto& page : jobs->pages) out.insert(out.end(), page.blocks.begin(), page.blocks.end());
  return out;
}

InplaceOptions options_for(FontScript script) {
  InplaceOptions o;
  o.script = script;
  return o;
}

// Every unit has an outcome; no two placements of a page overlap and none leaves the page.
void expect_sound_page_placements(const std::vector<UnitOutcome>& outcomes, const std::string& bytes,
                                  const std::string& what) {
  auto handle = pdfium::load_library();
  ASSERT_TRUE(handle);
  auto doc = open_document(*handle, bytes);
  ASSERT_TRUE(doc);
  std::vector<PageBox> boxes;
  for (int i = 0; i < handle->fn().FPDF_GetPageCount(*doc); ++i) {
    FPDF_PAGE page = handle->fn().FPDF_LoadPage(*doc, i);
    boxes.push_back(page_box(handle->bindings(), page));
    handle->fn().FPDF_ClosePage(page);
  }
  handle->fn().FPDF_CloseDocument(*doc);
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    const UnitOutcome& a = outcomes[i];
    if (!a.placed_box) continue;
    const PageBox& page = boxes.at(a.unit.page_index);
    const Box& p = *a.placed_box;
    EXPECT_TRUE(p.x0 >= 0 && p.y0 >= 0 && p.x1 <= page.view_width && p.y1 <= page.view_height)
        << what << " " << a.unit.id << " leaves the page";
    for (std::size_t j = i + 1; j < outcomes.size(); ++j) {
      const UnitOutcome& b = outcomes[j];
      if (!b.placed_box || b.unit.page_index != a.unit.page_index) continue;
      const Box& q = *b.placed_box;
      EXPECT_FALSE(p.x0 < q.x1 && q.x0 < p.x1 && p.y0 < q.y1 && q.y0 < p.y1)
          << what << " " << a.unit.id << " and " << b.unit.id << " overlap";
    }
  }
}

class RewritePass : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv("TOLVANE_PDFIUM_LIBRARY", TOLVANE_PDFIUM_PATH, 1);
    ::unsetenv("TOLVANE_PDF_INPLACE_FONT");
    dir_ = new fs::path(pdf_tools::make_temp_dir("tolvane-rewrite"));
    two_ = new std::string(read_file(pdf_tools::ghostscript_pdf(*dir_, "two", kTwoPages)));
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
    delete two_;
  }
  // The two pages written again by qpdf with object streams: the same pages in other bytes.
  static std::string copy_by_qpdf(const std::string& name) {
    const fs::path source = *dir_ / (name + "-source.pdf"), copy = *dir_ / (name + "-copy.pdf");
    pdf_tools::write_file(source, *two_);
    EXPECT_TRUE(pdf_tools::run(fmt::format("qpdf --object-streams=generate '{}' '{}'", source.native(), copy.native())));
    return read_file(copy);
  }
  static fs::path* dir_;
  static std::string* two_;
};
fs::path* RewritePass::dir_ = nullptr;
std::string* RewritePass::two_ = nullptr;

TEST_F(RewritePass, MeasuresAndWrites) {
  ASSERT_FALSE(two_->empty());
  const auto blocks = blocks_of(*two_);
  ASSERT_GE(blocks.size(), 6u);
  TranslationMap translations;
  for (const TextBlock& b : blocks) translations[b.id] = "Zebra " + pseudo_translation::lengthened(b.source_text);
  const InplaceOptions options = options_for(FontScript::Latin);

  auto measured = rewrite_pages(*two_, std::nullopt, translations, options, RewriteMeasure{}, std::nullopt);
  ASSERT_TRUE(measured) << measured.error().message();
  EXPECT_TRUE(measured->pdf.empty());
  ASSERT_EQ(measured->outcomes.size(), blocks.size());
  std::set<std::string> placed;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_EQ(measured->outcomes[i].unit.id, blocks[i].id);
    if (measured->outcomes[i].placed()) placed.insert(blocks[i].id);
  }
  EXPECT_GE(placed.size(), 5u);
  ASSERT_FALSE(measured->glyphs.empty());
  std::set<std::string> glyph_units;
  for (const GlyphBox& g : measured->glyphs) glyph_units.insert(g.key);
  EXPECT_EQ(glyph_units, placed);
  expect_sound_page_placements(measured->outcomes, *two_, "two pages");

  // Writing into a copy (the source stands in for the erased copy): the same decisions, the lines written.
  auto written = rewrite_pages(*two_, std::nullopt, translations, options, RewriteErased{*two_}, std::nullopt);
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_TRUE(written->glyphs.empty());
  ASSERT_EQ(written->outcomes.size(), measured->outcomes.size());
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_EQ(written->outcomes[i].fate, measured->outcomes[i].fate);
    EXPECT_EQ(written->outcomes[i].placed_box, measured->outcomes[i].placed_box);
  }
  const fs::path out = *dir_ / "written.pdf";
  pdf_tools::write_file(out, written->pdf);
  EXPECT_TRUE(pdf_tools::run(fmt::format("qpdf --check '{}'", out.native())));
  const auto text = pdf_tools::capture(fmt::format("pdftotext '{}' -", out.native()));
  ASSERT_TRUE(text.ok);
  std::size_t zebras = 0;
  for (std::size_t at = text.text.find("Zebra"); at != std::string::npos; at = text.text.find("Zebra", at + 1)) ++zebras;
  EXPECT_EQ(zebras, placed.size());
}

TEST_F(RewritePass, PageSetsAndLimits) {
  const auto blocks = blocks_of(*two_);
  TranslationMap translations;
  for (const TextBlock& b : blocks) translations[b.id] = b.source_text;
  const InplaceOptions options = options_for(FontScript::Latin);
  auto second = rewrite_pages(*two_, std::nullopt, translations, options, RewriteMeasure{}, std::set<std::uint64_t>{1});
  ASSERT_TRUE(second);
  ASSERT_FALSE(second->outcomes.empty());
  for (const UnitOutcome& o : second->outcomes) EXPECT_EQ(o.unit.page_index, 1u);
  auto none = rewrite_pages(*two_, std::nullopt, translations, options, RewriteMeasure{}, std::set<std::uint64_t>{});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->outcomes.empty());
  // The limit holds whatever the set says.
  auto limited = rewrite_pages(*two_, 1, translations, options, RewriteMeasure{}, std::set<std::uint64_t>{1});
  ASSERT_TRUE(limited);
  EXPECT_TRUE(limited->outcomes.empty());
  auto first = rewrite_pages(*two_, 1, translations, options, RewriteMeasure{}, std::nullopt);
  ASSERT_TRUE(first);
  for (const UnitOutcome& o : first->outcomes) EXPECT_EQ(o.unit.page_index, 0u);
  // The smallest scale is clamped: no try below 0.5.
  InplaceOptions tiny = options;
  tiny.min_scale = 0.3;
  TranslationMap long_ones;
  for (const TextBlock& b : blocks) long_ones[b.id] = b.source_text + " " + b.source_text + " " + b.source_text;
  auto clamped = rewrite_pages(*two_, std::nullopt, long_ones, tiny, RewriteMeasure{}, std::nullopt);
  ASSERT_TRUE(clamped);
  for (const UnitOutcome& o : clamped->outcomes)
    for (const FitAttempt& a : o.attempts) EXPECT_GE(a.scale, 0.5 - 1e-9) << o.unit.id;
}

TEST_F(RewritePass, ErasedCopyMustKeepTheGeometry) {
  const fs::path source = *dir_ / "source.pdf", longer = *dir_ / "longer.pdf", turned = *dir_ / "turned.pdf";
  pdf_tools::write_file(source, *two_);
  ASSERT_TRUE(pdf_tools::run(
      fmt::format("qpdf --empty --pages '{0}' '{0}' 1 -- '{1}'", source.native(), longer.native())));
  ASSERT_TRUE(pdf_tools::run(fmt::format("qpdf --rotate=+90:1 '{}' '{}'", source.native(), turned.native())));
  const InplaceOptions options = options_for(FontScript::Latin);
  for (const fs::path& copy : {longer, turned}) {
    auto r = rewrite_pages(*two_, std::nullopt, {}, options, RewriteErased{read_file(copy)}, std::nullopt);
    ASSERT_FALSE(r) << copy;
    EXPECT_TRUE(r.error() == PdfError::Pdf) << r.error().message();
  }
}

// The outcomes of two runs field by field where they decide the output.
void expect_same_outcomes(const std::vector<UnitOutcome>& a, const std::vector<UnitOutcome>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].unit.id, b[i].unit.id);
    EXPECT_EQ(a[i].fate, b[i].fate) << a[i].unit.id;
    EXPECT_EQ(a[i].placed_box, b[i].placed_box) << a[i].unit.id;
    EXPECT_EQ(a[i].line_boxes, b[i].line_boxes) << a[i].unit.id;
    EXPECT_EQ(a[i].fit_scale, b[i].fit_scale) << a[i].unit.id;
    EXPECT_EQ(a[i].translation, b[i].translation) << a[i].unit.id;
    EXPECT_EQ(a[i].attempts.size(), b[i].attempts.size()) << a[i].unit.id;
  }
}

TEST_F(RewritePass, AMemoGivesTheSameRunsAndDecidesAPageOnce) {
  const auto blocks = blocks_of(*two_);
  TranslationMap translations;
  for (const TextBlock& b : blocks) translations[b.id] = "Zebra " + pseudo_translation::lengthened(b.source_text);
  const InplaceOptions options = options_for(FontScript::Latin);
  auto measured = rewrite_pages(*two_, std::nullopt, translations, options, RewriteMeasure{}, std::nullopt);
  auto written = rewrite_pages(*two_, std::nullopt, translations, options, RewriteErased{*two_}, std::nullopt);
  ASSERT_TRUE(measured && written);

  RewriteMemo memo;
  auto measured_memo = rewrite_pages(*two_, std::nullopt, translations, options, RewriteMeasure{}, std::nullopt, &memo);
  ASSERT_TRUE(measured_memo) << measured_memo.error().message();
  expect_same_outcomes(measured_memo->outcomes, measured->outcomes);
  ASSERT_EQ(measured_memo->glyphs.size(), measured->glyphs.size());
  ASSERT_EQ(memo.pages.size(), 2u);
  EXPECT_EQ(memo.page_count, 2u);
  ASSERT_TRUE(memo.metrics);

  // Writing from the memo: the same outcomes and the same bytes as deciding again.
  auto written_memo = rewrite_pages(*two_, std::nullopt, translations, options, RewriteErased{*two_}, std::nullopt, &memo);
  ASSERT_TRUE(written_memo) << written_memo.error().message();
  expect_same_outcomes(written_memo->outcomes, written->outcomes);
  EXPECT_TRUE(written_memo->pdf == written->pdf);
  // So also into a copy in other bytes, which the memo's writer writes while the copy's pages are checked.
  const std::string other_bytes = copy_by_qpdf("memo-same");
  ASSERT_NE(other_bytes, *two_);
  auto into_copy = rewrite_pages(*two_, std::nullopt, translations, options, RewriteErased{other_bytes}, std::nullopt);
  auto into_copy_memo =
      rewrite_pages(*two_, std::nullopt, translations, options, RewriteErased{other_bytes}, std::nullopt, &memo);
  ASSERT_TRUE(into_copy && into_copy_memo);
  expect_same_outcomes(into_copy_memo->outcomes, into_copy->outcomes);
  EXPECT_TRUE(into_copy_memo->pdf == into_copy->pdf);
  EXPECT_NE(into_copy_memo->pdf, written->pdf);

  // A known page is taken as it is: a mark left on page 0's outcome comes back while
  // its translations stay the same, and page 1, whose translation changed, is decided again.
  memo.pages.at(0).outcomes.front().tag = 77;
  TranslationMap changed = translations;
  const std::string page_one = memo.pages.at(1).translations.front().first;
  changed[page_one] = "Zebra";
  auto again = rewrite_pages(*two_, std::nullopt, changed, options, RewriteMeasure{}, std::nullopt, &memo);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->outcomes.front().tag, 77);
  const auto fresh = std::ranges::find_if(again->outcomes, [&](const UnitOutcome& o) { return o.unit.id == page_one; });
  ASSERT_NE(fresh, again->outcomes.end());
  EXPECT_EQ(fresh->translation, std::optional<std::string>("Zebra"));
  EXPECT_EQ(memo.pages.at(1).translations.front().second, std::optional<std::string>("Zebra"));

  // Other options decide every page again.
  InplaceOptions narrow = options;
  narrow.widen_boxes = false;
  auto other = rewrite_pages(*two_, std::nullopt, changed, narrow, RewriteMeasure{}, std::nullopt, &memo);
  ASSERT_TRUE(other);
  EXPECT_NE(other->outcomes.front().tag, 77);

  // A writing run decides no glyphs, so a later measuring run decides its pages again.
  RewriteMemo written_first;
  ASSERT_TRUE(rewrite_pages(*two_, std::nullopt, translations, options, RewriteErased{*two_}, std::nullopt,
                            &written_first));
  written_first.pages.at(0).outcomes.front().tag = 77;
  auto measured_after = rewrite_pages(*two_, std::nullopt, translations, options, RewriteMeasure{}, std::nullopt,
                                      &written_first);
  ASSERT_TRUE(measured_after);
  EXPECT_NE(measured_after->outcomes.front().tag, 77);
  EXPECT_EQ(measured_after->glyphs.size(), measured->glyphs.size());
}

// A measuring run told to leave its glyphs in the memo gives none back: the
// memo's pages hold, in page order, exactly the glyphs a run without a memo
// gives, whether the pages were decided now, known already or chosen by a set.
TEST_F(RewritePass, AMeasuringRunCanLeaveItsGlyphsInTheMemo) {
  const auto blocks = blocks_of(*two_);
  TranslationMap translations;
  for (const TextBlock& b : blocks) translations[b.id] = "Zebra " + pseudo_translation::lengthened(b.source_text);
  const InplaceOptions options = options_for(FontScript::Latin);
  auto plain = rewrite_pages(*two_, std::nullopt, translations, options, RewriteMeasure{}, std::nullopt);
  ASSERT_TRUE(plain);
  ASSERT_FALSE(plain->glyphs.empty());
  const auto memo_glyphs = [](const RewriteMemo& memo) {
    std::vector<GlyphBox> out;
    for (const auto& [p, page] : memo.pages)
      if (page.glyphs) out.insert(out.end(), page.glyphs->begin(), page.glyphs->end());
    return out;
  };
  const RewriteMeasure in_memo{.glyphs_in_memo = true};
  RewriteMemo memo;
  for (const char* run : {"decided", "known"}) {
    auto measured = rewrite_pages(*two_, std::nullopt, translations, options, in_memo, std::nullopt, &memo);
    ASSERT_TRUE(measured) << run;
    EXPECT_TRUE(measured->glyphs.empty()) << run;
    expect_same_outcomes(measured->outcomes, plain->outcomes);
    EXPECT_EQ(memo_glyphs(memo), plain->glyphs) << run;
  }
  // Page 1 decided again under a changed translation: its glyphs replace its old ones in the memo.
  TranslationMap changed = translations;
  changed.erase(memo.pages.at(1).translations.front().first);
  auto fresh = rewrite_pages(*two_, std::nullopt, changed, options, RewriteMeasure{}, std::set<std::uint64_t>{1});
  auto again = rewrite_pages(*two_, std::nullopt, changed, options, in_memo, std::set<std::uint64_t>{1}, &memo);
  ASSERT_TRUE(fresh && again);
  EXPECT_TRUE(again->glyphs.empty());
  EXPECT_EQ(*memo.pages.at(1).glyphs, fresh->glyphs);
  EXPECT_EQ(*memo.pages.at(0).glyphs,
            std::vector<GlyphBox>(plain->glyphs.begin(),
                                  std::ranges::find_if(plain->glyphs, [](const GlyphBox& g) { return g.page == 1; })));
  // Without a memo the flag changes nothing.
  auto alone = rewrite_pages(*two_, std::nullopt, translations, options, in_memo, std::nullopt);
  ASSERT_TRUE(alone);
  EXPECT_EQ(alone->glyphs, plain->glyphs);
}

// Pages whose units a later map translates none of are known from the memo's
// decisions under the earlier map: the run gives what deciding them afresh
// gives, glyphs, outcomes and written bytes alike, and a measuring run that
// knows every page so needs no PDFium (it ends while this thread holds it).
TEST_F(RewritePass, UntranslatedPagesAreKnownFromTheirDecisionsWithTranslations) {
  const fs::path pdfs = TOLVANE_PLAN_PDFS;
  std::vector<std::pair<std::string, std::string>> sources{{"two pages", *two_}};
  for (const char* name : {"report.pdf", "paper.pdf", "form.pdf", "slides.pdf", "japanese.pdf"})
    if (fs::exists(pdfs / name)) sources.emplace_back(name, read_file(pdfs / name));
  EXPECT_EQ(sources.size(), 6u);
  const InplaceOptions options = options_for(FontScript::Latin);
  for (const auto& [name, bytes] : sources) {
    const auto blocks = blocks_of(bytes);
    const TranslationMap translations = pseudo_translation::translations_of(blocks, Kind::Longer);
    RewriteMemo memo;
    auto first = rewrite_pages(bytes, std::nullopt, translations, options, RewriteMeasure{}, std::nullopt, &memo);
    ASSERT_TRUE(first) << name << ": " << first.error().message();
    // Page 0 keeps its translations (known as it is); every later page loses them.
    TranslationMap fewer;
    for (const TextBlock& b : blocks)
      if (b.page_index == 0 && translations.contains(b.id)) fewer[b.id] = translations.at(b.id);
    auto fresh = rewrite_pages(bytes, std::nullopt, fewer, options, RewriteMeasure{}, std::nullopt);
    ASSERT_TRUE(fresh) << name;
    std::optional<std::expected<RewriteResult, PdfError>> known;
    {
      auto loaded = pdfium::load_library();
      ASSERT_TRUE(loaded);
      std::optional<pdfium::PdfiumHandle> held(std::move(*loaded));
      auto run = std::async(std::launch::async, [&] {
        return rewrite_pages(bytes, std::nullopt, fewer, options, RewriteMeasure{}, std::nullopt, &memo);
      });
      const bool ended = run.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
      EXPECT_TRUE(ended) << name << ": the run waited for PDFium";
      held.reset();
      known.emplace(run.get());
    }
    ASSERT_TRUE(*known) << name;
    // The later pages' entries are now those of the map without their translations.
    for (const auto& [p, page] : memo.pages) {
      if (p == 0) continue;
      for (const auto& [key, value] : page.translations) EXPECT_FALSE(value) << name << " " << key;
    }
    expect_same_outcomes((*known)->outcomes, fresh->outcomes);
    for (std::size_t i = 0; i < fresh->outcomes.size() && i < (*known)->outcomes.size(); ++i) {
      const UnitOutcome &a = (*known)->outcomes[i], &b = fresh->outcomes[i];
      EXPECT_EQ(a.style.size, b.style.size) << name << " " << a.unit.id;
      EXPECT_EQ(a.style.font, b.style.font) << name << " " << a.unit.id;
      EXPECT_EQ(a.tag, b.tag) << name << " " << a.unit.id;
    }
    EXPECT_TRUE((*known)->glyphs == fresh->glyphs) << name;
    auto written_fresh = rewrite_pages(bytes, std::nullopt, fewer, options, RewriteErased{bytes}, std::nullopt);
    auto written_known = rewrite_pages(bytes, std::nullopt, fewer, options, RewriteErased{bytes}, std::nullopt, &memo);
    ASSERT_TRUE(written_fresh && written_known) << name;
    EXPECT_TRUE(written_known->pdf == written_fresh->pdf) << name;
    expect_same_outcomes(written_known->outcomes, written_fresh->outcomes);
  }
}

TEST_F(RewritePass, AKnownPageStillNeedsTheErasedCopysGeometry) {
  const fs::path source = *dir_ / "memo-source.pdf", longer = *dir_ / "memo-longer.pdf",
                 turned = *dir_ / "memo-turned.pdf";
  pdf_tools::write_file(source, *two_);
  ASSERT_TRUE(pdf_tools::run(
      fmt::format("qpdf --empty --pages '{0}' '{0}' 1 -- '{1}'", source.native(), longer.native())));
  ASSERT_TRUE(pdf_tools::run(fmt::format("qpdf --rotate=+90:1 '{}' '{}'", source.native(), turned.native())));
  const InplaceOptions options = options_for(FontScript::Latin);
  RewriteMemo memo;
  ASSERT_TRUE(rewrite_pages(*two_, std::nullopt, {}, options, RewriteMeasure{}, std::nullopt, &memo));
  for (const fs::path& copy : {longer, turned}) {
    auto r = rewrite_pages(*two_, std::nullopt, {}, options, RewriteErased{read_file(copy)}, std::nullopt, &memo);
    ASSERT_FALSE(r) << copy;
    EXPECT_TRUE(r.error() == PdfError::Pdf) << r.error().message();
  }
}

// A page with text of its own, a form XObject with text inside, and a path;
// a second page draws something else.
std::string page_with_a_form() {
  std::string widths;
  for (int c = 0; c <= 126; ++c) widths += "500 ";
  const std::string font = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 0 /LastChar 126 /Widths [" +
                           widths + "] /Encoding /WinAnsiEncoding >>";
  const auto stream = [](std::string_view body, std::string_view dict) {
    return fmt::format("<< {} /Length {} >>\nstream\n{}\nendstream", dict, body.size(), body);
  };
  const std::string resources = "/Resources << /Font << /F1 3 0 R >> /XObject << /Fm1 6 0 R >> >>";
  return pdf_tools::build_pdf(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [4 0 R 7 0 R] /Count 2 >>", font,
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] " + resources + " /Contents 5 0 R >>",
       stream("BT /F1 12 Tf 20 250 Td (Heading of the page) Tj ET /Fm1 Do 0 0 1 rg 20 20 50 50 re f "
              "BT /F1 10 Tf 20 120 Td (Closing line) Tj ET",
              ""),
       stream("BT /F1 10 Tf 20 200 Td (Inside the form) Tj ET 0 g 20 180 100 2 re f",
              "/Type /XObject /Subtype /Form /BBox [0 0 300 300] /Resources << /Font << /F1 3 0 R >> >>"),
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] " + resources + " /Contents 8 0 R >>",
       stream("BT /F1 10 Tf 20 200 Td (Another page) Tj ET", "")});
}

TEST_F(RewritePass, TwoCopiesOfAPageMatchObjectForObject) {
  const std::string pdf = page_with_a_form();
  auto handle = pdfium::load_library();
  ASSERT_TRUE(handle);
  const auto& fn = handle->fn();
  auto a = open_document(*handle, pdf);
  auto b = open_document(*handle, pdf);
  ASSERT_TRUE(a && b);
  FPDF_PAGE page_a = fn.FPDF_LoadPage(*a, 0), page_b = fn.FPDF_LoadPage(*b, 0), other = fn.FPDF_LoadPage(*b, 1);
  ASSERT_TRUE(page_a && page_b && other);

  const auto match = match_page_objects(fn, page_a, page_b);
  ASSERT_TRUE(match);
  ASSERT_EQ(fn.FPDFPage_CountObjects(page_a), 4);
  FPDF_PAGEOBJECT form_a = fn.FPDFPage_GetObject(page_a, 1), form_b = fn.FPDFPage_GetObject(page_b, 1);
  ASSERT_EQ(fn.FPDFFormObj_CountObjects(form_a), 2);
  EXPECT_EQ(match->size(), 6u);  // four on the page, two in the form
  for (int i = 0; i < 4; ++i) EXPECT_EQ(match->at(fn.FPDFPage_GetObject(page_a, i)), fn.FPDFPage_GetObject(page_b, i));
  EXPECT_EQ(match->at(fn.FPDFFormObj_GetObject(form_a, 0)), fn.FPDFFormObj_GetObject(form_b, 0));
  EXPECT_FALSE(match_page_objects(fn, page_a, other));

  // Through the match, A's analysis takes out of B what B's own analysis would.
  const PagePlan analysis = run_page_job(handle->bindings(), page_a, 0, 10, 1.2);
  const PagePlan analysis_b = run_page_job(handle->bindings(), page_b, 0, 10, 1.2);
  ASSERT_GE(analysis.blocks.size(), 2u);
  ASSERT_EQ(analysis.blocks[0].source_text, "Heading of the page");
  const TranslationMap heading{{analysis.blocks[0].id, "Zebra"}};
  const auto always = [](std::string_view) { return true; };
  auto own = remove_block_objects(fn, page_b, analysis_b, analysis.blocks, heading, always);
  ASSERT_TRUE(own);
  ASSERT_EQ(own->size(), 1u);
  EXPECT_EQ(own->front().second, match->at(item_object_handles(analysis, 0).front()));
  fn.FPDFPageObj_Destroy(own->front().second);
  fn.FPDF_ClosePage(page_b);
  page_b = fn.FPDF_LoadPage(*b, 0);
  const auto fresh = match_page_objects(fn, page_a, page_b);
  ASSERT_TRUE(fresh);
  auto matched = remove_block_objects(fn, page_b, analysis, analysis.blocks, heading, always, *fresh);
  ASSERT_TRUE(matched);
  ASSERT_EQ(matched->size(), 1u);
  EXPECT_EQ(matched->front().first, 0u);
  EXPECT_EQ(matched->front().second, fresh->at(item_object_handles(analysis, 0).front()));
  EXPECT_EQ(fn.FPDFPage_CountObjects(page_b), 3);
  fn.FPDFPageObj_Destroy(matched->front().second);
  fn.FPDF_ClosePage(other);
  fn.FPDF_ClosePage(page_b);
  fn.FPDF_ClosePage(page_a);
  fn.FPDF_CloseDocument(*b);
  fn.FPDF_CloseDocument(*a);
}

TEST_F(RewritePass, NamedFontMustLoad) {
  ::setenv("TOLVANE_PDF_INPLACE_FONT", (*dir_ / "missing.ttf").c_str(), 1);
  auto r = rewrite_pages(*two_, std::nullopt, {}, options_for(FontScript::Latin), RewriteMeasure{}, std::nullopt);
  ::unsetenv("TOLVANE_PDF_INPLACE_FONT");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error() == PdfError::Font);
}

// The hidden copy, and an erased copy that is the source unchanged, are only
// loaded, from the bytes whose checks the first copy has just passed: a
// source with a form field is still refused in both modes before any page is
// decided. (A page helper's share, decide_pages, comes after the run's own
// opening of the same bytes.)
TEST_F(RewritePass, ASourceTheChecksRefuseIsRefusedBeforeItsCopies) {
  const std::string form = read_file(pdf_tools::ghostscript_pdf(*dir_, "form", R"(%!PS
<< /PageSize [612 792] >> setpagedevice
/Helvetica findfont 10 scalefont setfont
72 690 moveto (The society met four times this year.) show
[ /_objdef {field1} /type /dict /OBJ pdfmark
[ {field1} << /Type /Annot /Subtype /Widget /FT /Tx /T (name) /Rect [72 600 300 620] /F 4 /P {ThisPage} >> /PUT pdfmark
[ {ThisPage} << /Annots [ {field1} ] >> /PUT pdfmark
[ {Catalog} << /AcroForm << /Fields [ {field1} ] >> >> /PUT pdfmark
showpage
)"));
  TranslationMap translations;
  for (const TextBlock& b : blocks_of(*two_)) translations[b.id] = "Der Verein traf sich viermal.";
  auto measured = rewrite_pages(form, std::nullopt, translations, options_for(FontScript::Latin), RewriteMeasure{},
                                std::nullopt);
  ASSERT_FALSE(measured);
  EXPECT_TRUE(measured.error() == PdfError::Interactive) << measured.error().message();
  // Its erased copy, the source unchanged, is refused with it.
  auto written = rewrite_pages(form, std::nullopt, translations, options_for(FontScript::Latin), RewriteErased{form},
                               std::nullopt);
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error() == PdfError::Interactive) << written.error().message();
  // A writing run whose pages the memo all knows writes while it checks the
  // erased copy: the checks' refusal is still the run's answer.
  RewriteMemo memo;
  ASSERT_TRUE(rewrite_pages(*two_, std::nullopt, translations, options_for(FontScript::Latin), RewriteMeasure{},
                            std::nullopt, &memo));
  auto known = rewrite_pages(*two_, std::nullopt, translations, options_for(FontScript::Latin), RewriteErased{form},
                             std::nullopt, &memo);
  ASSERT_FALSE(known);
  EXPECT_TRUE(known.error() == PdfError::Interactive) << known.error().message();
  // Bytes whose checks the caller says have passed in this export are only
  // loaded: the run then fails on the copy's other page count instead.
  auto vouched = rewrite_pages(*two_, std::nullopt, translations, options_for(FontScript::Latin),
                               RewriteErased{form, true}, std::nullopt, &memo);
  ASSERT_FALSE(vouched);
  EXPECT_TRUE(vouched.error() == PdfError::Pdf) << vouched.error().message();
}

// The eraser's boxes of every page of a copy it read back with the checks
// stand for the copy's pages: the run writes as when it loads them, boxes of
// another geometry refuse the copy, and boxes not for every page are not taken.
TEST_F(RewritePass, TheBoxesOfACheckedCopyStandForItsPages) {
  TranslationMap translations;
  for (const TextBlock& b : blocks_of(*two_)) translations[b.id] = "Der Verein traf sich viermal.";
  const InplaceOptions options = options_for(FontScript::Latin);
  RewriteMemo memo;
  ASSERT_TRUE(rewrite_pages(*two_, std::nullopt, translations, options, RewriteMeasure{}, std::nullopt, &memo));
  const std::string other_bytes = copy_by_qpdf("boxes");
  const auto write = [&](std::vector<PageBox> boxes) {
    return rewrite_pages(*two_, std::nullopt, translations, options, RewriteErased{other_bytes, true, std::move(boxes)},
                         std::nullopt, &memo);
  };
  const auto loaded = write({});
  ASSERT_TRUE(loaded) << loaded.error().message();
  std::vector<PageBox> boxes;
  for (std::uint64_t p = 0; p < *memo.page_count; ++p) boxes.push_back(memo.pages.at(p).geometry);
  ASSERT_EQ(boxes.size(), 2u);
  const auto boxed = write(boxes);
  ASSERT_TRUE(boxed) << boxed.error().message();
  EXPECT_TRUE(boxed->pdf == loaded->pdf);
  expect_same_outcomes(boxed->outcomes, loaded->outcomes);
  std::vector<PageBox> turned = boxes;
  turned[1].quarter_turns = 1;
  const auto refused = write(turned);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error() == PdfError::Pdf) << refused.error().message();
  turned.pop_back();
  const auto fewer = write(turned);
  ASSERT_TRUE(fewer) << fewer.error().message();
  EXPECT_TRUE(fewer->pdf == loaded->pdf);
}

// A writer started ahead on bytes that may become the erased copy writes the
// memo's runs; a writing run takes what it wrote only for those very bytes,
// runs and script, and otherwise writes for itself: either way the output is
// the one a run without it writes.
TEST_F(RewritePass, AWriterStartedAheadIsTakenOnlyForWhatTheRunWouldWrite) {
  TranslationMap translations;
  for (const TextBlock& b : blocks_of(*two_)) translations[b.id] = "Zebra " + pseudo_translation::lengthened(b.source_text);
  const InplaceOptions options = options_for(FontScript::Latin);
  RewriteMemo memo;
  ASSERT_TRUE(rewrite_pages(*two_, std::nullopt, translations, options, RewriteMeasure{}, std::nullopt, &memo));
  const std::string erased = copy_by_qpdf("ahead");
  const auto write = [&](std::optional<std::uint64_t> limit, WritingAhead* ahead) {
    return rewrite_pages(*two_, limit, translations, options, RewriteErased{erased, false, {}, ahead}, std::nullopt,
                         &memo);
  };
  const auto alone = write(std::nullopt, nullptr);
  ASSERT_TRUE(alone) << alone.error().message();

  std::vector<TextRun> runs;
  for (const auto& [p, page] : memo.pages) runs.insert(runs.end(), page.runs.begin(), page.runs.end());
  ASSERT_FALSE(runs.empty());
  const auto ahead = WritingAhead::start(erased, std::nullopt, translations, options, memo);
  ASSERT_TRUE(ahead);
  std::vector<TextRun> fewer(runs.begin(), runs.end() - 1);
  std::vector<TextRun> moved = runs;
  moved.back().matrix[4] += 1;
  const struct {
    std::string_view bytes;
    const std::vector<TextRun>& runs;
    FontScript script;
    bool taken;
  } cases[] = {{erased, runs, FontScript::Latin, true},
               {*two_, runs, FontScript::Latin, false},
               {erased, fewer, FontScript::Latin, false},
               {erased, moved, FontScript::Latin, false},
               {erased, runs, FontScript::Japanese, false}};
  for (const auto& c : cases) EXPECT_EQ(ahead->writes(c.bytes, c.runs, c.script), c.taken);

  const auto taken = write(std::nullopt, ahead.get());
  ASSERT_TRUE(taken) << taken.error().message();
  EXPECT_TRUE(taken->pdf == alone->pdf);
  expect_same_outcomes(taken->outcomes, alone->outcomes);

  // Started on other bytes, or for a page limit the run does not have, it is left.
  for (const auto& [bytes, limit] : {std::pair<std::string_view, std::optional<std::uint64_t>>{*two_, std::nullopt},
                                     {erased, std::uint64_t{1}}}) {
    const auto other = WritingAhead::start(std::string(bytes), limit, translations, options, memo);
    ASSERT_TRUE(other);
    const auto left = write(std::nullopt, other.get());
    ASSERT_TRUE(left) << left.error().message();
    EXPECT_TRUE(left->pdf == alone->pdf);
  }
  // With the same limit it is taken, and writes the first page only.
  const auto first_alone = write(1, nullptr);
  const auto first_ahead = WritingAhead::start(erased, 1, translations, options, memo);
  ASSERT_TRUE(first_alone && first_ahead);
  const auto first = write(1, first_ahead.get());
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_TRUE(first->pdf == first_alone->pdf);
  EXPECT_FALSE(first->pdf == alone->pdf);

  // Nothing starts while a page is unknown for the map, or the memo was made with other options.
  TranslationMap changed = translations;
  changed.begin()->second = "Zebra";
  EXPECT_FALSE(WritingAhead::start(erased, std::nullopt, changed, options, memo));
  InplaceOptions narrow = options;
  narrow.widen_boxes = false;
  EXPECT_FALSE(WritingAhead::start(erased, std::nullopt, translations, narrow, memo));
  EXPECT_FALSE(WritingAhead::start(erased, std::nullopt, translations, options, RewriteMemo{}));
}

TEST_F(RewritePass, HostileInputGetsAnOutcomeForEveryUnit) {
  const auto blocks = blocks_of(*two_);
  // A translation of 50,000 characters, one of 50,000 CJK characters, and a word that long.
  TranslationMap translations;
  std::string words, cjk, word(50000, 'x');
  while (words.size() < 50000) words += "garden society ";
  for (int i = 0; i < 50000; ++i) cjk += "庭";
  translations[blocks[0].id] = words;
  translations[blocks[1].id] = cjk;
  translations[blocks[2].id] = word;
  const auto start = std::chrono::steady_clock::now();
  auto r = rewrite_pages(*two_, std::nullopt, translations, options_for(FontScript::Japanese), RewriteMeasure{},
                         std::nullopt);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->outcomes.size(), blocks.size());
  for (std::size_t i = 0; i < 3; ++i) EXPECT_FALSE(r->outcomes[i].placed()) << i;
  // Reported, not enforced: the pass's time on this input.
  std::printf("three 50,000-character units: %.2f s\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

// A page of 5,000 one-word blocks in a grid, every other column half a row lower.
TEST_F(RewritePass, AFiveThousandBlockPage) {
  static constexpr const char* kWords[] = {"garden", "river", "bridge", "tree", "mill",
                                           "flower", "summer", "spring", "member", "path"};
  std::string ps = "%!PS\n<< /PageSize [2000 2000] >> setpagedevice\n/Helvetica findfont 3 scalefont setfont\n";
  for (int row = 0; row < 100; ++row)
    for (int col = 0; col < 50; ++col)
      ps += fmt::format("{:.1f} {:.1f} moveto ({}) show\n", 10 + col * 39.6, 1985 - row * 19.8 - (col % 2) * 9.9,
                        kWords[(row * 50 + col) % 10]);
  ps += "showpage\n";
  const std::string bytes = read_file(pdf_tools::ghostscript_pdf(*dir_, "crowded", ps));
  ASSERT_FALSE(bytes.empty());
  const auto blocks = blocks_of(bytes);
  ASSERT_EQ(blocks.size(), 5000u);
  const auto translations = pseudo_translation::translations_of(blocks, Kind::Longer);
  const auto start = std::chrono::steady_clock::now();
  auto r = rewrite_pages(bytes, std::nullopt, translations, options_for(FontScript::Latin), RewriteMeasure{},
                         std::nullopt);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->outcomes.size(), blocks.size());
  std::printf("crowded page measured in %.2f s\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  expect_sound_page_placements(r->outcomes, bytes, "crowded");
}

// The page-plan PDFs, made by LibreOffice, groff, pptxgenjs and ghostscript.
TEST_F(RewritePass, PagePlanPdfsWithStandInTranslations) {
  const fs::path pdfs = TOLVANE_PLAN_PDFS;
  std::size_t seen = 0;
  for (const char* name : {"report.pdf", "paper.pdf", "form.pdf", "slides.pdf", "japanese.pdf"}) {
    const fs::path path = pdfs / name;
    if (!fs::exists(path)) {
      ADD_FAILURE() << path << " was not made";
      continue;
    }
    ++seen;
    const std::string bytes = read_file(path);
    const auto blocks = blocks_of(bytes);
    for (const Kind kind : {Kind::Longer, Kind::Japanese}) {
      const auto translations = pseudo_translation::translations_of(blocks, kind);
      const FontScript script = kind == Kind::Longer ? FontScript::Latin : FontScript::Japanese;
      auto r = rewrite_pages(bytes, std::nullopt, translations, options_for(script), RewriteMeasure{}, std::nullopt);
      ASSERT_TRUE(r) << name << ": " << r.error().message();
      ASSERT_EQ(r->outcomes.size(), blocks.size()) << name;
      std::size_t placed = 0, replaceable = 0;
      for (const UnitOutcome& o : r->outcomes) {
        placed += o.placed();
        replaceable += o.unit.decision.replaced();
      }
      EXPECT_GT(placed, 0u) << name;
      std::printf("%s (%s): %zu of %zu replaceable units placed\n", name, kind == Kind::Longer ? "longer" : "Japanese",
                  placed, replaceable);
      expect_sound_page_placements(r->outcomes, bytes, name);
    }
  }
  EXPECT_EQ(seen, 5u);
}

}  // namespace
}  // namespace files::pdf::inplace
