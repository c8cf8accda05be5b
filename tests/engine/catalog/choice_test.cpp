/*
 * Runs choose_model_for_pair over the built-in catalogue and checks which model it prefers, which
 * installed one it picks and which decision follows. The main test is a table: a row gives a
 * query, the installed ids and the expected outcome, and one loop compares the returned PairChoice
 * with it. The tests after it cover ties between installed files, an installed model that the
 * ranking itself chooses, and an empty catalogue. Models are compared by id text, with a fixed
 * spelling for a null pointer.
 */
#include <gtest/gtest.h>

#include "engine/models.hpp"

using namespace engine::models;

namespace {

// A 64-bit constant, so that products such as 48 * GiB (51539607552) do not overflow 32 bits.
constexpr std::uint64_t GiB = 1ull << 30;

// Spells a null entry as "-", so a row can expect the absence of a model with the same string
// comparison as an id.
std::string_view id_of(const CatalogEntry* e) { return e ? model_id(*e) : "-"; }

// These ids end in a 40-digit revision after the @, unlike the PLaMo ids. A catalogue change that
// moves a revision must be repeated here.
constexpr std::string_view kIndex2 =
    "indexteam/index-translate-2b/q4_k_m@3a0eca6ce931d88d00614d427ab3ed8ff0743902";
constexpr std::string_view kIndex9 =
    "indexteam/index-translate-9b/q4_k_m@645939fbab839a656f1bc39975a872bc8ad749f8";
constexpr std::string_view kHy7 = "tencent/hy-mt2-7b/q4_k_m@ab8472660ac61fac25f1af43fac2599d52a8a775";

// One table row. The three id fields hold text as id_of returns it; a row that leaves out
// memory_notice expects no notice.
struct Case {
  const char* name;
  PairQuery query;
  std::vector<std::string> installed;
  std::string_view preferred, installed_pick, alternative;
  ChoiceDecision decision;
  bool memory_notice = false;
};

TEST(CatalogChoice, ChoiceForLanguagePairs) {
  // Neighbouring rows differ in one input to show its effect. For en to it, 16 GiB gives kHy7,
  // while 8 GiB gives the PLaMo 2B file and with it the need for an agreement.
  const Case cases[] = {
      {"en-ja text, nothing installed",
       {.source = "en", .target = "ja", .memory = 16 * GiB},
       {},
       kIndex2,
       "-",
       "-",
       ChoiceDecision::UsePreferred},
      {"en-ja, licence accepted, PLaMo 2B installed",
       {.source = "en", .target = "ja", .memory = 16 * GiB, .licence_accepted = true},
       {"plamo-3-translate-2b-Q4_K_M"},
       "plamo-3-translate-2b-Q4_K_M",
       "plamo-3-translate-2b-Q4_K_M",
       "-",
       ChoiceDecision::UseInstalled},
      {"installed PLaMo without the licence is not a candidate",
       {.source = "en", .target = "ja", .memory = 16 * GiB},
       {"plamo-3-translate-2b-Q4_K_M"},
       kIndex2,
       "-",
       "-",
       ChoiceDecision::UsePreferred},
      {"unknown memory: nothing large, no ranking",
       {.source = "en", .target = "ja", .memory = 0},
       {},
       kIndex2,
       "-",
       "-",
       ChoiceDecision::UsePreferred},
      {"document, balanced: HY-MT2 7B first in mode 1",
       {.source = "en", .target = "ja", .memory = 32 * GiB, .kind = engine::models::DocumentKind::Docx},
       {},
       kHy7,
       "-",
       "-",
       ChoiceDecision::UsePreferred},
      {"pair only PLaMo covers, licence missing",
       {.source = "ja", .target = "fr", .memory = 16 * GiB},
       {},
       "plamo-3-translate-2b-Q4_K_M",
       "-",
       "-",
       ChoiceDecision::NeedsAgreementOnly},
      {"pair only PLaMo covers, licence accepted",
       {.source = "ja", .target = "fr", .memory = 16 * GiB, .licence_accepted = true},
       {},
       "plamo-3-translate-2b-Q4_K_M",
       "-",
       "-",
       ChoiceDecision::UsePreferred},
      {"quality first with 48 GiB",
       {.source = "en", .target = "ja", .memory = 48 * GiB, .quality_first = true},
       {},
       kIndex9,
       "-",
       "-",
       ChoiceDecision::UsePreferred},
      {"quality first with 8 GiB: memory notice",
       {.source = "en", .target = "ja", .memory = 8 * GiB, .quality_first = true},
       {},
       kIndex2,
       "-",
       "-",
       ChoiceDecision::UsePreferred,
       true},
      {"pair of the extended rows (mode 2)",
       {.source = "en", .target = "it", .memory = 16 * GiB},
       {},
       kHy7,
       "-",
       "-",
       ChoiceDecision::UsePreferred},
      {"mode 2 without room for HY-MT2 7B",
       {.source = "en", .target = "it", .memory = 8 * GiB},
       {},
       "plamo-3-translate-2b-Q4_K_M",
       "-",
       "-",
       ChoiceDecision::NeedsAgreementOnly},
      {"language without any model",
       {.source = "pt", .target = "ja", .memory = 16 * GiB},
       {},
       "-",
       "-",
       "-",
       ChoiceDecision::NoModel},
  };
  const auto catalog = builtin_catalog();
  // The checks in the loop do not stop at a failure, so one run reports the other wrong rows too;
  // c.name tells them apart.
  for (const auto& c : cases) {
    const PairChoice r = choose_model_for_pair(c.query, catalog, c.installed);
    EXPECT_EQ(id_of(r.preferred), c.preferred) << c.name;
    EXPECT_EQ(id_of(r.installed), c.installed_pick) << c.name;
    EXPECT_EQ(id_of(r.alternative), c.alternative) << c.name;
    EXPECT_EQ(r.decision, c.decision) << c.name;
    EXPECT_EQ(r.memory_notice, c.memory_notice) << c.name;
    // Derived from the decision, so rows need not state it. UseInstalled gives NotUsed even though
    // preferred is set, as in the row with PLaMo 2B installed; both agreement decisions give
    // AgreementNeeded.
    const PreferredState state =
        c.decision == ChoiceDecision::UsePreferred ? PreferredState::Ready
        : (c.decision == ChoiceDecision::NeedsAgreement || c.decision == ChoiceDecision::NeedsAgreementOnly)
            ? PreferredState::AgreementNeeded
            : PreferredState::NotUsed;
    EXPECT_EQ(r.preferred_state, state) << c.name;
  }
}

TEST(CatalogChoice, CurrentModelThenQuantisationBreakInstalledTies) {
  // Two installed PLaMo 2B quantisations with the licence accepted.
  PairQuery q{.source = "ja", .target = "fr", .memory = 16 * GiB, .licence_accepted = true};
  const std::vector<std::string> installed = {"plamo-3-translate-2b-Q4_0", "plamo-3-translate-2b-Q2_K"};
  const auto catalog = builtin_catalog();
  EXPECT_EQ(id_of(choose_model_for_pair(q, catalog, installed).installed), "plamo-3-translate-2b-Q4_0");
  // The current model outranks the quantisation: Q4_0 won while this was unset. The preferred
  // model moves along with the installed one, which is why the decision is UseInstalled.
  q.current = "plamo-3-translate-2b-Q2_K";
  const auto r = choose_model_for_pair(q, catalog, installed);
  EXPECT_EQ(id_of(r.installed), "plamo-3-translate-2b-Q2_K");
  EXPECT_EQ(id_of(r.preferred), "plamo-3-translate-2b-Q2_K");
  EXPECT_EQ(r.decision, ChoiceDecision::UseInstalled);
}

TEST(CatalogChoice, InstalledOpenModelKeptWhenTheRankingChoosesIt) {
  // HY-MT2 7B installed for en-ja: the strict balanced ranking keeps it.
  const PairQuery q{.source = "en", .target = "ja", .memory = 32 * GiB};
  const std::vector<std::string> installed = {std::string(kHy7)};
  // With nothing installed and 16 GiB, the table expects kIndex2 for the same pair; here the
  // installed model is used instead.
  const auto r = choose_model_for_pair(q, builtin_catalog(), installed);
  EXPECT_EQ(id_of(r.installed), kHy7);
  EXPECT_EQ(r.decision, ChoiceDecision::UseInstalled);
}

TEST(CatalogChoice, EmptyCatalogue) {
  // An empty catalogue is a normal result with a null preferred pointer, so callers must test the
  // pointer before they read an id.
  const PairChoice r = choose_model_for_pair({.source = "en", .target = "ja"}, {}, {});
  EXPECT_EQ(r.decision, ChoiceDecision::NoModel);
  EXPECT_EQ(r.preferred, nullptr);
}

}  // namespace
