#pragma once

// What the Files tab's operations (the file view, the batch panel, the model check, the
// external engine's runs, the render and the tab's input) work on: the state the tab owns,
// read-only access to what it reads of the window's other parts (settings, language state,
// devices, ports) and the host through which it asks the window for what those parts do
// (redraw, the model choice, the typed-text job, the language prompts, the model cards).
// The translator view builds the context once, implements the host (view/files_host.cpp)
// and keeps both for as long as it lives. Everything here runs on the main thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/common/card_action.hpp"
#include "app/common/elements.hpp"
#include "app/common/executor.hpp"
#include "app/common/language_prompt.hpp"
#include "app/files/external_pdf_state.hpp"
#include "app/files/run_state.hpp"
#include "app/files/state.hpp"
#include "app/lang/state.hpp"
#include "app/models/choice.hpp"
#include "app/ports/file_panels.hpp"
#include "app/ports/main_thread.hpp"
#include "app/ports/services.hpp"
#include "app/ports/worker.hpp"
#include "app/typed/request.hpp"
#include "appdata/settings.hpp"
#include "babeldoc/status.hpp"
#include "engine/llama.hpp"
#include "engine/models.hpp"

namespace tolvane::files {

using engine::models::CatalogEntry;

// What the Files tab asks of the window it sits in.
class FilesHost {
 public:
  virtual ~FilesHost() = default;

  // ---- The window ----
  // Asks the window to redraw.
  virtual void notify() = 0;
  // The window's background threads, joined when it goes.
  virtual common::Executor& background() = 0;
  // Brings the Files tab to the front.
  virtual void show_file_tab() = 0;
  // Stores changed settings and keeps them as the ones in force.
  virtual void save_settings(appdata::settings::Settings settings) = 0;

  // ---- The model ----
  virtual bool model_loaded() const = 0;
  // The inference engine could not start.
  virtual bool engine_failed() const = 0;
  virtual void unload_model() = 0;
  // The model in force, and its catalogue entry (none for a model file or no choice).
  virtual const std::optional<models::ModelChoice>& current_model() const = 0;
  virtual const CatalogEntry* current_entry() const = 0;
  // The last failed load, if any.
  virtual const models::LoadFailure* load_failure() const = 0;
  // The model a translation needs, offered on the model card (none: no card).
  virtual const CatalogEntry* required_entry() const = 0;
  virtual void set_required_entry(const CatalogEntry* entry) = 0;
  // The models folder in force.
  virtual std::filesystem::path models_folder() const = 0;
  // The installed model that can be loaded as it is.
  virtual bool model_loadable(const CatalogEntry& entry) const = 0;
  // The memory of the machine, as the model checks weigh it.
  virtual std::uint64_t system_memory() const = 0;
  // The model the typed text's pair would be translated with (none: no model supports it).
  virtual const CatalogEntry* model_for_typed_pair() const = 0;
  // Applies a choice and starts its load.
  virtual void select_model(models::ModelChoice choice) = 0;
  // Remembers the choice as the one the settings keep.
  virtual void remember_model_choice(const models::ModelChoice& choice) = 0;
  // A model file dropped or chosen among the files: it becomes the model in force.
  virtual void use_model_file(std::filesystem::path path) = 0;
  // Chooses the catalogue model a file's check passed with; false when it cannot be used.
  virtual bool select_file_model(const CatalogEntry& entry) = 0;
  // Applies the model choices and updates that waited for the file work to end.
  virtual void apply_pending_model_updates() {}

  // ---- The typed text ----
  // A typed-text translation waits for the worker (it starts once the file's run ends).
  virtual bool typed_text_pending() const = 0;
  // A typed-text job runs on the worker.
  virtual bool typed_text_running() const = 0;
  // The waiting typed-text translation, which no longer waits.
  virtual bool take_typed_text_pending() = 0;
  virtual void set_typed_text_pending(bool pending) = 0;
  // Translates the typed text now.
  virtual void translate_typed_text() = 0;
  // The options of a translation as the window holds them, for the source given.
  virtual typed::TranslationOptions translation_options(std::optional<std::string_view> source) const = 0;

  // ---- Prompts and model cards ----
  // The prompt that offers targets for a document already in `language`.
  virtual common::LanguagePrompt target_prompt(std::string language) const = 0;
  // A prompt button pressed: the language becomes the source or the target.
  virtual void apply_prompted_language(const common::PromptButton& button) = 0;
  // The card that names a model a file needs, and a click on its button `id`.
  virtual std::vector<common::Element> required_model_card(const CatalogEntry& entry,
                                                           std::optional<FileKind> format) const = 0;
  virtual common::CardAction required_card_click(const CatalogEntry& entry, std::optional<FileKind> format,
                                                 std::string_view id) = 0;
};

// The ports the Files tab uses; the references outlive the context.
struct FilesPorts {
  ports::MainThread& main;
  ports::Worker& worker;
  ports::ModelFiles& files;
  ports::Dialogs* dialogs = nullptr;
  ports::FilePanels* file_panels = nullptr;
  ports::FileManager* file_manager = nullptr;
};

// What the tab reads of the window's other parts; the references outlive the context.
struct FilesReads {
  const appdata::settings::Settings& settings;
  const lang::LanguageState& languages;
  const std::optional<std::vector<engine::llama::InferenceDevice>>& devices;
};

class FilesContext {
  // First, so that it goes last: the tab's state may still reach the window as it goes.
  std::unique_ptr<FilesHost> host_;

 public:
  FilesContext(std::unique_ptr<FilesHost> host, FilesPorts ports, FilesReads reads);
  FilesContext(const FilesContext&) = delete;
  FilesContext& operator=(const FilesContext&) = delete;
  ~FilesContext();

  FilesHost& host() { return *host_; }
  const FilesHost& host() const { return *host_; }
  // Asks the window to redraw.
  void notify() { host_->notify(); }
  // For background work (common::in_background): the executor and a handle that expires
  // when the context goes.
  common::Executor& background() { return host_->background(); }
  std::weak_ptr<FilesContext*> weak() const { return self_; }

  FilesPorts ports;

  // ---- Read of the window ----
  const appdata::settings::Settings& settings;
  const lang::LanguageState& languages;
  const std::optional<std::vector<engine::llama::InferenceDevice>>& devices;

  // ---- The tab's state ----
  // The loaded file and its run.
  FileViewState file_view;
  // The batch list and its run.
  BatchState batch;
  // What the runs hold of the worker; the window's busy tests read it.
  RunState run;
  // What a close, open or remove waits to do once the unsaved result is saved.
  std::optional<PendingFileAction> pending_file_action;
  // Shows the window's unsaved-result dialog for `pending_file_action` (the window's).
  std::function<void()> ask_unsaved;
  // The model check offered a model because of the file's format (cleared with the file view).
  bool auto_format_mark = false;
  // The seconds per unit of the last Office run, with the model that ran it.
  std::optional<std::pair<models::ModelChoice, double>> speed_sample;
  // The configured external PDF engine's availability, as its latest check found it.
  babeldoc::BabeldocStatus babeldoc_status;
  // The external engine's close after a run, its hooks into the window and its run times.
  external_pdf::ExternalEngineState external_engine;

 private:
  std::shared_ptr<FilesContext*> self_;
};

}  // namespace tolvane::files
