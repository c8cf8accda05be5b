/*
 * Finds a smaller catalogue model to stand in for one that failed. fallback_search gathers the
 * pair, the memory and the document kind once, and find_smaller_model walks the catalogue twice
 * with that search, first for installed models and then for downloads. is_smaller_fallback filters
 * the entries in each pass; three choosers then rank what is left, each asked when the one before
 * finds nothing. The search carries the `installed` switch and the remembered free space from one
 * step to the next.
 */
#include "app/models/fallback.hpp"
#include "app/lang/licence.hpp"

#include <algorithm>
#include <limits>
#include <tuple>
#include <vector>

#include "app/lang/state.hpp"
#include "app/models/model_control.hpp"
#include "engine/discovery.hpp"

namespace tolvane::models {

namespace em = engine::models;

namespace {

// The built-in HY-MT2 1.8B file is never offered as the smaller model.
constexpr std::string_view kNeverOffered =
    "tencent/hy-mt2-1.8b/q4_k_m@a0c709d9fac510f2c807aa3af52872340dc37a4a";

// Clamps at the largest value, so a huge size cannot wrap round to a small need and pass a limit.
std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                           : a + b;
}

bool is_plamo(const CatalogEntry& e) { return e.format == em::PromptFormat::PlamoPfml; }

// The need is the file, a fifth more and 402653184 bytes, within half the memory. A file of
// 5000000000 bytes needs 6402653184, so the memory must be at least 12805306368. With memory 0
// nothing fits.
bool fits(const CatalogEntry& e, std::uint64_t memory) {
  const std::uint64_t need = add_sat(add_sat(e.bytes, e.bytes / 5), 402653184);
  return need <= memory / 2;
}

// One counting row that supports the pair is enough; an unknown source goes to the row's test as
// none.
bool family_accepts(const em::ModelFamilyInfo& family, std::optional<std::string_view> source,
                    std::string_view target) {
  for (const auto& row : family.pairs)
    if (row.counts() && em::supports_pair(row, source, target)) return true;
  return false;
}

bool big(const CatalogEntry& e, bool quality) {
  return quality && !is_plamo(e) && em::parameter_billions(e.size) >= 7.0f;
}

}  // namespace

// Keeps a pointer to `m` and leaves the free space unasked. The reverse direction is wanted when
// no target is set and the effective pair is a TargetPair.
FallbackSearch fallback_search(const ModelReads& m) {
  FallbackSearch s;
  s.reads = &m;
  s.memory = system_memory(m);
  auto [source, target] = lang::current_target_language(m.languages, m.settings);
  s.source = std::move(source);
  s.target = std::move(target);
  s.kind = m.host.file_tab_document();
  s.both_directions = !m.languages.target && std::holds_alternative<appdata::settings::TargetPair>(
                                                 lang::effective_pair(m.languages, m.settings));
  return s;
}

bool is_smaller_fallback(const CatalogEntry& failed, const FallbackSearch& search,
                         const CatalogEntry& candidate) {
  // Strictly smaller, which also rules out the failed model itself.
  if (candidate.bytes >= failed.bytes) return false;
  if (is_plamo(candidate) && is_plamo(failed) &&
      em::parameter_billions(candidate.size) == em::parameter_billions(failed.size))
    return false;
  if (!fits(candidate, search.memory)) return false;
  const em::ModelFamilyInfo* family = em::family_of(candidate);
  // largest_plamo relies on this: an entry that passes has a family.
  if (family == nullptr) return false;
  const std::optional<std::string_view> source =
      search.source ? std::optional<std::string_view>(*search.source) : std::nullopt;
  if (!family_accepts(*family, source, search.target)) return false;
  // Without a known source there is no reverse pair to test.
  if (search.both_directions && source && !family_accepts(*family, search.target, *source)) return false;
  const ModelReads& m = *search.reads;
  const auto folder = models_folder(m.settings);
  const em::ModelFileState state = m.files.file_state(folder, candidate);
  using K = em::ModelFileState::Kind;
  switch (state.kind) {
    case K::Partial:
    case K::Missing: {
      if (search.installed) return false;
      std::uint64_t partial = state.kind == K::Partial ? state.partial_bytes() : 0;
      // A partial file larger than the whole counts as nothing, so room for the full size is
      // asked.
      if (partial > candidate.bytes) partial = 0;
      const std::uint64_t remaining = candidate.bytes - partial;
      // Nothing is left to fetch, so the free space does not matter.
      if (remaining == 0) return true;
      if (!search.free_space) search.free_space = m.files.free_space(folder);
      // The inner optional is empty when the free space is unknown, and that refuses the download.
      // With 3000000000 bytes to fetch and 1000000000 there already, 3000000000 must be free: the
      // missing 2000000000 and the margin.
      return *search.free_space && **search.free_space >= add_sat(remaining, 1000000000);
    }
    case K::Invalid: return false;
    case K::Downloaded:
    case K::Outdated:
      // An outdated file still serves in the installed pass.
      return search.installed && model_loadable(m, candidate) &&
             passes_licence(candidate, lang::licence_agreed(m.settings));
  }
  return false;
}

