// The layout export through the real page pass, eraser, cross-check, PDFium
// and text writer on ghostscript PDFs opened as layout-mode documents: the
// whole road, the attempts that take shrunk units out, the bilingual fallback
// of an exhausted budget or a failed pass, and a document without a usable
// translation, judged by qpdf and pdftotext.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>

#include "files/pdf/export/export.hpp"
#include "files/pdf/process/layout_save.hpp"
#include "folivar/stream_budget.hpp"
#include "pdf_tools.hpp"
#include "pseudo_translation.hpp"
#include "support/temp_dir.hpp"

namespace files::pdf::export_ {
namespace {

namespace fs = std::filesystem;
using inplace::Targets;

// Three pages in fonts that ghostscript embeds: a newsletter page, an empty
// page and a page of council notes.
constexpr const char* kNewsletter = R"(%!PS
<< /PageSize [612 792] >> setpagedevice
/NimbusSans-Bold findfont 16 scalefont setfont
72 720 moveto (Harbour town newsletter) show
/NimbusSans-Regular findfont 10 scalefont setfont
72 690 moveto (The ferry timetable changes in the spring, and the evening boat will) show
72 678 moveto (leave half an hour later on weekdays from the first of April onwards.) show
72 640 moveto (The market moves to the) show
72 628 moveto (square by the old mill.) show
320 640 moveto (Library hours stay as they) show
320 628 moveto (were over the winter.) show
showpage
showpage
/NimbusSans-Bold findfont 14 scalefont setfont
72 720 moveto (Notes from the council) show
/NimbusSans-Regular findfont 10 scalefont setfont
72 690 moveto (Repairs to the sea wall begin in May and should be done by the summer.) show
72 660 moveto (Residents may comment on the new parking plan until the end of March.) show
showpage
)";

class LayoutExportRoad : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv("TOLVANE_PDFIUM_LIBRARY", TOLVANE_PDFIUM_PATH, 1);
    ::unsetenv("TOLVANE_PDF_INPLACE_FONT");
    dir_ = new tolvane_test::TempDir("tolvane-layout-export");
    path_ = new fs::path(pdf_tools::ghostscript_pdf(dir_->path(), "newsletter", kNewsletter));
  }
  static void TearDownTestSuite() {
    delete path_;
    delete dir_;
  }

  void SetUp() override {
    auto opened = inplace::open_layout_document(*path_);
    ASSERT_TRUE(opened) << opened.error().message();
    doc_ = std::make_unique<InplaceDocument>(std::move(*opened));
    ASSERT_EQ(doc_->layout.page_count, 3u);
    ASSERT_FALSE(doc_->sent_blocks.empty());
  }

  // A third longer, and with the letters rotated so that no source sentence
  // stays in a translation.
  Targets translated() const {
    Targets t;
    for (const LayoutUnit& u : doc_->sent_blocks) {
      std::string text = pseudo_translation::lengthened(u.source_text);
      for (char& c : text)
        if (std::isalpha(static_cast<unsigned char>(c))) c = rotated(c);
      t.push_back(std::move(text));
    }
    return t;
  }
  static char rotated(char c) {
    const char base = std::islower(static_cast<unsigned char>(c)) ? 'a' : 'A';
    return static_cast<char>(base + (c - base + 13) % 26);
  }
  // The first words of a translation, which stay on one line of its box.
  static std::string opening(const std::string& text) { return text.substr(0, text.find(' ', 8)); }

  // pdftotext of the output, one string per page.
  std::vector<std::string> page_texts(const std::string& pdf, std::string_view name) const {
    const fs::path file = dir_->path() / fmt::format("{}.pdf", name);
    pdf_tools::write_file(file, pdf);
    EXPECT_TRUE(pdf_tools::run("qpdf --check '" + file.native() + "' >/dev/null"));
    std::vector<std::string> pages;
    const std::string text = pdf_tools::capture("pdftotext '" + file.native() + "' -").text;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find('\f', from)) != std::string::npos; from = at + 1)
      pages.push_back(text.substr(from, at - from));
    return pages;
  }

  static bool contains(const std::string& text, std::string_view needle) {
    return text.find(needle) != std::string::npos;
  }
  // pdftotext breaks lines where the layout does; compare words only.
  static std::string words(std::string_view text) {
    std::string out;
    for (char c : text)
      if (c != ' ' && c != '\n') out += c;
    return out;
  }

  std::unique_ptr<InplaceDocument> doc_;
  static inline tolvane_test::TempDir* dir_ = nullptr;
  static inline fs::path* path_ = nullptr;
};

