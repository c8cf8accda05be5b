/*
 * Chooses the model to recommend for a set of languages, the machine's memory and the user's
 * preferences, and orders the languages for translation. language_pairs turns languages into
 * pairs, rank_candidates_for_memory lists models that can run, and recommend filters them, lets
 * best_candidate pick one from each of two groups and decides between the two. The alternatives
 * offered beside the recommendation come from running recommend again with one flag changed. Apart
 * from the family table and the language table, results depend only on the arguments.
 */
#include "app/first_run/recommendation.hpp"

#include <algorithm>

#include "appdata/languages.hpp"
#include "engine/evaluation.hpp"

namespace tolvane::first_run {

namespace em = engine::models;
namespace ev = engine::evaluation;

namespace {

constexpr std::string_view kEnglish = "en";
constexpr std::uint64_t kUnlimited = ~std::uint64_t{0};

// Positions in the family table: the first choices with a known memory, in their order.
constexpr std::size_t kFirstChoices[] = {0, 1, 2, 5, 6};
// Indexes into em::families(), like the list above. Reordering that table means changing both, and
// also larger_would_cover in page.cpp, which uses positions 0 and 1 directly.
constexpr std::size_t kIndexTranslate2b = 2;
constexpr std::size_t kPlamo2b = 6;
constexpr std::size_t kIndexTranslate9b = 0;
constexpr std::size_t kHyMt2_7b = 1;

bool has_rank(const ModelFamilyInfo& f) {
  return std::any_of(std::begin(f.setup_ranks), std::end(f.setup_ranks), [](auto r) { return r.has_value(); });
}

// Catalogue order decides when several files match; null means the family has no recommended file
// here.
const CatalogEntry* first_match(const ModelFamilyInfo& family, Catalog catalog) {
  for (const CatalogEntry* e : catalog)
    if (em::matches_recommended_file(family, *e)) return e;
  return nullptr;
}

// Also true for an empty list, so callers that need real pairs must check for them.
bool beyond_others(std::span<const Pair> pairs) {
  const auto families = em::families();
  for (Pair p : pairs)
    if (covers(families[kIndexTranslate9b], p) || covers(families[kHyMt2_7b], p)) return false;
  return true;
}

// The numbers are those of recommendation_mode; a change there must be made here too.
ev::RankingPolicy policy_for(std::uint8_t mode) {
  switch (mode) {
    case 3: return ev::RankingPolicy::lightest();
    case 2: return ev::RankingPolicy::quality_first();
    case 1: return ev::RankingPolicy::balanced(true);
    default: return ev::RankingPolicy::balanced(false);
  }
}

// Slot 0 is for light, 1 for the default and 2 for high quality. Lower is better, and a family
// without a rank in the slot gets 255 and sorts last.
unsigned preference_rank(const ModelFamilyInfo& f, const RecommendationContext& c) {
  const std::size_t slot = c.light ? 0 : c.high_quality ? 2 : 1;
  return f.setup_ranks[slot].value_or(255);
}

// The interface language counts only if it is among the chosen languages. The view points into the
// context, which must outlive it.
std::optional<std::string_view> preferred_language(const RecommendationContext& c) {
  if (!c.interface_language) return std::nullopt;
  for (const std::string& code : c.languages)
    if (code == *c.interface_language) return std::string_view(code);
  return std::nullopt;
}

// Accepts either order of the pair, unlike covers' callers that compare pairs position by
// position.
bool contains_pair(std::span<const Pair> list, std::string_view a, std::string_view b) {
  return std::any_of(list.begin(), list.end(), [&](Pair p) {
    return (p.first == a && p.second == b) || (p.first == b && p.second == a);
  });
}

}  // namespace

// Three languages en, ja, ko give en-ja, en-ko and ja-ko. A single language is paired with
// English, while English alone or an empty list gives no pairs.
std::vector<Pair> language_pairs(std::span<const std::string> languages) {
  // Pairs point at the language table's own copy of a code, so they outlive the list.
  auto code = [&](std::size_t i) -> std::string_view {
    // An unknown code falls back to a view into the list itself, and then the list must outlive
    // the pairs.
    return appdata::languages::known_code(languages[i]).value_or(languages[i]);
  };
  std::vector<Pair> out;
  if (languages.size() == 1) {
    if (languages[0] != kEnglish) out.emplace_back(code(0), kEnglish);
    return out;
  }
  for (std::size_t i = 0; i < languages.size(); ++i)
    for (std::size_t j = i + 1; j < languages.size(); ++j) out.emplace_back(code(i), code(j));
  return out;
}

// Both directions must be supported; a language paired with itself is never covered.
bool covers(const ModelFamilyInfo& family, Pair pair) {
  return pair.first != pair.second && em::supports_both_directions(family.pairs, pair.first, pair.second);
}

std::size_t covered_count(const ModelFamilyInfo& family, std::span<const Pair> pairs) {
  return static_cast<std::size_t>(std::count_if(pairs.begin(), pairs.end(), [&](Pair p) { return covers(family, p); }));
}

// The order sets the priority: light wins over high quality, and a ready catalogue model matters
// only without either.
std::uint8_t recommendation_mode(const RecommendationContext& c) {
  if (c.light) return 3;
  if (c.high_quality) return 2;
  if (c.catalog_model_ready) return 1;
  return 0;
}

// Lists runnable models in family table order, starting from one first choice. Memory 0 means
// unknown; then two fixed families are tried without a fit test, and large ones are kept out of
// the rest.
std::vector<ModelCandidate> rank_candidates_for_memory(std::uint64_t memory, Catalog catalog) {
  const auto families = em::families();
  std::vector<ModelCandidate> out;
  std::size_t first = families.size();
  auto take = [&](std::size_t position, bool fit_test) {
    const CatalogEntry* e = first_match(families[position], catalog);
    if (e == nullptr || (fit_test && !ev::fits_in_memory(*e, memory))) return false;
    out.push_back({&families[position], e});
    // Remembered because the loop below goes on from here. If positions 0 and 1 do not fit and 2
    // does, the list starts with 2 and continues from 3.
    first = position;
    return true;
  };
  if (memory != 0) {
    for (std::size_t position : kFirstChoices)
      if (take(position, true)) break;
  } else if (!take(kIndexTranslate2b, false)) {
    take(kPlamo2b, false);
  }
  // Without a first choice the later families are not considered at all.
  if (out.empty()) return out;
  for (std::size_t position = first + 1; position < families.size(); ++position) {
    const ModelFamilyInfo& f = families[position];
    if (!has_rank(f)) continue;
    const CatalogEntry* e = first_match(f, catalog);
    if (e == nullptr) continue;
    if (memory != 0 ? ev::fits_in_memory(*e, memory) : !f.large) out.push_back({&f, e});
  }
  return out;
}

// A model not on disk costs its full size; one with at least the catalogue size costs 0, which
// also avoids wrapping.
std::uint64_t remaining_bytes(const RecommendationContext& context, const CatalogEntry& entry) {
  const std::string_view name = em::model_id(entry);
  for (const OnDiskModel& m : context.on_disk)
    if (m.name == name) return m.bytes >= entry.bytes ? 0 : entry.bytes - m.bytes;
  return entry.bytes;
}

// Narrows in three steps: widest coverage, then measured ranking, then the setup rank with file
// size as the last tie-break.
std::optional<ModelCandidate> best_candidate(std::vector<ModelCandidate> candidates, std::span<const Pair> pairs,
                                             std::optional<std::string_view> preferred,
                                             const RecommendationContext& context, std::uint8_t mode) {
  if (candidates.empty()) return std::nullopt;
  struct Coverage {
    std::size_t total = 0, preferred = 0;
    bool operator==(const Coverage&) const = default;
  };
  auto coverage = [&](const ModelCandidate& c) {
    Coverage r;
    for (Pair p : pairs) {
      if (!covers(*c.family, p)) continue;
      ++r.total;
      if (preferred && (p.first == *preferred || p.second == *preferred)) ++r.preferred;
    }
    return r;
  };
  // Total pairs come first, pairs with the preferred language second. With ja preferred, a model
  // covering en-ja and ja-ko beats one covering en-ja and en-ko, 2 and 2 against 2 and 1.
  Coverage best = coverage(candidates[0]);
  for (const ModelCandidate& c : candidates) {
    const Coverage k = coverage(c);
    if (k.total > best.total || (k.total == best.total && k.preferred > best.preferred)) best = k;
  }
  // Never empty, as best was taken from one of the candidates; tied[0] below relies on that.
  std::vector<ModelCandidate> tied;
  for (const ModelCandidate& c : candidates)
    if (coverage(c) == best) tied.push_back(c);

  // The tied models may cover different pairs in equal number, so they are compared only on pairs
  // that every one of them covers.
  std::vector<ev::Pair> common;
  for (Pair p : pairs)
    if (std::all_of(tied.begin(), tied.end(), [&](const ModelCandidate& c) { return covers(*c.family, p); }))
      common.push_back(p);
  std::vector<ev::RankCandidate> ranked;
  for (const ModelCandidate& c : tied) ranked.push_back({c.entry, remaining_bytes(context, *c.entry)});
  if (auto ranking = ev::rank_for_pair(ranked, common, preferred, policy_for(mode)); ranking && ranking->best) {
    const std::string_view id = em::model_id(*ranking->best);
    for (const ModelCandidate& c : tied)
      if (em::model_id(*c.entry) == id) return c;
  }
  // Used when the ranking names no best model. Equal ranks go to the smaller file, and a full tie
  // keeps the earlier candidate.
  ModelCandidate chosen = tied[0];
  for (std::size_t i = 1; i < tied.size(); ++i) {
    const unsigned a = preference_rank(*tied[i].family, context), b = preference_rank(*chosen.family, context);
    if (a < b || (a == b && tied[i].entry->bytes < chosen.entry->bytes)) chosen = tied[i];
  }
  return chosen;
}

Recommendation recommend(const RecommendationContext& context, Catalog catalog, bool direct,
                         const std::function<bool(const ModelCandidate&)>& also) {
  const std::vector<Pair> pairs = language_pairs(context.languages);
  // Families that need an agreement take part when asked for directly, or when the two main
  // families cover none of the pairs.
  const bool plamo_allowed = direct || beyond_others(pairs);
  const std::optional<std::string_view> preferred = preferred_language(context);
  std::vector<ModelCandidate> others, plamo;
  for (const ModelCandidate& c : rank_candidates_for_memory(context.memory_bytes, catalog)) {
    const std::size_t n = covered_count(*c.family, pairs);
    // Such a family must cover every pair, and there must be at least one; others need only one
    // covered pair. Without pairs, as with English alone, the others pass and the agreement
    // families drop out.
    if (c.family->needs_agreement) {
      if (!plamo_allowed || pairs.empty() || n != pairs.size()) continue;
    } else if (!pairs.empty() && n == 0) {
      continue;
    }
    if (also && !also(c)) continue;
    (c.family->needs_agreement ? plamo : others).push_back(c);
  }
  const std::uint8_t mode = recommendation_mode(context);
  const auto o = best_candidate(std::move(others), pairs, preferred, context, mode);
  const auto t = best_candidate(std::move(plamo), pairs, preferred, context, mode);
  Recommendation r;
  if (o && t) {
    // The agreement family covers the whole request by now, so a difference means the other one
    // leaves a gap. On equal coverage it wins only by direct choice and with a gain that counts;
    // otherwise the model without an agreement stays.
    const std::size_t ct = covered_count(*t->family, pairs), co = covered_count(*o->family, pairs);
    if (ct != co) {
      r.choice = ct > co ? t : o;
    } else {
      const std::optional<float> gain = direct ? ev::compare_for_pair(*t->entry, *o->entry, pairs, preferred)
                                               : std::nullopt;
      r.choice = gain_counts(gain) ? t : o;
    }
  } else {
    r.choice = o ? o : t;
  }
  // Without a choice the whole request is uncovered.
  for (Pair p : pairs)
    if (!r.choice || !covers(*r.choice->family, p)) r.uncovered.push_back(p);
  return r;
}

bool gain_counts(std::optional<float> gain) {
  // A gain of 3 points is a real one; the threshold sits just below 3 so that a difference
  // of exactly 3 that f32 arithmetic leaves at 2.99999… still counts.
  return gain && *gain >= 2.9999f;
}

std::optional<ModelCandidate> recommended_choice(const RecommendationContext& context, Catalog catalog) {
  return recommend(context, catalog, context.direct).choice;
}

const CatalogEntry* recommended_entry(const RecommendationContext& context, Catalog catalog, bool direct) {
  const auto choice = recommend(context, catalog, direct).choice;
  return choice ? choice->entry : nullptr;
}

// True only if the direct choice leads to an agreement model that covers everything and differs
// from the ordinary recommendation; having no ordinary one counts as a change.
bool direct_changes_recommendation(const RecommendationContext& context, Catalog catalog) {
  const Recommendation with = recommend(context, catalog, true);
  if (!with.uncovered.empty() || !with.choice || !with.choice->family->needs_agreement) return false;
  const CatalogEntry* e1 = with.choice->entry;
  const CatalogEntry* e0 = recommended_entry(context, catalog, false);
  if (e0 == nullptr) return true;
  return !(*e0 == *e1);
}

// An entry of no known family gives an empty list, the same as a family covering none of the
// pairs.
std::vector<Pair> pairs_supported_by_model(std::span<const std::string> languages, const CatalogEntry& entry) {
  std::vector<Pair> out;
  const ModelFamilyInfo* family = em::family_of(entry);
  if (family == nullptr) return out;
  for (Pair p : language_pairs(languages))
    if (covers(*family, p)) out.push_back(p);
  return out;
}

// Returns the same languages, reordered if needed so that the pair taken from the front is one the
// model can translate.
std::vector<std::string> pairs_to_check(std::span<const std::string> languages, std::span<const Pair> covered,
                                        bool keep_order) {
  const std::vector<std::string> copy(languages.begin(), languages.end());
  const std::size_t n = languages.size();
  if (covered.empty()) {
    // With no coverage known, English is pulled into second place only if the first two are other
    // languages: ja, ko, en becomes ja, en, ko.
    if (n < 2 || keep_order || languages[0] == kEnglish || languages[1] == kEnglish) return copy;
    if (std::find(languages.begin() + 2, languages.end(), kEnglish) == languages.end()) return copy;
    std::vector<std::string> out{languages[0], std::string(kEnglish)};
    for (std::size_t i = 1; i < n; ++i)
      if (languages[i] != kEnglish) out.push_back(languages[i]);
    return out;
  }
  if (n == 0) return {};
  if (n >= 2) {
    // Works out the pair automatic_pair would take from this order. If it is covered, the user's
    // order stays.
    std::string_view a = languages[0], b = languages[1];
    bool decided = true;
    if (!appdata::languages::pair_is_supported(a, b)) {
      if (std::find(languages.begin() + 1, languages.end(), kEnglish) != languages.end()) b = kEnglish;
      else decided = false;
    }
    if (decided && contains_pair(covered, a, b)) return copy;
  }
  // Otherwise the first pair that is both covered and supported moves to the front. If only ko-fr
  // qualifies, ja, ko, fr becomes ko, fr, ja.
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i + 1; j < n; ++j) {
      if (!contains_pair(covered, languages[i], languages[j]) ||
          !appdata::languages::pair_is_supported(languages[i], languages[j]))
        continue;
      std::vector<std::string> out{languages[i], languages[j]};
      for (const std::string& code : languages)
        if (code != languages[i] && code != languages[j]) out.push_back(code);
      return out;
    }
  return copy;
}

