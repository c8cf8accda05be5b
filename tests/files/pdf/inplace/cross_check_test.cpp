// The output cross-check and its drawing checks through the real PDFium, on
// ghostscript PDFs rewritten by the real rewrite pass after the real eraser,
// and on outputs made to fail each check: source text left in place, keys
// that match nothing, collisions, lines that left no ink, redrawn rules.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "files/pdf/erase/erase.hpp"
#include "files/pdf/inplace/cross_check.hpp"
#include "files/pdf/inplace/rewrite_pass.hpp"
#include "files/pdf/parser/page_pass.hpp"
#include "files/pdf/parser/parser_thread.hpp"
#include "newsletter_pdf.hpp"
#include "pdf_tools.hpp"
#include "pseudo_translation.hpp"
#include "support/temp_dir.hpp"

namespace files::pdf::inplace {
namespace {

namespace fs = std::filesystem;
using tolvane_test::read_file;

// Two rules and a frame, drawn in the order given.
std::string rules_page(const std::string& paths) {
  return "%!PS\n<< /PageSize [612 792] >> setpagedevice\n1 setlinewidth\n" + paths +
         "/NimbusSans-Regular findfont 10 scalefont setfont\n72 500 moveto (A line of text under the rules.) show\n"
         "showpage\n";
}
constexpr const char* kRuleA = "72 700 moveto 540 700 lineto stroke\n";
constexpr const char* kRuleB = "72 650 moveto 540 650 lineto stroke\n";
constexpr const char* kRuleALower = "72 699 moveto 540 699 lineto stroke\n";

class CrossCheck : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv("TOLVANE_PDFIUM_LIBRARY", TOLVANE_PDFIUM_PATH, 1);
    ::unsetenv("TOLVANE_PDF_INPLACE_FONT");
    dir_ = new tolvane_test::TempDir("tolvane-cross-check");
    two_ = new std::string(read_file(pdf_tools::ghostscript_pdf(dir_->path(), "two", inplace_fixtures::newsletter())));
  }
  static void TearDownTestSuite() {
    delete dir_;
    delete two_;
  }

  static TranslationMap translations_of(const std::string& pdf) {
    TranslationMap out;
    auto jobs = run_page_jobs(pdf, std::nullopt);
    EXPECT_TRUE(jobs);
    if (jobs)
      for (const auto& page : jobs->pages)
        for (const TextBlock& b : page.blocks) out[b.id] = "Zebra " + pseudo_translation::lengthened(b.source_text);
    return out;
  }

  // The in-place road: measure, erase the placed units' glyphs, write into the erased copy.
  // `erased_copy`, when given, receives the erased copy before the writing.
  static RewriteResult rewrite_erased(const std::string& pdf, const TranslationMap& translations,
                                      std::string* erased_copy = nullptr) {
    auto measured = rewrite_pages(pdf, std::nullopt, translations, {}, RewriteMeasure{}, std::nullopt);
    EXPECT_TRUE(measured) << measured.error().message();
    if (!measured) return {};
    const std::vector<erase::EraseChar> chars = parser::erase_characters(measured->glyphs);
    erase::ProbeCache cache;
    auto erased = parser::run_parser_thread<erase::EraseOutcome, EraseError>(
        pdf, [&](const folivar::StreamBudget& budget, std::string_view bytes) {
          return erase::erase_original_text({budget, bytes, bytes, chars, cache});
        });
    EXPECT_TRUE(erased) << erased.error().message();
    if (!erased) return {};
    if (erased_copy != nullptr) *erased_copy = erased->pdf;
    for (const auto& [unit, reason] : erased->refusals) ADD_FAILURE() << unit << ": " << reason;
    auto written = rewrite_pages(pdf, std::nullopt, translations, {}, RewriteErased{erased->pdf}, std::nullopt);
    EXPECT_TRUE(written) << written.error().message();
    return written ? std::move(*written) : RewriteResult{};
  }

  static tolvane_test::TempDir* dir_;
  static std::string* two_;
};
tolvane_test::TempDir* CrossCheck::dir_ = nullptr;
std::string* CrossCheck::two_ = nullptr;

TEST(CrossCheckText, CompactsWhiteSpace) {
  EXPECT_EQ(compact_text(" a\tb\nc\u00A0d\u3000e\u2009f\u202Fg "), "abcdefg");
  EXPECT_EQ(compact_text("日本 語"), "日本語");
  EXPECT_EQ(compact_text(""), "");
}

