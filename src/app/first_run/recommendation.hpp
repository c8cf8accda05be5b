#pragma once

// The model recommendation of the first-run setup: which catalogue model to suggest for the
// user's languages and this computer's memory. Everything here is a pure function of a
// `RecommendationContext` and a list of catalogue entries, so the setup page, the Models
// window and the tests all compute the same answer.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/models.hpp"

namespace tolvane::first_run {

using engine::models::CatalogEntry;
using engine::models::ModelFamilyInfo;
using Catalog = std::span<const CatalogEntry* const>;
// A language pair (first code, second code); the codes are texts of the language table.
using Pair = std::pair<std::string_view, std::string_view>;

// A catalogue model with data in the models folder.
struct OnDiskModel {
  std::string name;  // the model id
  std::uint64_t bytes = 0;
  bool operator==(const OnDiskModel&) const = default;
};

struct RecommendationContext {
  std::optional<std::string> interface_language;
  std::vector<std::string> languages;
  std::vector<OnDiskModel> on_disk;
  std::uint64_t memory_bytes = 0;  // 0: unknown
  bool direct = false;
  bool light = false;
  bool high_quality = false;
  bool catalog_model_ready = false;
};

struct ModelCandidate {
  const ModelFamilyInfo* family = nullptr;
  const CatalogEntry* entry = nullptr;
  bool operator==(const ModelCandidate&) const = default;
};

struct Recommendation {
  std::optional<ModelCandidate> choice;
  std::vector<Pair> uncovered;  // the evaluated pairs the choice does not cover both ways
};

// The pairs to evaluate: one language other than "en" is paired with "en"; "en" alone gives
// none; two or more give every (L[i], L[j]) with i < j.
std::vector<Pair> language_pairs(std::span<const std::string> languages);
// The family covers the pair both ways (enabled rows that are not ignored).
bool covers(const ModelFamilyInfo& family, Pair pair);
std::size_t covered_count(const ModelFamilyInfo& family, std::span<const Pair> pairs);
// 3 light, 2 high quality, 1 a catalogue model is ready, 0 otherwise.
std::uint8_t recommendation_mode(const RecommendationContext& context);

// The candidates a memory allows, in preference order (memory 0: the small ones).
std::vector<ModelCandidate> rank_candidates_for_memory(std::uint64_t memory, Catalog catalog);

// The best of the candidates for the pairs: most pairs covered, then most pairs with the
// preferred language, then the built-in evaluation, then the mode's preference rank and the
// smaller file.
std::optional<ModelCandidate> best_candidate(std::vector<ModelCandidate> candidates, std::span<const Pair> pairs,
                                             std::optional<std::string_view> preferred,
                                             const RecommendationContext& context, std::uint8_t mode);

// Whether the agreement model's evaluation gain over the best other model, for pairs both
// cover, is large enough to recommend it: 3 points or more, none never.
bool gain_counts(std::optional<float> gain);
// The recommendation for the context with `direct` in place of its own flag. `also` is an
// extra test every candidate must pass (the smaller-model search of the model step).
Recommendation recommend(const RecommendationContext& context, Catalog catalog, bool direct,
                         const std::function<bool(const ModelCandidate&)>& also = {});
std::optional<ModelCandidate> recommended_choice(const RecommendationContext& context, Catalog catalog);
const CatalogEntry* recommended_entry(const RecommendationContext& context, Catalog catalog, bool direct);
// Asking for direct translation changes the recommendation to a PLaMo model that covers
// every pair.
bool direct_changes_recommendation(const RecommendationContext& context, Catalog catalog);

// The evaluated pairs of the languages that the entry's family covers both ways.
std::vector<Pair> pairs_supported_by_model(std::span<const std::string> languages, const CatalogEntry& entry);
// The languages reordered so that the first one or two give the automatic pair.
std::vector<std::string> pairs_to_check(std::span<const std::string> languages, std::span<const Pair> covered,
                                        bool keep_order);
// The automatic pair of an ordered language list: (first, second) when they form a supported
// pair, else (first, "en") when "en" follows, else (first, none); none for an empty list.
std::optional<std::pair<std::string, std::optional<std::string>>> automatic_pair(
    std::span<const std::string> ordered);

// The PLaMo model offered for direct translation, or none.
const CatalogEntry* direct_alternative(const RecommendationContext& context, const CatalogEntry* current,
                                       Catalog catalog);
// The lighter model that keeps every pair the current entry covers, or none (it may be the
// current entry itself).
const CatalogEntry* lighter_alternative(const RecommendationContext& context, Catalog catalog,
                                        const CatalogEntry& current);

// The bytes of the model still to download: its size less what the context lists on disk.
std::uint64_t remaining_bytes(const RecommendationContext& context, const CatalogEntry& entry);

}  // namespace tolvane::first_run
