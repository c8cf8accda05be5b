/*
 * Ranks translation models for a set of language pairs from a built-in table of evaluation
 * results. An entry is tied to its record by model id and file size, and the record supplies
 * scores, timings and peak memory. Scores are averaged only over pairs for which every compared
 * model has a usable result, so the models are measured on the same ground. rank_for_pair then
 * combines these averages with speed, cost and memory according to the policy. The table is
 * constant and the functions keep no state between calls.
 */
#include "engine/evaluation.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <tuple>

namespace engine::evaluation {

namespace {

// Marks a score that does not exist, which is different from a score of zero.
constexpr std::optional<float> _ = std::nullopt;

// Each of these arrays belongs to the record in kRecords that names it. They have static storage,
// so pointers to their elements stay valid.
const LanguageResult kRow1[] = {
    {"ja", 40.1f, 86.0653f, 34.375f},  {"zh-hans", 36.6f, 83.8301f, 23.4375f},
    {"es", 43.4f, 84.754f, 45.3125f},  {"ko", 42.7f, 86.7518f, 35.9375f},
    {"fr", 39.3f, 83.377f, 34.375f},   {"de", 39.6f, 84.3313f, 34.375f},
    {"pt", _, 85.0447f, 53.125f},      {"ar", 34.4f, 81.4445f, 21.875f},
    {"id", 48.9f, 87.1259f, 54.6875f},
};
const LanguageResult kRow2[] = {
    {"ja", 43.7f, 87.303f, 43.75f},    {"zh-hans", 51.7f, 84.7295f, 57.8125f},
    {"es", 49.8f, 85.4264f, 64.0625f}, {"ko", 47.4f, 87.5234f, 54.6875f},
    {"fr", 53.2f, 84.3089f, 70.3125f}, {"de", 48.9f, 85.6642f, 60.9375f},
    {"pt", _, 85.684f, 75.0f},         {"ar", 49.7f, 82.7476f, 60.9375f},
    {"id", 54.8f, 87.8548f, 76.5625f},
};
const LanguageResult kRow3[] = {
    {"ja", 39.5f, 85.6745f, 32.8125f}, {"zh-hans", 35.9f, 84.1169f, 23.4375f},
    {"es", 37.5f, 84.2969f, 28.125f},  {"ko", 38.2f, 86.5311f, 28.125f},
    {"fr", 37.0f, 82.9576f, 28.125f},  {"de", 36.9f, 84.0298f, 26.5625f},
    {"pt", _, 84.6504f, 42.1875f},     {"ar", 29.0f, 80.8954f, 6.25f},
    {"id", 39.3f, 86.5446f, 31.25f},
};
const LanguageResult kRow4[] = {
    {"ja", 43.2f, 87.3973f, 42.1875f}, {"zh-hans", 43.5f, 84.6829f, 35.9375f},
    {"es", 44.6f, 85.4182f, 48.4375f}, {"ko", 46.4f, 87.7374f, 51.5625f},
    {"fr", 49.5f, 84.5328f, 64.0625f}, {"de", 48.3f, 85.3727f, 56.25f},
    {"pt", _, 85.5263f, 76.5625f},     {"ar", 36.5f, 82.8987f, 26.5625f},
    {"id", 49.1f, 87.831f, 59.375f},
};
// The "pt" line has no scores at all, so comparing this model with others removes the "pt" pairs
// for all of them.
const LanguageResult kRow5[] = {
    {"ja", 42.5f, 86.7573f, 40.625f},
    {"zh-hans", 37.5f, 83.0213f, 21.875f},
    {"es", 38.3f, 83.5768f, 31.25f},
    {"ko", 42.3f, 86.3225f, 40.625f},
    {"fr", 39.0f, 82.5452f, 34.375f},
    {"de", 39.9f, 83.8568f, 35.9375f},
    {"pt", _, _, _},
    {"ar", 31.6f, 79.0473f, 15.625f},
    {"id", 44.8f, 86.0979f, 48.4375f},
};
const LanguageResult kRow6[] = {
    {"ja", 50.9f, 87.1407f, 65.625f},
    {"zh-hans", 40.8f, 83.9379f, 35.9375f},
    {"es", 44.4f, 84.6358f, 48.4375f},
    {"ko", 49.5f, 87.007f, 56.25f},
    {"fr", 43.5f, 83.4981f, 46.875f},
    {"de", 44.9f, 84.7994f, 50.0f},
    {"pt", _, _, _},
    {"ar", 40.0f, 80.8216f, 39.0625f},
    {"id", 50.4f, 87.2429f, 64.0625f},
};
const LanguageResult kRow7[] = {
    {"ja", 54.2f, 87.4304f, 70.3125f},
    {"zh-hans", 45.8f, 84.2686f, 40.625f},
    {"es", 45.5f, 84.9682f, 51.5625f},
    {"ko", 51.7f, 87.4314f, 62.5f},
    {"fr", 49.1f, 83.7957f, 60.9375f},
    {"de", 48.2f, 85.1843f, 56.25f},
    {"pt", _, _, _},
    {"ar", 39.7f, 81.6706f, 37.5f},
    {"id", 52.1f, 87.593f, 68.75f},
};
const LanguageResult kRow8[] = {
    {"ja", 53.1f, 87.4102f, 71.875f},
    {"zh-hans", 54.6f, 84.4706f, 59.375f},
    {"es", 48.2f, 85.1891f, 59.375f},
    {"ko", 52.7f, 87.6712f, 70.3125f},
    {"fr", 51.1f, 84.3474f, 64.0625f},
    {"de", 49.3f, 85.5088f, 62.5f},
    {"pt", _, _, _},
    {"ar", 44.3f, 82.0774f, 45.3125f},
    {"id", 55.3f, 87.73f, 78.125f},
};

// The id and file size of a row must both equal those of the catalog entry. If either differs, the
// entry counts as not evaluated.
const EvaluationRecord kRecords[] = {
    {"indexteam/index-translate-2b/q4_k_m@3a0eca6ce931d88d00614d427ab3ed8ff0743902", "index-translate-2b",
     "2026-11-23", 1312164352, 41.2f, kRow1, 3.681f, 0.444f, 1.305f},
    {"indexteam/index-translate-9b/q4_k_m@645939fbab839a656f1bc39975a872bc8ad749f8", "index-translate-9b",
     "2026-11-23", 5780090304, 50.7f, kRow2, 11.624f, 1.56f, 4.797f},
    {"tencent/hy-mt2-1.8b/q4_k_m@a0c709d9fac510f2c807aa3af52872340dc37a4a", "hy-mt2-1.8b", "2026-11-23",
     1133080448, 37.3f, kRow3, 2.183f, 0.413f, 1.282f},
    {"tencent/hy-mt2-7b/q4_k_m@ab8472660ac61fac25f1af43fac2599d52a8a775", "hy-mt2-7b", "2026-11-23",
     4624648896, 46.4f, kRow4, 6.553f, 1.543f, 4.83f},
    {"plamo-3-translate-0.8b-Q4_K_M", "plamo-3-translate-0.8b", "2026-11-25", 573126848, 39.6f, kRow5, 0.87f,
     0.166f, 0.557f},
    {"plamo-3-translate-2b-Q4_K_M", "plamo-3-translate-2b", "2026-11-23", 1807203040, 45.5f, kRow6, 2.751f,
     0.494f, 1.791f},
    {"plamo-3-translate-8b-Q4_K_M", "plamo-3-translate-8b", "2026-11-23", 5280445728, 48.6f, kRow7, 6.284f,
     1.485f, 5.165f},
    {"plamo-3-translate-31b-Q4_K_M", "plamo-3-translate-31b", "2026-11-25", 19526593952, 51.6f, kRow8,
     21.968f, 5.643f, 19.482f},
};

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Stops at the maximum instead of wrapping. The test subtracts, so it cannot overflow itself.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > kMax - b ? kMax : a + b; }

// Converting a double outside the target range is undefined behavior, so such values are clamped
// first and NaN becomes 0.
std::uint64_t saturate_u64(double value) {
  if (std::isnan(value) || value <= 0) return 0;
  // The literal is 2^64, the first double that no longer fits; kMax itself has no exact double.
  if (value >= 18446744073709551616.0) return kMax;
  return static_cast<std::uint64_t>(value);
}

std::uint32_t saturate_u32(double value) {
  if (std::isnan(value) || value <= 0) return 0;
  if (value >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

// IEEE total order of 32-bit floats.
int total_compare(float a, float b) {
  // Maps the bits to integers that sort like the floats. Negative floats grow in magnitude as
  // their bits grow, so those are flipped: -0.0 becomes -1, just below +0.0 at 0. NaN gets a fixed
  // place too, which keeps the sorts below consistent.
  auto key = [](float f) {
    std::int32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits < 0 ? ~bits ^ std::numeric_limits<std::int32_t>::min() : bits;
  };
  const auto ka = key(a), kb = key(b);
  return ka < kb ? -1 : (ka > kb ? 1 : 0);
}

// Finds the language's row if it can be scored. A language score counts only together with the
// record's overall score, and the fallback scores are not tried when the overall one is absent.
// Without a language score both fallback scores are needed.
const LanguageResult* usable_result(const EvaluationRecord& record, std::string_view language) {
  for (const LanguageResult& r : record.languages) {
    if (r.language != language) continue;
    if (r.language_score) return record.overall_score ? &r : nullptr;
    return r.fallback_score_1 && r.fallback_score_2 ? &r : nullptr;
  }
  return nullptr;
}

// Requires a row that usable_result accepted, since the optionals are read unchecked. A language
// score of 40 with an overall score of 46 gives 42; fallback scores of 86 and 52 give 69.
float pair_score(const EvaluationRecord& record, const LanguageResult& r) {
  if (r.language_score) return 0.6666667f * *r.language_score + 0.3333333f * *record.overall_score;
  return (*r.fallback_score_1 + *r.fallback_score_2) * 0.5f;
}

// The counted pairs over the given records, in input order.
std::vector<CountedPair> counted_pairs(std::span<const EvaluationRecord* const> recs,
                                       std::span<const Pair> pairs, std::optional<std::string_view> focus) {
  std::vector<CountedPair> out;
  for (const auto& [source, target] : pairs) {
    // Keeps pairs with "en" on exactly one side: "ja" to "ko" and "en" to "en" are both skipped.
    if ((source == "en") == (target == "en")) continue;
    const std::string_view language = source == "en" ? target : source;
    // One record without a usable result drops the pair for all, otherwise the averages would
    // cover different languages.
    const bool everywhere = std::all_of(recs.begin(), recs.end(), [&](const EvaluationRecord* r) {
      return usable_result(*r, language) != nullptr;
    });
    if (!everywhere) continue;
    // Pairs touching the focus language weigh double. With "en" as focus every counted pair does,
    // which leaves the averages unchanged.
    const bool focused = focus && (*focus == source || *focus == target);
    out.push_back({source, target, static_cast<std::uint8_t>(focused ? 2 : 1)});
  }
  return out;
}

// The defaulted comparison goes through the fields in declaration order, so reordering them
// changes the ranking. Smaller is better, and the id settles what is left.
struct RankKey {
  std::uint32_t speed;
  std::uint64_t cost;
  std::uint64_t memory;
  std::string_view id;
  auto operator<=>(const RankKey&) const = default;
};

// The fallback of 0 would sort an entry without a record first; rank_for_pair builds keys only
// after score_entries has found a record for each candidate.
RankKey rank_key(const RankCandidate& c) {
  return {speed_index(*c.entry).value_or(0), c.cost, memory_need(*c.entry), models::model_id(*c.entry)};
}

}  // namespace

std::span<const EvaluationRecord> records() { return kRecords; }

const EvaluationRecord* record_for(const CatalogEntry& entry) {
  const std::string_view id = models::model_id(entry);
  for (const EvaluationRecord& r : kRecords)
    if (r.model_id == id && r.file_size == entry.bytes) return &r;
  return nullptr;
}

// Takes the larger of an estimate from the file size and the recorded peak. A file of
// 1,000,000,000 bytes is estimated at 1,602,653,184; a recorded peak of 2 GiB would win with
// 2,147,483,648.
std::uint64_t memory_need(const CatalogEntry& entry) {
  const std::uint64_t size = entry.bytes;
  const std::uint64_t formula = sat_add(sat_add(size, size / 5), 402'653'184);
  std::uint64_t peak = 0;
  if (const EvaluationRecord* r = record_for(entry))
    peak = saturate_u64(std::floor(static_cast<double>(r->peak_memory_gib) * 1073741824.0));
  return std::max(formula, peak);
}

// The need may take up at most half of the memory: with 8 GiB, up to 4 GiB fits. A memory of 0
// fits nothing.
bool fits_in_memory(const CatalogEntry& entry, std::uint64_t memory) {
  if (memory == 0) return false;
  return memory_need(entry) <= memory / 2;
}

// Ten times the geometric mean of the two timings, rounded: 4 and 0.25 give 10. The ranking treats
// a lower index as faster.
std::optional<std::uint32_t> speed_index(const CatalogEntry& entry) {
  const EvaluationRecord* r = record_for(entry);
  if (r == nullptr) return std::nullopt;
  const double product = static_cast<double>(r->timing_1) * static_cast<double>(r->timing_2);
  return saturate_u32(std::round(std::sqrt(product) * 10.0));
}

// Gives one weighted average per entry, in the order of the entries. A single entry without a
// record, or no pair that counts, yields nullopt for the whole set.
std::optional<PairScores> score_entries(std::span<const CatalogEntry* const> entries,
                                        std::span<const Pair> pairs, std::optional<std::string_view> focus) {
  std::vector<const EvaluationRecord*> recs;
  for (const CatalogEntry* e : entries) {
    const EvaluationRecord* r = record_for(*e);
    if (r == nullptr) return std::nullopt;
    recs.push_back(r);
  }
  PairScores result;
  result.pairs = counted_pairs(recs, pairs, focus);
  if (result.pairs.empty()) return std::nullopt;
  for (const EvaluationRecord* r : recs) {
    float sum = 0, weights = 0;
    for (const CountedPair& p : result.pairs) {
      const std::string_view language = p.source == "en" ? p.target : p.source;
      const float w = static_cast<float>(p.weight);
      // The dereference holds because counted_pairs kept only languages usable in each of these
      // records. Scores of 40 with weight 2 and 46 with weight 1 average to 42.
      sum += pair_score(*r, *usable_result(*r, language)) * w;
      weights += w;
    }
    result.scores.push_back(sum / weights);
  }
  return result;
}

// Positive when a scores higher. The difference depends on which pairs both models cover, so
// results against different partners are not comparable.
std::optional<float> compare_for_pair(const CatalogEntry& a, const CatalogEntry& b,
                                      std::span<const Pair> pairs, std::optional<std::string_view> focus) {
  const CatalogEntry* both[] = {&a, &b};
  auto scored = score_entries(both, pairs, focus);
  if (!scored) return std::nullopt;
  return scored->scores[0] - scored->scores[1];
}

bool Ranking::chooses(std::string_view model_id) const {
  return std::any_of(chosen.begin(), chosen.end(),
                     [&](const CatalogEntry* e) { return models::model_id(*e) == model_id; });
}

// Gives nullopt for no candidates and, except under Lightest, when the candidates cannot be scored
// together.
std::optional<Ranking> rank_for_pair(std::span<const RankCandidate> candidates, std::span<const Pair> pairs,
                                     std::optional<std::string_view> focus, RankingPolicy policy) {
  if (candidates.empty()) return std::nullopt;
  Ranking ranking;
  // Needs no evaluation records, so it also works for entries that have none; scores and pairs
  // stay unfilled. The order is cost, file size, id, and on a full tie the earlier candidate
  // stays.
  if (policy.kind == RankingPolicy::Kind::Lightest) {
    auto key = [](const RankCandidate& c) {
      return std::make_tuple(c.cost, c.entry->bytes, models::model_id(*c.entry));
    };
    const RankCandidate* best = &candidates[0];
    for (const RankCandidate& c : candidates)
      if (key(c) < key(*best)) best = &c;
    ranking.chosen = {best->entry};
    ranking.best = best->entry;
    return ranking;
  }

  std::vector<const CatalogEntry*> entries;
  for (const RankCandidate& c : candidates) entries.push_back(c.entry);
  auto scored = score_entries(entries, pairs, focus);
  if (!scored) return std::nullopt;
  const std::vector<float>& scores = scored->scores;
  float best_score = scores[0];
  for (float s : scores)
    if (total_compare(s, best_score) > 0) best_score = s;

  std::vector<RankKey> keys;
  for (const RankCandidate& c : candidates) keys.push_back(rank_key(c));
  // Sorts indices instead of candidates, so that candidates, scores and keys keep matching by
  // position.
  std::vector<std::size_t> order(candidates.size());
  std::iota(order.begin(), order.end(), 0);

  // Balanced keeps the candidates close to the best score and lists them by key, so the fastest of
  // those comes first.
  if (policy.kind == RankingPolicy::Kind::Balanced) {
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    const std::size_t fastest = order[0];
    std::size_t top = 0;
    for (std::size_t i = 1; i < candidates.size(); ++i) {
      const int c = total_compare(scores[i], scores[top]);
      if (c > 0 || (c == 0 && keys[i] <= keys[top])) top = i;  // a complete tie goes to the later one
    }
    const std::uint64_t fast_cost = candidates[fastest].cost;
    // Doubling saturates, so a huge cost cannot wrap to a small threshold.
    const std::uint64_t doubled = fast_cost > kMax / 2 ? kMax : fast_cost * 2;
    // The fastest candidate gets more leeway only if the top scorer has at least twice its speed
    // index and twice its cost. Indexes of 10 and 24 with costs of 100 and 250 qualify; a strict
    // policy rules it out.
    const bool widened =
        !policy.strict &&
        static_cast<std::uint64_t>(keys[top].speed) >= 2 * static_cast<std::uint64_t>(keys[fastest].speed) &&
        candidates[top].cost >= doubled;
    for (std::size_t i : order) {
      // With a best score of 50, a candidate needs about 47, or about 44 if it is the fastest and
      // the allowance is widened. The extra 0.0001 absorbs float rounding.
      const float allowance = (widened && i == fastest) ? 6.0001f : 3.0001f;
      if (best_score - scores[i] <= allowance) ranking.chosen.push_back(candidates[i].entry);
    }
  } else {
    // Here the score comes first, and speed, cost and memory only separate exactly equal scores.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      const int c = total_compare(scores[a], scores[b]);
      if (c != 0) return c > 0;
      return keys[a] < keys[b];
    });
    // Scores within 0.0001 of the best count as equal and are chosen too, still listed by exact
    // score.
    for (std::size_t i : order)
      if (scores[i] >= best_score - 0.0001f) ranking.chosen.push_back(candidates[i].entry);
  }
  // Covers all candidates in their input order, including those not chosen.
  for (std::size_t i = 0; i < candidates.size(); ++i)
    ranking.scores.emplace_back(models::model_id(*candidates[i].entry), scores[i]);
  ranking.pairs = std::move(scored->pairs);
  // The front is the best by the order sorted above. Comparisons with NaN are false, so a NaN best
  // score would leave chosen empty and end in nullopt.
  ranking.best = ranking.chosen.empty() ? nullptr : ranking.chosen.front();
  if (ranking.best == nullptr) return std::nullopt;
  return ranking;
}

}  // namespace engine::evaluation
