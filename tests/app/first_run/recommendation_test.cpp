// The recommendation over the real catalogue, family table and evaluation records: which
// candidates a memory allows, which model a set of languages gets, and the orders and pairs
// the setup derives from it.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "app/first_run/recommendation.hpp"
#include "app/models/models_list.hpp"
#include "engine/evaluation.hpp"

namespace fr = tolvane::first_run;
namespace em = engine::models;

namespace {

constexpr std::uint64_t GiB = 1ull << 30;

std::string names(const std::vector<fr::ModelCandidate>& list) {
  std::string out;
  for (const auto& c : list) out += (out.empty() ? "" : " ") + tolvane::models::group_label(*c.entry);
  return out;
}

std::string name_of(const em::CatalogEntry* e) { return e ? tolvane::models::group_label(*e) : "none"; }

fr::RecommendationContext context(std::vector<std::string> languages, std::uint64_t memory) {
  fr::RecommendationContext c;
  c.languages = std::move(languages);
  c.memory_bytes = memory;
  return c;
}

const em::CatalogEntry* by_label(std::string_view label) {
  for (const em::CatalogEntry* e : em::builtin_catalog())
    if (tolvane::models::group_label(*e) == label && (e->quant == "Q4_K_M" || e->quant == "q4_k_m")) return e;
  return nullptr;
}

TEST(Candidates, MemoryDecidesTheFirstAndTheFurtherCandidates) {
  struct Case {
    std::uint64_t memory;
    std::string expected;
  } cases[] = {
      {16 * GiB, "hy-mt2-7b index-translate-2b plamo-3-translate-8b plamo-3-translate-2b"},
      {8 * GiB, "index-translate-2b plamo-3-translate-2b"},
      {4 * GiB, ""},
      {0, "index-translate-2b plamo-3-translate-2b"},
      {32 * GiB, "index-translate-9b hy-mt2-7b index-translate-2b plamo-3-translate-8b plamo-3-translate-2b"},
      // The smallest memories that fit, and one byte less.
      {24'962'349'056,
       "index-translate-9b hy-mt2-7b index-translate-2b plamo-3-translate-8b plamo-3-translate-2b"},
      {24'962'349'055, "hy-mt2-7b index-translate-2b plamo-3-translate-8b plamo-3-translate-2b"},
      {7'904'887'296, "index-translate-2b plamo-3-translate-2b"},
      {7'904'887'295, "plamo-3-translate-2b"},
      {5'907'727'360, "plamo-3-translate-2b"},
      {5'907'727'359, ""},
  };
  const auto catalog = em::builtin_catalog();
  for (const Case& c : cases)
    EXPECT_EQ(names(fr::rank_candidates_for_memory(c.memory, catalog)), c.expected) << c.memory;
}

TEST(Recommendation, LanguagesAndMemoryChooseTheModel) {
  struct Case {
    std::vector<std::string> languages;
    std::uint64_t memory;
    bool direct;
    std::string expected;
    std::size_t uncovered;
  } cases[] = {
      // English pairs: Index-Translate and Hy-MT2 cover them, so PLaMo is left out.
      {{"ja"}, 8 * GiB, false, "index-translate-2b", 0},
      {{"ja", "en"}, 8 * GiB, false, "index-translate-2b", 0},
      {{"ja"}, 6 * GiB, false, "none", 1},
      // Only PLaMo translates Japanese with French.
      {{"ja", "fr"}, 6 * GiB, false, "plamo-3-translate-2b", 0},
      {{"ja", "fr"}, 4 * GiB, false, "none", 1},
      // Hy-MT2 covers French with German, Index-Translate does not.
      {{"fr", "de"}, 16 * GiB, false, "hy-mt2-7b", 0},
      // Czech pairs only with English: the other pairs stay uncovered by the model that has most.
      {{"cs", "ja", "en"}, 16 * GiB, false, "hy-mt2-7b", 1},
      // English alone: no pairs; every candidate ties and the preference decides.
      {{"en"}, 8 * GiB, false, "index-translate-2b", 0},
  };
  const auto catalog = em::builtin_catalog();
  for (const Case& c : cases) {
    fr::RecommendationContext x = context(c.languages, c.memory);
    const fr::Recommendation r = fr::recommend(x, catalog, c.direct);
    EXPECT_EQ(name_of(r.choice ? r.choice->entry : nullptr), c.expected)
        << c.languages.size() << " " << c.memory;
    EXPECT_EQ(r.uncovered.size(), c.uncovered) << c.languages.front();
  }
}

TEST(Recommendation, LightAndHighQualityChangeThePick) {
  const auto catalog = em::builtin_catalog();
  fr::RecommendationContext x = context({"fr", "de"}, 32 * GiB);
  EXPECT_EQ(name_of(fr::recommended_entry(x, catalog, false)), "hy-mt2-7b");
  x.light = true;
  EXPECT_EQ(name_of(fr::recommended_entry(x, catalog, false)), "hy-mt2-7b");  // the only one covering fr-de
  fr::RecommendationContext y = context({"ja"}, 32 * GiB);
  y.light = true;
  EXPECT_EQ(name_of(fr::recommended_entry(y, catalog, false)), "index-translate-2b");
  y.light = false;
  y.high_quality = true;
  EXPECT_EQ(name_of(fr::recommended_entry(y, catalog, false)), "index-translate-9b");
}

TEST(BestCandidate, CoverageThenPreferenceRankThenSize) {
  // Entries of the built-in families at sizes no evaluation record has, so that the
  // evaluation cannot rank them and the fallback decides.
  const em::CatalogEntry* hy = by_label("hy-mt2-7b");
  const em::CatalogEntry* it = by_label("index-translate-2b");
  const em::CatalogEntry* plamo = by_label("plamo-3-translate-2b");
  ASSERT_TRUE(hy && it && plamo);
  em::CatalogEntry hy_odd = *hy, it_odd = *it, plamo_small = *plamo, plamo_large = *plamo;
  hy_odd.bytes = 900;
  it_odd.bytes = 1000;
  plamo_small.bytes = 100;
  plamo_large.bytes = 200;
  plamo_large.file_name = "plamo-3-translate-2b-other.gguf";
  const fr::ModelCandidate c_hy{em::family_of(hy_odd), &hy_odd}, c_it{em::family_of(it_odd), &it_odd};
  const fr::ModelCandidate c_ps{em::family_of(plamo_small), &plamo_small},
      c_pl{em::family_of(plamo_large), &plamo_large};

  fr::RecommendationContext x = context({"en"}, 0);
  const std::vector<fr::Pair> none;
  // Standard ranks: Hy-MT2 7B 1, Index-Translate 2B 2.
  EXPECT_EQ(fr::best_candidate({c_it, c_hy}, none, std::nullopt, x, 0)->entry, &hy_odd);
  x.light = true;  // light ranks: Index-Translate 2B 1, Hy-MT2 7B 2
  EXPECT_EQ(fr::best_candidate({c_hy, c_it}, none, std::nullopt, x, 0)->entry, &it_odd);
  x.light = false;
  // Equal ranks: the smaller file; equal files: the earlier one.
  EXPECT_EQ(fr::best_candidate({c_pl, c_ps}, none, std::nullopt, x, 0)->entry, &plamo_small);
  EXPECT_EQ(fr::best_candidate({c_ps, c_ps}, none, std::nullopt, x, 0)->entry, &plamo_small);
  // Coverage first: French with German is Hy-MT2's only, whatever the ranks say.
  const std::vector<fr::Pair> fr_de{{"fr", "de"}};
  x.light = true;
  EXPECT_EQ(fr::best_candidate({c_it, c_hy}, fr_de, std::nullopt, x, 0)->entry, &hy_odd);
  EXPECT_FALSE(fr::best_candidate({}, fr_de, std::nullopt, x, 0));
  EXPECT_EQ(fr::best_candidate({c_it}, fr_de, std::nullopt, x, 0)->entry, &it_odd);
}

TEST(DirectChoice, ChangesTheRecommendationOnlyForAPlamoModelCoveringEveryPair) {
  const auto catalog = em::builtin_catalog();
  // Japanese with French: PLaMo is already the recommendation without asking.
  fr::RecommendationContext x = context({"ja", "fr"}, 16 * GiB);
  EXPECT_FALSE(fr::direct_changes_recommendation(x, catalog));
  // Czech with Japanese: PLaMo covers it, Hy-MT2 does not; without direct translation the
  // plain recommendation (no PLaMo without the offer taken)...
  fr::RecommendationContext y = context({"de", "ja", "ko"}, 16 * GiB);
  const bool changes = fr::direct_changes_recommendation(y, catalog);
  const em::CatalogEntry* with = fr::recommended_entry(y, catalog, true);
  const em::CatalogEntry* without = fr::recommended_entry(y, catalog, false);
  EXPECT_EQ(changes, with && with->format == em::PromptFormat::PlamoPfml && with != without);
  // The offer of the model step is the same PLaMo model, and none once direct is set.
  EXPECT_EQ(fr::direct_alternative(y, without, catalog) != nullptr, changes);
  y.direct = true;
  EXPECT_EQ(fr::direct_alternative(y, without, catalog), nullptr);
}

TEST(LanguagePairs, EnglishIsAddedOnlyToASingleOtherLanguage) {
  auto pairs = [](std::vector<std::string> l) {
    std::string out;
    for (auto [a, b] : fr::language_pairs(l)) out += std::string(a) + "-" + std::string(b) + " ";
    return out;
  };
  EXPECT_EQ(pairs({"ja"}), "ja-en ");
  EXPECT_EQ(pairs({"en"}), "");
  EXPECT_EQ(pairs({}), "");
  EXPECT_EQ(pairs({"ja", "ko"}), "ja-ko ");
  EXPECT_EQ(pairs({"ja", "en", "ko"}), "ja-en ja-ko en-ko ");
}

TEST(PairsToCheck, TheFirstTwoCodesGiveTheAutomaticPair) {
  struct Case {
    std::vector<std::string> languages;
    std::vector<fr::Pair> covered;
    bool keep;
    std::vector<std::string> expected;
  } cases[] = {
      {{"ko", "fr", "en"}, {}, false, {"ko", "en", "fr"}},
      {{"ko", "fr", "en"}, {}, true, {"ko", "fr", "en"}},
      {{"en", "ko", "fr"}, {}, false, {"en", "ko", "fr"}},
      {{"fr", "de", "ja"}, {{"ja", "de"}}, false, {"de", "ja", "fr"}},
      {{"ja", "en"}, {{"ja", "en"}}, false, {"ja", "en"}},
      // cs pairs only with en, so (cs, ja) is replaced by (cs, en) before the lookup.
      {{"cs", "ja", "en"}, {{"cs", "en"}}, false, {"cs", "ja", "en"}},
      {{"ja"}, {{"ja", "en"}}, false, {"ja"}},
  };
  for (const Case& c : cases) EXPECT_EQ(fr::pairs_to_check(c.languages, c.covered, c.keep), c.expected);
}

TEST(AutomaticPair, SupportedSecondCodeElseEnglishElseNone) {
  using P = std::pair<std::string, std::optional<std::string>>;
  EXPECT_EQ(fr::automatic_pair(std::vector<std::string>{"fr", "cs", "en"}), (P{"fr", "en"}));
  EXPECT_EQ(fr::automatic_pair(std::vector<std::string>{"cs", "ja"}), (P{"cs", std::nullopt}));
  EXPECT_EQ(fr::automatic_pair(std::vector<std::string>{"cs", "ja", "en"}), (P{"cs", "en"}));
  EXPECT_EQ(fr::automatic_pair(std::vector<std::string>{"ja", "ko"}), (P{"ja", "ko"}));
  EXPECT_EQ(fr::automatic_pair(std::vector<std::string>{"ja"}), (P{"ja", std::nullopt}));
  EXPECT_FALSE(fr::automatic_pair(std::vector<std::string>{}));
}

TEST(LighterAlternative, KeepsEveryPairTheCurrentModelCovers) {
  const auto catalog = em::builtin_catalog();
  fr::RecommendationContext x = context({"ja"}, 32 * GiB);
  const em::CatalogEntry* big = by_label("index-translate-9b");
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(name_of(fr::lighter_alternative(x, catalog, *big)), "index-translate-2b");
  // French with German: only Hy-MT2 keeps the pair, so the light pick must be Hy-MT2 too.
  fr::RecommendationContext y = context({"fr", "de"}, 32 * GiB);
  EXPECT_EQ(name_of(fr::lighter_alternative(y, catalog, *by_label("hy-mt2-7b"))), "hy-mt2-7b");
  // A current model that covers nothing of the languages gets no lighter alternative.
  EXPECT_EQ(fr::lighter_alternative(y, catalog, *big), nullptr);
}

}  // namespace

// The agreement model's gain counts from 3 points; a difference of 3 that f32 arithmetic
// leaves just below 3 still counts, and anything below the threshold does not.
TEST(Recommendation, TheGainCountsFromThreePointsAtItsEdge) {
  const float a = 33.1f, b = 30.1f;  // a difference of 3 that f32 leaves below 3
  ASSERT_LT(a - b, 3.0f);
  const struct {
    std::optional<float> gain;
    bool counts;
  } cases[] = {
      {std::nullopt, false}, {2.9998f, false}, {std::nextafter(2.9999f, 0.0f), false},
      {2.9999f, true},       {a - b, true},    {3.0f, true},
      {12.5f, true},         {-4.0f, false},
  };
  for (const auto& c : cases) EXPECT_EQ(fr::gain_counts(c.gain), c.counts) << (c.gain ? *c.gain : -1.0f);
}
