/*
 * Checks the recorded memory needs, speeds and pair scores of eight built-in model entries, and
 * the rankings built on them. The row helper turns a record number into its catalogue entry, and
 * the tests pass such entries to lookup, memory fit, scoring, comparison and ranking. Copies with
 * a changed byte count play models without a record, which shows where a call falls back to an
 * estimate, gives no result or still answers. Expected figures are literals, so a change to the
 * records must be matched here.
 */
#include <gtest/gtest.h>

#include "engine/evaluation.hpp"

using namespace engine::evaluation;
using engine::models::CatalogEntry;

namespace {

// The evaluated entry of each record row (1-based), from the built-in catalogue.
const CatalogEntry& row(int n) {
  // The order must match records(), because the first test pairs names[n - 1] with records()[n -
  // 1]. Keep n within 1 to 8, the bounds of this array.
  static const char* names[] = {"Index-Translate-2B.Q4_K_M.gguf",
                                "Index-Translate-9B.Q4_K_M.gguf",
                                "Hy-MT2-1.8B-Q4_K_M.gguf",
                                "Hy-MT2-7B-Q4_K_M.gguf",
                                "plamo-3-translate-0.8b-Q4_K_M.gguf",
                                "plamo-3-translate-2b-Q4_K_M.gguf",
                                "plamo-3-translate-8b-Q4_K_M.gguf",
                                "plamo-3-translate-31b-Q4_K_M.gguf"};
  for (const auto& e : engine::models::builtin_entries())
    if (e.file_name == names[n - 1]) return e;
  throw std::logic_error("missing");
}

constexpr std::uint64_t GiB = 1ull << 30;

TEST(CatalogEvaluation, RecordsMemoryNeedsAndSpeed) {
  const std::uint64_t needs[] = {3952443648, 12481174528, 2343978496, 7036230144,
                                 1090405401, 2953863680,  6747393536, 23834565926};
  const std::uint32_t speeds[] = {8, 27, 7, 27, 3, 9, 28, 105};
  for (int n = 1; n <= 8; ++n) {
    // Compares addresses, so the lookup has to return the element inside records() and not an
    // equal copy.
    ASSERT_EQ(record_for(row(n)), &records()[n - 1]) << n;
    EXPECT_EQ(memory_need(row(n)), needs[n - 1]) << n;
    EXPECT_EQ(speed_index(row(n)), speeds[n - 1]) << n;
  }
  // One more byte under the same file name loses the record. The need is then estimated as size
  // plus a fifth plus 384 MiB: 1807203041 + 361440608 + 402653184 = 2571296833, against 2953863680
  // recorded for row 6.
  CatalogEntry bigger = row(6);
  bigger.bytes += 1;
  EXPECT_EQ(record_for(bigger), nullptr);
  EXPECT_EQ(memory_need(bigger), 1807203041ull + 1807203041ull / 5 + 402653184);
}

// A need below the total is not enough to fit. Row 7 needs 6747393536 bytes and 8 GiB is
// 8589934592, yet that case leaves it out; row 8 needs 23834565926 and is absent at 36 GiB but
// present at 48.
TEST(CatalogEvaluation, MemoryFit) {
  struct Case {
    std::uint64_t memory;
    std::vector<int> fitting;
  } cases[] = {{0, {}},
               {8 * GiB, {1, 3, 5, 6}},
               {16 * GiB, {1, 3, 4, 5, 6, 7}},
               {24 * GiB, {1, 2, 3, 4, 5, 6, 7}},
               {36 * GiB, {1, 2, 3, 4, 5, 6, 7}},
               {48 * GiB, {1, 2, 3, 4, 5, 6, 7, 8}}};
  for (const auto& c : cases) {
    std::vector<int> got;
    for (int n = 1; n <= 8; ++n)
      if (fits_in_memory(row(n), c.memory)) got.push_back(n);
    EXPECT_EQ(got, c.fitting) << c.memory;
  }
}

TEST(CatalogEvaluation, CountedPairsAndScores) {
  const CatalogEntry* idx2[] = {&row(1)};
  // With no pair that counts, the result is empty rather than a list of zero scores.
  const Pair no_count[] = {{"en", "it"}, {"ja", "ko"}, {"en", "en"}};
  EXPECT_FALSE(score_entries(idx2, no_count, std::nullopt));

  const Pair pt[] = {{"en", "pt"}};
  auto s = score_entries(idx2, pt, std::nullopt);
  ASSERT_TRUE(s);
  EXPECT_FLOAT_EQ(s->scores[0], (85.0447f + 53.125f) * 0.5f);
  // Row 1 alone can be scored for this pair, but adding row 6 empties the whole result, so entries
  // are never compared on partial scores here.
  const CatalogEntry* with_plamo[] = {&row(1), &row(6)};
  EXPECT_FALSE(score_entries(with_plamo, pt, std::nullopt));

  // The direction of a pair makes no difference to its score.
  const Pair forward[] = {{"en", "ja"}}, backward[] = {{"ja", "en"}};
  EXPECT_EQ(score_entries(idx2, forward, std::nullopt)->scores,
            score_entries(idx2, backward, std::nullopt)->scores);

  // The pair containing the language given as third argument counts twice, the other once, so the
  // score stays close to row 1's 40.467 for en-ja.
  const Pair two[] = {{"en", "ja"}, {"fr", "en"}};
  s = score_entries(idx2, two, std::string_view("ja"));
  ASSERT_TRUE(s);
  EXPECT_NEAR(s->scores[0], 40.289f, 0.001f);
  EXPECT_EQ(s->pairs, (std::vector<CountedPair>{{"en", "ja", 2}, {"fr", "en", 1}}));

  EXPECT_EQ(compare_for_pair(row(4), row(4), forward, std::nullopt), 0.0f);
  // The result is the first entry's score minus the second's, here 3.8, so a positive value
  // favours the first.
  EXPECT_NEAR(*compare_for_pair(row(4), row(1), forward, std::nullopt), 44.267f - 40.467f, 0.001f);
  CatalogEntry unknown = row(1);
  unknown.bytes = 1;
  EXPECT_FALSE(compare_for_pair(unknown, row(1), forward, std::nullopt));
}

std::vector<std::string_view> chosen_ids(const Ranking& r) {
  std::vector<std::string_view> out;
  for (const auto* e : r.chosen) out.push_back(engine::models::model_id(*e));
  return out;
}

TEST(CatalogEvaluation, RankingUnderEachPolicy) {
  const Pair ja[] = {{"en", "ja"}};
  const auto id1 = engine::models::model_id(row(1));
  const auto id4 = engine::models::model_id(row(4));
  struct Case {
    const char* name;
    std::uint64_t cost4;
    RankingPolicy policy;
    std::vector<std::string_view> chosen;
  } cases[] = {
      {"balanced", 4624648896, RankingPolicy::balanced(false), {id1, id4}},
      {"balanced strict", 4624648896, RankingPolicy::balanced(true), {id4}},
      {"quality first", 4624648896, RankingPolicy::quality_first(), {id4}},
      {"lightest", 4624648896, RankingPolicy::lightest(), {id1}},
      {"balanced, 7B installed", 0, RankingPolicy::balanced(false), {id4}},
      {"lightest, 7B installed", 0, RankingPolicy::lightest(), {id4}},
  };
  for (const auto& c : cases) {
    // Row 4 scores 3.8 higher but costs more. Plain balanced keeps both with the cheaper one
    // first, until a cost of 0 leaves row 4 alone.
    const RankCandidate candidates[] = {{&row(1), 1312164352}, {&row(4), c.cost4}};
    auto r = rank_for_pair(candidates, ja, std::nullopt, c.policy);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(chosen_ids(*r), c.chosen) << c.name;
    EXPECT_EQ(r->best, r->chosen.front());
    if (c.policy.kind != RankingPolicy::Kind::Lightest) {
      ASSERT_EQ(r->scores.size(), 2u);
      EXPECT_NEAR(r->scores[0].second, 40.467f, 0.001f);
      EXPECT_NEAR(r->scores[1].second, 44.267f, 0.001f);
    } else {
      EXPECT_TRUE(r->scores.empty());
    }
  }
}

TEST(CatalogEvaluation, RankingWithoutRecordsOrCandidates) {
  const Pair ja[] = {{"en", "ja"}};
  EXPECT_FALSE(rank_for_pair({}, ja, std::nullopt, RankingPolicy::lightest()));
  const RankCandidate one[] = {{&row(3), 5}};
  auto r = rank_for_pair(one, ja, std::nullopt, RankingPolicy::balanced(true));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->best, &row(3));
  CatalogEntry unknown = row(3);
  unknown.bytes = 7;
  // The entry without a record blocks a ranking by quality, while lightest goes by cost alone and
  // picks it, 1 against 5.
  const RankCandidate mixed[] = {{&row(3), 5}, {&unknown, 1}};
  EXPECT_FALSE(rank_for_pair(mixed, ja, std::nullopt, RankingPolicy::quality_first()));
  r = rank_for_pair(mixed, ja, std::nullopt, RankingPolicy::lightest());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->best, &unknown);
}

}  // namespace
