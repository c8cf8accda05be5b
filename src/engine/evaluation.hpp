#pragma once

// Built-in evaluation results of the catalogue models, the memory rule and the ranking of
// models for a set of language pairs.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/models.hpp"

namespace engine::evaluation {

using models::CatalogEntry;

struct LanguageResult {
  std::string_view language;
  std::optional<float> language_score;
  std::optional<float> fallback_score_1;
  std::optional<float> fallback_score_2;
};

struct EvaluationRecord {
  std::string_view model_id;
  std::string_view name;
  std::string_view evaluated;
  std::uint64_t file_size = 0;
  std::optional<float> overall_score;
  std::span<const LanguageResult> languages;
  float peak_memory_gib = 0;
  float timing_1 = 0;
  float timing_2 = 0;
};

std::span<const EvaluationRecord> records();

// The record of the entry's model id and exact byte size.
const EvaluationRecord* record_for(const CatalogEntry& entry);
// max(size + size/5 + 384 MiB, peak memory of the record), saturating.
std::uint64_t memory_need(const CatalogEntry& entry);
// Memory need at most half of the memory; false for unknown (0) memory.
bool fits_in_memory(const CatalogEntry& entry, std::uint64_t memory);
// round(10 * sqrt(timing_1 * timing_2)); none without a record.
std::optional<std::uint32_t> speed_index(const CatalogEntry& entry);

struct CountedPair {
  std::string_view source;
  std::string_view target;
  std::uint8_t weight = 1;
  friend bool operator==(const CountedPair&, const CountedPair&) = default;
};

struct PairScores {
  std::vector<CountedPair> pairs;
  std::vector<float> scores;
};

using Pair = std::pair<std::string_view, std::string_view>;

std::optional<PairScores> score_entries(std::span<const CatalogEntry* const> entries,
                                        std::span<const Pair> pairs, std::optional<std::string_view> focus);
std::optional<float> compare_for_pair(const CatalogEntry& a, const CatalogEntry& b,
                                      std::span<const Pair> pairs, std::optional<std::string_view> focus);

struct RankCandidate {
  const CatalogEntry* entry = nullptr;
  std::uint64_t cost = 0;
};

struct RankingPolicy {
  enum class Kind : std::uint8_t { Balanced, QualityFirst, Lightest };
  Kind kind = Kind::Balanced;
  bool strict = false;

  static RankingPolicy balanced(bool strict) { return {Kind::Balanced, strict}; }
  static RankingPolicy quality_first() { return {Kind::QualityFirst, false}; }
  static RankingPolicy lightest() { return {Kind::Lightest, false}; }
};

struct Ranking {
  std::vector<const CatalogEntry*> chosen;
  std::vector<std::pair<std::string_view, float>> scores;
  std::vector<CountedPair> pairs;
  const CatalogEntry* best = nullptr;

  bool chooses(std::string_view model_id) const;
};

std::optional<Ranking> rank_for_pair(std::span<const RankCandidate> candidates, std::span<const Pair> pairs,
                                     std::optional<std::string_view> focus, RankingPolicy policy);

}  // namespace engine::evaluation
