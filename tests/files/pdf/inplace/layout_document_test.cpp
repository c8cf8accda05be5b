// Page plans of real PDFs made by ghostscript, read through the real PDFium:
// page scans, page jobs, the layout-mode document, Review, the language
// gate and the in-place font faces.

#include "support/files.hpp"
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "files/pdf/inplace/document.hpp"
#include "files/pdf/inplace/faces.hpp"
#include "files/pdf/inplace/scan.hpp"
#include "files/pdf/inplace/scan_record.hpp"
#include "files/pdf/output/checks.hpp"
#include "files/pdf/pdfium/pdfium.hpp"
#include "files/pdf/process/layout_save.hpp"
#include "files/pdf/reading/page_split.hpp"
#include "pdf_tools.hpp"

namespace files::pdf::inplace {
namespace {

namespace fs = std::filesystem;

using tolvane_test::read_file;

// A report page: a heading, a body paragraph, an underlined heading, a line
// struck through, a table-of-contents line and a page number.
constexpr const char* kReportPage = R"(%!PS
/Helvetica-Bold findfont 18 scalefont setfont
72 720 moveto (Annual report of the society) show
/Helvetica findfont 10 scalefont setfont
72 690 moveto (The society met four times this year and agreed on a new plan for the) show
72 678 moveto (garden. Members planted trees along the river and repaired the old bridge) show
72 666 moveto (near the mill, which had been closed since the spring floods.) show
/Helvetica-Bold findfont 12 scalefont setfont
72 630 moveto (Members of the board) show
0.5 setlinewidth 72 628 moveto (Members of the board) stringwidth pop 72 add 628 lineto stroke
/Helvetica findfont 10 scalefont setfont
72 600 moveto (This sentence was withdrawn by the board.) show
72 603 moveto (This sentence was withdrawn by the board.) stringwidth pop 72 add 603 lineto stroke
72 570 moveto (Introduction to the garden plan ........ 3) show
300 40 moveto (12) show
showpage
)";

class LayoutDocument : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv("TOLVANE_PDFIUM_LIBRARY", TOLVANE_PDFIUM_PATH, 1);
    dir_ = new fs::path(pdf_tools::make_temp_dir("tolvane-plans"));
    report_ = new fs::path(pdf_tools::ghostscript_pdf(*dir_, "report", kReportPage));
    std::string two = std::string(kReportPage);
    two += two.substr(std::string("%!PS\n").size());
    two_pages_ = new fs::path(pdf_tools::ghostscript_pdf(*dir_, "two", two));
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
    delete report_;
    delete two_pages_;
  }
  static fs::path* dir_;
  static fs::path* report_;
  static fs::path* two_pages_;
};
fs::path* LayoutDocument::dir_ = nullptr;
fs::path* LayoutDocument::report_ = nullptr;
fs::path* LayoutDocument::two_pages_ = nullptr;

// The plan of page 0 through the real PDFium.
PagePlan plan_of(const fs::path& pdf, double body_size, double pitch) {
  auto handle = pdfium::load_library();
  EXPECT_TRUE(handle);
  const std::string bytes = read_file(pdf);
  auto doc = open_document(*handle, bytes);
  EXPECT_TRUE(doc);
  FPDF_PAGE page = handle->fn().FPDF_LoadPage(*doc, 0);
  PagePlan plan = run_page_job(handle->bindings(), page, 0, body_size, pitch);
  handle->fn().FPDF_ClosePage(page);
  handle->fn().FPDF_CloseDocument(*doc);
  return plan;
}

TEST_F(LayoutDocument, ScanFindsRunsRulesAndStyles) {
  ASSERT_FALSE(report_->empty());
  const PagePlan plan = plan_of(*report_, 10, 1.2);
  const PageScan& scan = plan.scan;
  EXPECT_EQ(scan.page_box.view_width, 595);  // ghostscript's A4
  EXPECT_FALSE(scan.turned);
  ASSERT_FALSE(scan.chunks.empty());
  EXPECT_EQ(scan.chunks.size(), scan.text_objects.size());
  EXPECT_EQ(scan.chunks.front().text, "Annual report of the society");
  EXPECT_NEAR(scan.chunks.front().y, 842 - 720, 0.5);
  EXPECT_TRUE(scan.chunks.front().bold);
  // The two strokes are rules with their colour; the text objects are the page's own.
  ASSERT_EQ(scan.drawings.stroke_segments.size(), 2u);
  for (const KeyedBox& s : scan.drawings.stroke_segments) {
    EXPECT_LE(s.box.y1 - s.box.y0, 1.0);
    EXPECT_EQ(scan.drawings.segment_styles.at(s.key), (Colour{0, 0, 0, 255}));
  }
  for (const PageTextObject& o : scan.text_objects)
    if (o.key) {
      EXPECT_TRUE(scan.erasable_keys.contains(o.key));
    }
}

