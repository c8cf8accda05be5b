// The in-place page pass through the real rewrite pass, eraser and PDFium on
// ghostscript PDFs: a clean pass, a unit the eraser refuses, pages given back
// their source pages, links that follow their text (and text that stays
// under a link that cannot follow it), the erase cache across
// attempts and the decompression budget shared with the parser threads. The
// outputs are judged by qpdf and pdftotext.

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include <fmt/format.h>

#include "files/pdf/inplace/document.hpp"
#include "files/pdf/page_pass/pass.hpp"
#include "files/pdf/page_pass/source_hash.hpp"
#include "files/pdf/runner/job_runner.hpp"
#include "folivar/prune.hpp"
#include "newsletter_pdf.hpp"
#include "pdf_tools.hpp"
#include "pseudo_translation.hpp"
#include "support/temp_dir.hpp"

namespace files::pdf::parser {
namespace {

namespace fs = std::filesystem;
using inplace::Box;
using inplace::TranslationMap;
using inplace::UnitOutcome;

using inplace_fixtures::kNewsletterFront;
using inplace_fixtures::kPageSetup;

// One paragraph of the first page is set in Helvetica, which ghostscript does
// not embed: the eraser cannot match its glyphs and refuses it.
constexpr const char* kMixedFonts = R"(/NimbusSans-Bold findfont 16 scalefont setfont
72 720 moveto (Harbour town newsletter) show
/NimbusSans-Regular findfont 10 scalefont setfont
72 690 moveto (The ferry timetable changes in the spring, and the evening boat will) show
72 678 moveto (leave half an hour later on weekdays from the first of April onwards.) show
/Helvetica findfont 10 scalefont setfont
72 620 moveto (Visitors should buy their tickets at the harbour office.) show
showpage
/NimbusSans-Regular findfont 10 scalefont setfont
72 690 moveto (Repairs to the sea wall begin in May and should be done by the summer.) show
showpage
)";

// A web link over the one-line heading, and one over both column paragraphs.
constexpr const char* kLinks = R"([ /Rect [70 714 300 736] /Border [0 0 0] /Action << /Subtype /URI /URI (https://example.org/news) >> /Subtype /Link /ANN pdfmark
[ /Rect [70 624 480 652] /Border [0 0 0] /Action << /Subtype /URI /URI (https://example.org/town) >> /Subtype /Link /ANN pdfmark
showpage
)";

// The PostScript is turned into PDFs once for the whole suite, because each document costs a
// ghostscript run. The tests then read the shared strings and write their outputs under names of
// their own in the one temporary directory. The shared strings must never be changed: a test that
// wants to alter a PDF copies it first, or later tests would start from another source.
class PagePass : public ::testing::Test {
 protected:
  // Both environment settings come before any PDF work, and the unset keeps a value inherited from
  // the shell from reaching the tests. The directory has to exist before make() is called, since
  // ghostscript writes into it.
  static void SetUpTestSuite() {
    ::setenv("TOLVANE_PDFIUM_LIBRARY", TOLVANE_PDFIUM_PATH, 1);
    ::unsetenv("TOLVANE_PDF_INPLACE_FONT");
    dir_ = new tolvane_test::TempDir("tolvane-page-pass");
    newsletter_ = new std::string(make("newsletter", inplace_fixtures::newsletter()));
    mixed_ = new std::string(make("mixed", std::string(kPageSetup) + kMixedFonts));
    links_ = new std::string(make("links", std::string(kPageSetup) + kNewsletterFront + kLinks));
  }
  // The strings hold file contents, not paths, so nothing in them depends on the directory still
  // being there.
  static void TearDownTestSuite() {
    delete newsletter_;
    delete mixed_;
    delete links_;
    delete dir_;
  }

  // Returns the bytes of the PDF, or an empty string when ghostscript gave no file. A failure in
  // set-up therefore shows up only where a test asserts that its source is not empty. The name is
  // the file's base name in the shared directory, so two documents need two names.
  static std::string make(const std::string& name, const std::string& postscript) {
    const fs::path pdf = pdf_tools::ghostscript_pdf(dir_->path(), name, postscript);
    return pdf.empty() ? std::string() : tolvane_test::read_file(pdf);
  }

  // Every unit's translation: its text a third longer, in ROT13 so that no
  // source text reads inside a translation.
  static TranslationMap translations_of(const std::string& pdf) {
    TranslationMap out;
    auto jobs = inplace::run_page_jobs(pdf, std::nullopt);
    // An ASSERT would need a function returning void, so a failed run is recorded here and an
    // empty map goes back. The callers that count the translations or look up a key then fail as
    // well.
    EXPECT_TRUE(jobs);
    if (jobs)
      for (const auto& page : jobs->pages)
        for (const inplace::TextBlock& b : page.blocks)
          out[b.id] = rot13(pseudo_translation::lengthened(b.source_text));
    return out;
  }

  // The path depends on the name alone: saving under a name already used in the suite lands on the
  // same file, so tests pick distinct names for outputs they still want to read.
  static fs::path save(const std::string& name, const std::string& pdf) {
    const fs::path path = dir_->path() / (name + ".pdf");
    tolvane_test::write_file(path, pdf);
    return path;
  }

  // Shifts ASCII letters by 13 places with wrap-around and leaves digits, spaces, punctuation and
  // non-ASCII bytes alone. "Harbour" becomes "Uneobhe" and "Notes" becomes "Abgrf", the two words
  // the restore test looks for. The length does not change, so the extra third comes from
  // lengthened() alone.
  static std::string rot13(std::string text) {
    for (char& c : text) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>('a' + (c - 'a' + 13) % 26);
      else if (c >= 'A' && c <= 'Z') c = static_cast<char>('A' + (c - 'A' + 13) % 26);
    }
    return text;
  }

  // The text pdftotext reads inside a page-space box (a point of margin around it).
  static std::string box_text(const fs::path& pdf, int page, const Box& b) {
    // pdftotext crops in whole pixels, which are points at its default 72 dpi. The start is cut
    // down and moved one point out; the 3 added to the size make up for that point and for both
    // truncations. For x from 70.6 to 299.8 the crop starts at 69 and is 229 + 3 = 232 wide, so it
    // ends at 301, past the right edge. The page number counts from 1, unlike page_index.
    return pdf_tools::capture(fmt::format("pdftotext -enc UTF-8 -f {0} -l {0} -x {2} -y {3} -W {4} -H {5} '{1}' -", page,
                                          pdf.native(), static_cast<int>(b.x0) - 1, static_cast<int>(b.y0) - 1,
                                          static_cast<int>(b.x1 - b.x0) + 3, static_cast<int>(b.y1 - b.y0) + 3))
        .text;
  }

  // Reads the whole page, counted from 1. pdftotext ends a page with a form feed, which squeezed()
  // drops before texts are compared.
  static std::string page_text(const fs::path& pdf, int page) {
    return pdf_tools::capture(fmt::format("pdftotext -enc UTF-8 -f {0} -l {0} '{1}' -", page, pdf.native())).text;
  }

  // The output is also searched for warnings, so that a file qpdf can read only with complaints,
  // such as one whose cross-reference table it had to rebuild, fails the test too.
  static void expect_qpdf_clean(const fs::path& pdf) {
    const auto check = pdf_tools::capture(fmt::format("qpdf --check '{}'", pdf.native()));
    EXPECT_TRUE(check.ok) << check.text;
    EXPECT_EQ(check.text.find("WARNING"), std::string::npos) << check.text;
  }

  static const UnitOutcome* outcome_of(const std::vector<UnitOutcome>& outcomes, std::string_view key) {
    for (const UnitOutcome& o : outcomes)
      if (o.unit.id == key) return &o;
    return nullptr;
  }

  // Null until SetUpTestSuite runs. They are static because gtest builds a new fixture object for
  // each test, and plain members would be lost between tests.
  static inline tolvane_test::TempDir* dir_ = nullptr;
  static inline std::string* newsletter_ = nullptr;
  static inline std::string* mixed_ = nullptr;
  static inline std::string* links_ = nullptr;
};

// pdftotext joins a translation's lines with line breaks, so texts are compared without white space.
std::string squeezed(std::string_view text) {
  // Hyphens go as well, so a word divided at a line end compares equal to the undivided one. Both
  // sides of a comparison must be squeezed, or a hyphen that belongs to the text would make them
  // differ: "half-\nhour" and "half-hour" both give "halfhour".
  std::string out;
  for (const char c : text)
    if (c != ' ' && c != '\n' && c != '\t' && c != '\f' && c != '-') out.push_back(c);
  return out;
}

TEST_F(PagePass, PlacesEveryTranslationWhereItsSourceStood) {
  ASSERT_FALSE(newsletter_->empty());
  const TranslationMap translations = translations_of(*newsletter_);
  // Guards the loops below: with an empty or tiny map they would pass without checking much.
  ASSERT_GE(translations.size(), 5u);
  EraseCache cache;
  auto pass = collect_page_text(*newsletter_, std::nullopt, translations, {}, cache);
  ASSERT_TRUE(pass) << pass.error().message();
  EXPECT_EQ(cache.source_hash, source_hash(*newsletter_));

  // One outcome for each translation, in page order. Within a page the order is left open, which
  // is why the comparison allows equal indices.
  ASSERT_EQ(pass->outcomes.size(), translations.size());
  for (std::size_t i = 1; i < pass->outcomes.size(); ++i)
    EXPECT_LE(pass->outcomes[i - 1].unit.page_index, pass->outcomes[i].unit.page_index);
  const fs::path out = save("clean", pass->pdf);
  expect_qpdf_clean(out);
  // Both pages are joined so that a source text left behind is found wherever it stands, not just
  // in the box where its translation was placed.
  const std::string text = squeezed(page_text(out, 1) + page_text(out, 2));
  for (const UnitOutcome& o : pass->outcomes) {
    EXPECT_EQ(o.fate, inplace::UnitFate::Placed) << o.unit.id;
    ASSERT_TRUE(o.placed_box) << o.unit.id;
    // The box is read back from the saved file, so the reported placed_box is checked against what
    // is really drawn there. Equality, not a search, also catches text of a neighbour or source
    // glyphs left within the box.
    const std::string placed = squeezed(box_text(out, static_cast<int>(o.unit.page_index) + 1, *o.placed_box));
    EXPECT_EQ(placed, squeezed(translations.at(o.unit.id))) << o.unit.id;
    EXPECT_EQ(text.find(squeezed(o.unit.source_text)), std::string::npos) << o.unit.id << "\n" << text;
  }
}

TEST_F(PagePass, OnlyThePagesWithinTheLimitAreRewritten) {
  const TranslationMap translations = translations_of(*newsletter_);
  EraseCache cache;
  // The map still holds keys for page 2. With a limit of one page those keys must produce no
  // outcomes at all, and the page must read as in the source.
  auto pass = collect_page_text(*newsletter_, 1, translations, {}, cache);
  ASSERT_TRUE(pass) << pass.error().message();
  ASSERT_FALSE(pass->outcomes.empty());
  for (const UnitOutcome& o : pass->outcomes) {
    EXPECT_EQ(o.unit.page_index, 0u) << o.unit.id;
    EXPECT_TRUE(o.placed()) << o.unit.id;
  }
  const fs::path out = save("limited", pass->pdf);
  expect_qpdf_clean(out);
  EXPECT_EQ(page_text(out, 1).find("Harbour town newsletter"), std::string::npos);
  EXPECT_NE(page_text(out, 2).find("Notes from the council"), std::string::npos);
}

TEST_F(PagePass, WithoutTranslationsNothingIsPlacedOrErased) {
  EraseCache cache;
  auto pass = collect_page_text(*newsletter_, std::nullopt, {}, {}, cache);
  ASSERT_TRUE(pass) << pass.error().message();
  // Units without a translation may still be reported, so the test does not ask for an empty list,
  // only that none is placed or has a box.
  for (const UnitOutcome& o : pass->outcomes) {
    EXPECT_FALSE(o.placed()) << o.unit.id;
    EXPECT_FALSE(o.placed_box) << o.unit.id;
  }
  const fs::path out = save("untranslated", pass->pdf);
  expect_qpdf_clean(out);
  // With nothing to place, nothing may be erased either: an eraser that ran ahead of the
  // placements would show here as missing text.
  EXPECT_EQ(squeezed(page_text(out, 1) + page_text(out, 2)),
            squeezed(page_text(save("source", *newsletter_), 1) + page_text(save("source", *newsletter_), 2)));
}

// The eraser's and the writer's updates leave the replaced content streams
// behind; the pruning pass drops them and the pages read as before.
TEST_F(PagePass, PruningThePassOutputDropsWhatTheUpdatesReplaced) {
  const TranslationMap translations = translations_of(*newsletter_);
  EraseCache cache;
  auto pass = collect_page_text(*newsletter_, std::nullopt, translations, {}, cache);
  ASSERT_TRUE(pass) << pass.error().message();
  // The budget is handed over directly here and not through the thread's slot, which the budget
  // tests further down use.
  auto pruned = folivar::document::prune_unreferenced(
      folivar::StreamBudget::create(folivar::stream_budget::kDefaultTotal, folivar::stream_budget::kDefaultPerStream),
      pass->pdf);
  ASSERT_TRUE(pruned) << pruned.error().message();
  // The result has two layers: the outer one carries an error, the inner one says whether a pruned
  // file was produced at all. Both are checked before the double dereference below.
  ASSERT_TRUE(*pruned);
  auto before = folivar::reader::load_mem(pass->pdf);
  auto after = folivar::reader::load_mem(**pruned);
  ASSERT_TRUE(before && after);
  // Fewer objects alone could mean that too little was dropped. The second check closes that gap:
  // as many objects are reachable as there are in the file, so no unreferenced one is left.
  EXPECT_LT(after->objects.size(), before->objects.size());
  EXPECT_EQ(folivar::document::reachable_ids(*after).size(), after->objects.size());
  const fs::path in = save("unpruned", pass->pdf);
  const fs::path out = save("pruned", **pruned);
  expect_qpdf_clean(out);
  // Compared without squeezing: pruning must not touch the drawing, so even the line breaks
  // pdftotext finds have to stay the same.
  for (const int page : {1, 2}) EXPECT_EQ(page_text(out, page), page_text(in, page));
}

TEST_F(PagePass, ARefusedUnitLosesItsTranslationAndItsPageIsMeasuredAgain) {
  ASSERT_FALSE(mixed_->empty());
  const TranslationMap translations = translations_of(*mixed_);
  std::string refused_key;
  // The key of the Helvetica paragraph is looked up by its text in a separate run of the page
  // jobs. This relies on the same source giving the same block ids each time, as does the whole
  // use of translations_of().
  auto jobs = inplace::run_page_jobs(*mixed_, std::nullopt);
  ASSERT_TRUE(jobs);
  for (const inplace::TextBlock& b : jobs->pages[0].blocks)
    if (b.source_text.starts_with("Visitors")) refused_key = b.id;
  ASSERT_FALSE(refused_key.empty());

  EraseCache cache;
  auto pass = collect_page_text(*mixed_, std::nullopt, translations, {}, cache);
  ASSERT_TRUE(pass) << pass.error().message();
  // Three units on page 1 and one on page 2. The refused unit's translation is dropped for the
  // second measuring, but that must happen on a copy, since the caller still holds this map.
  EXPECT_EQ(translations.size(), 4u) << "the caller's map stays as it was";
  const fs::path out = save("refused", pass->pdf);
  expect_qpdf_clean(out);
  // Taken before the loop because the string inside it has the same name as the page_text() helper
  // and hides it there.
  const std::string first = squeezed(page_text(out, 1));
  const std::string second = squeezed(page_text(out, 2));
  for (const UnitOutcome& o : pass->outcomes) {
    const std::string& page_text = o.unit.page_index == 0 ? first : second;
    // A refused unit must keep its source text and show no translation. Having both would print
    // two texts over each other, and having neither would lose the paragraph.
    if (o.unit.id == refused_key) {
      EXPECT_EQ(o.fate, inplace::UnitFate::Refused);
      EXPECT_FALSE(o.placed_box);
      EXPECT_FALSE(o.translation);
      EXPECT_NE(page_text.find(squeezed(o.unit.source_text)), std::string::npos) << page_text;
      EXPECT_EQ(page_text.find(squeezed(translations.at(o.unit.id))), std::string::npos) << page_text;
    } else {
      // The units beside it on the measured-again page are placed and erased all the same.
      EXPECT_EQ(o.fate, inplace::UnitFate::Placed) << o.unit.id;
      EXPECT_NE(page_text.find(squeezed(translations.at(o.unit.id))), std::string::npos) << page_text;
      EXPECT_TRUE(o.translation);
      EXPECT_EQ(page_text.find(squeezed(o.unit.source_text)), std::string::npos) << page_text;
    }
  }
}

TEST_F(PagePass, PagesWhoseErasureAndPlacementDisagreeGetTheirSourcePagesBack) {
  const TranslationMap translations = translations_of(*newsletter_);
  EraseCache cache;
  auto pass = collect_page_text(*newsletter_, std::nullopt, translations, {}, cache);
  ASSERT_TRUE(pass) << pass.error().message();
  // Stands for the eraser's account of what it erased. Every unit of this document is placed, so
  // the full list agrees with the outcomes, and each case below departs from it in one way.
  std::vector<std::string> every_key;
  for (const UnitOutcome& o : pass->outcomes) every_key.push_back(o.unit.id);

  // The eraser's account agrees with the placements: nothing is restored.
  {
    // restore_disagreeing_pages() changes both the PDF and the outcomes in place, so each case
    // starts from fresh copies of the pass result.
    std::string output = pass->pdf;
    std::vector<UnitOutcome> outcomes = pass->outcomes;
    auto restored = restore_disagreeing_pages(*newsletter_, output, outcomes, every_key);
    ASSERT_TRUE(restored) << restored.error().message();
    EXPECT_TRUE(restored->empty());
    // Byte equality: when no page disagrees, the file is not even written anew.
    EXPECT_EQ(output, pass->pdf);
  }
  // A placed unit of page 2 that the eraser did not list: page 2 alone comes back, all its units (1, 9).
  {
    std::string output = pass->pdf;
    std::vector<UnitOutcome> outcomes = pass->outcomes;
    std::vector<std::string> listed;
    std::string left_out;
    for (const UnitOutcome& o : outcomes) {
      // Leaves out only the first unit found on the second page; its neighbours there stay listed.
      // The set checked below holds zero-based page indices, so {1} means the second page.
      if (o.unit.page_index == 1 && left_out.empty()) left_out = o.unit.id;
      else listed.push_back(o.unit.id);
    }
    auto restored = restore_disagreeing_pages(*newsletter_, output, outcomes, listed);
    ASSERT_TRUE(restored) << restored.error().message();
    EXPECT_EQ(*restored, (std::set<std::uint64_t>{1}));
    for (const UnitOutcome& o : outcomes) {
      if (o.unit.page_index == 0) {
        EXPECT_TRUE(o.placed());
        continue;
      }
      // Units whose keys were listed are restored along with the one left out, because a page
      // comes back as a whole. Their placement data has to be cleared too, or a caller would
      // believe in boxes and translations that are no longer on the page.
      EXPECT_EQ(o.fate, inplace::UnitFate::Restored);
      EXPECT_FALSE(o.placed_box || o.fit_scale || o.line_pitch || o.translation);
      EXPECT_EQ(o.placed_line_count, 0u);
      EXPECT_EQ(o.tag, 255);
    }
    const fs::path out = save("restored", output);
    expect_qpdf_clean(out);
    EXPECT_NE(page_text(out, 2).find("Notes from the council"), std::string::npos) << page_text(out, 2);
    EXPECT_EQ(page_text(out, 2).find("Abgrf"), std::string::npos) << page_text(out, 2);
    // Page 1 keeps its translated heading, which shows that restoring one page does not undo the
    // others.
    EXPECT_NE(page_text(out, 1).find("Uneobhe"), std::string::npos) << page_text(out, 1);
    EXPECT_EQ(page_text(out, 1).find("Harbour town newsletter"), std::string::npos) << page_text(out, 1);
  }
  // No erased key at all while units are placed: every page with a placed unit comes back.
  {
    std::string output = pass->pdf;
    std::vector<UnitOutcome> outcomes = pass->outcomes;
    auto restored = restore_disagreeing_pages(*newsletter_, output, outcomes, {});
    ASSERT_TRUE(restored) << restored.error().message();
    EXPECT_EQ(*restored, (std::set<std::uint64_t>{0, 1}));
    for (const UnitOutcome& o : outcomes) EXPECT_EQ(o.fate, inplace::UnitFate::Restored);
    const fs::path out = save("all-restored", output);
    expect_qpdf_clean(out);
    EXPECT_NE(page_text(out, 1).find("Harbour town newsletter"), std::string::npos);
    EXPECT_EQ((page_text(out, 1) + page_text(out, 2)).find("Uneobhe"), std::string::npos);
    EXPECT_NE(page_text(out, 2).find("Notes from the council"), std::string::npos);
  }
  // An erased key that belongs to no outcome: every page comes back.
  {
    std::string output = pass->pdf;
    std::vector<UnitOutcome> outcomes = pass->outcomes;
    std::vector<std::string> keys = every_key;
    // This key matches none of the outcomes, so the disagreement cannot be pinned to one page.
    // Hence both pages are given back, although each placed unit was listed.
    keys.push_back("p9-0");
    auto restored = restore_disagreeing_pages(*newsletter_, output, outcomes, keys);
    ASSERT_TRUE(restored) << restored.error().message();
    EXPECT_EQ(*restored, (std::set<std::uint64_t>{0, 1}));
  }
}

// The Link annotations of a page, each as x_min, y_min, x_max, y_max.
std::vector<std::array<double, 4>> link_rects(const std::string& pdf, int page_index) {
  // Any failure to load the library, the document or the page gives an empty list, which looks
  // like a page without links. Callers that expect links therefore assert the count before they
  // use the rectangles.
  std::vector<std::array<double, 4>> out;
  auto pdfium = pdfium::load_library();
  if (!pdfium) return out;
  const auto& fn = pdfium->fn();
  // PDFium reads from the caller's buffer while the document is open, so pdf must stay alive and
  // unchanged until FPDF_CloseDocument below.
  FPDF_DOCUMENT doc = fn.FPDF_LoadMemDocument64(pdf.data(), pdf.size(), nullptr);
  if (doc == nullptr) return out;
  if (FPDF_PAGE page = fn.FPDF_LoadPage(doc, page_index)) {
    for (int i = 0; i < fn.FPDFPage_GetAnnotCount(page); ++i) {
      FPDF_ANNOTATION a = fn.FPDFPage_GetAnnot(page, i);
      FS_RECTF r{};
      // Subtype 2 is PDFium's FPDF_ANNOT_LINK. The corners are sorted because a PDF rectangle may
      // name any two opposite corners, and near() compares side by side.
      if (fn.FPDFAnnot_GetSubtype(a) == 2 && fn.FPDFAnnot_GetRect(a, &r))
        out.push_back({std::min(r.left, r.right), std::min(r.bottom, r.top), std::max(r.left, r.right),
                       std::max(r.bottom, r.top)});
      // Closed for every annotation, link or not. Handles are released from the inside out:
      // annotation, page, document.
      fn.FPDFPage_CloseAnnot(a);
    }
    fn.FPDF_ClosePage(page);
  }
  fn.FPDF_CloseDocument(doc);
  return out;
}

// Each side may differ by up to 0.05 points, which absorbs PDFium's single-precision floats and
// rounded numbers in the file. 70.04 matches 70, while 70.1 does not.
bool near(const std::array<double, 4>& a, const std::array<double, 4>& b) {
  for (int i = 0; i < 4; ++i)
    if (std::fabs(a[i] - b[i]) > 0.05) return false;
  return true;
}

TEST_F(PagePass, ALinkOverAOneLineHeadingMovesOntoItsTranslation) {
  ASSERT_FALSE(links_->empty());
  ASSERT_EQ(link_rects(*links_, 0).size(), 2u);
  const TranslationMap translations = translations_of(*links_);
  EraseCache cache;
  auto pass = collect_page_text(*links_, std::nullopt, translations, {}, cache);
  ASSERT_TRUE(pass) << pass.error().message();
  const UnitOutcome* heading = nullptr;
  // The pointer goes into pass->outcomes, so pass must live on and its list must not change while
  // heading is used.
  for (const UnitOutcome& o : pass->outcomes)
    if (o.unit.source_text.starts_with("Harbour")) heading = &o;
  ASSERT_NE(heading, nullptr);
  ASSERT_TRUE(heading->placed());
  ASSERT_TRUE(heading->placed_box);

  auto jobs = inplace::run_page_jobs(*links_, std::nullopt);
  ASSERT_TRUE(jobs);
  // The page is not turned: page space maps to PDF space by flipping y on the page's height.
  const Box& placed = *heading->placed_box;
  // The lower edge on the page, y1, becomes y_min in PDF space. The link's old rectangle shows the
  // flip: page-space y from 56 to 78 turns into 792 - 78 = 714 and 792 - 56 = 736.
  const std::array<double, 4> expected{placed.x0, 792 - placed.y1, placed.x1, 792 - placed.y0};
  const auto rects = link_rects(pass->pdf, 0);
  // Must stop the test on a mismatch, because the failure message below indexes both rectangles.
  ASSERT_EQ(rects.size(), 2u);
  EXPECT_TRUE(std::ranges::any_of(rects, [&](const auto& r) { return near(r, expected); }))
      << rects[0][0] << " " << rects[0][1] << " " << rects[0][2] << " " << rects[0][3] << " / " << expected[0] << " "
      << expected[1] << " " << expected[2] << " " << expected[3];
  // The link over the two column paragraphs cannot follow both: it stays
  // where it was, and so do the paragraphs it lies over, as printed.
  EXPECT_TRUE(std::ranges::any_of(rects, [&](const auto& r) { return near(r, {70, 624, 480, 652}); }));
  // Nothing is left at the old place, so the link was moved and not copied.
  EXPECT_FALSE(std::ranges::any_of(rects, [&](const auto& r) { return near(r, {70, 714, 300, 736}); }));
  const fs::path out = save("links", pass->pdf);
  expect_qpdf_clean(out);
  // Box takes x0, x1, y0, y1, so the link's PDF rectangle has to be reordered and flipped: y from
  // 624 to 652 becomes 140 to 168 in page space.
  const std::string under = squeezed(box_text(out, 1, Box{70, 480, 792 - 652, 792 - 624}));
  std::size_t kept = 0;
  for (const UnitOutcome& o : pass->outcomes) {
    // Only units whose whole source text is read under the link are checked. Counting them
    // matters, since with no match at all the expectations in this loop would never run.
    if (under.find(squeezed(o.unit.source_text)) == std::string::npos) continue;
    ++kept;
    EXPECT_EQ(o.fate, inplace::UnitFate::Refused) << o.unit.id;
    EXPECT_FALSE(o.placed_box) << o.unit.id;
  }
  EXPECT_EQ(kept, 2u) << under;
  // The note counts pages from 1 and gives one line for the page with the number of paragraphs.
  // Its wording is matched exactly, singular and plural included, as the next test shows with "1
  // paragraph".
  EXPECT_NE(std::ranges::find(pass->notes, "page 1: 2 paragraphs kept as printed: link-cannot-follow-translation"),
            pass->notes.end());
}

// A web link over some words inside a paragraph of two lines: the
// translation is set anew, so the linked words would move from under the
// link. The paragraph keeps its source text under its link; the units
// without links are translated.
TEST_F(PagePass, ALinkInsideAParagraphKeepsThatParagraphAsPrintedUnderIt) {
  // The front page's PostScript ends without showpage, which is why it is added here. The pdfmark
  // has to come before it, since an annotation goes onto the page being built.
  const std::string source = make(
      "inline-link", std::string(kPageSetup) + kNewsletterFront +
                         "[ /Rect [230 686 300 700] /Border [0 0 0] /Action << /Subtype /URI /URI "
                         "(https://example.org/ferry) >> /Subtype /Link /ANN pdfmark\nshowpage\n");
  ASSERT_FALSE(source.empty());
  const fs::path pdf = save("inline-link-source", source);
  const Box link{230, 300, 792 - 700, 792 - 686};
  // The linked words are read from the source first and serve as the reference: after the pass the
  // same box must give the same words.
  const std::string linked = squeezed(box_text(pdf, 1, link));
  ASSERT_FALSE(linked.empty());

  const TranslationMap translations = translations_of(source);
  EraseCache cache;
  auto pass = collect_page_text(source, std::nullopt, translations, {}, cache);
  ASSERT_TRUE(pass) << pass.error().message();
  const fs::path out = save("inline-link", pass->pdf);
  expect_qpdf_clean(out);
  // The link is where it was, over the words it links.
  const auto rects = link_rects(pass->pdf, 0);
  ASSERT_EQ(rects.size(), 1u);
  EXPECT_TRUE(near(rects[0], {230, 686, 300, 700}));
  EXPECT_EQ(squeezed(box_text(out, 1, link)), linked);
  const std::string text = squeezed(page_text(out, 1));
  std::size_t kept = 0;
  for (const UnitOutcome& o : pass->outcomes) {
    // The ferry paragraph is refused whole, not just the line under the link. The counter makes
    // sure this branch was taken exactly once.
    if (o.unit.source_text.starts_with("The ferry")) {
      ++kept;
      EXPECT_EQ(o.fate, inplace::UnitFate::Refused);
      EXPECT_NE(text.find(squeezed(o.unit.source_text)), std::string::npos) << text;
    } else {
      EXPECT_EQ(o.fate, inplace::UnitFate::Placed) << o.unit.id;
      EXPECT_NE(text.find(squeezed(translations.at(o.unit.id))), std::string::npos) << text;
    }
  }
  EXPECT_EQ(kept, 1u);
  EXPECT_NE(std::ranges::find(pass->notes, "page 1: 1 paragraph kept as printed: link-cannot-follow-translation"),
            pass->notes.end());
}

// The pages with placements are read for their annotations while the
// writer runs: a page without links is passed over, and the links of the
// page after it move as they do on that page alone.
TEST_F(PagePass, TheLinksOfAPageAfterOneWithoutLinksMoveAsOnTheirOwn) {
  // The first page is the front page without its links, the second is the same page as in links_.
  // The second page's links must therefore end up where the single-page document has them.
  const std::string two = make("links-second", std::string(kPageSetup) + kNewsletterFront + "showpage\n" +
                                                   kNewsletterFront + kLinks);
  ASSERT_TRUE(link_rects(two, 0).empty());
  ASSERT_EQ(link_rects(two, 1).size(), 2u);
  // One cache for each source, so neither run can lean on decisions made for the other.
  EraseCache alone_cache, two_cache;
  auto alone = collect_page_text(*links_, std::nullopt, translations_of(*links_), {}, alone_cache);
  auto both = collect_page_text(two, std::nullopt, translations_of(two), {}, two_cache);
  ASSERT_TRUE(alone && both);
  EXPECT_TRUE(link_rects(both->pdf, 0).empty());
  const auto moved = link_rects(both->pdf, 1), expected = link_rects(alone->pdf, 0);
  ASSERT_EQ(moved.size(), expected.size());
  for (std::size_t i = 0; i < moved.size(); ++i) EXPECT_TRUE(near(moved[i], expected[i])) << i;
  // Without this check two runs that both left the links unmoved would also agree with each other.
  EXPECT_FALSE(std::ranges::any_of(moved, [&](const auto& r) { return near(r, {70, 714, 300, 736}); }));
}

TEST(PageBoxToPdf, FollowsThePageRotation) {
  // A page box 612 x 792 at (10, 800) in PDF space; a page-space box 100..200 x 50..70.
  const Box box{100, 200, 50, 70};
  struct Case {
    std::uint8_t turns;
    std::array<double, 4> pdf;
  };
  // The page spans x 10 to 622 and y 8 to 800 in PDF space. Unturned, x is 10 + 100 = 110 and y is
  // 800 - 70 = 730. After one turn page-space y runs along x, 10 + 50 = 60, and x runs up from the
  // bottom, 8 + 100 = 108. After two, x is 622 - 200 = 422 and y is 8 + 50 = 58. After three, x is
  // 622 - 70 = 552 and y is 800 - 200 = 600. Whole numbers allow exact comparison.
  for (const Case& c : {Case{0, {110, 730, 210, 750}}, Case{1, {60, 108, 80, 208}},
                        Case{2, {422, 58, 522, 78}}, Case{3, {552, 600, 572, 700}}}) {
    inplace::PageBox page;
    page.left = 10;
    page.top = 800;
    page.width = 612;
    page.height = 792;
    page.quarter_turns = c.turns;
    EXPECT_EQ(page_box_to_pdf(box, page), c.pdf) << int(c.turns);
  }
}

TEST_F(PagePass, ASecondAttemptOnTheSameSourceKeepsTheEraseCache) {
  const TranslationMap translations = translations_of(*newsletter_);
  EraseCache cache;
  auto first = collect_page_text(*newsletter_, std::nullopt, translations, {}, cache);
  ASSERT_TRUE(first);
  ASSERT_EQ(cache.source_hash, source_hash(*newsletter_));
  // A planted entry that the pass would not make itself. It survives only if the second attempt
  // leaves the cache's entries standing instead of clearing and refilling them.
  const erase::ProbeKey marker{folivar::ObjectId{999999, 0}, "marker"};
  cache.entries[marker] = true;
  const std::size_t kept = cache.entries.size();

  auto again = collect_page_text(*newsletter_, std::nullopt, translations, {}, cache);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_TRUE(cache.entries.contains(marker));
  // No new entries either: each probe the second attempt needs was already answered by the first.
  EXPECT_EQ(cache.entries.size(), kept);
  // The second attempt takes the first one's page decisions and gives the same output.
  EXPECT_FALSE(cache.rewrites.pages.empty());
  // Compared inside EXPECT_TRUE so that a failure does not print two whole PDFs.
  EXPECT_TRUE(again->pdf == first->pdf);
  ASSERT_EQ(again->outcomes.size(), first->outcomes.size());
  for (std::size_t i = 0; i < first->outcomes.size(); ++i) {
    EXPECT_EQ(again->outcomes[i].fate, first->outcomes[i].fate);
    EXPECT_EQ(again->outcomes[i].placed_box, first->outcomes[i].placed_box);
  }

  // Another source clears the entries and decisions made for the first.
  cache.rewrites.pages.at(0).outcomes.front().tag = 77;
  ASSERT_TRUE(collect_page_text(*links_, std::nullopt, translations_of(*links_), {}, cache));
  EXPECT_EQ(cache.source_hash, source_hash(*links_));
  EXPECT_FALSE(cache.entries.contains(marker));
  // Both sources have a page 0, so its presence proves nothing about clearing. The planted tag 77
  // does: if it were still there, the newsletter's decision would have been used for the links
  // document.
  ASSERT_TRUE(cache.rewrites.pages.contains(0));
  EXPECT_NE(cache.rewrites.pages.at(0).outcomes.front().tag, 77);
}

TEST_F(PagePass, TheParserThreadsShareTheCallersBudget) {
  const TranslationMap translations = translations_of(*newsletter_);
  // Copies of a StreamBudget point to the same shared state, so what is drawn through the slot can
  // be read from this object afterwards.
  const auto budget = folivar::StreamBudget::create(folivar::stream_budget::kDefaultTotal,
                                                    folivar::stream_budget::kDefaultPerStream);
  {
    folivar::stream_budget::ScopedThreadBudget slot(budget);
    EraseCache cache;
    ASSERT_TRUE(collect_page_text(*newsletter_, std::nullopt, translations, {}, cache));
  }
  // The remaining amount is shared between threads and is read under its lock. A value below the
  // total shows that the pass drew on this budget; with budgets of their own, the parser threads
  // would have left it full.
  std::lock_guard lock(budget.shared->lock);
  EXPECT_LT(budget.shared->remaining, folivar::stream_budget::kDefaultTotal);
}

TEST_F(PagePass, AnExhaustedBudgetFailsTheEraser) {
  const TranslationMap translations = translations_of(*newsletter_);
  // Set only after the translations are made, because the page jobs that supply them would
  // otherwise run with these 16 bytes as well. The pass must then report an error instead of
  // returning a partly erased file.
  folivar::stream_budget::ScopedThreadBudget slot(folivar::StreamBudget::create(16, 16));
  EraseCache cache;
  auto pass = collect_page_text(*newsletter_, std::nullopt, translations, {}, cache);
  ASSERT_FALSE(pass);
  EXPECT_EQ(pass.error().kind(), FileError::PdfErase) << pass.error().message();
}

TEST_F(PagePass, ASourceThatCannotBeReadFailsThePass) {
  EraseCache cache;
  // The header looks like a PDF but no document follows. The kind is Pdf and not PdfErase, so
  // callers can tell an unreadable source from a failed erasure.
  auto pass = collect_page_text("%PDF-1.4 not a document", std::nullopt, {{"p1-0", "x"}}, {}, cache);
  ASSERT_FALSE(pass);
  EXPECT_EQ(pass.error().kind(), FileError::Pdf);
}

TEST(ParserJob, RunsOnANamedThreadWithTheCallersBudgetInItsSlot) {
  const auto budget = folivar::StreamBudget::create(1000, 100);
  folivar::stream_budget::ScopedThreadBudget slot(budget);
  auto ran = run_parser_job<std::string>([&](const folivar::StreamBudget& handed) {
    // 16 bytes is the Linux limit for a thread name, terminating null included.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    // The slot is read by swapping in an empty budget, which returns the one held, and then
    // putting that back. Without the restore the rest of the job would run on the empty budget.
    auto held = folivar::stream_budget::swap_thread_budget(folivar::StreamBudget{});
    folivar::stream_budget::restore_thread_budget(held);
    // Compares the shared pointers, not the limits: a new budget with the same 1000 and 100 would
    // look alike but count separately.
    const bool same = handed.shared == budget.shared && held && held->shared == budget.shared;
    return std::string(name) + (same ? " same" : " other");
  });
  ASSERT_TRUE(ran);
  EXPECT_EQ(*ran, "pdf-parser same");
}

TEST(ParserJob, AnAbortIsTheParserPanicError) {
  // An exception leaving a thread's function would end the process, so it has to be caught in the
  // worker and turned into an error for the caller. The return type is spelled out because a body
  // that only throws would be deduced as void.
  auto ran = run_parser_job<int>([](const folivar::StreamBudget&) -> int { throw std::runtime_error("boom"); });
  ASSERT_FALSE(ran);
  EXPECT_NE(ran.error().message().find("PDF parser worker panicked"), std::string::npos) << ran.error().message();
}

TEST(ParserJob, WithoutABudgetTheJobGetsAFreshDefaultOne) {
  // No scoped budget is set in this test, so the calling thread has none to hand on. A remaining
  // amount equal to the full default shows that the budget is new and nothing has been drawn from
  // it.
  auto ran = run_parser_job<std::uint64_t>([](const folivar::StreamBudget& handed) {
    std::lock_guard lock(handed.shared->lock);
    return handed.shared->remaining + handed.per_stream_cap;
  });
  ASSERT_TRUE(ran);
  EXPECT_EQ(*ran, folivar::stream_budget::kDefaultTotal + folivar::stream_budget::kDefaultPerStream);
}

}  // namespace
}  // namespace files::pdf::parser