// A pass that always fails with the plan error, counting its calls.
PagePass failing_pass(int* calls) {
  return [calls](std::string_view, std::optional<std::uint64_t>, const TranslationMap&, const InplaceOptions&,
                 parser::EraseCache&) -> std::expected<parser::PagePassResult, FileError> {
    ++*calls;
    return std::unexpected(FileError(FileError::PdfPlan));
  };
}

// The words of a PDF (pdftotext -bbox -cropbox) that lie past their page's crop box.
std::vector<std::string> words_past_the_crop_box(const fs::path& pdf) {
  const std::string html = pdf_tools::capture("pdftotext -bbox -cropbox '" + pdf.native() + "' -").text;
  std::vector<std::string> past;
  double width = 0, height = 0;
  for (std::size_t at = 0; (at = html.find('<', at)) != std::string::npos; ++at) {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    char word[256] = {};
    if (std::sscanf(html.c_str() + at, "<page width=\"%lf\" height=\"%lf\"", &width, &height) == 2) continue;
    if (std::sscanf(html.c_str() + at, "<word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\">%255[^<]", &x0,
                    &y0, &x1, &y1, word) == 5 &&
        (x0 < 0 || y0 < 0 || x1 > width || y1 > height))
      past.push_back(fmt::format("{} ({:.2f}, {:.2f})", word, x1, y1));
  }
  return past;
}

// A 20-point italic line set to end 0.4 points before the page's right edge,
// whose last letter's glyph box overhangs the edge by 2.3 points, translated
// by a line about as long: no translated word runs past the page edge (the
// line was set as far as the source's box, and "iiivooooooii." ended 1.1
// points past the edge).
TEST(LayoutExportEdges, ATranslationStaysOnThePageWhereTheSourceRanCloseToItsEdge) {
  ::setenv("TOLVANE_PDFIUM_LIBRARY", TOLVANE_PDFIUM_PATH, 1);
  ::unsetenv("TOLVANE_PDF_INPLACE_FONT");
  tolvane_test::TempDir dir("tolvane-layout-edge");
  const fs::path source = pdf_tools::ghostscript_pdf(dir.path(), "edge", R"(%!PS
<< /PageSize [612 792] >> setpagedevice
/NimbusSans-Italic findfont 20 scalefont setfont
54 720 moveto (The valley trust met four times this year and agreed on a turf)
dup stringwidth pop 557.6 exch sub 1 index length 1 sub div 0 3 -1 roll ashow
/NimbusSans-Regular findfont 10 scalefont setfont
54 660 moveto (A second paragraph of plain text sits well below the first line of the page.) show
showpage
)");
  ASSERT_TRUE(words_past_the_crop_box(source).empty());
  auto document = inplace::open_layout_document(source);
  ASSERT_TRUE(document) << document.error().message();
  ASSERT_EQ(document->sent_blocks.size(), 2u);
  const Targets t = {std::string("The trust met four times this year and agreed on a iiivooooooii."),
                     std::string("Ein zweiter Absatz steht weit unter der ersten Zeile der Seite.")};
  auto out = export_document(*document, t, "de");
  ASSERT_TRUE(out) << out.error().message();
  ASSERT_FALSE(out->fallback) << out->fallback_message;
  ASSERT_EQ(out->pages.size(), 1u);
  EXPECT_EQ(out->pages[0].kind, PageKind::Layout);
  EXPECT_EQ(out->pages[0].placed.size(), 2u);
  const fs::path output = dir.path() / "out.pdf";
  pdf_tools::write_file(output, out->pdf);
  EXPECT_EQ(words_past_the_crop_box(output), std::vector<std::string>{});
  EXPECT_NE(pdf_tools::capture("pdftotext '" + output.native() + "' -").text.find("iiivooooooii."), std::string::npos);
}

TEST(LayoutExportRules, TranslationMapDropsBlankAndSameTextTargetsAndTheLaterDuplicateWins) {
  std::vector<LayoutUnit> units(5);
  const char* keys[] = {"a", "b", "c", "d", "a"};
  const char* texts[] = {"First unit", "Second Unit", "Third unit", "Fourth unit", "Fifth unit"};
  for (std::size_t i = 0; i < units.size(); ++i) {
    units[i].id = keys[i];
    units[i].source_text = texts[i];
  }
  const Targets targets{std::string("Erste"), std::string("second\u00A0UNIT "), std::string(" \t\u3000"),
                        std::nullopt, std::string("Fünfte")};
  const TranslationMap map = translation_map(units, targets);
  EXPECT_EQ(map, (TranslationMap{{"a", "Fünfte"}}));
}