// A page of 40,000 short rules drawn on the page itself and a form of
// 40,000 more: the rules of the page are the page's stroke segments, those of
// the form give drawing boxes only. Each path of the form used to look for
// its own entry among all the page's rules to take it back (3.6 s for a page
// of 80,000 paths); now the scan is one visit per object.
TEST_F(LayoutDocument, RulesInsideAFormCostOneVisitEach) {
  constexpr int kRules = 40000;
  const std::string pdf = pdf_tools::rules_page_pdf(kRules);
  auto handle = pdfium::load_library();
  ASSERT_TRUE(handle);
  FPDF_DOCUMENT doc = handle->fn().FPDF_LoadMemDocument64(pdf.data(), pdf.size(), nullptr);
  ASSERT_NE(doc, nullptr);
  FPDF_PAGE page = handle->fn().FPDF_LoadPage(doc, 0);
  ASSERT_NE(page, nullptr);
  const PageScan scan = scan_page(handle->bindings(), page);
  handle->fn().FPDF_ClosePage(page);
  handle->fn().FPDF_CloseDocument(doc);
  EXPECT_EQ(scan.drawings.stroke_segments.size(), std::size_t{kRules});
  EXPECT_EQ(scan.drawings.drawing_boxes.size(), std::size_t{2 * kRules});
  ASSERT_EQ(scan.drawings.form_groups.size(), 1u);
  EXPECT_EQ(scan.drawings.form_groups[0].depth, 0u);
  // Every stroke segment lies on the page's own rules (y whole), none on the form's (y and a half).
  for (const KeyedBox& k : scan.drawings.stroke_segments) {
    const double mid = 792 - (k.box.y0 + k.box.y1) / 2;
    ASSERT_NEAR(mid, std::round(mid), 0.01) << mid;
  }
}

// The same pages in a document of 24, each drawing 150,000 rules and a form
// of 150,000 more (one content stream and one form, drawn by every page):
// each page's scan is one visit per object, so the whole document takes a
// few seconds. Looking through all the page's rules for every path of the
// form cost about 15 s a page of this size, which took this test far past
// its time limit.
TEST_F(LayoutDocument, PagesOfManyRulesInsideFormsAreScannedInLinearWork) {
  constexpr int kRules = 150000, kPages = 24;
  const std::string pdf = pdf_tools::rules_page_pdf(kRules, true, kPages);
  auto handle = pdfium::load_library();
  ASSERT_TRUE(handle);
  FPDF_DOCUMENT doc = handle->fn().FPDF_LoadMemDocument64(pdf.data(), pdf.size(), nullptr);
  ASSERT_NE(doc, nullptr);
  ASSERT_EQ(handle->fn().FPDF_GetPageCount(doc), kPages);
  for (int i = 0; i < kPages; ++i) {
    FPDF_PAGE page = handle->fn().FPDF_LoadPage(doc, i);
    ASSERT_NE(page, nullptr);
    const PageScan scan = scan_page(handle->bindings(), page);
    handle->fn().FPDF_ClosePage(page);
    EXPECT_EQ(scan.drawings.stroke_segments.size(), std::size_t{kRules}) << i;
    EXPECT_EQ(scan.drawings.drawing_boxes.size(), std::size_t{2 * kRules}) << i;
  }
  handle->fn().FPDF_CloseDocument(doc);
}

