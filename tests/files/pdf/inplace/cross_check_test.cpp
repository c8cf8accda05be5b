// The output cross-check and its drawing checks through the real PDFium, on
// ghostscript PDFs rewritten by the real rewrite pass after the real eraser,
// and on outputs made to fail each check: source text left in place, keys
// that match nothing, collisions, lines that left no ink, redrawn rules; and
// the same checks split across real forked page helpers, whose answers are
// taken only when sound.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <fmt/format.h>

#include "files/pdf/erase/erase.hpp"
#include "files/pdf/inplace/check_sessions.hpp"
#include "files/pdf/inplace/cross_check.hpp"
#include "files/pdf/inplace/cross_check_parts.hpp"
#include "files/pdf/inplace/page_decisions.hpp"
#include "files/pdf/inplace/rewrite_pass.hpp"
#include "files/pdf/inplace/text_matching.hpp"
#include "files/pdf/page_pass/pass.hpp"
#include "files/pdf/process/layout_save.hpp"
#include "files/pdf/runner/parser_thread.hpp"
#include "job_helpers.hpp"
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
                                         {"ababab", "abab", {0, 2}, 1},
                                         // Partial matches that fall back, and starts skipped to.
                                         {"aabaabaaab", "aab", {0, 3, 7}, 3},
                                         {"xxabcxabxabcabc", "abcabc", {9}, 1},
                                         {"abaabab", "abab", {3}, 1},
                                         {"zzzzzzzzb", "b", {8}, 1},
                                         {"bzzzzzzzz", "b", {0}, 1},
                                         {"aaaaa", "aaa", {0, 1, 2}, 1},
                                         {"日本語日本", "本", {3, 12}, 2}}) {
    EXPECT_EQ(occurrence_offsets(c.text, c.needle), c.offsets) << c.text << " / " << c.needle;
    EXPECT_EQ(occurrence_count(c.text, c.needle), c.count) << c.text << " / " << c.needle;
  }
}

// Lines that repeat one another: "Tea time" and "Tea time Tea" on one page.
// The longer line chooses first and takes the start of the text; the shorter
// one has room only there, and the longer one moves on to its other place.
TEST(CrossCheckText, FragmentsOfRepeatedLinesEachFindAPlace) {
  struct Case {
    std::string source;
    std::vector<std::vector<std::string>> units;
    std::vector<std::vector<std::optional<TextRange>>> slots;
  };
  using R = std::optional<TextRange>;
  for (const Case& c : std::vector<Case>{
           {"TeatimeTeatimeTea", {{"Teatime"}, {"TeatimeTea"}}, {{R{{0, 7}}}, {R{{7, 17}}}}},
           // No room for a third "Tea", and a fragment the text lacks.
           {"TeaTea", {{"Tea", "Tea"}, {"Tea", "Coffee"}}, {{R{{0, 3}}, R{{3, 6}}}, {R{}, R{}}}},
       }) {
    std::vector<UnitOutcome> outcomes(c.units.size());
    std::vector<const UnitOutcome*> units;
    for (std::size_t i = 0; i < c.units.size(); ++i) {
      outcomes[i].unit.line_texts = c.units[i];
      units.push_back(&outcomes[i]);
    }
    EXPECT_EQ(locate_fragments(units, c.source), c.slots) << c.source;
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
    if (u.placed()) placed.push_back(u.unit.id);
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
    if (!u.placed()) continue;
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
    if (!u.placed()) continue;
    u.translation = "Zyx qwv " + u.unit.id;
    placed.push_back(u.unit.id);
  }
  auto report = cross_check_output(*two_, *two_, written.outcomes, std::nullopt);
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(report->translation_short, placed);
  EXPECT_EQ(report->source_left, placed);
  EXPECT_TRUE(report->unplaced_short.empty());
}