TEST(LayoutExportRules, TooSmallByScaleOrByTheSizeItGives) {
  constexpr auto P = inplace::UnitFate::Placed, N = inplace::UnitFate::NotPlaced;
  struct Case {
    inplace::UnitFate fate;
    std::optional<double> scale;
    double size;
    bool too_small;
  } cases[] = {
      {P, 0.59, 12, true},   {P, 0.6, 10, false},      {P, 0.6, 9.9, true},   {P, 0.59999, 20, false},
      {P, 0.5999, 20, true}, {P, std::nullopt, 3, false}, {N, 0.5, 4, false}, {P, 1.0, 5.99999, false},
  };
  for (const Case& c : cases) {
    UnitOutcome o;
    o.fate = c.fate;
    o.fit_scale = c.scale;
    o.unit.size = c.size;
    EXPECT_EQ(too_small(o), c.too_small) << int(c.fate) << " " << c.scale.value_or(-1) << " " << c.size;
  }
}

TEST(LayoutExportRules, PassOptions) {
  const InplaceOptions o = export_pass_options("ja");
  EXPECT_EQ(o.min_scale, 0.5);
  EXPECT_EQ(o.script, fonts::FontScript::Japanese);
  EXPECT_TRUE(o.widen_boxes);
  EXPECT_TRUE(o.harmonize_sizes);
  EXPECT_EQ(export_pass_options("de").script, fonts::FontScript::Latin);
}

TEST_F(LayoutExportRoad, MismatchedCountsFailBeforeAnyPass) {
  int passes = 0;
  const PagePass counting = failing_pass(&passes);
  Targets t = translated();
  t.push_back(std::string("one too many"));
  auto longer = export_document(*doc_, t, "de", counting);
  ASSERT_FALSE(longer);
  EXPECT_EQ(longer.error(), FileError::MismatchedResults);
  t.resize(t.size() - 2);
  auto shorter = export_document(*doc_, t, "de", counting);
  ASSERT_FALSE(shorter);
  EXPECT_EQ(shorter.error(), FileError::MismatchedResults);
  EXPECT_EQ(passes, 0);
}

// Every translation is placed: the pages stand alone, the translations are in
// the text and the source sentences are gone.
TEST_F(LayoutExportRoad, WholeRoadPlacesEveryTranslation) {
  const Targets t = translated();
  auto out = export_document(*doc_, t, "de");
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_FALSE(out->fallback) << out->fallback_message;
  ASSERT_EQ(out->pages.size(), 3u);
  for (const ExportPage& p : out->pages) {
    EXPECT_EQ(p.kind, PageKind::Layout) << p.page << ": " << fmt::format("{}", fmt::join(p.codes, " "));
    EXPECT_TRUE(p.appended.empty()) << p.page;
    EXPECT_EQ(p.added, 0u);
  }
  EXPECT_TRUE(out->pages[1].placed.empty());
  const auto pages = page_texts(out->pdf, "whole");
  ASSERT_EQ(pages.size(), 3u);
  for (std::size_t i = 0; i < t.size(); ++i) {
    const LayoutUnit& u = doc_->sent_blocks[i];
    EXPECT_TRUE(contains(pages[u.page_index], opening(*t[i]))) << opening(*t[i]) << "\n" << pages[u.page_index];
    EXPECT_FALSE(contains(words(pages[u.page_index]), words(u.source_text))) << u.source_text;
  }
}

// A unit shrunk to 0.59 in the first attempt is taken out of the second, which
// shares the first one's erase cache; its translation goes onto a
// supplementary page after its page.
TEST_F(LayoutExportRoad, ShrunkUnitIsTakenOutAndAppended) {
  const Targets t = translated();
  const LayoutUnit& shrunk = doc_->sent_blocks.back();
  std::vector<TranslationMap> maps;
  std::vector<const parser::EraseCache*> caches;
  std::optional<std::uint64_t> hash_seen;
  const PagePass pass = [&](std::string_view source, std::optional<std::uint64_t> limit, const TranslationMap& m,
                            const InplaceOptions& options, parser::EraseCache& cache) {
    if (!caches.empty()) hash_seen = cache.source_hash;
    maps.push_back(m);
    caches.push_back(&cache);
    auto result = parser::collect_page_text(source, limit, m, options, cache);
    if (result && maps.size() == 1)
      for (UnitOutcome& o : result->outcomes)
        if (o.unit.id == shrunk.id && o.placed()) o.fit_scale = 0.59;
    return result;
  };
  auto out = export_document(*doc_, t, "de", pass);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_FALSE(out->fallback) << out->fallback_message;
  ASSERT_EQ(maps.size(), 2u);
  EXPECT_TRUE(maps[0].contains(shrunk.id));
  EXPECT_FALSE(maps[1].contains(shrunk.id));
  EXPECT_EQ(maps[1].size(), maps[0].size() - 1);
  EXPECT_EQ(caches[0], caches[1]);
  EXPECT_TRUE(hash_seen.has_value());

  const ExportPage& page = out->pages[shrunk.page_index];
  EXPECT_NE(page.kind, PageKind::Layout);
  EXPECT_NE(std::ranges::find(page.appended, shrunk.id), page.appended.end());
  EXPECT_GE(page.added, 1u);
  const auto pages = page_texts(out->pdf, "shrunk");
  ASSERT_EQ(pages.size(), 3u + page.added);
  EXPECT_TRUE(contains(words(pages[page.output_page]), words(*t.back())));
}