TEST_F(LayoutDocument, PlanOfAReportPage) {
  const PagePlan plan = plan_of(*report_, 10, 1.2);
  std::vector<std::string> ids, texts;
  for (const TextBlock& b : plan.blocks) {
    ids.push_back(b.id);
    texts.push_back(b.source_text);
  }
  ASSERT_EQ(plan.blocks.size(), 6u) << ::testing::PrintToString(texts);
  EXPECT_EQ(ids, (std::vector<std::string>{"p1-0", "p1-1", "p1-2", "p1-3", "p1-4", "p1-5"}));
  EXPECT_EQ(texts[1],
            "The society met four times this year and agreed on a new plan for the garden. Members planted trees "
            "along the river and repaired the old bridge near the mill, which had been closed since the spring "
            "floods.");
  EXPECT_EQ(plan.blocks[1].line_count, 3u);
  EXPECT_TRUE(plan.blocks[1].body_size);
  EXPECT_TRUE(plan.blocks[0].decision.replaced());
  EXPECT_TRUE(plan.blocks[1].decision.replaced());
  // The heading's own underline keeps it replaceable.
  EXPECT_TRUE(plan.blocks[2].decision.replaced());
  EXPECT_EQ(plan.underlined_blocks, (std::set<std::size_t>{2}));
  EXPECT_TRUE(plan.blocks[3].decision.is(KeepReason::StruckThrough));
  EXPECT_TRUE(plan.blocks[4].decision.is(KeepReason::Tabular));
  EXPECT_TRUE(plan.blocks[5].decision.is(SkipReason::NotText));
}

TEST_F(LayoutDocument, PageJobsAreDeterministicAndUnitsSkipNonText) {
  const std::string bytes = read_file(*two_pages_);
  auto a = run_page_jobs(bytes, std::nullopt);
  auto b = run_page_jobs(bytes, std::nullopt);
  ASSERT_TRUE(a) << a.error().message();
  ASSERT_TRUE(b);
  ASSERT_EQ(a->pages.size(), 2u);
  EXPECT_EQ(a->page_count, 2u);
  EXPECT_NEAR(a->body_size, 10, 1e-9);
  for (std::size_t p = 0; p < 2; ++p) {
    ASSERT_EQ(a->pages[p].blocks.size(), b->pages[p].blocks.size());
    for (std::size_t k = 0; k < a->pages[p].blocks.size(); ++k) {
      EXPECT_EQ(a->pages[p].blocks[k].id, b->pages[p].blocks[k].id);
      EXPECT_EQ(a->pages[p].blocks[k].source_text, b->pages[p].blocks[k].source_text);
    }
  }
  EXPECT_EQ(a->pages[1].blocks[0].id, "p2-0");
  // A limit processes fewer pages; the first pass still reads them all.
  auto limited = run_page_jobs(bytes, 1);
  ASSERT_TRUE(limited);
  EXPECT_EQ(limited->pages.size(), 1u);
  EXPECT_EQ(limited->page_count, 2u);
  EXPECT_TRUE(run_page_jobs(bytes, 0)->pages.empty());

  auto doc = open_layout_document(*two_pages_);
  ASSERT_TRUE(doc) << doc.error().message();
  ASSERT_EQ(doc->units.size(), 10u);  // five blocks a page; the page numbers are not sent
  EXPECT_EQ(doc->units.size(), doc->sent_blocks.size());
  EXPECT_EQ(doc->units[0].page, 1u);
  EXPECT_EQ(doc->units[5].page, 2u);
  EXPECT_EQ(doc->units[0].text, "Annual report of the society");
  for (const TextBlock& s : doc->sent_blocks) EXPECT_FALSE(s.decision.is(SkipReason::NotText));
}

TEST_F(LayoutDocument, OpeningFailuresAreTheTextDocumentsOwn) {
  EXPECT_FALSE(open_layout_document(*dir_ / "missing.pdf"));
  pdf_tools::write_file(*dir_ / "broken.pdf", "%PDF-1.4 nothing here");
  EXPECT_FALSE(open_layout_document(*dir_ / "broken.pdf"));
}

