#pragma once

// The root view of the main window: the single owner of everything the translator window
// shows and remembers between events. Only the interface thread touches it. The window
// subscribes to its notifications and redraws from its state; input comes back through the
// operations of the other view modules (typing, selects, buttons, worker events).

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/backend/backend_panel.hpp"
#include "app/common/executor.hpp"
#include "app/files/context.hpp"
#include "app/files/run_state.hpp"
#include "app/files/state.hpp"
#include "app/first_run/context.hpp"
#include "app/lang/state.hpp"
#include "app/models/choice_state.hpp"
#include "app/models/context.hpp"
#include "app/models/model_host.hpp"
#include "app/models/model_life.hpp"
#include "app/models/panel.hpp"
#include "app/models/records.hpp"
#include "app/ports/file_panels.hpp"
#include "app/ports/main_thread.hpp"
#include "app/ports/services.hpp"
#include "app/ports/text_input.hpp"
#include "app/ports/worker.hpp"
#include "app/typed/job_state.hpp"
#include "app/view/output_state.hpp"
#include "app/view/quick_state.hpp"
#include "app/view/source_state.hpp"
#include "app/view/typed_text_road.hpp"
#include "app/view/types.hpp"
#include "app/view/update_state.hpp"
#include "appdata/settings.hpp"
#include "babeldoc/status.hpp"

namespace tolvane::view {

// Everything the view reaches outside itself. The references must outlive the view; the
// optional ports may be left null where a window has no such service.
struct Ports {
  ports::MainThread& main;
  ports::Worker& worker;
  ports::SettingsStore& settings_store;
  ports::ModelFiles& files;
  ports::TextInput& source_input;
  ports::TextInput& output_input;
  ports::TextInput& context_input;
  ports::TextInput& glossary_input;
  ports::SystemTranslator* system_translator = nullptr;
  ports::Dialogs* dialogs = nullptr;
  ports::Platform* platform = nullptr;
  ports::FilePanels* file_panels = nullptr;
  ports::FileManager* file_manager = nullptr;
  // The running settings record of the view's owner (the shell), which outlives the view: the
  // view works on that record itself, so that every change of a setting, the view's or the
  // settings window's, lands in the one record that is saved. Null: the view keeps a record
  // of its own, made from the settings it is built with.
  appdata::settings::Settings* running_settings = nullptr;
};

// A notification subscription; dropping it unsubscribes.
class Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::function<void()> drop) : drop_(std::move(drop)) {}
  Subscription(Subscription&& o) noexcept : drop_(std::exchange(o.drop_, nullptr)) {}
  Subscription& operator=(Subscription&& o) noexcept {
    if (this != &o) {
      reset();
      drop_ = std::exchange(o.drop_, nullptr);
    }
    return *this;
  }
  ~Subscription() { reset(); }
  void reset() {
    if (drop_) std::exchange(drop_, nullptr)();
  }

 private:
  std::function<void()> drop_;
};

// The scroll record of one pane (0 source, 1 output).
struct PaneScroll {
  std::optional<float> offset;
  std::optional<ports::TextSelection> selection;
  std::optional<ports::Instant> program_scrolled_at;
  ports::Task settle;
};

class TranslatorView {
  // The view's own record when its owner keeps none (see Ports::running_settings); before
  // `settings`, which refers to it.
  std::unique_ptr<appdata::settings::Settings> own_settings_;

 public:
  // With `ports.running_settings` set, `settings` is not used: the view works on that record.
  TranslatorView(Ports ports, appdata::settings::Settings settings);
  TranslatorView(const TranslatorView&) = delete;
  TranslatorView& operator=(const TranslatorView&) = delete;
  ~TranslatorView();

