#include "app/first_run/handlers.hpp"
#include "app/lang/licence.hpp"

#include <algorithm>

#include "app/first_run/context.hpp"
#include "app/first_run/recommendation.hpp"
#include "app/models/model_control.hpp"
#include "app/models/models_list.hpp"
#include "app/view/model_choice.hpp"
#include "app/view/quick_path.hpp"
#include "app/view/selects.hpp"
#include "app/view/translator_view.hpp"
#include "appdata/languages.hpp"

namespace tolvane::first_run {

namespace al = appdata::languages;
namespace em = engine::models;

void store_choices(TranslatorView& view, const Change& change) {
  const std::vector<std::string> languages = change.languages ? *change.languages : initial_languages(view);
  const appdata::settings::FirstLanguages old =
      view.settings.first_languages.value_or(appdata::settings::FirstLanguages{});
  const auto catalog = em::builtin_catalog();
  const RecommendationContext context =
      recommendation_context(view, languages, installed_catalog_models(view));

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

  view.settings.first_languages = appdata::settings::FirstLanguages{
      languages, direct, chosen.light, change.later.value_or(old.later), change.shown.value_or(old.shown)};
  view.model_choice.set_pending(nullptr);
  if (view.settings.first_run_setup_pending && !al::target_auto_enabled(view.settings)) {
    appdata::settings::TargetLanguage target = al::auto_pair_target(view.settings);
    al::set_target_auto(view.settings, target, true);
  }
  view.ports.settings_store.save(view.settings);

  std::optional<appdata::settings::AutoPair> pair;
  if (auto p = automatic_pair(ordered)) pair = appdata::settings::AutoPair{p->first, p->second};
  view::set_automatic_pair(view, std::move(pair));
  view::sync_models_panel(view);
  view.notify();
}

namespace {

template <typename Set>
void store_with(TranslatorView& view, Set set) {
  Change change;
  set(change);
  store_choices(view, change);
}

}  // namespace

void apply_light_on(TranslatorView& view) {
  store_with(view, [&](Change& c) { c.light = true; });
}
void apply_light_off(TranslatorView& view) {
  store_with(view, [&](Change& c) { c.light = false; });
}
void apply_direct_on(TranslatorView& view) {
  store_with(view, [&](Change& c) { c.direct = Change::Direct::On; });
}
void apply_direct_off(TranslatorView& view) {
  store_with(view, [&](Change& c) { c.direct = Change::Direct::Off; });
}
void apply_shown_on(TranslatorView& view) {
  view.add_language_open = false;
  store_with(view, [&](Change& c) { c.shown = true; });
}
void apply_shown_off(TranslatorView& view) {
  store_with(view, [&](Change& c) { c.shown = false; });
}
void apply_later_on(TranslatorView& view) {
  store_with(view, [&](Change& c) { c.later = true; });
}
void apply_later_off(TranslatorView& view) {
  store_with(view, [&](Change& c) { c.later = false; });
}

void remove_language(TranslatorView& view, std::string_view code) {
  std::vector<std::string> remaining = initial_languages(view);
  std::erase_if(remaining, [&](const std::string& c) { return c == code; });
  if (remaining.empty() || models::setup_model_preparing(view)) return;
  store_with(view, [&](Change& c) { c.languages = std::move(remaining); });
}

void apply_pair_choice(TranslatorView& view, std::string_view code) {
  if (models::setup_model_preparing(view)) return;
  std::vector<std::string> languages = initial_languages(view);
  if (std::find(languages.begin(), languages.end(), code) == languages.end()) languages.emplace_back(code);
  store_with(view, [&](Change& c) { c.languages = std::move(languages); });
}

void toggle_add_language(TranslatorView& view) {
  view.add_language_open = !view.add_language_open;
  view.notify();
}

bool model_available(const TranslatorView& view, const CatalogEntry& entry) {
  const auto folder = models::models_folder(view);
  if (view.models_panel.active && em::model_id(*view.models_panel.active) == em::model_id(entry)) return true;
  const em::ModelFileState state = view.ports.files.file_state(folder, entry);
  if (state.kind == em::ModelFileState::Kind::Downloaded) return true;
  const auto free = view.ports.files.free_space(folder);
  if (!free) return true;
  const std::uint64_t present = std::min(state.partial_bytes(), entry.bytes);
  const std::uint64_t need = entry.bytes - present;
  const std::uint64_t want =
      need > ~std::uint64_t{0} - 1'000'000'000 ? ~std::uint64_t{0} : need + 1'000'000'000;
  return *free >= want;
}

namespace {

// Starts the model's download (the Models window's download action, which records the
// agreement where it is needed) and has it used once it is there.
void prepare_model(TranslatorView& view, models::PanelDownloads* downloads, const CatalogEntry& entry) {
  if (models::model_loadable(view, entry)) {
    view::handle_models_event(view, view::models_event::UseAndAdjust{&entry});
    return;
  }
  if (downloads == nullptr || engine::download::is_downloading(*downloads, entry)) return;
  downloads->set_pending_model(std::string(em::model_id(entry)));
  downloads->act("download", entry);
}

}  // namespace

const CatalogEntry* quick_lighter_model(const TranslatorView& view) {
  const CatalogEntry* current = view.setup_download_entry;
  if (current == nullptr) return nullptr;
  const CatalogEntry* lighter = lighter_alternative(current_context(view), em::builtin_catalog(), *current);
  if (lighter == nullptr || em::model_id(*lighter) == em::model_id(*current) ||
      !model_available(view, *lighter))
    return nullptr;
  return lighter;
}

void start_with_lighter_model(TranslatorView& view, models::PanelDownloads* downloads,
                              const CatalogEntry& entry) {
  if (!model_available(view, entry)) {
    view.notify();
    return;
  }
  if (view.setup_download_entry && downloads) downloads->act("cancel", *view.setup_download_entry);
  store_with(view, [&](Change& c) { c.light = true; });
  view.model_choice.set_pending(&entry);
  view.setup_download_entry = &entry;
  if (models::passes_licence(entry, lang::licence_agreed(view.settings)))
    prepare_model(view, downloads, entry);
  view.notify();
}

void apply_model_choice(TranslatorView& view, models::PanelDownloads* downloads, const CatalogEntry& model,
                        const CatalogEntry* disk_shortage_model) {
  (void)disk_shortage_model;  // the disk is checked again for the model itself
  if (!model_available(view, model)) {
    view.notify();
    return;
  }
  if (em::licence_class(model) == em::LicenceClass::Agreement && !lang::licence_agreed(view.settings))
    view::accept_model_license(view);
  store_choices(view, Change{});
  view.model_choice.set_pending(&model);
  view.setup_download_entry = &model;
  view.load_failure.reset();
  prepare_model(view, downloads, model);
  view.notify();
}

void cancel_model_download(TranslatorView& view, models::PanelDownloads* downloads,
                           const CatalogEntry& model) {
  if (downloads) downloads->act("cancel", model);
  view.notify();
}

}  // namespace tolvane::first_run