TEST_F(LayoutDocument, ReviewListsPagesToCheck) {
  auto doc = open_layout_document(*two_pages_);
  ASSERT_TRUE(doc);
  Targets all(doc->units.size(), std::string("translated"));
  EXPECT_TRUE(review_pages_to_check(*doc, all).empty());
  Targets blank = all;
  blank[7] = std::string("  ");
  blank[6].reset();
  EXPECT_EQ(review_pages_to_check(*doc, blank), (std::vector<std::uint64_t>{2}));
  blank[0] = std::string("");
  EXPECT_EQ(review_pages_to_check(*doc, blank), (std::vector<std::uint64_t>{1, 2}));
  // Extra targets are ignored.
  Targets extra = all;
  extra.push_back(std::nullopt);
  EXPECT_TRUE(review_pages_to_check(*doc, extra).empty());
}

// An empty page, a turned page, a cropped page and a page of 20,000 words
// drawn one by one: every page gets a plan.
TEST_F(LayoutDocument, HostilePagesStillGetPlans) {
  std::string ps = "%!PS\nshowpage\n";
  ps += "[ {ThisPage} << /Rotate 90 >> /PUT pdfmark\n/Helvetica findfont 10 scalefont setfont\n"
        "72 700 moveto (A page turned on its side with a line of text.) show showpage\n";
  ps += "[ /CropBox [100 100 400 500] /PAGE pdfmark\n/Helvetica findfont 10 scalefont setfont\n"
        "72 700 moveto (Outside the crop box.) show 120 300 moveto (Inside the crop box, some words.) show "
        "showpage\n";
  ps += "/Helvetica findfont 4 scalefont setfont\n"
        "0 1 199 { /r exch def 0 1 99 { /c exch def 20 c 5.7 mul add 20 r 3.8 mul add moveto (ab) show } for } "
        "for showpage\n";
  const fs::path pdf = pdf_tools::ghostscript_pdf(*dir_, "hostile", ps);
  ASSERT_FALSE(pdf.empty());
  auto jobs = run_page_jobs(read_file(pdf), std::nullopt);
  ASSERT_TRUE(jobs) << jobs.error().message();
  ASSERT_EQ(jobs->pages.size(), 4u);
  EXPECT_TRUE(jobs->pages[0].blocks.empty());
  EXPECT_TRUE(jobs->pages[1].turned);
  EXPECT_EQ(jobs->pages[1].view_width, 842);
  EXPECT_EQ(jobs->pages[2].view_width, 300);
  std::vector<std::string> cropped;
  for (const TextBlock& b : jobs->pages[2].blocks) cropped.push_back(b.source_text);
  EXPECT_NE(std::find(cropped.begin(), cropped.end(), "Inside the crop box, some words."), cropped.end());
  EXPECT_FALSE(jobs->pages[3].blocks.empty());
}

TEST(LayoutLanguageGate, Targets) {
  struct Case {
    const char* code;
    bool in_place;
  } cases[] = {{"en", true},  {"ja", true},  {"zh-hant", true}, {"ko", true},  {"de", true},
               {"ar", false}, {"fa", false}, {"he", false},     {"ur", false}, {"hi", false},
               {"th", false}, {"bn", false}, {"ta", false},     {"ar-EG", true}};
  for (const Case& c : cases) EXPECT_EQ(supports_language(c.code), c.in_place) << c.code;
}

TEST_F(LayoutDocument, SaveRefusesLanguagesWithTheirOwnErrors) {
  auto doc = open_layout_document(*report_);
  ASSERT_TRUE(doc);
  const Targets t(doc->units.size(), std::string("x"));
  auto fa = save_job(*doc, t, "fa");
  ASSERT_FALSE(fa);
  ASSERT_NE(fa.error().pdf_error(), nullptr);
  EXPECT_EQ(fa.error().pdf_error()->kind(), PdfError::UnsupportedLanguage);
  auto ar = save_job(*doc, t, "ar");
  ASSERT_FALSE(ar);
  ASSERT_NE(ar.error().pdf_error(), nullptr);
  EXPECT_EQ(ar.error().pdf_error()->kind(), PdfError::TranslationPagesOnly);
  EXPECT_FALSE(doc->saved_output);
}

// A translation of every unit: its text marked as translated.
Targets translated(const InplaceDocument& doc) {
  Targets t;
  for (const Unit& u : doc.units) t.push_back("Übersetzt: " + u.text);
  return t;
}