  // ---- Window hook ----
  // The window redraws from the state after every notification.
  Subscription subscribe(std::function<void()> on_change);
  // Asks the window to redraw.
  void notify();
  // Grows by one with every notification; windows and tests compare it.
  std::uint64_t revision() const { return revision_; }
  // A weak handle for tasks: expired once the view is gone.
  std::weak_ptr<TranslatorView*> weak() const { return self_; }
  // The background threads of the view's tasks (see in_background); joined when the view goes.
  common::Executor& background() { return background_; }
  // The operations built on the parts that those parts ask for (see typed_text_road.hpp,
  // models/model_host.hpp and first_run/host.hpp); `new_translator_view` connects them before
  // the view is used.
  TypedTextRoad& road() { return *road_; }
  models::ModelHost& model_host() { return *model_host_; }
  // The view's model state as the model operations and queries take it (models/context.hpp).
  models::ModelContext model_context();
  models::ModelReads model_reads() const;
  // The same with the first-run setup's state and host (first_run/context.hpp).
  first_run::FirstRunContext first_run_context();
  first_run::FirstRunReads first_run_reads() const;
  void connect(std::unique_ptr<TypedTextRoad> road, std::unique_ptr<models::ModelHost> model_host,
               std::unique_ptr<first_run::FirstRunHost> first_run_host) {
    road_ = std::move(road);
    model_host_ = std::move(model_host);
    first_run_host_ = std::move(first_run_host);
  }
  // What the Files tab's operations work on (see files/context.hpp and view/files_host.cpp);
  // `new_translator_view` connects it before the view is used.
  files::FilesContext& files_context() { return *files_context_; }
  const files::FilesContext& files_context() const { return *files_context_; }
  void connect_files(std::unique_ptr<files::FilesContext> context) { files_context_ = std::move(context); }

  Ports ports;

  // ---- Child views ----
  SelectState<lang::SourceChoice> source_select;
  TargetSelectState target_select;
  SelectState<appdata::settings::StyleChoice> style_select;
  SelectState<appdata::settings::UiLanguage> ui_language_select;
  SelectState<std::optional<std::string_view>> pair_user_select;
  SelectState<std::optional<std::string_view>> pair_other_select;
  SelectState<std::uint16_t> scale_select;
  SelectState<std::uint64_t> chunk_tokens_select;
  SelectState<std::uint64_t> history_tokens_select;
  models::ModelsPanel models_panel;
  backend::BackendPanel backend_panel{appdata::settings::BackendSettings{}};

  // ---- Settings and text state ----
  // The settings in force: the owner's running record, or the view's own.
  appdata::settings::Settings& settings;
  // The context and the glossary a translation takes beside its text: the context pane's text,
  // the glossary's entries, and whether the last change of the glossary was not taken (the
  // settings file could not hold it).
  const std::string& context_text() const { return context_text_; }
  const std::vector<appdata::glossary::GlossaryEntry>& glossary_entries() const { return glossary_entries_; }
  bool glossary_refused() const { return glossary_refused_; }
  void take_context(std::string text) { context_text_ = std::move(text); }
  void take_glossary(std::vector<appdata::glossary::GlossaryEntry> entries) {
    glossary_entries_ = std::move(entries);
    glossary_refused_ = false;
  }
  void refuse_glossary() { glossary_refused_ = true; }
  lang::LanguageState languages;
  // The typed source's revision, length, script and detected language.
  SourceState source;

  // ---- Model choice and model lifecycle ----
  models::ModelLife model_life;
  // The model in force, the one before the switch and the entries and requests that wait.
  models::ModelChoiceState model_choice;
  // A missing models folder, the notices about the model, its device and this computer's memory.
  models::ModelRecords model_records;
  std::optional<LoadFailure> load_failure;
  std::optional<std::vector<engine::llama::InferenceDevice>> devices;
  StatusKind status = status::NoModel{};

  // ---- First-run setup ----
  // The model it prepares and its language picker.
  first_run::SetupState setup;

  // ---- Typed-text road ----
  // When the typed text is translated, its job, its request and the finished translations.
  typed::TextJobState typed_job;
  // The translation shown, kept in step with the output input.
  OutputState output{ports.output_input};

