/*
 * Carries out the setup's buttons. Those that alter a choice fill a Change and pass through
 * store_choices, which settles the direct flag, recommends a model, saves the settings and hands
 * the host the resulting language pair. Those that pick a model check the disk room first, then
 * store the choices, and set the pending model and the setup's download entry after that, because
 * store_choices clears the pending model. With null downloads a ready model can still be used, but
 * nothing is downloaded or cancelled.
 */
#include "app/first_run/handlers.hpp"
#include "app/lang/licence.hpp"

#include <algorithm>

#include "app/first_run/context.hpp"
#include "app/first_run/recommendation.hpp"
#include "app/models/model_control.hpp"
#include "app/models/models_list.hpp"
#include "appdata/languages.hpp"

namespace tolvane::first_run {

namespace al = appdata::languages;
namespace em = engine::models;

void store_choices(const FirstRunContext& ctx, const Change& change) {
  // With no new list the derived languages are stored, so a mere light or later press fixes them
  // from then on.
  const std::vector<std::string> languages = change.languages ? *change.languages : initial_languages(ctx);
  const appdata::settings::FirstLanguages old =
      ctx.models.settings.first_languages.value_or(appdata::settings::FirstLanguages{});
  const auto catalog = em::builtin_catalog();
  const RecommendationContext context = recommendation_context(ctx, languages, installed_catalog_models(ctx));

  // Keep starts from the stored flag, which is already the confirmed answer: an On that made no
  // difference was stored as false and isn't retried when a language is added later.
  const bool check = change.direct == Change::Direct::On    ? true
                     : change.direct == Change::Direct::Off ? false
                                                            : old.direct;
  bool direct = false;
  if (check) {
    RecommendationContext asked = context;
    asked.direct = true;
    direct = direct_changes_recommendation(asked, catalog);
  }
  RecommendationContext chosen = context;
  chosen.direct = direct;
  chosen.light = change.light.value_or(old.light);
  const auto choice = recommend(chosen, catalog, direct).choice;
  const std::vector<Pair> supported =
      choice ? pairs_supported_by_model(languages, *choice->entry) : std::vector<Pair>{};
  const std::vector<std::string> ordered = pairs_to_check(languages, supported, direct);

  ctx.models.settings.first_languages = appdata::settings::FirstLanguages{
      languages, direct, chosen.light, change.later.value_or(old.later), change.shown.value_or(old.shown)};
  // Callers that want a particular model must set it pending after this procedure, as it is
  // dropped here.
  ctx.models.choice.set_pending(nullptr);
  // Done before the save so that the automatic target is written together with the choices.
  if (ctx.models.settings.first_run_setup_pending && !al::target_auto_enabled(ctx.models.settings)) {
    appdata::settings::TargetLanguage target = al::auto_pair_target(ctx.models.settings);
    al::set_target_auto(ctx.models.settings, target, true);
  }
  ctx.models.settings_store.save(ctx.models.settings);

  std::optional<appdata::settings::AutoPair> pair;
  if (auto p = automatic_pair(ordered)) pair = appdata::settings::AutoPair{p->first, p->second};
  ctx.host.set_automatic_pair(std::move(pair));
  ctx.host.sync_models_panel();
  ctx.host.notify();
}

namespace {

template <typename Set>
void store_with(const FirstRunContext& ctx, Set set) {
  // Fields that set leaves alone keep their defaults, which store_choices takes as a sign to
  // retain the current values.
  Change change;
  set(change);
  store_choices(ctx, change);
}

}  // namespace

void apply_light_on(const FirstRunContext& ctx) {
  store_with(ctx, [&](Change& c) { c.light = true; });
}
void apply_light_off(const FirstRunContext& ctx) {
  store_with(ctx, [&](Change& c) { c.light = false; });
}
void apply_direct_on(const FirstRunContext& ctx) {
  store_with(ctx, [&](Change& c) { c.direct = Change::Direct::On; });
}
void apply_direct_off(const FirstRunContext& ctx) {
  store_with(ctx, [&](Change& c) { c.direct = Change::Direct::Off; });
}
void apply_shown_on(const FirstRunContext& ctx) {
  // Closed before storing, because store_choices ends with the redraw that should show it.
  ctx.setup.add_language_open = false;
  store_with(ctx, [&](Change& c) { c.shown = true; });
}
void apply_shown_off(const FirstRunContext& ctx) {
  store_with(ctx, [&](Change& c) { c.shown = false; });
}
void apply_later_on(const FirstRunContext& ctx) {
  store_with(ctx, [&](Change& c) { c.later = true; });
}
void apply_later_off(const FirstRunContext& ctx) {
  store_with(ctx, [&](Change& c) { c.later = false; });
}

void remove_language(const FirstRunContext& ctx, std::string_view code) {
  std::vector<std::string> remaining = initial_languages(ctx);
  // From de and en, removing en leaves de; removing de after that stores nothing. A code not in
  // the list changes nothing here, but the store still runs.
  std::erase_if(remaining, [&](const std::string& c) { return c == code; });
  if (remaining.empty() || models::setup_model_preparing(ctx.models)) return;
  store_with(ctx, [&](Change& c) { c.languages = std::move(remaining); });
}

void apply_pair_choice(const FirstRunContext& ctx, std::string_view code) {
  if (models::setup_model_preparing(ctx.models)) return;
  std::vector<std::string> languages = initial_languages(ctx);
  if (std::find(languages.begin(), languages.end(), code) == languages.end()) languages.emplace_back(code);
  store_with(ctx, [&](Change& c) { c.languages = std::move(languages); });
}

void toggle_add_language(const FirstRunContext& ctx) {
  ctx.setup.add_language_open = !ctx.setup.add_language_open;
  // The picker's state isn't a stored choice, so store_choices doesn't run and the redraw is asked
  // for here.
  ctx.host.notify();
}

bool model_available(const FirstRunReads& ctx, const CatalogEntry& entry) {
  const auto folder = models::models_folder(ctx.models.settings);
  if (ctx.models.panel.active && em::model_id(*ctx.models.panel.active) == em::model_id(entry)) return true;
  const em::ModelFileState state = ctx.models.files.file_state(folder, entry);
  if (state.kind == em::ModelFileState::Kind::Downloaded) return true;
  const auto free = ctx.models.files.free_space(folder);
  if (!free) return true;
  // Capping the partial size at the catalogue size keeps the subtraction from wrapping. With
  // 1,200,000,000 of 3,000,000,000 bytes present, 1,800,000,000 remain and 2,800,000,000 must be
  // free. The test in the next step keeps the added reserve from overflowing.
  const std::uint64_t present = std::min(state.partial_bytes(), entry.bytes);
  const std::uint64_t need = entry.bytes - present;
  const std::uint64_t want =
      need > ~std::uint64_t{0} - 1'000'000'000 ? ~std::uint64_t{0} : need + 1'000'000'000;
  return *free >= want;
}

namespace {

// Starts the model's download (the Models window's download action, which records the
// agreement where it is needed) and has it used once it is there.
void prepare_model(const FirstRunContext& ctx, models::PanelDownloads* downloads, const CatalogEntry& entry) {
  if (models::model_loadable(ctx.models, entry)) {
    ctx.host.use_model(entry);
    return;
  }
  // A second press during the download ends here rather than starting it again.
  if (downloads == nullptr || engine::download::is_downloading(*downloads, entry)) return;
  downloads->set_pending_model(std::string(em::model_id(entry)));
  downloads->act(models::RowAction::Download, entry);
}

}  // namespace

const CatalogEntry* quick_lighter_model(const FirstRunReads& ctx) {
  const CatalogEntry* current = ctx.setup.download_entry;
  if (current == nullptr) return nullptr;
  const CatalogEntry* lighter = lighter_alternative(current_context(ctx), em::builtin_catalog(), *current);
  if (lighter == nullptr || em::model_id(*lighter) == em::model_id(*current) ||
      !model_available(ctx, *lighter))
    return nullptr;
  return lighter;
}

void start_with_lighter_model(const FirstRunContext& ctx, models::PanelDownloads* downloads,
                              const CatalogEntry& entry) {
  // Checked before the cancel, so a full disk leaves the running download alone.
  if (!model_available(ctx, entry)) {
    ctx.host.notify();
    return;
  }
  if (ctx.setup.download_entry && downloads) downloads->act(models::RowAction::Cancel, *ctx.setup.download_entry);
  store_with(ctx, [&](Change& c) { c.light = true; });
  ctx.models.choice.set_pending(&entry);
  // The setup keeps this address after the call, so entry must outlive it. If the licence check
  // below fails, the entry stays chosen but its download doesn't start.
  ctx.setup.download_entry = &entry;
  if (models::passes_licence(entry, lang::licence_agreed(ctx.models.settings)))
    prepare_model(ctx, downloads, entry);
  ctx.host.notify();
}

void apply_model_choice(const FirstRunContext& ctx, models::PanelDownloads* downloads,
                        const CatalogEntry& model, const CatalogEntry* disk_shortage_model) {
  (void)disk_shortage_model;  // the disk is checked again for the model itself
  if (!model_available(ctx, model)) {
    ctx.host.notify();
    return;
  }
  // prepare_model makes no licence check of its own, so the agreement has to be recorded before it
  // is called.
  if (em::licence_class(model) == em::LicenceClass::Agreement && !lang::licence_agreed(ctx.models.settings))
    ctx.host.accept_model_license();
  store_choices(ctx, Change{});
  ctx.models.choice.set_pending(&model);
  ctx.setup.download_entry = &model;
  ctx.models.load_failure.reset();
  prepare_model(ctx, downloads, model);
  // The redraw inside store_choices came before the new entry was set; this one shows it.
  ctx.host.notify();
}

// The setup's download entry and the pending choice aren't reset here.
void cancel_model_download(const FirstRunContext& ctx, models::PanelDownloads* downloads,
                           const CatalogEntry& model) {
  if (downloads) downloads->act(models::RowAction::Cancel, model);
  ctx.host.notify();
}

}  // namespace tolvane::first_run