// Save exports the document: its summary has a record per source page, and
// the same targets and language give the cached output again. The report's
// Helvetica is not embedded, so its text cannot be erased and every
// translation goes onto the supplementary pages of its Bilingual page.
TEST_F(LayoutDocument, SaveExportsAndCachesTheOutput) {
  auto doc = open_layout_document(*two_pages_);
  ASSERT_TRUE(doc);
  Targets t = translated(*doc);
  auto first = save_job(*doc, t, "de");
  ASSERT_TRUE(first) << first.error().message();
  const worker::LayoutSummary summary = layout_summary(**first);
  EXPECT_FALSE(summary.fallback);
  ASSERT_EQ(summary.pages.size(), 2u);
  EXPECT_EQ(summary.pages[0].kind, worker::PageKind::Bilingual);
  EXPECT_EQ(summary.pages[0].placed, 0u);
  EXPECT_EQ(summary.pages[0].appended, (*first)->pages[0].appended.size());
  EXPECT_GE(summary.pages[0].appended, 5u);
  EXPECT_GE(summary.pages[0].added, 1u);
  const fs::path written = *dir_ / "saved.pdf";
  pdf_tools::write_file(written, (*first)->pdf);
  EXPECT_TRUE(pdf_tools::run("qpdf --check '" + written.native() + "'"));
  const std::string text = pdf_tools::capture("pdftotext -layout '" + written.native() + "' -").text;
  EXPECT_NE(text.find("Übersetzt: Annual report of the society"), std::string::npos);
  EXPECT_NE(text.find("Annual report of the society"), std::string::npos);

  auto again = save_job(*doc, t, "de");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->get(), first->get());
  t[3].reset();
  auto changed = save_job(*doc, t, "de");
  ASSERT_TRUE(changed);
  EXPECT_NE(changed->get(), first->get());
  EXPECT_EQ((*changed)->pages[0].untranslated.size(), 1u);
  auto other_language = save_job(*doc, t, "fr");
  ASSERT_TRUE(other_language);
  EXPECT_NE(other_language->get(), changed->get());
  // A count that does not match the units fails and keeps the cache.
  t.pop_back();
  EXPECT_FALSE(save_job(*doc, t, "fr"));
  EXPECT_EQ(doc->saved_output.get(), other_language->get());
}

// A fault thrown inside the export is caught: Save fails with the fault's text, or with
// "non-string panic payload" for a fault that carries none; the document lock is not marked
// poisoned and the last output stays cached, so the next Save of the same text is a hit.
TEST_F(LayoutDocument, SaveCatchesAFaultOfTheExportAndKeepsItsCache) {
  auto doc = open_layout_document(*report_);
  ASSERT_TRUE(doc);
  const Targets t = translated(*doc);
  auto first = save_job(*doc, t, "de");
  ASSERT_TRUE(first) << first.error().message();
  Targets other = t;
  other[0] = "Geändert";
  const struct Case {
    std::function<void()> fault;
    const char* text;
  } cases[] = {
      {[] { throw 42; }, "non-string panic payload"},
      {[] { throw static_cast<const char*>(nullptr); }, "non-string panic payload"},
      {[] { throw "static text"; }, "static text"},
      {[] { throw std::string("owned text"); }, "owned text"},
      {[] { throw std::out_of_range("index out of range"); }, "index out of range"},
  };
  for (const Case& c : cases) {
    const export_::PagePass throwing = [&c](std::string_view, std::optional<std::uint64_t>,
                                           const export_::TranslationMap&, const InplaceOptions&,
                                           parser::EraseCache&) -> std::expected<parser::PagePassResult, FileError> {
      c.fault();
      return std::unexpected(FileError(FileError::PdfPlan));
    };
    auto failed = save_job(*doc, other, "de", throwing);
    ASSERT_FALSE(failed) << c.text;
    EXPECT_EQ(failed.error().kind(), FileError::PdfPanic);
    EXPECT_EQ(failed.error().message(), std::string("PDF operation panicked: ") + c.text);
    EXPECT_FALSE(doc->poisoned) << c.text;
    EXPECT_EQ(doc->saved_output.get(), first->get()) << c.text;
  }
  // The lock is taken again and the cached output answers the earlier text without an export.
  const export_::PagePass not_run = [](std::string_view, std::optional<std::uint64_t>,
                                       const export_::TranslationMap&, const InplaceOptions&,
                                       parser::EraseCache&) -> std::expected<parser::PagePassResult, FileError> {
    ADD_FAILURE() << "a cache hit exports nothing";
    return std::unexpected(FileError(FileError::PdfPlan));
  };
  auto again = save_job(*doc, t, "de", not_run);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->get(), first->get());
}

