#pragma once

// The application-wide shell, one per process, living on the main thread: the main window
// (reopened whenever it is needed after the user closed it), the AppEvent channel and its
// drain, pending files and their delivery, the menu bar, the tray icon, the resident flag and
// the running settings record, which the main window's view works on.
//
// The translator window installs its view through `set_content_factory`: the factory builds
// the root content of every main window the shell opens. Its widget may implement RootView
// (app/shell/root_view.hpp) to receive texts and files and to decide the close check.
//
//   tolvane::shell::Shell::set_content_factory([](tolvane::shell::Shell& shell, MainWindow& window) {
//     return new TranslatorWindow(shell, window);  // a QWidget, optionally also a RootView
//   });

#include <QObject>
#include <QPointer>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/files/external_pdf.hpp"
#include "app/shell/actions.hpp"
#include "app/shell/app_event.hpp"
#include "app/shell/double_copy.hpp"
#include "app/shell/platform.hpp"
#include "app/shell/settings_window.hpp"
#include "app/shell/settings_writer.hpp"
#include "app/ui/shell/task.hpp"
#include "app/common/executor.hpp"
#include "appdata/settings.hpp"
#include "appdata/unique_fd.hpp"

class QSystemTrayIcon;
class QTimer;
class QWidget;

namespace tolvane::shell {

class MainWindow;
class RootView;

// What main hands to the shell.
struct StartState {
  appdata::settings::Settings settings;
  std::vector<std::string> files;
  std::optional<std::string> model_path;
  EventSender events;
  // The removal of the run folders that earlier runs of the external PDF engine left behind;
  // it runs on the shell's executor while the window opens.
  std::function<void()> clean_stale_runs = files::external_pdf::clean_stale_runs;
};

class ColorSchemeWatch;

class Shell : public QObject, public SettingsHost {
  Q_OBJECT

 public:
  // Builds the root content of a new main window; null keeps the window's empty area.
  using ContentFactory = std::function<QWidget*(Shell& shell, MainWindow& window)>;

  // The factory for every main window opened from now on. Call before `run` (main does).
  static void set_content_factory(ContentFactory factory);

  // The one shell of the process, or null before it was made.
  static Shell* instance();

  explicit Shell(StartState start, std::unique_ptr<PlatformRequests> platform = nullptr);
  ~Shell() override;

  // The start sequence: installs the drain of the channel, the tray and the resident flag,
  // starts the double-copy watcher when the settings ask for it, opens the main window and
  // queues the command-line files. Fails only when the first main window cannot open.
  std::expected<void, std::string> start();

  // --- state for the views
  // The running settings: the one record that the settings window and the main window's view
  // both change (the view works on this record itself); `save_settings` writes it whole.
  appdata::settings::Settings& settings() override { return settings_; }
  void save_settings() override;
  // Writes the running record once no further call has come for a short pause, on a thread of
  // its own: for a text typed key by key (the glossary). A `save_settings` meanwhile takes its
  // place; the write waiting when the window goes, or the shell, is done then.
  void save_settings_after_pause();
  const EventSender& events() const { return events_; }
  PlatformRequests& platform() { return *platform_; }
  const std::optional<std::string>& model_path() const { return model_path_; }
  // The current main window, null when none is open (never opened, or closed since).
  MainWindow* main_window() const;
  RootView* main_view() const;
  const std::vector<std::string>& pending_files() const { return pending_files_; }

  // --- window lifecycle
  // Opens a new main window with these settings (they become the running copy) and hands
  // it the text. The window is shown, active and recorded.
  std::expected<void, std::string> open_main_window(appdata::settings::Settings settings,
                                                    std::optional<std::string> pending_text);
  // Brings the main window to the front (reopening it, with the settings read afresh, when
  // none is open) and puts the text, if any, into its source input.
  void show_main_window(std::optional<std::string> text);
  // Adds the paths (up to 200 pending in all) and restarts their delivery.
  void queue_files(std::vector<std::string> paths);
  // Quits once the main window's close check agrees (at once without a main window).
  void request_quit();
  // Carries out a close that the main view deferred until its work stopped, without asking
  // the close check again: quits (true), or closes the main window (false).
  void carry_out_close(bool quitting);
  // Runs one command of the menus and key bindings (after the current dispatch).
  void dispatch(Action action);

