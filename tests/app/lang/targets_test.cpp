/*
 * Checks which target languages are offered for a source and whether a remembered text still
 * counts after an edit. Exact lists are tested with a hand-written support predicate, while tests
 * that rely on the real tables use loose bounds or build their expectation from the table itself.
 * Default settings give the automatic target (ja, en) only because the test entry point fixes a
 * Japanese locale first.
 */
#include "app/lang/targets.hpp"

#include <gtest/gtest.h>

#include "app/lang/state.hpp"
#include "engine/hy_mt2.hpp"

namespace tl = tolvane::lang;
using appdata::settings::FirstLanguages;
using appdata::settings::FixedTarget;
using appdata::settings::Settings;
using appdata::settings::TargetPair;

namespace {

using Codes = std::vector<std::string_view>;

TEST(LangSuggestedTargets, FromAutomaticTargetThenTopUp) {
  // A source "fr" that the model families translate only into ja, en and de.
  const appdata::languages::PairSupport fr_only = [](std::string_view s, std::string_view t) {
    if (s == t) return false;
    if (s == "fr") return t == "ja" || t == "en" || t == "de";
    return true;
  };
  Settings s;  // automatic target (ja, en) from the Japanese system of these tests
  // The limit is 4, but fr_only leaves just three targets for "fr", so the list stays shorter.
  EXPECT_EQ(tl::suggested_targets("fr", s, {}, 4, fr_only), (Codes{"ja", "en", "de"}));
  const auto en = tl::suggested_targets("en", s, {}, 5, fr_only);
  EXPECT_EQ(std::count(en.begin(), en.end(), "en"), 0) << "the source itself never qualifies";
  // fr_only accepts every target but "en" itself here, yet the list ends at three, below the limit
  // of 5.
  EXPECT_EQ(en, (Codes{"ja", "zh-hans", "zh-hant"}));

  s.recent_targets = {"ko", "ja(easy)"};
  s.first_languages = FirstLanguages{{"fr", "de", "xx"}, false, false, false, false};
  const std::string_view extra[] = {"es", "it"};
  // Order: ja from the automatic target, ko from the recent ones, then fr and de from the first
  // languages. "ja(easy)" and "xx" are left out although fr_only would accept them, and the limit
  // of 4 cuts off the extras.
  EXPECT_EQ(tl::suggested_targets("en", s, extra, 4, fr_only), (Codes{"ja", "ko", "fr", "de"}));
  EXPECT_EQ(tl::suggested_targets("en", s, extra, 10, fr_only), (Codes{"ja", "ko", "fr", "de", "es", "it"}));
  EXPECT_EQ(tl::suggested_targets("en", s, extra, 2, fr_only), (Codes{"ja", "ko"}));
}

TEST(LangSuggestedTargets, CatalogueBacked) {
  Settings s;
  const auto codes = tl::suggested_targets("ja", s, {}, 4);
  // Without a predicate the result depends on the catalogue, so only bounds are checked.
  EXPECT_GE(codes.size(), 1u);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), "ja"), 0);
}

TEST(LangPairedTarget, WalkThePairTable) {
  EXPECT_EQ(tl::paired_target_for_source(std::string_view("ja"), engine::Family::Plamo), std::nullopt);
  EXPECT_EQ(tl::paired_target_for_source(std::nullopt, engine::Family::HyMt2), std::nullopt);
  if (tl::is_usable_pair(engine::Family::HyMt2, "ja", "en")) {
    EXPECT_EQ(tl::paired_target_for_source(std::string_view("ja"), engine::Family::HyMt2), "en");
  }
  // The walk resumes: every answer is a usable pair of the table, in table order, each once.
  tl::PairedTargetWalk walk(std::string_view("en"), engine::Family::HyMt2);
  std::vector<std::string_view> targets;
  while (auto t = walk.next()) targets.push_back(*t);
  std::vector<std::string_view> expected;
  // Built from the table, so the expectation follows when its rows change.
  for (const auto& [src, dst] : engine::hy_mt2::pair_table(engine::Family::HyMt2)) {
    if (src == "en" && tl::is_usable_pair(engine::Family::HyMt2, src, dst)) expected.push_back(dst);
  }
  EXPECT_EQ(targets, expected);
  // Without this, two empty lists would pass as equal.
  EXPECT_FALSE(targets.empty());
}

TEST(LangDetectionStillApplies, EditsKeepUnrelatedTextClears) {
  struct Case {
    const char* name;
    std::optional<std::string> remembered;
    std::string text;
    bool forget;
    bool kept;
  };
  // "abcdeXfghij" still shares the first five and last five letters of "abcdefghij" and keeps it;
  // "zzzzzzzhij" shares only the last three and clears it.
  const std::vector<Case> cases = {
      {"last word edited", "The quick brown fox jumps over the lazy dog",
       "The quick brown fox jumps over the lazy cat", false, true},
      {"unrelated text", "The quick brown fox jumps over the lazy dog", "Completely different words here",
       false, false},
      {"case of the first letter", "hello there my friend", "Hello there my friend", false, true},
      {"punctuation only around", "Hello there!", "  Hello there?  ", false, true},
      {"no letters on either side", "123", "456!", false, false},
      {"forget", "Hello there", "Hello there", true, false},
      {"nothing remembered", std::nullopt, "Hello", false, false},
      {"middle edit", "abcdefghij", "abcdeXfghij", false, true},
      {"first half replaced", "abcdefghij", "zzzzzzzhij", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy, because the call clears its argument in place and the original is needed for the
    // comparison below.
    auto r = c.remembered;
    tl::detection_still_applies(r, c.text, c.forget);
    EXPECT_EQ(r.has_value(), c.kept);
    if (c.kept) {
      // A kept value stays the old text; the edited one does not replace it.
      EXPECT_EQ(r, c.remembered) << "kept unchanged";
    }
  }
}

TEST(LangRememberSourceTarget, UsesTheCatalogue) {
  Settings s;
  s.first_languages = FirstLanguages{{"ja", "en", "fr"}, false, false, false, false};
  EXPECT_TRUE(tl::remember_source_target(s, "ja", FixedTarget{"en"}));
  // A source is never remembered as its own target.
  EXPECT_FALSE(tl::remember_source_target(s, "ja", FixedTarget{"ja"}));
}

}  // namespace