// What a plan is compared by: its pages' blocks and obstacles, and the units.
std::string plan_summary(const InplaceDocument& doc) {
  std::ostringstream out;
  for (const PageLayout& page : doc.layout.pages) {
    out << "page " << page.view_width << "x" << page.view_height << " regions " << page.regions.size()
        << " forms " << page.form_groups.size() << " kept " << page.kept_values.size() << "\n";
    for (const TextBlock& b : page.blocks)
      out << b.id << " " << static_cast<int>(b.decision.disposition()) << "/" << static_cast<int>(b.decision.reason_byte()) << " "
          << b.box.x0 << "," << b.box.y0 << "," << b.box.x1 << "," << b.box.y1 << " " << b.source_text << "\n";
  }
  out << "body " << doc.layout.body_size << " pitch " << doc.layout.pitch_ratio << "\n";
  for (const Unit& u : doc.units) out << u.page << ": " << u.text << "\n";
  return out.str();
}

// A long document's pages are read and scanned by page helpers too: the plans
// and units are those one process finds, also when a helper's scans do not
// decode and the worker scans those pages itself.
TEST_F(LayoutDocument, PlansWithPageHelpersAreThoseOfOneProcess) {
  std::string ps = "%!PS\n";
  for (int page = 0; page < 20; ++page) ps += std::string(kReportPage).substr(std::string("%!PS\n").size());
  const fs::path pdf = pdf_tools::ghostscript_pdf(*dir_, "twenty", ps);
  ASSERT_FALSE(pdf.empty());
  auto alone = open_layout_document(pdf);
  ASSERT_TRUE(alone) << alone.error().message();
  const std::string expected = plan_summary(*alone);
  EXPECT_EQ(alone->units.size(), 20u * 5u);
  EXPECT_EQ(alone->units.back().page, 20u);

  const PageExtraReading scans = page_scan_reading();
  const PageExtraReading broken = [](const pdfium::Bindings&, FPDF_PAGE, FPDF_TEXTPAGE) {
    return std::string("not a scan");
  };
  for (const PageExtraReading* extra : {&scans, &scans, &broken}) {
    page_split::PageHelpers helpers = page_split::PageHelpers::start(
        3, [] { return true; }, [extra](std::string_view bytes, page_split::PageRange range) {
          return read_page_range(bytes, range.first, range.last, extra);
        });
    ASSERT_EQ(helpers.size(), 3u);
    auto split = open_layout_document(pdf, &helpers);
    ASSERT_TRUE(split) << split.error().message();
    EXPECT_EQ(plan_summary(*split), expected);
  }
}

// The words of a text, split at white space, sorted.
std::vector<std::string> sorted_words(std::string_view text) {
  std::vector<std::string> out;
  std::istringstream in{std::string(text)};
  for (std::string w; in >> w;) out.push_back(w);
  std::sort(out.begin(), out.end());
  return out;
}

// The share of `reference` found in `got`.
double shared(const std::vector<std::string>& reference, const std::vector<std::string>& got) {
  std::vector<std::string> both;
  std::set_intersection(reference.begin(), reference.end(), got.begin(), got.end(), std::back_inserter(both));
  return reference.empty() ? 1.0 : static_cast<double>(both.size()) / static_cast<double>(reference.size());
}

