#pragma once

// The translator window: the main window's content. It owns the translator view and the
// ports it reaches the world through, builds one widget per element of the window model
// (object name = element id) and, after every notification of the view, renders the model
// and applies it: visibility, enabled state, labels, values. Input goes back to the view's
// listeners. No rule lives here.

#include <QWidget>

class QHBoxLayout;
class QVBoxLayout;
class QFrame;
class QStackedWidget;
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/shell/root_view.hpp"
#include "app/view/model_cards.hpp"
#include "app/view/window_model.hpp"

namespace tolvane::shell {
class Shell;
class PlatformRequests;
}  // namespace tolvane::shell

namespace tolvane::view {
class TranslatorView;
class WorkerEventPump;
class EngineWorker;
class SettingsFileStore;
class DiskModelFiles;
}  // namespace tolvane::view

namespace tolvane::ui {

class TextPane;
class SearchableSelect;
class SetupPage;
class QtPlatform;
class QtDialogs;
class QtFilePanels;
class QtFileManager;
class FileTab;
class ElementCard;

struct TranslatorWindowOptions {
  // The window's own settings, used when `running_settings` is not set.
  appdata::settings::Settings settings;
  // The shell's running record, which outlives the window: the window works on it and saves
  // it through `save_running` (see view::Ports::running_settings).
  appdata::settings::Settings* running_settings = nullptr;
  std::function<void()> save_running;
  // The owner's save of its running record once typing pauses; none: `save_running` at once.
  std::function<void()> save_running_after_pause;
  std::optional<std::filesystem::path> model_path;
  shell::PlatformRequests* platform = nullptr;
  // Called after the window saved the settings.
  std::function<void(const appdata::settings::Settings&)> saved;
  // Replaces the system translator (tests); the bridge's otherwise.
  ports::SystemTranslator* system_translator = nullptr;
};

class TranslatorWindow : public QWidget, public shell::RootView {
  Q_OBJECT

 public:
  explicit TranslatorWindow(TranslatorWindowOptions options, QWidget* parent = nullptr);
  ~TranslatorWindow() override;

  // ---- shell::RootView
  void set_source_text(const std::string& text) override;
  bool take_pending_files(std::vector<std::string>& pending) override;
  bool confirm_close() override;
  bool close_requested(bool quit) override;
  void choose_file() override;
  bool can_open_settings() override;
  void settings_changed(shell::SettingsHost::ViewChange change) override;
  void open_models() override;
  std::optional<shell::ModelFacts> settings_model_facts() override;

  view::TranslatorView& view() { return *view_; }
  // The model applied last.
  const view::WindowModel& window_model() const { return model_; }
  // Renders and applies the model now (the view's notifications do this).
  void redraw();

 protected:
  void changeEvent(QEvent* event) override;
  // Moves, resizes and state changes of the top-level window.
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  // The window it is shown in (itself, or the main window around it) became the active one.
  void window_activation_changed();
  // The widget tree, one builder per area from top to bottom, and the input the widgets
  // forward to the view (window_layout.cpp).
  struct Spacing {
    int rem;  // the font's pixel size
    int gap = rem * 3 / 4;
  };
  void build();
  void build_tabs(QVBoxLayout& root, Spacing s);
  void build_toolbar(QVBoxLayout& root, Spacing s);
  void build_notices(QVBoxLayout& root, Spacing s);
  void build_recovery_page(QStackedWidget& content, Spacing s);
  void build_setup_page(QStackedWidget& content);
  void build_file_page(QStackedWidget& content);
  void build_text_panes(QStackedWidget& content, Spacing s);
  QWidget* build_pane_prompt(QWidget& panes);
  void build_options_panel(QVBoxLayout& root, Spacing s);
  void build_status_bar(QVBoxLayout& root, Spacing s);
  void build_model_menu();
  void connect_buttons();
  void connect_panes();
  void connect_selects();
  void add_shortcuts();
  void set_tab_order();
  void apply(const view::WindowModel& model);
  void apply_selects();
  void set_drag_over(bool on);
  void file_clicked(const std::string& id);
  // The status bar's update button: restart to install, or the update dialog.
  void update_clicked(view::TranslatorView& view);
  void apply_prompt_buttons(const view::WindowModel& model);
  // The recovery card, the required-model card and the model menu.
  void apply_cards();
  void card_action(const view::CardAction& action);
  void tint_notices();
  void apply_setup_page();
  void resizeEvent(QResizeEvent* event) override;
  template <typename W>
  W* make(const char* id, QWidget* parent = nullptr);
  view::WindowMetrics metrics() const;

  std::unique_ptr<view::SettingsFileStore> store_;
  std::unique_ptr<view::DiskModelFiles> files_;
  std::unique_ptr<QtPlatform> platform_;
  std::unique_ptr<QtDialogs> dialogs_;
  std::unique_ptr<QtFilePanels> file_panels_;
  std::unique_ptr<QtFileManager> file_manager_;
  FileTab* file_tab_ = nullptr;
  SetupPage* setup_page_ = nullptr;
  common::ElementList file_model_;
  bool drag_over_ = false;
  std::unique_ptr<view::WorkerEventPump> pump_;
  std::unique_ptr<view::EngineWorker> worker_;
  TextPane *source_ = nullptr, *output_ = nullptr, *context_ = nullptr, *glossary_ = nullptr;
  SearchableSelect *source_select_ = nullptr, *target_select_ = nullptr, *style_select_ = nullptr;
  std::map<std::string, QWidget*, std::less<>> widgets_;
  std::unique_ptr<view::TranslatorView> view_;
  view::Subscription subscription_;
  view::WindowModel model_;
  bool redraw_queued_ = false;
  QHBoxLayout* prompt_buttons_ = nullptr;
  ElementCard *recovery_card_ = nullptr, *required_card_ = nullptr, *menu_card_ = nullptr;
  QFrame* menu_popup_ = nullptr;
  std::vector<std::pair<std::string, std::string>> prompt_shown_;
  QWidget* watched_window_ = nullptr;
  ports::Task placement_task_;
};

// Makes the translator window the content of every main window the shell opens.
void install_translator_window();

}  // namespace tolvane::ui