// The budget runs out after a pass that succeeded: its result is dropped and
// every page with units shows its source page followed by its translations.
TEST_F(LayoutExportRoad, BudgetExhaustedAfterThePassFallsBack) {
  const Targets t = translated();
  const PagePass pass = [&](std::string_view source, std::optional<std::uint64_t> limit, const TranslationMap& m,
                            const InplaceOptions& options, parser::EraseCache& cache) {
    auto result = parser::collect_page_text(source, limit, m, options, cache);
    EXPECT_TRUE(result) << result.error().message();
    // Charged to the export's budget, which the slot holds during the pass.
    EXPECT_FALSE(folivar::stream_budget::take(std::string(9 << 20, 'x'), std::nullopt));
    return result;
  };
  auto out = export_document(*doc_, t, "de", pass);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_TRUE(out->fallback);
  EXPECT_FALSE(out->fallback_message.empty());
  const auto summary = inplace::layout_summary(*out);
  EXPECT_TRUE(summary.fallback);
  ASSERT_EQ(summary.pages.size(), 3u);
  EXPECT_EQ(summary.pages[0].kind, worker::PageKind::Bilingual);
  EXPECT_EQ(summary.pages[1].kind, worker::PageKind::Layout);
  EXPECT_EQ(summary.pages[2].kind, worker::PageKind::Bilingual);
  for (const ExportPage& p : out->pages) {
    EXPECT_TRUE(p.placed.empty());
    if (p.page != 2) {
      EXPECT_NE(std::ranges::find(p.codes, "verification"), p.codes.end());
    }
  }
  const auto pages = page_texts(out->pdf, "exhausted");
  ASSERT_EQ(pages.size(), 3u + out->pages[0].added + out->pages[2].added);
  EXPECT_TRUE(contains(words(pages[0]), words("The ferry timetable changes in the spring")));
  EXPECT_TRUE(contains(words(pages[1]), words(*t[1])));
}

// A pass that fails gives the fallback, not an error; its message is kept.
TEST_F(LayoutExportRoad, FailedPassFallsBack) {
  const Targets t = translated();
  int passes = 0;
  auto out = export_document(*doc_, t, "de", failing_pass(&passes));
  EXPECT_EQ(passes, 1);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_TRUE(out->fallback);
  EXPECT_EQ(out->fallback_message, FileError(FileError::PdfPlan).message());
  EXPECT_EQ(out->pages[0].kind, PageKind::Bilingual);
  EXPECT_EQ(out->pages[1].kind, PageKind::Layout);
  EXPECT_EQ(out->pages[2].kind, PageKind::Bilingual);
  EXPECT_GE(out->pages[0].added, 1u);
  EXPECT_EQ(page_texts(out->pdf, "failed").size(), 3u + out->pages[0].added + out->pages[2].added);
}

// Nothing usable to place: every page with text is its source page, marked
// untranslated and uncovered, with nothing appended after it.
TEST_F(LayoutExportRoad, NoUsableTranslationKeepsTheSourcePages) {
  Targets t;
  for (std::size_t i = 0; i < doc_->sent_blocks.size(); ++i)
    t.push_back(i % 2 ? std::optional<std::string>(" ") : std::optional<std::string>(doc_->sent_blocks[i].source_text));
  auto out = export_document(*doc_, t, "de");
  ASSERT_TRUE(out) << out.error().message();
  for (const ExportPage& p : out->pages) {
    EXPECT_EQ(p.added, 0u);
    EXPECT_TRUE(p.appended.empty());
    if (p.page == 2) {
      EXPECT_EQ(p.kind, PageKind::Layout);
      continue;
    }
    EXPECT_EQ(p.kind, PageKind::Bilingual);
    EXPECT_NE(std::ranges::find(p.codes, "untranslated-page"), p.codes.end());
    EXPECT_NE(std::ranges::find(p.codes, "page-coverage"), p.codes.end());
  }
  const auto pages = page_texts(out->pdf, "untranslated");
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_TRUE(contains(pages[2], "Notes from the council"));
}

}  // namespace
}  // namespace files::pdf::export_