// Justified paragraphs set by groff and printed through ghostscript, which draws many of their
// word gaps as a character spacing or a text position instead of a space: the units hold the
// words pdftotext reads and the text reading's units hold, none glued to the next ("valleytrust").
TEST_F(LayoutDocument, GroffWordGapsDrawnWithoutSpacesBreakTheWords) {
  std::string source = ".nr HY 0\n.TL\nAnnual report of the valley trust\n.AU\nThe valley trust\n";
  for (int i = 0; i < 6; ++i)
    source += ".PP\nThe valley trust met four times this year and agreed on a new plan for the garden by "
              "the river. Volunteers keep the paths clear, count the birds in spring and write the monthly "
              "letter to members. Subscriptions rose by a tenth, while the summer fair brought in more than "
              "in any year before it.\n";
  const fs::path ms = *dir_ / "groff-words.ms", pdf = *dir_ / "groff-words.pdf";
  pdf_tools::write_file(ms, source);
  ASSERT_TRUE(pdf_tools::run(fmt::format("groff -ms -Tps '{}' | gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite "
                                         "-sOutputFile='{}' -",
                                         ms.native(), pdf.native())));
  const auto reference = sorted_words(pdf_tools::capture(fmt::format("pdftotext '{}' -", pdf.native())).text);
  ASSERT_GE(reference.size(), 300u);
  auto doc = open_layout_document(pdf);
  ASSERT_TRUE(doc) << doc.error().message();
  std::string layout, text;
  for (const auto& u : doc->units) layout += u.text + "\n";
  for (const auto& u : doc->text.units) text += u.text + "\n";
  const auto got = sorted_words(layout);
  EXPECT_GE(shared(reference, got), 0.99) << layout;
  EXPECT_GE(shared(got, reference), 0.99) << layout;  // no glued words
  EXPECT_GE(shared(sorted_words(text), got), 0.99) << layout;
  EXPECT_EQ(layout.find("valleytrust"), std::string::npos) << layout;
}

TEST_F(LayoutDocument, ScanRecordsTravelUnchanged) {
  PageScan scan = plan_of(*report_, 10, 1.2).scan;
  ASSERT_FALSE(scan.chunks.empty());
  ASSERT_FALSE(scan.drawings.stroke_segments.empty());
  scan.chunks.front().x = std::numeric_limits<double>::quiet_NaN();  // PDFium's values travel as they are
  const std::string bytes = encode_scan(scan);
  auto back = decode_scan(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(encode_scan(*back), bytes);
  EXPECT_TRUE(std::isnan(back->chunks.front().x));
  EXPECT_EQ(back->chunks.back().text, scan.chunks.back().text);
  EXPECT_EQ(back->drawings.segment_styles, scan.drawings.segment_styles);
  EXPECT_EQ(back->key_counts, scan.key_counts);
  EXPECT_EQ(back->erasable_keys, scan.erasable_keys);
  EXPECT_EQ(back->drawings.stroke_segments, scan.drawings.stroke_segments);
  // Every cut, and a byte too many, is refused.
  for (std::size_t n = 0; n < bytes.size(); ++n) EXPECT_FALSE(decode_scan(bytes.substr(0, n))) << n;
  EXPECT_FALSE(decode_scan(bytes + '\0'));
}

TEST(LayoutScanRecord, RecordsNoScanGivesAreRefused) {
  const auto one_chunk = [] {
    PageScan s;
    s.chunks.resize(1);
    s.chunks[0].text = "Word";
    s.text_objects.resize(1);
    return s;
  };
  ASSERT_TRUE(decode_scan(encode_scan(one_chunk())));
  struct Case {
    const char* what;
    std::function<void(PageScan&)> change;
  } cases[] = {
      {"a chunk out of its place", [](PageScan& s) { s.chunks[0].index = 1; }},
      {"a chunk without its text object", [](PageScan& s) { s.text_objects.clear(); }},
      {"a text that is not UTF-8", [](PageScan& s) { s.chunks[0].text = "\xFF"; }},
      {"a font name that is not UTF-8", [](PageScan& s) { s.chunks[0].font_name = "\xC3"; }},
      {"five quarter turns", [](PageScan& s) { s.page_box.quarter_turns = 5; }},
      {"a turned page without a turn", [](PageScan& s) { s.turned = true; }},
  };
  for (const Case& c : cases) {
    PageScan s = one_chunk();
    c.change(s);
    EXPECT_FALSE(decode_scan(encode_scan(s))) << c.what;
  }
  // A count past what the bytes hold is refused before anything is made for it.
  std::string huge = encode_scan(one_chunk());
  huge.replace(0, 8, std::string("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x7F", 8));
  EXPECT_FALSE(decode_scan(huge));
  std::string flag = encode_scan(one_chunk());
  flag[flag.size() - 5] = '\x02';  // the turned flag before the end mark
  EXPECT_FALSE(decode_scan(flag));
}

TEST(LayoutFontFaces, OpeningAndChoosingFaces) {
  const auto read = [](const char* p) { return read_file(p); };
  auto liberation = open_font_face(read("/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf"));
  ASSERT_TRUE(liberation);
  EXPECT_NEAR(liberation->ascent, 1854.0 / 2048, 1e-9);
  EXPECT_NEAR(liberation->descent, 434.0 / 2048, 1e-9);
  EXPECT_EQ(liberation->faces.size(), 1u);
  auto bad = open_font_face("not a font");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), PdfError::Font);

  auto plain = FontFace::parse(read("/usr/share/fonts/truetype/dejavu/DejaVuSans-ExtraLight.ttf"));
  auto droid = FontFace::parse(read("/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf"));
  ASSERT_TRUE(plain && droid);
  const std::vector<std::shared_ptr<const FontFace>> with_bullet{*plain, liberation->faces[0]};
  EXPECT_EQ(face_for_char(with_bullet, U'\u2022'), liberation->faces[0].get());
  const std::vector<std::shared_ptr<const FontFace>> substitute{*droid, *plain};
  EXPECT_EQ(face_for_char(substitute, U'\u2022'), droid->get());
  EXPECT_EQ(face_for_char(substitute, U'\uE000'), nullptr);
  EXPECT_EQ(face_for_char({}, U'a'), nullptr);
}