TEST(CrossCheckText, OffsetsAndCounts) {
  struct Case {
    std::string text, needle;
    std::vector<std::size_t> offsets;
    std::size_t count;
  };
  for (const Case& c : std::vector<Case>{{"aaaa", "aa", {0, 1, 2}, 2},
                                         {"abcabc", "abc", {0, 3}, 2},
                                         {"abc", "", {}, 0},
                                         {"ab", "abc", {}, 0},
                                         {"日本日本", "日本", {0, 6}, 2},
                                         {"ababab", "abab", {0, 2}, 1}}) {
    EXPECT_EQ(occurrence_offsets(c.text, c.needle), c.offsets) << c.text << " / " << c.needle;
    EXPECT_EQ(occurrence_count(c.text, c.needle), c.count) << c.text << " / " << c.needle;
  }
}

TEST(CrossCheckText, TranslationCountsAddSourceThatStays) {
  PageTexts t;
  t.source = "HelloWorldHello";
  t.output = "BonjourWorldHello";
  t.translations = {"Bonjour"};
  t.joined = "Bonjour";
  t.kept = {{0, 5}};  // the first Hello was replaced
  EXPECT_EQ(translation_counts(t, "Bonjour"), (std::pair<std::size_t, std::size_t>{1, 1}));
  // "Hello" as a translation: once more expected for the Hello that stays.
  EXPECT_EQ(translation_counts(t, "Hello"), (std::pair<std::size_t, std::size_t>{1, 1}));
  EXPECT_EQ(translation_counts(t, ""), (std::pair<std::size_t, std::size_t>{0, 0}));
  // The exact characters count: a wave dash is no fullwidth tilde.
  t.output = "a\u301Cb";
  t.translations = {"a\uFF5Eb"};
  t.joined = t.translations[0];
  const auto [found, expected] = translation_counts(t, "a\uFF5Eb");
  EXPECT_LT(found, expected);
}

TEST_F(CrossCheck, RewrittenPagesPassTheTextChecks) {
  ASSERT_FALSE(two_->empty());
  const TranslationMap translations = translations_of(*two_);
  const RewriteResult written = rewrite_erased(*two_, translations);
  ASSERT_FALSE(written.pdf.empty());
  auto report = cross_check_output(*two_, written.pdf, written.outcomes, std::nullopt);
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(report->source_page_count, 2u);
  EXPECT_EQ(report->output_page_count, 2u);
  ASSERT_EQ(report->pages.size(), 2u);
  EXPECT_EQ(report->placed_units + report->kind_one_units + report->other_kind_units, written.outcomes.size());
  EXPECT_GE(report->placed_units, 5u);
  EXPECT_EQ(report->layout_key_count, written.outcomes.size());
  EXPECT_TRUE(report->translation_short.empty()) << report->translation_short.front();
  EXPECT_TRUE(report->source_left.empty()) << report->source_left.front();
  EXPECT_TRUE(report->placed_source_absent.empty());
  EXPECT_TRUE(report->unplaced_short.empty());
  EXPECT_TRUE(report->fragments_unlocated.empty());
  EXPECT_TRUE(report->layout_keys_unmatched.empty());
  EXPECT_TRUE(report->unit_keys_unmatched.empty());
  EXPECT_TRUE(report->overlapping_units.empty());
  EXPECT_TRUE(report->occupied_overlaps.empty());
  EXPECT_TRUE(report->lines_on_ink.empty()) << report->lines_on_ink.front();
  EXPECT_TRUE(report->lines_without_ink.empty()) << report->lines_without_ink.front();
  for (const PageCheck& p : report->pages) {
    EXPECT_LT(p.changed_outside, 0.001) << p.page;
    EXPECT_EQ(p.lightened_outside, 0u) << p.page;
    EXPECT_EQ(p.path_changes, 0u) << p.page;
  }
}

TEST_F(CrossCheck, SourceTextLeftUnderTheTranslationIsListed) {
  const TranslationMap translations = translations_of(*two_);
  // Written over the source itself: the replaced text is still on the page.
  auto written = rewrite_pages(*two_, std::nullopt, translations, {}, RewriteErased{*two_}, std::nullopt);
  ASSERT_TRUE(written) << written.error().message();
  auto report = cross_check_output(*two_, written->pdf, written->outcomes, std::nullopt);
  ASSERT_TRUE(report) << report.error().message();
  std::vector<std::string> placed;
  for (const UnitOutcome& u : written->outcomes)
    if (u.kind == 0) placed.push_back(u.unit.id);
  EXPECT_EQ(report->source_left, placed);
  EXPECT_TRUE(report->translation_short.empty());
  // The lines are judged against the source without its replaced text: clear.
  EXPECT_TRUE(report->lines_on_ink.empty());
}

