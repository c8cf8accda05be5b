#include "app/view/model_choice.hpp"
#include "app/lang/licence.hpp"

#include <fmt/format.h>

#include "app/files/file_view.hpp"
#include "app/models/model_control.hpp"
#include "app/models/models_list.hpp"
#include "app/view/models_folder.hpp"
#include "app/view/output.hpp"
#include "app/view/quick_path.hpp"
#include "app/view/selects.hpp"
#include "appdata/applog.hpp"
#include "appdata/languages.hpp"

namespace tolvane::view {

namespace em = engine::models;
namespace me = models_event;

void select_model(TranslatorView& view, ModelChoice choice) {
  if (view.files_context().run.busy_with_files()) return;
  if (!view.output.empty() && !model_choice_eq(view.output.model(), choice)) {
    set_output_text(view, {});
    view.output.set_model(std::nullopt);
  }
  // A file's run that waited for the model in force waits no more.
  files::drop_waiting_run(view.files_context());
  // A switch to another model abandons the running job of the old one, so none of its
  // events land in the new output (automatic switches included).
  if (!view.model_choice.is(choice)) {
    view.ports.worker.cancel();
    view.typed_job.drop();
  }
  view.model_choice.choose(std::move(choice));
  models::start_engine_for_model(view.model_context());
}

void use_model_file(TranslatorView& view, std::filesystem::path path) {
  if (view.files_context().run.busy_with_files()) return;
  appdata::applog::write_line(fmt::format("model file given: {}", path.string()));
  ModelChoice choice = ModelChoice::file(std::move(path));
  remember_model_choice(view, choice);
  view.model_choice.set_pending(nullptr);
  view.model_records.notice.reset();
  view.select_file_tab(false);
  view.languages.automatic = false;
  select_model(view, std::move(choice));
  rebuild_source_select(view);
  view.notify();
}

bool select_file_model(TranslatorView& view, const CatalogEntry& entry) {
  const ModelChoice wanted = ModelChoice::catalog(entry);
  if (view.model_choice.is(wanted)) {
    if (view.model_life.loaded()) return true;
    if (view.model_life.pending_loads() != 0 || is_preparing(view.status)) return false;
  }
  remember_model_choice(view, wanted);
  view.model_records.notice.reset();
  select_model(view, wanted);
  return false;
}

void remember_model_choice(TranslatorView& view, const ModelChoice& new_choice) {
  view.model_choice.remember_before(new_choice, view.model_life.loaded());
}

void accept_model_license(TranslatorView& view) {
  lang::record_licence_agreement(view.settings);
  view.ports.settings_store.save(view.settings);
  sync_models_panel(view);
  rebuild_source_select(view);
  view.notify();
  if (std::holds_alternative<status::LicenseRequired>(view.status))
    models::start_engine_for_model(view.model_context());
}

namespace {

// A catalogue model the user picked (`adjust`: with the Models window's button that also
// adjusts the language pair to it).
void use_catalog_model(TranslatorView& view, const CatalogEntry* entry, bool adjust) {
  if (!entry || !models::passes_licence(*entry, lang::licence_agreed(view.settings))) return;
  view.model_records.notice.reset();
  if (adjust) {
    adjust_pair_to_model(view, *entry);
    view.typed_job.set_no_translation_after_load(false);
  } else {
    view.typed_job.set_no_translation_after_load(view.required_model_reason().has_value());
  }
  view.models_panel.pending_selection = false;
  const ModelChoice wanted = ModelChoice::catalog(*entry);
  remember_model_choice(view, wanted);
  if (view.settings.first_run_setup_pending || models::model_setup_needed(view.model_reads()))
    view.model_choice.set_pending(entry);
  if (!(view.model_life.loaded() && view.model_choice.is(wanted))) select_model(view, wanted);
  if (view.ports.dialogs && view.ports.dialogs->dialog_open()) view.ports.dialogs->close_top();
}

// Another model became available: it is used when nothing is loaded or loading and it is the
// only loadable one (during the first-run setup, whenever it can load).
void use_available_model(TranslatorView& view, const CatalogEntry& entry) {
  if (view.model_life.loaded() || is_preparing(view.status)) return;
  bool use = models::passes_licence(entry, lang::licence_agreed(view.settings)) &&
             models::model_loadable(view.model_reads(), entry);
  if (use && !view.settings.first_run_setup_pending)
    use = !models::other_model_loadable(view.model_reads(), &entry);
  if (!use) return;
  view.model_choice.set_pending(&entry);
  select_model(view, ModelChoice::catalog(entry));
}

// A verified newer revision of the entry's file is there: the model in use is released first
// (its file is replaced when the worker has let it go, and then loaded again); the file of any
// other model is replaced at once. While files are translated the update waits for them.
void release_model_for_update(TranslatorView& view, const CatalogEntry& entry) {
  if (view.files_context().run.document_busy()) {
    appdata::applog::write_line(fmt::format("the update of {} waits for the file job", em::model_id(entry)));
    view.model_choice.defer_update(&entry);
    return;
  }
  if (const CatalogEntry* chosen = view.model_choice.entry();
      chosen && chosen->file_name == entry.file_name) {
    appdata::applog::write_line(
        fmt::format("releasing the model to install the update of {}", em::model_id(entry)));
    models::unload_active_model(view.model_context());
    view.model_choice.install_after_last_release(&entry);
    return;
  }
  if (view.models_panel.install_replacement) view.models_panel.install_replacement(entry, true);
  reread_disk(view);
}

// The worker let the model go: the replacements waiting for this release are installed (the
// model in force is loaded again from its new file), and a deleted model is forgotten.
void on_model_released(TranslatorView& view) {
  appdata::applog::write_line("model released by the worker");
  if (auto item = view.model_choice.take_release_update()) {
    if (!item->empty()) {
      const CatalogEntry* candidate = nullptr;
      if (!view.model_choice.chosen()) {
        candidate = item->back();
      } else if (const CatalogEntry* current = view.model_choice.entry()) {
        for (const CatalogEntry* e : *item)
          if (e->file_name == current->file_name) candidate = e;
      }
      for (const CatalogEntry* e : *item)
        if (view.models_panel.install_replacement) view.models_panel.install_replacement(*e, false);
      reread_disk(view);
      if (candidate) select_model(view, ModelChoice::catalog(*candidate));
    }
  }
  if (const CatalogEntry* forget = view.model_choice.take_forgotten()) {
    if (view.settings.model == std::optional<std::string>(std::string(em::model_id(*forget)))) {
      view.settings.model.reset();
      view.ports.settings_store.save(view.settings);
    }
    reread_disk(view);
    if (models::model_setup_needed(view.model_reads())) refresh_target_for_model(view);
  }
}

}  // namespace

void catalog_check_started(TranslatorView& view) {
  view.models_panel.catalog_status = {models::CatalogCheckStatus::Kind::Checking, 0, {}};
}

void use_when_downloaded(TranslatorView& view, const CatalogEntry& entry) {
  view.models_panel.use_when_downloaded = std::string(em::model_id(entry));
}

void models_folder_picker_opening(TranslatorView& view) { view.models_panel.folder_error.reset(); }

void models_folder_picked(TranslatorView& view, const models::FolderPickerAnswer& answer) {
  if (const auto chosen = models::apply_folder_picker_result(view.models_panel, answer))
    handle_models_event(view, me::FolderChosen{*chosen});
}

void handle_models_event(TranslatorView& view, const ModelsEvent& event) {
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        // Updates, the licence and a refresh are taken at once; everything else is dropped
        // while a document job runs, except a ready model, which waits for the job's end.
        if constexpr (std::is_same_v<E, me::NewerRevision>) {
          release_model_for_update(view, *e.entry);
        } else if constexpr (std::is_same_v<E, me::LicenseAccepted>) {
          accept_model_license(view);
        } else if constexpr (std::is_same_v<E, me::Refresh>) {
          sync_models_panel(view);
        } else if (view.files_context().run.document_busy()) {
          if constexpr (std::is_same_v<E, me::Use>) view.model_choice.defer_use(e.entry);
        } else if constexpr (std::is_same_v<E, me::Unload>) {
          models::unload_active_model(view.model_context());
        } else if constexpr (std::is_same_v<E, me::Deleted>) {
          view.model_choice.forget_after_release(e.entry);
          models::unload_active_model(view.model_context());
        } else if constexpr (std::is_same_v<E, me::FolderChosen>) {
          models::set_models_folder(view.model_context(), e.path);
        } else if constexpr (std::is_same_v<E, me::Available>) {
          use_available_model(view, *e.entry);
        } else if constexpr (std::is_same_v<E, me::UseAndAdjust>) {
          use_catalog_model(view, e.entry, true);
        } else if constexpr (std::is_same_v<E, me::Use>) {
          use_catalog_model(view, e.entry, false);
        }
      },
      event);
}