TEST(LayoutScan, RunTextNormalisationAndFormulaChunks) {
  EXPECT_EQ(normalise_run_text("\uFB01ne \u2F08 \uF0B7 e\uFB03cient"), "fine \u4EBA \u2022 efficient");
  EXPECT_TRUE(is_formula_chunk("\u03B1", "CMMI10"));
  EXPECT_TRUE(is_formula_chunk("\u03B1", "Times"));
  EXPECT_TRUE(is_formula_chunk("x", "ABCDEF+CMMI10"));
  EXPECT_FALSE(is_formula_chunk("\u2022", "CMSY10"));
  EXPECT_FALSE(is_formula_chunk("word", "Times"));
  EXPECT_FALSE(is_formula_chunk("\u03B1bcde", "Times"));
}

TEST(LayoutScan, PageSpaceBoxes) {
  PageBox page;
  page.left = 0;
  page.top = 792;
  page.width = 612;
  page.height = 792;
  EXPECT_EQ(to_page_box(10, 700, 20, 710, page), (Box{10, 20, 82, 92}));
  page.quarter_turns = 1;
  EXPECT_EQ(to_page_box(10, 700, 20, 710, page), (Box{700, 710, 10, 20}));
  const std::vector<Box> reversed{{0, 10, 0, 0}, {10, 10, 0, 5}, {0, 10, 5, 5}, {0, 0, 0, 5}};
  EXPECT_TRUE(is_box_outline(reversed, Box{0, 10, 0, 5}));
  EXPECT_TRUE(segments_on_box_edges(reversed, Box{0, 10, 0, 5}));
  EXPECT_FALSE(segments_on_box_edges({{0, 10, 0, 5}}, Box{0, 10, 0, 5}));
}

TEST(LayoutFontSize, DominantSize) {
  auto lines = [](std::vector<std::pair<double, std::uint64_t>> spec) {
    std::vector<LayoutLine> out;
    for (auto [size, chars] : spec) {
      LayoutLine l;
      l.size = size;
      l.char_count = chars;
      out.push_back(l);
    }
    return out;
  };
  EXPECT_EQ(dominant_font_size({}), 10.0);
  EXPECT_EQ(dominant_font_size({lines({{12, 50}, {9, 50}})}), 12.0);
  EXPECT_EQ(dominant_font_size({lines({{10.25, 30}, {9, 50}, {10.3, 30}})}), 10.3);
  std::vector<LayoutLine> formula = lines({{20, 500}, {11, 10}});
  formula[0].formula = true;
  EXPECT_EQ(dominant_font_size({formula}), 11.0);
}

}  // namespace
}  // namespace files::pdf::inplace
