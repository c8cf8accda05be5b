#pragma once

// The model the translator view translates with: applying a choice, remembering the one
// loaded before a switch, the Models window's events and the updates that waited.

#include <filesystem>
#include <optional>
#include <variant>

#include "app/view/translator_view.hpp"
#include "engine/worker.hpp"

namespace tolvane::view {

// The Models window's events to the view.
namespace models_event {
struct UseAndAdjust {  // 0: chosen with its button in the Models window
  const CatalogEntry* entry;
};
struct Use {  // 1: a ready model was picked, or the pending selection finished downloading
  const CatalogEntry* entry;
};
struct Available {  // 2: a download or check finished for another model
  const CatalogEntry* entry;
};
struct Unload {};  // 3
struct Deleted {   // 4: the active model was deleted
  const CatalogEntry* entry;
};
struct NewerRevision {  // 5
  const CatalogEntry* entry;
};
struct FolderChosen {  // 6: none = the default folder
  std::optional<std::filesystem::path> path;
};
struct LicenseAccepted {};  // 7
struct Refresh {};          // 8
}  // namespace models_event
using ModelsEvent =
    std::variant<models_event::UseAndAdjust, models_event::Use, models_event::Available, models_event::Unload,
                 models_event::Deleted, models_event::NewerRevision, models_event::FolderChosen,
                 models_event::LicenseAccepted, models_event::Refresh>;

// Applies a choice (dropped while the view is busy with files) and starts its load.
void select_model(TranslatorView& view, ModelChoice choice);
// A model file handed to the running program (opened, dropped, or named by a second start):
// used as a model file given at start, so the automatic model choice ends and the file loads.
// Nothing happens while the view is busy with files.
void use_model_file(TranslatorView& view, std::filesystem::path path);
// Makes the catalogue model a file needs the choice in force; true when it is loaded.
bool select_file_model(TranslatorView& view, const CatalogEntry& entry);
void remember_model_choice(TranslatorView& view, const ModelChoice& new_choice);
void accept_model_license(TranslatorView& view);
void handle_models_event(TranslatorView& view, const ModelsEvent& event);
// The worker's events that concern the choice: a release lets a waiting replacement in and
// forgets a deleted model.
void handle_model_choice_event(TranslatorView& view, const engine::worker::WorkerEvent& event);
void apply_pending_model_updates(TranslatorView& view);
void refresh_target_for_model(TranslatorView& view);
// The prompt format of the model in force (0 PLaMo, 1 Hy-MT2, 2 Index-Translate).
engine::Family current_format(const TranslatorView& view);
bool all_installed_models_failed(const TranslatorView& view);

// A document's language as the file panel knows it: a direction set by the user, else the
// detected language.
struct DocumentLanguage {
  std::optional<std::pair<std::string, std::string>> direction;  // (source, target)
  std::string detected;
};
// The document's direction from the automatic pair: the detected language is one side, the
// other side is the target. None without an automatic pair with two languages.
std::optional<std::pair<std::string, std::string>> direction_from_pair(
    const DocumentLanguage& language, const appdata::settings::Settings& settings);

}  // namespace tolvane::view