std::optional<std::pair<std::string, std::optional<std::string>>> automatic_pair(
    std::span<const std::string> ordered) {
  if (ordered.empty()) return std::nullopt;
  std::pair<std::string, std::optional<std::string>> pair{ordered[0], std::nullopt};
  // Takes the first two if they form a supported pair, else the first with English if English
  // follows later. Otherwise the second stays unset, as it does for a single language.
  if (ordered.size() >= 2 && appdata::languages::pair_is_supported(ordered[0], ordered[1])) {
    pair.second = ordered[1];
  } else if (std::find(ordered.begin() + 1, ordered.end(), kEnglish) != ordered.end()) {
    pair.second = std::string(kEnglish);
  }
  return pair;
}

const CatalogEntry* direct_alternative(const RecommendationContext& context, const CatalogEntry* current,
                                       Catalog catalog) {
  // Nothing to offer when the direct choice is on or the current model already belongs to a family
  // that needs an agreement.
  if (context.direct) return nullptr;
  if (current != nullptr) {
    const ModelFamilyInfo* f = em::family_of(*current);
    if (f != nullptr && f->needs_agreement) return nullptr;
  }
  // Asked as if the direct choice were on, so against a model with equal coverage the offer
  // appears only when the measured gain counts.
  const Recommendation r = recommend(context, catalog, true);
  if (!r.choice || !r.choice->family->needs_agreement || !r.uncovered.empty()) return nullptr;
  return r.choice->entry;
}

const CatalogEntry* lighter_alternative(const RecommendationContext& context, Catalog catalog,
                                        const CatalogEntry& current) {
  // Pairs the current model handles must survive the switch. If it handles none of the requested
  // ones, there is nothing to preserve and no offer is made.
  const std::vector<Pair> kept = pairs_supported_by_model(context.languages, current);
  if (kept.empty() && !language_pairs(context.languages).empty()) return nullptr;
  // Only the copy is marked light. The answer may be the current model again, which the caller has
  // to filter out.
  RecommendationContext light = context;
  light.light = true;
  const auto choice = recommend(light, catalog, light.direct).choice;
  if (!choice) return nullptr;
  for (Pair p : kept)
    if (!covers(*choice->family, p)) return nullptr;
  return choice->entry;
}

}  // namespace tolvane::first_run