// An output of the source's very bytes has its pages read once, as the
// source's: the report is the one of an output that is an equal copy in other
// bytes (a comment after the end), for placed units with their line checks,
// for paths, and for a page whose images are refused for their size.
TEST_F(CrossCheck, AnOutputOfTheSourceBytesIsReportedAsAnEqualCopy) {
  const TranslationMap translations = translations_of(*two_);
  const RewriteResult written = rewrite_erased(*two_, translations);
  std::vector<UnitOutcome> some_placed = written.outcomes;
  ASSERT_GE(some_placed.size(), 2u);
  some_placed[0].fate = UnitFate::NotPlaced;  // one unit left as its source
  const std::string rules =
      read_file(pdf_tools::ghostscript_pdf(dir_->path(), "same-rules", rules_page(std::string(kRuleA) + kRuleB)));
  const std::string huge = read_file(pdf_tools::ghostscript_pdf(
      dir_->path(), "huge", "%!PS\n<< /PageSize [14400 14400] >> setpagedevice\n/NimbusSans-Regular findfont 10 "
                            "scalefont setfont\n72 300 moveto (Notes of the garden society) show\nshowpage\n"));
  struct Case {
    const std::string* source;
    std::vector<UnitOutcome> outcomes;
  };
  const std::vector<Case> cases{{two_, written.outcomes}, {two_, some_placed}, {two_, {}}, {&rules, {}}, {&huge, {}}};
  for (const Case& c : cases) {
    auto same = cross_check_output(*c.source, *c.source, c.outcomes, std::nullopt);
    ASSERT_TRUE(same) << same.error().message();
    auto copy = cross_check_output(*c.source, *c.source + "\n% the same document\n", c.outcomes, std::nullopt);
    ASSERT_TRUE(copy) << copy.error().message();
    EXPECT_EQ(*same, *copy);
    ASSERT_FALSE(same->pages.empty());
    if (c.source == &huge) {
      EXPECT_EQ(same->pages[0].changed_outside, 1.0);
    }
  }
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
  stranger.fate = UnitFate::Planned;  // skipped by its plan
  stranger.unit.decision = BlockDecision::skip(SkipReason::NotText);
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
    if (outcomes[i].placed() && outcomes[i].unit.page_index == 0 && !outcomes[i].line_boxes.empty())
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
  ASSERT_TRUE(u.placed());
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

// ---------------------------------------------------------------- page helpers

// Six pages (the newsletter three times), rewritten, and two outputs to check:
// the rewritten one (clean) and the erased copy (every placed unit short, every line without ink).
class CrossCheckParts : public CrossCheck {
 protected:
  static void SetUpTestSuite() {
    CrossCheck::SetUpTestSuite();
    const std::string ps = inplace_fixtures::newsletter();
    const std::string pages = ps.substr(std::string(inplace_fixtures::kPageSetup).size());
    six_ = new std::string(read_file(pdf_tools::ghostscript_pdf(
        dir_->path(), "six", std::string(inplace_fixtures::kPageSetup) + pages + pages + pages)));
    erased_ = new std::string;
    written_ = new RewriteResult(rewrite_erased(*six_, translations_of(*six_), erased_));
  }
  static void TearDownTestSuite() {
    delete six_;
    delete erased_;
    delete written_;
    CrossCheck::TearDownTestSuite();
  }
  void SetUp() override { previous_ = ::signal(SIGCHLD, SIG_IGN); }
  void TearDown() override { ::signal(SIGCHLD, previous_); }

  // Helpers without a sandbox, serving `jobs`, that read no pages.
  static page_split::PageHelpers helpers(unsigned count, page_split::HelperJobs jobs) {
    return inplace_fixtures::job_helpers(count, std::move(jobs));
  }

  static std::string* six_;
  static std::string* erased_;
  static RewriteResult* written_;

 private:
  sighandler_t previous_ = SIG_DFL;
};
std::string* CrossCheckParts::six_ = nullptr;
std::string* CrossCheckParts::erased_ = nullptr;
RewriteResult* CrossCheckParts::written_ = nullptr;

TEST_F(CrossCheckParts, HelpersCheckTheLaterPagesAndTheReportIsTheOneOfOneProcess) {
  ASSERT_FALSE(written_->pdf.empty());
  ASSERT_EQ(written_->outcomes.back().unit.page_index, 5u);
  auto jobs = run_page_jobs(*six_, std::nullopt);
  ASSERT_TRUE(jobs);
  // Each helper notes the requests it answered, one line each.
  const fs::path marks = dir_->path() / "marks";
  fs::create_directories(marks);
  page_split::HelperJobs served = layout_save_jobs();
  served[kCrossCheckJob] = [job = served[kCrossCheckJob], marks](std::string payload) {
    if (auto request = decode_check_request(payload)) {
      const char* step = request->step == CheckStep::Open ? "open" : request->step == CheckStep::Range ? "range" : "end";
      std::ofstream(marks / std::to_string(::getpid()), std::ios::app)
          << request->session << " " << step << " " << request->first << "-" << request->last << "\n";
    }
    return job(std::move(payload));
  };
  page_split::PageHelpers two = helpers(2, served);
  for (const std::string* output : {&written_->pdf, erased_}) {
    auto alone = cross_check_output(*six_, *output, written_->outcomes, std::nullopt);
    ASSERT_TRUE(alone) << alone.error().message();
    auto split = cross_check_output(*six_, *output, written_->outcomes, *jobs, &two);
    ASSERT_TRUE(split) << split.error().message();
    EXPECT_EQ(*split, *alone);
    EXPECT_TRUE(two.idle(0) && two.idle(1));  // ready for the next Save
  }
  EXPECT_FALSE(cross_check_output(*six_, *erased_, written_->outcomes, std::nullopt)->lines_without_ink.empty());
  // In each check a helper is opened on the first page of its stretch (this
  // process has pages 0 and 1, the helpers 2-3 and 4-5), is handed one page at
  // a time, and ends; no page is checked twice.
  std::map<std::string, std::vector<std::string>> pages_of_check;
  const std::uint64_t first_pages[] = {2, 4};
  for (std::size_t k = 0; k < 2; ++k) {
    std::istringstream lines(read_file(marks / std::to_string(two.pids()[k])));
    std::string session, step, range, opened_on;
    int steps = 0;
    while (lines >> session >> step >> range) {
      if (step == "open") {
        EXPECT_EQ(steps, 0);
        EXPECT_EQ(range, fmt::format("{}-{}", first_pages[k], first_pages[k] + 1));
      }
      if (step == "range") {
        EXPECT_GT(steps, 0);
      }
      steps = step == "end" ? 0 : steps + 1;
      if (step != "end") pages_of_check[session].push_back(range);
    }
    EXPECT_EQ(steps, 0) << "the last check's session was ended";
  }
  ASSERT_EQ(pages_of_check.size(), 2u);
  for (auto& [session, pages] : pages_of_check) {
    std::ranges::sort(pages);
    EXPECT_EQ(std::ranges::adjacent_find(pages), pages.end()) << session;
    EXPECT_GE(pages.size(), 2u) << session;
  }
}

// With the ends kept, the call returns while the helpers let go of the
// check's documents: they are busy until the ends are waited for, and the
// report is the same.
TEST_F(CrossCheckParts, KeptEndsLeaveTheHelpersBusyUntilWaitedFor) {
  auto jobs = run_page_jobs(*six_, std::nullopt);
  ASSERT_TRUE(jobs);
  auto alone = cross_check_output(*six_, *erased_, written_->outcomes, std::nullopt);
  ASSERT_TRUE(alone);
  page_split::PageHelpers two = helpers(2, layout_save_jobs());
  for (int check = 0; check < 2; ++check) {
    CheckEnds ends;
    auto split = cross_check_output(*six_, *erased_, written_->outcomes, *jobs, &two, {}, &ends);
    ASSERT_TRUE(split);
    EXPECT_EQ(*split, *alone);
    EXPECT_FALSE(two.idle(0) || two.idle(1));
    ends.wait();
    EXPECT_TRUE(two.idle(0) && two.idle(1));
  }
}

// Other work done meanwhile, while the helpers check pages, runs once with
// the PDFium binding this process holds, with helpers or without, with a
// helper that dies, and the report is the one of one process.
TEST_F(CrossCheckParts, WorkDoneMeanwhileRunsOnceAndLeavesTheReport) {
  auto jobs = run_page_jobs(*six_, std::nullopt);
  ASSERT_TRUE(jobs);
  auto alone = cross_check_output(*six_, *erased_, written_->outcomes, std::nullopt);
  ASSERT_TRUE(alone);
  const page_split::HelperJob dies = [](std::string_view) -> std::optional<std::string> { ::_exit(9); };
  for (const bool dying : {false, true}) {
    for (const unsigned count : {0u, 2u}) {
      page_split::PageHelpers some = helpers(count, {{kCrossCheckJob, dying ? dies : cross_check_job()}});
      int calls = 0;
      auto split = cross_check_output(*six_, *erased_, written_->outcomes, *jobs, count ? &some : nullptr,
                                      [&calls](const pdfium::PdfiumHandle& handle) {
                                        ++calls;
                                        EXPECT_NE(handle.bindings().library, nullptr);
                                        // The binding serves other documents meanwhile.
                                        const std::string pdf = *six_;
                                        FPDF_DOCUMENT d = handle.fn().FPDF_LoadMemDocument64(pdf.data(), pdf.size(), nullptr);
                                        EXPECT_NE(d, nullptr);
                                        if (d != nullptr) handle.fn().FPDF_CloseDocument(d);
                                      });
      ASSERT_TRUE(split) << count;
      EXPECT_EQ(calls, 1) << count;
      EXPECT_EQ(*split, *alone) << count << (dying ? " dying" : "");
    }
  }
}

// A helper that fails, ends, or answers what its range cannot give leaves its
// pages to this process: the report stays the same.
TEST_F(CrossCheckParts, PagesOfAHelperWithoutASoundAnswerAreCheckedHere) {
  auto jobs = run_page_jobs(*six_, std::nullopt);
  ASSERT_TRUE(jobs);
  auto alone = cross_check_output(*six_, *erased_, written_->outcomes, std::nullopt);
  ASSERT_TRUE(alone);
  const page_split::HelperJob real = cross_check_job();
  // Answers as the real job does, with its findings of each page edited.
  const auto forged = [real](std::string answer_edit) {
    return [real, answer_edit](std::string payload) -> std::optional<std::string> {
      auto answer = real(payload);
      const auto request = decode_check_request(payload);
      if (!answer || answer->front() != '\0' || !request || request->step == CheckStep::End) return answer;
      auto findings =
          decode_range_findings(answer->substr(1), request->first, request->last, written_->outcomes);
      if (!findings) return answer;
      const auto own = std::ranges::find_if(
          written_->outcomes, [&](const UnitOutcome& u) { return u.unit.page_index == request->first; });
      if (answer_edit == "foreign key") findings->translation_short.push_back("p1-0");
      if (answer_edit == "another page") ++findings->pages[0].page;
      if (answer_edit == "bad line label" && own != written_->outcomes.end())
        findings->lines_on_ink.push_back(own->unit.id + ":line0");
      return '\0' + encode_range_findings(*findings);
    };
  };
  // Answers as the real job does until its second page, then as `then` does.
  const auto later = [real](page_split::HelperJob then) {
    return [real, then, pages = 0](std::string payload) mutable -> std::optional<std::string> {
      const auto request = decode_check_request(payload);
      if (request && request->step != CheckStep::End && ++pages == 2) return then(std::move(payload));
      return real(std::move(payload));
    };
  };
  const page_split::HelperJob dies = [](std::string_view) -> std::optional<std::string> { ::_exit(9); };
  const page_split::HelperJob cannot = [](std::string_view) { return std::optional<std::string>(std::string(1, '\1')); };
  struct Case {
    const char* what;
    page_split::HelperJob job;
  };
  const Case cases[] = {
      {"no answer", [](std::string_view) { return std::optional<std::string>(); }},
      {"could not check", cannot},
      {"garbage", [](std::string_view) { return std::optional<std::string>(std::string("\0garbage", 8)); }},
      {"a helper's death", dies},
      {"foreign key", forged("foreign key")},
      {"another page", forged("another page")},
      {"bad line label", forged("bad line label")},
      {"death at the second page", later(dies)},
      {"could not check the second page", later(cannot)},
      {"another page at the second page", later(forged("another page"))},
  };
  for (const Case& c : cases) {
    page_split::PageHelpers one = helpers(2, {{kCrossCheckJob, c.job}});
    auto split = cross_check_output(*six_, *erased_, written_->outcomes, *jobs, &one);
    ASSERT_TRUE(split) << c.what;
    EXPECT_EQ(*split, *alone) << c.what;
  }
}

// A helper's session, driven in this process: opened once, it checks any of
// its pages for its own session only, and after its end, or a new open, or
// another job of a helper, it checks nothing until it is opened again.
TEST_F(CrossCheckParts, AHelperChecksPagesOfItsOwnOpenSessionOnly) {
  auto jobs = run_page_jobs(*six_, std::nullopt);
  ASSERT_TRUE(jobs);
  auto alone = cross_check_output(*six_, *erased_, written_->outcomes, std::nullopt);
  ASSERT_TRUE(alone);
  const std::string job = encode_range_job(
      {*six_, *erased_, written_->outcomes, jobs->pages, jobs->body_size, jobs->pitch_ratio, 0, 6});
  const page_split::HelperJob helper = cross_check_job();
  const std::string not_checked(1, '\1');
  // A session left open by a failed expectation would hold PDFium from the tests after this one.
  struct Ended {
    ~Ended() { end_check_session(); }
  } ended;
  // The page checks of page p, as one process finds them.
  const auto expected = [&](std::uint64_t p) { return std::vector<PageCheck>{alone->pages[p]}; };
  const auto findings_of = [&](const std::optional<std::string>& answer, std::uint64_t p) {
    EXPECT_TRUE(answer && !answer->empty() && answer->front() == '\0');
    auto f = answer ? decode_range_findings(answer->substr(1), p, p + 1, written_->outcomes) : std::nullopt;
    EXPECT_TRUE(f);
    return f ? f->pages : std::vector<PageCheck>{};
  };

  EXPECT_EQ(helper(encode_check_request(CheckStep::Range, 1, 3, 4)), not_checked);  // nothing open
  EXPECT_EQ(findings_of(helper(encode_check_request(CheckStep::Open, 1, 4, 5, job)), 4), expected(4));
  EXPECT_EQ(findings_of(helper(encode_check_request(CheckStep::Range, 1, 1, 2)), 1), expected(1));
  EXPECT_EQ(findings_of(helper(encode_check_request(CheckStep::Range, 1, 5, 6)), 5), expected(5));
  EXPECT_EQ(helper(encode_check_request(CheckStep::Range, 2, 3, 4)), not_checked);  // another session
  EXPECT_EQ(helper(encode_check_request(CheckStep::Range, 1, 5, 7)), not_checked);  // past its pages
  EXPECT_FALSE(helper("garbage"));  // the helper ends, and its session with it
  EXPECT_EQ(helper(encode_check_request(CheckStep::Range, 1, 3, 4)), not_checked);

  EXPECT_TRUE(helper(encode_check_request(CheckStep::Open, 3, 0, 1, job)));
  EXPECT_EQ(helper(encode_check_request(CheckStep::End, 3)), std::string(1, '\0'));
  EXPECT_EQ(helper(encode_check_request(CheckStep::Range, 3, 1, 2)), not_checked);

  // Another job of the helper ends an open session first, and PDFium is free for it.
  EXPECT_TRUE(helper(encode_check_request(CheckStep::Open, 4, 0, 1, job)));
  const page_split::HelperJobs save_jobs = layout_save_jobs();
  EXPECT_FALSE(save_jobs.at(kDecidePagesJob)("not a job"));
  EXPECT_EQ(helper(encode_check_request(CheckStep::Range, 4, 1, 2)), not_checked);
  auto free = pdfium::load_library();
  EXPECT_TRUE(free);
}

TEST(CrossCheckPartCoding, JobsAndFindingsTravelUnchangedAndForgedFindingsAreRefused) {
  UnitOutcome a, b, other;
  a.unit.id = "p3-0", a.unit.page_index = 2, a.unit.line_texts = {"Harbour", "", "town\xff"}, a.unit.box = {1, 2, 3, 4};
  a.fate = UnitFate::Placed, a.translation = "Hafen", a.placed_box = Box{1, 2.5, 3, 4.25}, a.line_boxes = {{1, 2, 3, 3.5}};
  b.unit.id = "p4-1", b.unit.page_index = 3, b.fate = UnitFate::Refused;
  other.unit.id = "p9-0", other.unit.page_index = 8;
  const std::vector<UnitOutcome> outcomes{a, other, b};
  std::vector<PageLayout> pages(2);
  pages[1].regions = {{10, 20, 30, 40}};
  const RangeInputs in{"%PDF source", "%PDF output", outcomes, pages, 9.5, 1.2, 2, 4};
  auto job = decode_range_job(encode_range_job(in));
  ASSERT_TRUE(job);
  EXPECT_EQ(job->source, "%PDF source");
  EXPECT_EQ(job->output, "%PDF output");
  EXPECT_EQ(job->first, 2u);
  EXPECT_EQ(job->last, 4u);
  EXPECT_EQ(job->body_size, 9.5);
  EXPECT_EQ(job->pitch_ratio, 1.2);
  ASSERT_EQ(job->outcomes.size(), 2u);  // the range's own, in order
  EXPECT_EQ(job->outcomes[0].unit.id, "p3-0");
  EXPECT_EQ(job->outcomes[0].unit.line_texts, a.unit.line_texts);
  EXPECT_EQ(job->outcomes[0].unit.box, a.unit.box);
  EXPECT_EQ(job->outcomes[0].translation, a.translation);
  EXPECT_EQ(job->outcomes[0].placed_box, a.placed_box);
  EXPECT_EQ(job->outcomes[0].line_boxes, a.line_boxes);
  EXPECT_EQ(job->outcomes[1].unit.id, "p4-1");
  EXPECT_FALSE(job->outcomes[1].placed());
  EXPECT_FALSE(job->outcomes[1].translation || job->outcomes[1].placed_box);
  ASSERT_EQ(job->pages.size(), 2u);
  EXPECT_EQ(job->pages[1].regions, pages[1].regions);
  EXPECT_FALSE(decode_range_job(encode_range_job(in) + "x"));
  EXPECT_FALSE(decode_range_job(encode_range_job(in).substr(0, 40)));

  InplaceCheckReport f;
  f.pages = {{2, 0.5, 3, 1}, {3, 0, 0, 0}};
  f.translation_short = {"p3-0"};
  f.lines_without_ink = {"p3-0:line1", "p4-1:line12"};
  f.overlapping_units = {{"p3-0", "p4-1"}};
  const auto decoded = decode_range_findings(encode_range_findings(f), 2, 4, outcomes);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, f);
  struct Forged {
    const char* what;
    InplaceCheckReport findings;
    std::uint64_t first = 2;
  };
  std::vector<Forged> forged(7, Forged{"", f});
  forged[0].what = "another page's key", forged[0].findings.source_left = {"p9-0"};
  forged[1].what = "a pair with a stranger", forged[1].findings.overlapping_units = {{"p3-0", "p1-0"}};
  forged[2].what = "a line 0", forged[2].findings.lines_on_ink = {"p3-0:line0"};
  forged[3].what = "a line without a number", forged[3].findings.lines_on_ink = {"p3-0:line"};
  forged[4].what = "a page missing", forged[4].findings.pages.pop_back();
  forged[5].what = "another range", forged[5].first = 1;
  forged[6].what = "a stranger's line", forged[6].findings.lines_on_ink = {"p9-0:line1"};
  for (const Forged& c : forged)
    EXPECT_FALSE(decode_range_findings(encode_range_findings(c.findings), c.first, c.first + 2, outcomes)) << c.what;
  EXPECT_FALSE(decode_range_findings(encode_range_findings(f) + "x", 2, 4, outcomes));
}

