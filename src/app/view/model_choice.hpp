#pragma once

// The model the translator view translates with: applying a choice, remembering the one
// loaded before a switch, the Models window's events (models/events.hpp) and the updates that
// waited.

#include <filesystem>
#include <optional>
#include <variant>

#include "app/models/events.hpp"
#include "app/models/models_list.hpp"
#include "app/view/translator_view.hpp"
#include "engine/worker.hpp"

namespace tolvane::view {

using models::ModelsEvent;
namespace models_event = models::models_event;

// Applies a choice (dropped while the view is busy with files) and starts its load.
void select_model(TranslatorView& view, ModelChoice choice);
// A model file handed to the running program (opened, dropped, or named by a second start):
// used as a model file given at start, so the automatic model choice ends and the file loads.
// Nothing happens while the view is busy with files.
void use_model_file(TranslatorView& view, std::filesystem::path path);
// Makes the catalogue model a file (or the typed text's pair) needs the choice in force; true
// when it is loaded.
bool select_file_model(TranslatorView& view, const CatalogEntry& entry);
void remember_model_choice(TranslatorView& view, const ModelChoice& new_choice);
void accept_model_license(TranslatorView& view);
void handle_models_event(TranslatorView& view, const ModelsEvent& event);
// What the Models window's rows and downloads ask of the view, as the event it stands for.
void handle_model_notice(TranslatorView& view, models::ModelNotice notice, const CatalogEntry& entry);
// The worker's events that concern the choice: a release lets a waiting replacement in and
// forgets a deleted model.
void handle_model_choice_event(TranslatorView& view, const engine::worker::WorkerEvent& event);
void apply_pending_model_updates(TranslatorView& view);
// The Models window's steps on the panel the view shows: a check of the model hub for newer
// files has started; a download was asked for with the model to be used once its file is
// there; the folder picker is about to open (the last picker failure goes) and what it
// answered (a chosen folder becomes the models folder).
void catalog_check_started(TranslatorView& view);
void use_when_downloaded(TranslatorView& view, const CatalogEntry& entry);
void models_folder_picker_opening(TranslatorView& view);
void models_folder_picked(TranslatorView& view, const models::FolderPickerAnswer& answer);
void refresh_target_for_model(TranslatorView& view);
// The prompt format of the model in force (0 PLaMo, 1 Hy-MT2, 2 Index-Translate).
engine::Family current_format(const TranslatorView& view);
bool all_installed_models_failed(const TranslatorView& view);

}  // namespace tolvane::view