  // --- menus and flags
  void build_menu_bar();
  void set_resident(bool resident) override;
  bool resident() const override { return resident_; }
  bool tray_available() const override;

  // --- what the settings window acts on
  void apply_appearance(std::uint16_t ui_scale, ThemeSetting theme) override;
  void rebuild_menus() override { build_menu_bar(); }
  void view_changed(ViewChange change) override;
  // The external PDF engine's availability; a change of its path starts a new check.
  const babeldoc::BabeldocStatus& babeldoc_status() const { return engine_checks_->status(); }
  void engine_changed() override;

  // Starts or stops the double-copy watcher; a failure to start is logged and kept for the
  // settings window until the next call.
  void set_double_copy_watch(bool on) override;
  std::optional<WatchError> clipboard_error() const override { return clipboard_error_; }

  // Handles every queued AppEvent now (the queued call of the channel's waker runs this).
  void drain_events();

  // Keeps the descriptor open until the shell, which lives as long as the application, ends:
  // the update installer's input, whose end tells the installer that the application has gone.
  void hold_until_exit(appdata::UniqueFd fd) { held_until_exit_.push_back(std::move(fd)); }

  // What quitting does: QApplication::quit unless replaced (tests observe it).
  void set_quit_handler(std::function<void()> quit) { quit_ = std::move(quit); }

  // The threads of the shell's own slow work (the external engine's check, the preview's
  // opener); joined when the shell goes.
  common::Executor& background() { return background_; }

 signals:
  // The external PDF engine's status changed.
  void babeldoc_status_changed();

 private:
  void handle(AppEvent event);
  void handle_double_copy(const std::string& text);
  bool close_check(MainWindow& window, bool quit);
  void on_window_closed();
  bool deliver_files_once();
  // Runs the operation on the main view, reopening the window once when there is none.
  void in_main_window(const std::function<void(MainWindow&)>& operation);
  void close_main_window();
  // The settings file read afresh for a new main window, once every write asked for is on disk.
  appdata::settings::Settings reload_settings();
  // A write waiting for its pause is done now, and every background write finished.
  void finish_settings_writes();
  void show_log();
  void install_tray();
  void quit();

  // First, so that they are closed last, after the shell's threads have ended.
  std::vector<appdata::UniqueFd> held_until_exit_;
  appdata::settings::Settings settings_;
  SettingsWriter settings_writer_;
  QTimer* settings_pause_ = nullptr;
  std::optional<std::string> model_path_;
  std::function<void()> clean_stale_runs_;
  EventSender events_;
  std::unique_ptr<PlatformRequests> platform_;
  std::vector<std::string> start_files_;
  std::vector<std::string> pending_files_;
  MainThreadTask delivery_task_;
  QPointer<MainWindow> main_window_;
  bool resident_ = false;
  QSystemTrayIcon* tray_ = nullptr;
  ColorSchemeWatch* color_scheme_ = nullptr;
  std::shared_ptr<bool> alive_;
  std::function<void()> quit_;
  std::unique_ptr<ClipboardWatch> clipboard_watch_;
  std::optional<WatchError> clipboard_error_;
  std::unique_ptr<files::external_pdf::EngineChecks> engine_checks_;
  // Set when the shell goes: a running engine check ends at once.
  std::shared_ptr<std::atomic<bool>> stopping_ = std::make_shared<std::atomic<bool>>(false);
  // Last, so that it is destroyed first: its work ends before the rest of the shell goes.
  common::Executor background_;
};

}  // namespace tolvane::shell