TEST(CrossCheckPartCoding, RequestsTravelUnchangedAndMalformedOnesAreRefused) {
  UnitOutcome a;
  a.unit.id = "p3-0", a.unit.page_index = 2, a.fate = UnitFate::Placed, a.translation = "Hafen";
  const std::vector<UnitOutcome> outcomes{a};
  const std::vector<PageLayout> pages(4);
  const std::string job = encode_range_job({"%PDF source", "%PDF output", outcomes, pages, 9.5, 1.2, 0, 4});

  const auto open = decode_check_request(encode_check_request(CheckStep::Open, 7, 2, 3, job));
  ASSERT_TRUE(open);
  EXPECT_EQ(open->step, CheckStep::Open);
  EXPECT_EQ(open->session, 7u);
  EXPECT_EQ(open->first, 2u);
  EXPECT_EQ(open->last, 3u);
  ASSERT_TRUE(open->job);
  EXPECT_EQ(open->job->output, "%PDF output");
  EXPECT_EQ(open->job->last, 4u);
  const RangeInputs in = open->job->inputs();
  EXPECT_EQ(in.source.data(), open->job->source.data());
  EXPECT_EQ(in.pages.size(), 4u);
  ASSERT_EQ(in.outcomes.size(), 1u);
  EXPECT_EQ(in.outcomes[0].translation, "Hafen");

  const auto range = decode_check_request(encode_check_request(CheckStep::Range, 7, 3, 4));
  ASSERT_TRUE(range);
  EXPECT_EQ(range->step, CheckStep::Range);
  EXPECT_EQ(range->first, 3u);
  EXPECT_FALSE(range->job);
  const auto end = decode_check_request(encode_check_request(CheckStep::End, 7));
  ASSERT_TRUE(end);
  EXPECT_EQ(end->step, CheckStep::End);

  struct Refused {
    const char* what;
    std::string bytes;
  };
  std::string unknown_step = encode_check_request(CheckStep::End, 7);
  unknown_step[4] = 9;
  const Refused refused[] = {
      {"an open of pages the job has not", encode_check_request(CheckStep::Open, 7, 3, 5, job)},
      {"an open without pages", encode_check_request(CheckStep::Open, 7, 2, 2, job)},
      {"an open with a broken job", encode_check_request(CheckStep::Open, 7, 2, 3, job.substr(0, 30))},
      {"an open without its job", encode_check_request(CheckStep::Open, 7, 2, 3)},
      {"a range without pages", encode_check_request(CheckStep::Range, 7, 3, 3)},
      {"a range carrying bytes", encode_check_request(CheckStep::Range, 7, 3, 4, "x")},
      {"an end with pages", encode_check_request(CheckStep::End, 7, 0, 1)},
      {"an end carrying bytes", encode_check_request(CheckStep::End, 7, 0, 0, "x")},
      {"an unknown step", unknown_step},
      {"a cut request", encode_check_request(CheckStep::Range, 7, 3, 4).substr(0, 20)},
      {"another kind's bytes", job},
  };
  for (const Refused& r : refused) EXPECT_FALSE(decode_check_request(r.bytes)) << r.what;
}

}  // namespace
}  // namespace files::pdf::inplace