TEST_F(CrossCheck, AnErasedPageWithoutItsTranslationsIsShortAndInkless) {
  const TranslationMap translations = translations_of(*two_);
  std::string erased;
  const RewriteResult written = rewrite_erased(*two_, translations, &erased);
  ASSERT_FALSE(erased.empty());
  // The erased copy as the output: no translation reached it, no written line left ink.
  auto report = cross_check_output(*two_, erased, written.outcomes, std::nullopt);
  ASSERT_TRUE(report) << report.error().message();
  std::vector<std::string> placed, lines;
  for (const UnitOutcome& u : written.outcomes) {
    if (u.kind != 0) continue;
    placed.push_back(u.unit.id);
    for (std::size_t n = 1; n <= std::max<std::size_t>(u.line_boxes.size(), 1); ++n)
      lines.push_back(u.unit.id + ":line" + std::to_string(n));
  }
  EXPECT_EQ(report->translation_short, placed);
  EXPECT_TRUE(report->source_left.empty());
  EXPECT_EQ(report->lines_without_ink, lines);
  EXPECT_TRUE(report->lines_on_ink.empty());
}

TEST_F(CrossCheck, TheUntouchedSourceKeepsWhatWasToBeReplaced) {
  const TranslationMap translations = translations_of(*two_);
  RewriteResult written = rewrite_erased(*two_, translations);
  // Translations that share no text with their sources, and the source as the output.
  std::vector<std::string> placed;
  for (UnitOutcome& u : written.outcomes) {
    if (u.kind != 0) continue;
    u.translation = "Zyx qwv " + u.unit.id;
    placed.push_back(u.unit.id);
  }
  auto report = cross_check_output(*two_, *two_, written.outcomes, std::nullopt);
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(report->translation_short, placed);
  EXPECT_EQ(report->source_left, placed);
  EXPECT_TRUE(report->unplaced_short.empty());
}

TEST_F(CrossCheck, KeysMatchOnceAndLimitsCheckLeadingPages) {
  const TranslationMap translations = translations_of(*two_);
  const RewriteResult written = rewrite_erased(*two_, translations);
  ASSERT_GE(written.outcomes.size(), 3u);
  std::vector<UnitOutcome> outcomes = written.outcomes;
  const std::string dropped = outcomes.back().unit.id;
  outcomes.pop_back();
  outcomes.push_back(outcomes.front());  // a repeat
  UnitOutcome stranger = outcomes.front();
  stranger.unit.id = "p9-0";
  stranger.kind = 3;
  stranger.unit.page_index = 7;
  outcomes.push_back(stranger);
  auto report = cross_check_output(*two_, written.pdf, outcomes, std::nullopt);
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(report->unit_keys_unmatched, (std::vector<std::string>{outcomes.front().unit.id, "p9-0"}));
  EXPECT_EQ(report->layout_keys_unmatched, (std::vector<std::string>{dropped}));
  EXPECT_EQ(report->other_kind_units, 1u);
  EXPECT_EQ(report->placed_units + report->kind_one_units + report->other_kind_units, outcomes.size());

  auto limited = cross_check_output(*two_, written.pdf, written.outcomes, 1);
  ASSERT_TRUE(limited) << limited.error().message();
  EXPECT_EQ(limited->source_page_count, 2u);
  ASSERT_EQ(limited->pages.size(), 1u);
  EXPECT_EQ(limited->pages[0].page, 0u);
}

TEST_F(CrossCheck, PlacedBoxesThatCollideArePaired) {
  const TranslationMap translations = translations_of(*two_);
  const RewriteResult written = rewrite_erased(*two_, translations);
  std::vector<UnitOutcome> outcomes = written.outcomes;
  // Two placed units of page 0: the second's lines moved onto the first's.
  std::vector<std::size_t> placed;
  for (std::size_t i = 0; i < outcomes.size(); ++i)
    if (outcomes[i].kind == 0 && outcomes[i].unit.page_index == 0 && !outcomes[i].line_boxes.empty())
      placed.push_back(i);
  ASSERT_GE(placed.size(), 2u);
  UnitOutcome& a = outcomes[placed[0]];
  UnitOutcome& b = outcomes[placed[1]];
  b.placed_box = a.placed_box;
  b.line_boxes = a.line_boxes;
  auto report = cross_check_output(*two_, written.pdf, outcomes, std::nullopt);
  ASSERT_TRUE(report) << report.error().message();
  const std::pair<std::string, std::string> ab{a.unit.id, b.unit.id}, ba{b.unit.id, a.unit.id};
  EXPECT_NE(std::ranges::find(report->overlapping_units, ab), report->overlapping_units.end());
  EXPECT_NE(std::ranges::find(report->overlapping_units, ba), report->overlapping_units.end());
}