namespace {

// Among candidates whose format lists checked pairs into the target: the most such pairs that no
// family confirms, then the bigger model when quality comes first, Index-Translate, the smaller
// file; a full tie goes to the later candidate. None when no candidate has such pairs.
const CatalogEntry* best_checked_candidate(const std::vector<const CatalogEntry*>& candidates,
                                           const FallbackSearch& search, bool quality) {
  const CatalogEntry* best = nullptr;
  auto best_key = std::tuple{std::size_t{0}, false, false, std::uint64_t{0}};
  for (const CatalogEntry* e : candidates) {
    const auto pairs = lang::family_pairs(lang::model_family(e->format));
    if (!pairs) continue;
    // `r` counts the pairs into the target and `u` those of them that is_pair_supported does not
    // confirm; `r` decides eligibility and `u` the rank.
    std::size_t r = 0, u = 0;
    for (const auto& p : *pairs) {
      if (p.second != search.target) continue;
      ++r;
      if (!em::is_pair_supported(p.first, search.target, false)) ++u;
    }
    if (r == 0) continue;
    // Tuples compare from left to right and the larger wins. The size is subtracted from the
    // maximum so that, with the rest equal, a 2 GB file ranks above a 4 GB one.
    const auto key = std::tuple{u, big(*e, quality), e->format == em::PromptFormat::IndexTranslate,
                                std::numeric_limits<std::uint64_t>::max() - e->bytes};
    if (best && best_key > key) continue;
    best = e;
    best_key = key;
  }
  return best;
}

// The automatic choice by language among the candidates, for the target alone.
const CatalogEntry* automatic_choice(const std::vector<const CatalogEntry*>& candidates,
                                     const FallbackSearch& search,
                                     const appdata::settings::Settings& settings) {
  // The source stays unset here; the candidates have already passed the test for the full pair.
  em::PairQuery request;
  request.target = search.target;
  request.kind = search.kind;
  request.memory = search.memory;
  request.quality_first = settings.model_high_quality;
  request.licence_accepted = lang::licence_agreed(settings);
  return engine::discovery::build_model_list(request, candidates, {});
}

// The largest PLaMo size that translates into the target: on equal sizes the larger file, on a
// full tie the later entry.
const CatalogEntry* largest_plamo(const CatalogEntry& failed, const FallbackSearch& search) {
  const CatalogEntry* plamo = nullptr;
  for (const CatalogEntry* e : em::builtin_catalog()) {
    if (!is_plamo(*e) || !is_smaller_fallback(failed, search, *e)) continue;
    const em::ModelFamilyInfo* family = em::family_of(*e);
    const bool target_ok = std::any_of(family->pairs.begin(), family->pairs.end(), [&](const auto& row) {
      return row.counts() && row.kind == em::LanguagePairSupport::Kind::Predicate && row.target_test &&
             row.target_test(search.target);
    });
    if (!target_ok) continue;
    if (em::parameter_billions(e->size) >= 8.0f && !fits(*e, search.memory)) continue;
    if (plamo) {
      const float a = em::parameter_billions(plamo->size), b = em::parameter_billions(e->size);
      if (a > b || (a == b && plamo->bytes > e->bytes)) continue;
    }
    plamo = e;
  }
  return plamo;
}

}  // namespace

// One search serves both passes, so the free space found for one download candidate holds for the
// rest. If no chooser picks from the installed candidates, the download pass still runs.
std::optional<SmallerModel> find_smaller_model(const ModelReads& m, const CatalogEntry& failed) {
  FallbackSearch search = fallback_search(m);
  for (const bool installed : {true, false}) {
    search.installed = installed;
    std::vector<const CatalogEntry*> candidates;
    for (const CatalogEntry* e : em::builtin_catalog())
      if (em::model_id(*e) != kNeverOffered && is_smaller_fallback(failed, search, *e))
        candidates.push_back(e);
    if (candidates.empty()) continue;
    const CatalogEntry* chosen = best_checked_candidate(candidates, search, m.settings.model_high_quality);
    if (!chosen) chosen = automatic_choice(candidates, search, m.settings);
    if (!chosen) chosen = largest_plamo(failed, search);
    if (chosen) return SmallerModel{chosen, !installed};
  }
  return std::nullopt;
}

}  // namespace tolvane::models
