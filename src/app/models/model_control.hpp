#pragma once

// The model state predicates and model operations that the translator view uses: whether
// model setup is due, which model serves a language pair, loading, unloading and load
// failures. This is the part of the Models window's logic that the view needs; the Models
// window itself builds on it. The queries read a `ModelReads`, the operations change what a
// `ModelContext` holds (see context.hpp).

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/models/choice.hpp"
#include "app/models/context.hpp"
#include "appdata/settings.hpp"
#include "engine/models.hpp"
#include "engine/types.hpp"

namespace tolvane::models {

using engine::models::CatalogEntry;

// The models folder in force: the setting `models_dir`, else the profile's default folder.
std::filesystem::path models_folder(const appdata::settings::Settings& settings);

// The entry passes the licence rules (PLaMo needs the recorded agreement).
bool passes_licence(const CatalogEntry& entry, bool agreement);
// The file is usable and no recorded load failure of the unchanged file stands against it.
bool model_loadable(const ModelReads& m, const CatalogEntry& entry);
// Some catalogue model other than `left_out` passes the licence rules and is loadable.
bool other_model_loadable(const ModelReads& m, const CatalogEntry* left_out);
// No usable model is configured: the window must lead the user through setup or recovery.
bool model_setup_needed(const ModelReads& m);
bool setup_model_preparing(const ModelReads& m);
// Some catalogue model's file is in the models folder (whether or not it may be loaded), or
// one is being downloaded.
bool catalogue_model_present(const ModelReads& m);
// Installed catalogue models the automatic choice may use.
std::vector<const CatalogEntry*> candidate_models(const ModelReads& m);

struct PairModel {
  const CatalogEntry* use = nullptr;      // the model to use
  const CatalogEntry* suggest = nullptr;  // a model to suggest for download
  bool suggestion_mark = false;
};
PairModel supported_model_for_pair(const ModelReads& m, std::optional<std::string_view> source,
                                   std::string_view target, bool quality,
                                   std::optional<engine::models::DocumentKind> kind = std::nullopt);
// The source when this computer's memory is too small for the largest Hy-MT2 model and a
// family supports the pair; none otherwise.
std::optional<std::string> fallback_language_if_small_device(const ModelReads& m,
                                                             std::optional<std::string_view> source,
                                                             std::string_view target);

// Loads the chosen model in the worker (first measuring the devices when needed), or
// reports why it cannot. Nothing while the view is busy with files.
void start_engine_for_model(const ModelContext& m);
void unload_active_model(const ModelContext& m);
// The worker loaded the model: the Models window shows it in use (a model file is none of its
// rows), its row's earlier failed load is forgotten, and no download waits to be used any more.
void set_active_model(ModelsPanel& panel, const CatalogEntry* entry);
// Handles a failed load: records it for the Models window, restores the model in use
// before the switch when it may be loaded, and otherwise keeps the failure for the
// recovery card.
void on_model_load_failed(const ModelContext& m, std::string_view message, engine::LoadFailureKind kind);
// The text a failure shows: the message itself, or the fixed text of its kind.
std::string load_failure_text(const LoadFailure& failure);
// The memory a model needs by the loading rule: its bytes, a fifth more and 384 MiB.
std::uint64_t memory_need(const CatalogEntry& entry);
// The system memory of the worker's CPU device; 0 while unknown.
std::uint64_t system_memory(const ModelReads& m);

// Decides the model again after the models folder or the automatic choice changed. Without
// `force` nothing happens while the view is busy with files, a model loads or is measured,
// or a catalogue model downloads.
void switch_model(const ModelContext& m, bool force);
// Stores a new models folder (none, or the default folder: the profile's own) and switches
// the model to one of that folder.
void set_models_folder(const ModelContext& m, std::optional<std::filesystem::path> folder);
// The memory rule of the automatic choice: (true, replacement or none) when the candidate
// does not fit this computer's memory, (false, candidate) otherwise.
std::pair<bool, const CatalogEntry*> choose_loadable_model(const ModelReads& m,
                                                           const CatalogEntry& candidate);

// Tells the language state the family of the model being loaded (only when it changed),
// logs the languages in force ("languages: {source} → {target}", "auto" for no chosen
// source and for a target pair) and rebuilds the source select.
void log_automatic_pair(const ModelContext& m, engine::Family family);

// Display texts of a choice.
std::string model_display_name(const ModelChoice& choice);
std::string model_file_label(const ModelChoice& choice);

}  // namespace tolvane::models