  // ---- System-translator quick path ----
  quick::QuickPathState quick;

  // ---- Interface state ----
  // The tab shown (the Files tab, else the text tab), the context and glossary panel, the model
  // menu, and the notice asking to move the program where it can be updated: read here, changed
  // only by the transitions below (the listeners' operations call them and notify).
  bool file_tab() const { return file_tab_; }
  bool options_open() const { return options_open_; }
  bool model_menu_open() const { return model_menu_open_; }
  bool install_location_notice() const { return install_location_notice_; }
  void select_file_tab(bool file_tab) { file_tab_ = file_tab; }
  void toggle_options_panel() { options_open_ = !options_open_; }
  void open_model_menu(bool open) { model_menu_open_ = open; }
  void show_install_location_notice(bool shown) { install_location_notice_ = shown; }
  std::shared_ptr<bool> select_guard = std::make_shared<bool>(false);
  PaneScroll scroll_state[2];

  // ---- Update ----
  Updates updates;

  // ---- The model a translation needs ----
  // The catalogue model the required-model card offers (none: no card), the format of the file
  // that needs it (none: the typed text needs it), the prompt the output pane shows in place of
  // a translation, and the pair (source, target) the typed text found no model for.
  using MissingPair = std::pair<std::optional<std::string>, std::string>;
  const CatalogEntry* required_entry() const { return required_entry_; }
  const std::optional<files::FileKind>& required_model_reason() const { return required_model_reason_; }
  const std::optional<TextRequirement>& text_requirement() const { return text_requirement_; }
  const std::optional<MissingPair>& missing_model_pair() const { return missing_model_pair_; }
  void set_required_entry(const CatalogEntry* entry) { required_entry_ = entry; }
  void set_required_model_reason(std::optional<files::FileKind> reason) { required_model_reason_ = reason; }
  void set_text_requirement(std::optional<TextRequirement> requirement) {
    text_requirement_ = std::move(requirement);
  }
  void set_missing_model_pair(std::optional<MissingPair> pair) { missing_model_pair_ = std::move(pair); }
  // The typed text asks for nothing any more: its prompt goes, and its card unless a file's.
  void forget_text_requirement() {
    if (!required_model_reason_) required_entry_ = nullptr;
    text_requirement_.reset();
  }
  // No model in force translates the typed text's pair: the card offers `entry` (none: no card)
  // for the pair.
  void require_model_for_text(const CatalogEntry* entry, MissingPair pair) {
    required_entry_ = entry;
    missing_model_pair_ = std::move(pair);
    required_model_reason_.reset();
  }

 private:
  std::string context_text_;
  std::vector<appdata::glossary::GlossaryEntry> glossary_entries_;
  bool glossary_refused_ = false;
  const CatalogEntry* required_entry_ = nullptr;
  std::optional<files::FileKind> required_model_reason_;
  std::optional<TextRequirement> text_requirement_;
  std::optional<MissingPair> missing_model_pair_;
  bool file_tab_ = false;
  bool options_open_ = false;
  bool model_menu_open_ = false;
  bool install_location_notice_ = false;
  std::uint64_t revision_ = 0;
  std::uint64_t next_subscriber_ = 0;
  std::shared_ptr<std::map<std::uint64_t, std::function<void()>>> subscribers_;
  std::shared_ptr<TranslatorView*> self_;
  std::unique_ptr<TypedTextRoad> road_;
  std::unique_ptr<models::ModelHost> model_host_;
  std::unique_ptr<first_run::FirstRunHost> first_run_host_;
  // After the Files tab's state, which it refers to, so that it goes first.
  std::unique_ptr<files::FilesContext> files_context_;
  // Last, so that it is destroyed first: its work ends before the rest of the view goes.
  common::Executor background_;
};


}  // namespace tolvane::view