void handle_model_notice(TranslatorView& view, models::ModelNotice notice, const CatalogEntry& entry) {
  using N = models::ModelNotice;
  switch (notice) {
    case N::Use: handle_models_event(view, me::UseAndAdjust{&entry}); break;
    case N::UseDownloaded: handle_models_event(view, me::Use{&entry}); break;
    case N::Unload: handle_models_event(view, me::Unload{}); break;
    case N::Deleted: handle_models_event(view, me::Deleted{&entry}); break;
    case N::Available: handle_models_event(view, me::Available{&entry}); break;
    case N::Newer: handle_models_event(view, me::NewerRevision{&entry}); break;
    case N::License: handle_models_event(view, me::LicenseAccepted{}); break;
  }
}

void handle_model_choice_event(TranslatorView& view, const engine::worker::WorkerEvent& event) {
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, engine::worker::Released>) on_model_released(view);
      },
      event);
}

void apply_pending_model_updates(TranslatorView& view) {
  if (view.files_context().run.document_busy()) return;
  for (const CatalogEntry* e : view.model_choice.take_deferred_updates()) release_model_for_update(view, *e);
  if (const CatalogEntry* e = view.model_choice.take_deferred_use()) handle_models_event(view, me::Use{e});
  if (view.model_records.folder_missing) {
    if (view.settings.models_dir && !view.ports.files.is_directory(*view.settings.models_dir)) return;
    // The folder is back (or none is configured): the model is decided again for it.
    models::switch_model(view.model_context(), false);
  }
}

void refresh_target_for_model(TranslatorView& view) {
  if (view.languages.automatic) rebuild_target_select(view, models::candidate_models(view.model_reads()));
  else rebuild_target_select(view, std::nullopt);
}

engine::Family current_format(const TranslatorView& view) {
  if (view.model_choice.chosen()) {
    if (const CatalogEntry* e = view.model_choice.entry()) return lang::model_family(e->format);
  } else if (view.settings.model_fixed && view.settings.model) {
    if (const CatalogEntry* e = em::find_entry(*view.settings.model))
      return lang::model_family(e->format);
  }
  return view.languages.family;
}

bool all_installed_models_failed(const TranslatorView& view) {
  bool any_installed = false;
  const auto folder = models::models_folder(view.settings);
  for (const CatalogEntry* e : em::builtin_catalog()) {
    if (!em::family_of(*e) || !models::passes_licence(*e, lang::licence_agreed(view.settings))) continue;
    if (!view.ports.files.file_state(folder, *e).usable()) continue;
    any_installed = true;
    if (models::model_loadable(view.model_reads(), *e)) return false;
  }
  return any_installed;
}

}  // namespace tolvane::view