TEST_F(CrossCheck, RedrawnRulesArePathChanges) {
  const std::string source = read_file(pdf_tools::ghostscript_pdf(dir_->path(), "rules", rules_page(std::string(kRuleA) + kRuleB)));
  const std::string lower =
      read_file(pdf_tools::ghostscript_pdf(dir_->path(), "lower", rules_page(std::string(kRuleALower) + kRuleB)));
  const std::string swapped =
      read_file(pdf_tools::ghostscript_pdf(dir_->path(), "swapped", rules_page(std::string(kRuleB) + kRuleA)));
  struct Case {
    const std::string* output;
    std::uint64_t changes;
  };
  for (const Case& c : {Case{&source, 0}, Case{&lower, 2}, Case{&swapped, 1}}) {
    auto report = cross_check_output(source, *c.output, {}, std::nullopt);
    ASSERT_TRUE(report) << report.error().message();
    ASSERT_EQ(report->pages.size(), 1u);
    EXPECT_EQ(report->pages[0].path_changes, c.changes);
    if (c.changes == 2) {
      EXPECT_GT(report->pages[0].changed_outside, 0.0);
    } else if (c.changes == 0) {
      EXPECT_EQ(report->pages[0].changed_outside, 0.0);
    }
  }
}

TEST_F(CrossCheck, APlacedBoxOverARuleIsOccupiedAndOnInk) {
  const std::string source =
      read_file(pdf_tools::ghostscript_pdf(dir_->path(), "ruled", rules_page(std::string(kRuleA) + kRuleB)));
  const TranslationMap translations = translations_of(source);
  RewriteResult written = rewrite_erased(source, translations);
  ASSERT_EQ(written.outcomes.size(), 1u);
  UnitOutcome& u = written.outcomes[0];
  ASSERT_EQ(u.kind, 0);
  auto clean = cross_check_output(source, written.pdf, written.outcomes, std::nullopt);
  ASSERT_TRUE(clean) << clean.error().message();
  EXPECT_TRUE(clean->occupied_overlaps.empty());
  EXPECT_TRUE(clean->lines_on_ink.empty());
  // The same unit claimed to stand across the upper rule (page y 92).
  u.placed_box = Box{72, 300, 86, 98};
  u.line_boxes = {*u.placed_box};
  auto report = cross_check_output(source, written.pdf, written.outcomes, std::nullopt);
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(report->occupied_overlaps, std::vector<std::string>{u.unit.id});
  EXPECT_EQ(report->lines_on_ink, std::vector<std::string>{u.unit.id + ":line1"});
  EXPECT_EQ(report->lines_without_ink, std::vector<std::string>{u.unit.id + ":line1"});
}

TEST_F(CrossCheck, DifferentPageSizesChangeTheWholePage) {
  const std::string small = read_file(pdf_tools::ghostscript_pdf(
      dir_->path(), "small", "%!PS\n<< /PageSize [300 400] >> setpagedevice\n/NimbusSans-Regular findfont 10 scalefont setfont\n"
                      "72 300 moveto (Notes of the garden society) show\nshowpage\n"));
  auto report = cross_check_output(*two_, small, {}, std::nullopt);
  ASSERT_TRUE(report) << report.error().message();
  ASSERT_EQ(report->pages.size(), 1u);
  EXPECT_EQ(report->pages[0].changed_outside, 1.0);
  // 612 x 792 points at 1.25 is the larger raster.
  EXPECT_EQ(report->pages[0].lightened_outside, 765u * 990u);
}

TEST_F(CrossCheck, AnOutputPdfiumCannotOpenIsAnError) {
  auto report = cross_check_output(*two_, "%PDF-1.7 not a document", {}, std::nullopt);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().message(), inplace_pdfium_failure().message());
}

}  // namespace
}  // namespace files::pdf::inplace
