#include "app/models/fallback.hpp"

#include <limits>
#include <vector>

#include "app/lang/state.hpp"
#include "app/models/model_control.hpp"
#include "app/view/request.hpp"
#include "app/view/translator_view.hpp"

namespace tolvane::models {

namespace em = engine::models;

namespace {

// The built-in HY-MT2 1.8B file is never offered as the smaller model.
constexpr std::string_view kNeverOffered =
    "tencent/hy-mt2-1.8b/q4_k_m@a0c709d9fac510f2c807aa3af52872340dc37a4a";

std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                           : a + b;
}

bool is_plamo(const CatalogEntry& e) { return e.format == em::PromptFormat::PlamoPfml; }

bool fits(const CatalogEntry& e, std::uint64_t memory) {
  const std::uint64_t need = add_sat(add_sat(e.bytes, e.bytes / 5), 402653184);
  return need <= memory / 2;
}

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

FallbackSearch fallback_search(const view::TranslatorView& view) {
  FallbackSearch s;
  s.view = &view;
  s.memory = system_memory(view);
  auto [source, target] = view::current_target_language(view);
  s.source = std::move(source);
  s.target = std::move(target);
  s.both_directions = !view.languages.target && std::holds_alternative<appdata::settings::TargetPair>(
                                                    lang::effective_pair(view.languages, view.settings));
  return s;
}

bool is_smaller_fallback(const CatalogEntry& failed, const FallbackSearch& search,
                         const CatalogEntry& candidate) {
  if (candidate.bytes >= failed.bytes) return false;
  if (is_plamo(candidate) && is_plamo(failed) &&
      em::parameter_billions(candidate.size) == em::parameter_billions(failed.size))
    return false;
  if (!fits(candidate, search.memory)) return false;
  const em::ModelFamilyInfo* family = em::family_of(candidate);
  if (family == nullptr) return false;
  const std::optional<std::string_view> source =
      search.source ? std::optional<std::string_view>(*search.source) : std::nullopt;
  if (!family_accepts(*family, source, search.target)) return false;
  if (search.both_directions && source && !family_accepts(*family, search.target, *source)) return false;
  const view::TranslatorView& view = *search.view;
  const auto folder = models_folder(view);
  const em::ModelFileState state = view.ports.files.file_state(folder, candidate);
  using K = em::ModelFileState::Kind;
  switch (state.kind) {
    case K::Partial:
    case K::Missing: {
      if (search.installed) return false;
      std::uint64_t partial = state.kind == K::Partial ? state.partial_bytes() : 0;
      if (partial > candidate.bytes) partial = 0;
      const std::uint64_t remaining = candidate.bytes - partial;
      if (remaining == 0) return true;
      if (!search.free_space) search.free_space = view.ports.files.free_space(folder);
      return *search.free_space && **search.free_space >= add_sat(remaining, 1000000000);
    }
    case K::Invalid: return false;
    case K::Downloaded:
    case K::Outdated:
      return search.installed && model_loadable(view, candidate) &&
             passes_licence(candidate, view.settings.license_accepted);
  }
  return false;
}

std::optional<SmallerModel> find_smaller_model(const view::TranslatorView& view, const CatalogEntry& failed) {
  FallbackSearch search = fallback_search(view);
  const auto catalog = em::builtin_catalog();
  for (const bool installed : {true, false}) {
    search.installed = installed;
    std::vector<const CatalogEntry*> candidates;
    for (const CatalogEntry* e : catalog)
      if (em::model_id(*e) != kNeverOffered && is_smaller_fallback(failed, search, *e))
        candidates.push_back(e);
    if (candidates.empty()) continue;
    // Families with checked pairs: the most pairs into the target that no family confirms,
    // then the bigger model when quality comes first, Index-Translate, the smaller file.
    const CatalogEntry* best = nullptr;
    std::size_t best_u = 0;
    const bool quality = view.settings.model_high_quality;
    for (const CatalogEntry* e : candidates) {
      const auto pairs = lang::family_pairs(static_cast<std::uint8_t>(e->format));
      if (!pairs || pairs->empty()) continue;
      std::size_t r = 0, u = 0;
      for (const auto& p : *pairs) {
        if (p.second != search.target) continue;
        ++r;
        if (!em::is_pair_supported(p.first, search.target, false)) ++u;
      }
      if (r == 0) continue;
      if (best) {
        const bool index_b = best->format == em::PromptFormat::IndexTranslate;
        const bool index_x = e->format == em::PromptFormat::IndexTranslate;
        const auto key = [&](const CatalogEntry& c, std::size_t cu, bool index) {
          return std::tuple{cu, big(c, quality), index, std::numeric_limits<std::uint64_t>::max() - c.bytes};
        };
        if (key(*best, best_u, index_b) > key(*e, u, index_x)) continue;
      }
      best = e;
      best_u = u;
    }
    if (best) return SmallerModel{best, !installed};
    // PLaMo: the largest size whose family translates into the target.
    const CatalogEntry* plamo = nullptr;
    for (const CatalogEntry* e : candidates) {
      if (!is_plamo(*e)) continue;
      const em::ModelFamilyInfo* family = em::family_of(*e);
      bool target_ok = false;
      for (const auto& row : family->pairs)
        if (row.counts() && row.kind == em::LanguagePairSupport::Kind::Predicate && row.target_test &&
            row.target_test(search.target))
          target_ok = true;
      if (!target_ok) continue;
      if (plamo) {
        const float a = em::parameter_billions(plamo->size), b = em::parameter_billions(e->size);
        if (a > b || (a == b && plamo->bytes > e->bytes)) continue;
      }
      plamo = e;
    }
    if (plamo) return SmallerModel{plamo, !installed};
  }
  return std::nullopt;
}

}  // namespace tolvane::models
