/*
 * Works out the languages, models on disk and memory figure that the first-run recommendation
 * reads, and from them the catalogue model to propose. current_context joins these parts into one
 * RecommendationContext. recommend_model uses that context while setup is needed; afterwards it
 * asks for a model for the current language pair, and without a target it ranks the catalogue.
 * Nothing is cached between calls, so a call after a settings change works from the new values.
 */
#include "app/first_run/context.hpp"

#include <algorithm>

#include "app/lang/state.hpp"
#include "app/models/model_control.hpp"
#include "appdata/languages.hpp"
#include "engine/evaluation.hpp"

namespace tolvane::first_run {

namespace al = appdata::languages;
namespace em = engine::models;

namespace {

std::vector<std::string> codes_of(const appdata::settings::TargetLanguage& target) {
  if (const auto* pair = std::get_if<appdata::settings::TargetPair>(&target)) return {pair->first, pair->second};
  return {std::get<appdata::settings::FixedTarget>(target).code};
}

}  // namespace

std::vector<std::string> initial_languages(const FirstRunReads& ctx) {
  const auto& s = ctx.models.settings;
  if (s.first_languages) {
    std::vector<std::string> out;
    for (std::string_view c : al::unique_known_codes(std::span<const std::string>(s.first_languages->languages)))
      out.emplace_back(c);
    // A stored list without a known code is passed over, and the languages are derived as if
    // nothing were stored.
    if (!out.empty()) return out;
  }
  if (!s.auto_pair && s.first_run_setup_pending) {
    // Duplicates go before the first two are picked: system codes de, de, fr give de and fr, not
    // de twice.
    std::vector<std::string> system;
    for (std::string_view c : al::system_language_codes())
      if (al::is_table_code(c) && std::find(system.begin(), system.end(), c) == system.end())
        system.emplace_back(c);
    if (system.size() >= 2) return {system[0], system[1]};
    if (system.size() == 1) {
      // English alone stays a single entry, since adding en again would make a pair of one
      // language.
      if (system[0] == "en") return {"en"};
      return {system[0], "en"};
    }
    return {"en"};
  }
  std::optional<appdata::settings::TargetLanguage> target;
  if (s.auto_pair) target = al::pair_from_auto_pair(*s.auto_pair);
  if (!target) target = al::default_target_language();
  return codes_of(*target);
}

OnDiskModels installed_catalog_models(const FirstRunReads& ctx) {
  OnDiskModels out;
  const auto folder = models::models_folder(ctx.models.settings);
  for (const CatalogEntry* e : em::builtin_catalog()) {
    const em::ModelFileState state = ctx.models.files.file_state(folder, *e);
    std::uint64_t bytes = 0;
    // A finished file counts with its catalogue size and any other file present with its partial
    // bytes, so an interrupted download is listed too.
    switch (state.kind) {
      case em::ModelFileState::Kind::Downloaded: bytes = e->bytes; break;
      case em::ModelFileState::Kind::Missing: break;
      default: bytes = state.partial_bytes(); break;
    }
    if (bytes > 0 || state.kind == em::ModelFileState::Kind::Downloaded)
      out.models.push_back({std::string(em::model_id(*e)), bytes});
  }
  // Without a loadable model, readiness rests on the system translator having the first-run
  // languages installed, and that counts only while quick translation is on.
  if (models::other_model_loadable(ctx.models, nullptr)) out.catalog_model_ready = true;
  else if (ctx.models.settings.quick_translation)
    out.catalog_model_ready = ctx.host.quick_installed_within(initial_languages(ctx));
  const auto setting = ctx.models.settings.ui_language;
  std::optional<std::string_view> code;
  if (setting != appdata::settings::UiLanguage::System)
    for (const auto& row : al::ui_language_table())
      if (row.language == setting) code = al::code_from_system_tag(row.locale);
  if (!code) {
    const auto system = al::system_language_codes();
    if (!system.empty()) code = system.front();
  }
  if (code) out.interface_language = std::string(*code);
  return out;
}

std::uint64_t memory_figure(const FirstRunReads& ctx) {
  if (ctx.models.records.total_memory != 0) return ctx.models.records.total_memory;
  if (ctx.models.devices)
    for (const auto& d : *ctx.models.devices)
      if (d.kind == engine::llama::DeviceKind::Cpu) return d.total_memory;
  return 0;
}

RecommendationContext recommendation_context(const FirstRunReads& ctx, std::vector<std::string> languages,
                                             const OnDiskModels& on_disk) {
  RecommendationContext c;
  c.interface_language = on_disk.interface_language;
  c.languages = std::move(languages);
  c.on_disk = on_disk.models;
  c.memory_bytes = memory_figure(ctx);
  c.light = ctx.models.settings.first_languages && ctx.models.settings.first_languages->light;
  c.high_quality = ctx.models.settings.model_high_quality;
  c.catalog_model_ready = on_disk.catalog_model_ready;
  if (ctx.models.settings.first_languages && ctx.models.settings.first_languages->direct) {
    // The question is put with direct switched on, and its answer replaces the flag: a stored wish
    // that wouldn't alter the recommendation reaches the caller as false.
    c.direct = true;
    c.direct = direct_changes_recommendation(c, em::builtin_catalog());
  }
  return c;
}

RecommendationContext current_context(const FirstRunReads& ctx) {
  return recommendation_context(ctx, initial_languages(ctx), installed_catalog_models(ctx));
}

namespace {

// The catalogue fallback of a configured view with no target: the model with the most
// benchmarked pairs into English that fits the memory by the file rule.
const CatalogEntry* catalogue_fallback(const FirstRunReads& ctx, std::uint64_t memory) {
  const auto catalog = em::builtin_catalog();
  const auto families = em::families();
  // Chosen by position in the family table, so reordering that table changes which model is left
  // out. If no entry is found, nothing is left out here.
  const CatalogEntry* small_hy = em::find_entry(families[3].key.text);
  struct Score {
    std::size_t count;
    bool big, index;
    std::uint64_t bytes;
  };
  const CatalogEntry* best = nullptr;
  Score best_score{};
  for (const CatalogEntry* e : catalog) {
    if (small_hy && em::model_id(*e) == em::model_id(*small_hy)) continue;
    const bool plamo = e->format == em::PromptFormat::PlamoPfml;
    const float billions = em::parameter_billions(e->size);
    // For models of 7 billion parameters or more, the file plus a fifth plus 402,653,184 bytes
    // must fit in half the memory: a file of 5,000,000,000 bytes needs 6,402,653,184, hence
    // 12,805,306,368 of memory. With an unknown memory of 0 these models drop out, while smaller
    // ones aren't tested.
    const std::uint64_t need = e->bytes + e->bytes / 5 + 402'653'184;
    if (!plamo && billions >= 7.0f && need > memory / 2) continue;
    if (plamo) continue;  // no pairs into English are listed for the PLaMo kind
    const ModelFamilyInfo* f = em::family_of(*e);
    if (f == nullptr) continue;
    Score s{0, ctx.models.settings.model_high_quality && billions >= 7.0f,
            e->format == em::PromptFormat::IndexTranslate, e->bytes};
    for (const auto& row : f->pairs)
      if (row.kind == em::LanguagePairSupport::Kind::List)
        for (const auto& p : row.pairs)
          if (p.target == "en" && !em::is_pair_supported(p.source, "en", false)) ++s.count;
    // Compares the count, then the two flags, then prefers the smaller file. On a full tie the
    // later entry wins, and the first candidate is taken even with a count of 0.
    const bool ahead = best && (best_score.count != s.count ? best_score.count > s.count
                                : best_score.big != s.big   ? best_score.big
                                : best_score.index != s.index ? best_score.index
                                                              : best_score.bytes < s.bytes);
    if (!ahead) {
      best = e;
      best_score = s;
    }
  }
  return best;
}

}  // namespace

const CatalogEntry* recommend_model(const FirstRunReads& ctx, bool file_view) {
  (void)file_view;
  if (models::model_setup_needed(ctx.models)) {
    const RecommendationContext c = current_context(ctx);
    return recommended_entry(c, em::builtin_catalog(), c.direct);
  }
  const auto [partner, target] = lang::current_target_language(ctx.models.languages, ctx.models.settings);
  if (!target.empty()) {
    const auto pair =
        models::supported_model_for_pair(ctx.models, partner, target, ctx.models.settings.model_high_quality);
    // If both pointers are null the result is null too; the catalogue fallback isn't tried once a
    // target is set.
    return pair.suggest ? pair.suggest : pair.use;
  }
  return catalogue_fallback(ctx, memory_figure(ctx));
}

}  // namespace tolvane::first_run
