/*
 * Keeps one main window going and routes to it whatever should reach it. Senders put events into
 * the channel, its waker queues one drain on the shell's thread, and the handlers show the window,
 * set its source text or queue files for a delivery task. Closing asks the view first; once the
 * window is gone, the resident flag and the tray icon decide whether the program ends. The running
 * settings record is shared with the views, and its pending writes must finish before the file is
 * read again for a reopened window. Late calls into the shell are tied to its lifetime, so they
 * are dropped once it has gone.
 */
#include "app/ui/shell/shell.hpp"

#include "app/ui/shell/color_scheme_watch.hpp"

#include <fmt/format.h>

#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QScreen>
#include <QString>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

#include "app/i18n/i18n.hpp"
#include "app/shell/open_urls.hpp"
#include "app/shell/root_view.hpp"
#include "app/ui/common/main_thread.hpp"
#include "app/ui/shell/clipboard_x11.hpp"
#include "app/ui/shell/dialogs.hpp"
#include "app/ui/shell/main_window.hpp"
#include "app/ui/shell/platform_requests.hpp"
#include "app/common/background.hpp"
#include "appdata/applog.hpp"
#include "appdata/utf8.hpp"
#include "babeldoc/check.hpp"

namespace tolvane::shell {

namespace applog = appdata::applog;
namespace settings = appdata::settings;

namespace {

// Set by the constructor and cleared by the destructor, so it is null before and after the shell's
// life.
Shell* g_shell = nullptr;

// The factory is a function-local static, built on first use, so it can be set before a shell
// exists.
Shell::ContentFactory& content_factory() {
  static Shell::ContentFactory factory;
  return factory;
}

// Handed to the delivery task together with deliver_files_once, whose result says whether the
// pending files were dealt with.
constexpr std::chrono::milliseconds kDeliveryRetry{400};
// How long typing must pause before what was typed is written to the settings file.
constexpr std::chrono::milliseconds kSettingsPause{500};

}  // namespace

// Replaces the factory for later windows; a window that is already open keeps its content.
void Shell::set_content_factory(ContentFactory factory) { content_factory() = std::move(factory); }

Shell* Shell::instance() { return g_shell; }

Shell::Shell(StartState start, std::unique_ptr<PlatformRequests> platform)
    : settings_(std::move(start.settings)),
      model_path_(std::move(start.model_path)),
      clean_stale_runs_(std::move(start.clean_stale_runs)),
      events_(std::move(start.events)),
      platform_(platform ? std::move(platform)
                         : std::make_unique<DesktopRequests>([this](OpenFailure failure) {
                             // Over the dialog or window the request came from, else the main window.
                             QWidget* over = QApplication::activeModalWidget();
                             if (over == nullptr) over = QApplication::activeWindow();
                             if (over == nullptr) over = main_window();
                             show_open_failure(failure, over);
                           })),
      start_files_(std::move(start.files)),
      alive_(std::make_shared<bool>(true)) {
  g_shell = this;
  // From here on events_ is not null, so the other methods use it without a check.
  if (!events_) events_ = std::make_shared<EventChannel>();
  settings_pause_ = new QTimer(this);
  // Starting a running timer begins its interval again: keys typed at 0, 300 and 600 ms lead to
  // one write at about 1100 ms. The record is read when the timer fires, so that write holds the
  // latest text.
  settings_pause_->setSingleShot(true);
  settings_pause_->setInterval(kSettingsPause);
  connect(settings_pause_, &QTimer::timeout, this, [this] { settings_writer_.write_in_background(settings_); });
  // Under the "System" theme a new desktop colour scheme is taken at once.
  color_scheme_ = new ColorSchemeWatch(
      [this] {
        // A fixed theme does not depend on the desktop's scheme, so nothing is applied for it.
        if (settings_.theme == ThemeSetting::System) apply_appearance(settings_.ui_scale, settings_.theme);
      },
      this);
  files::external_pdf::EngineChecks::Ports ports;
  // The job that runs on the worker thread does not capture the shell. It owns a share of the stop
  // flag and holds just a weak reference to alive_, so neither can dangle while the check is
  // running.
  ports.run_check = [this, alive = std::weak_ptr<bool>(alive_)](
                        std::filesystem::path engine, std::function<void(babeldoc::BabeldocStatus)> done) {
    // The check may take up to two minutes; its verdict is applied on the main thread
    // while the shell still exists, and the shell's end stops it.
    background_.submit([alive, stopping = stopping_, engine = std::move(engine), done = std::move(done)] {
      appdata::applog::set_thread_name("babeldoc-check");
      const babeldoc::BabeldocStatus verdict =
          babeldoc::check::run_check(engine, babeldoc::check::kCheckTimeLimit, stopping.get());
      common::post_while(ui::main_thread(), alive, [done, verdict] { done(verdict); });
    });
  };
  ports.redraw = [this] { emit babeldoc_status_changed(); };
  engine_checks_ = std::make_unique<files::external_pdf::EngineChecks>(std::move(ports));
}

// The path is taken from the running record, so a caller must store the new path there before
// calling this.
void Shell::engine_changed() { engine_checks_->start_check(settings_.babeldoc_engine); }

// The order matters. Settings are written while the record and the writer still exist, and the
// stop flag is set before the members go, because destroying background_ waits for its threads and
// a running check would hold that up.
Shell::~Shell() {
  finish_settings_writes();
  stopping_->store(true);
  clipboard_watch_.reset();
  // The waker captures this, while the channel is shared and may outlive the shell through other
  // senders.
  events_->set_waker({});
  if (g_shell == this) g_shell = nullptr;
  // The window has no parent, so it is deleted by hand. Its destroyed signal may still post
  // on_window_closed, but that call has the shell as its context and goes with it.
  delete main_window_.data();
}

std::expected<void, std::string> Shell::start() {
  auto queued = std::make_shared<std::atomic<bool>>(false);
  // The queued connection moves the drain to the shell's thread, whichever thread wakes the
  // channel. Three events sent before the loop turns cause one queued call, which takes all three.
  events_->set_waker([this, queued] {
    if (queued->exchange(true)) return;  // one queued drain at a time
    QMetaObject::invokeMethod(
        this,
        [this, queued] {
          // Cleared before the drain, not after it: an event that arrives once the drain has taken
          // its batch then queues another call. Cleared afterwards, the flag could swallow that
          // wake-up and leave the event waiting.
          queued->store(false);
          drain_events();
        },
        Qt::QueuedConnection);
  });
  // Qt would otherwise end the program with its last window; on_window_closed makes that decision,
  // since a resident program stays.
  QApplication::setQuitOnLastWindowClosed(false);
  set_resident(settings_.resident);
  install_tray();
  if (settings_.double_copy) set_double_copy_watch(true);
  // Run folders of the external PDF engine that earlier runs left behind go in the background
  // (a run started meanwhile is no stale one), then the first check of the configured engine.
  if (clean_stale_runs_)
    background_.submit([clean = clean_stale_runs_] {
      applog::set_thread_name("babeldoc-cleanup");
      clean();
    });
  engine_checks_->start_check(settings_.babeldoc_engine);
  if (auto opened = open_main_window(settings_, std::nullopt); !opened) {
    return std::unexpected(opened.error());
  }
  if (!start_files_.empty()) queue_files(std::move(start_files_));
  // A vector that was moved from has no promised content, so it is emptied explicitly.
  start_files_.clear();
  drain_events();  // requests that arrived before the loop ran
  return {};
}

void Shell::quit() {
  if (quit_) {
    quit_();
  } else {
    QApplication::quit();
  }
}

// Stops the pause first, because this write already contains whatever the waiting one would have
// written.
void Shell::save_settings() {
  settings_pause_->stop();
  settings_writer_.write_now(settings_);
}

void Shell::save_settings_after_pause() { settings_pause_->start(); }

// An active timer means a change that the writer has not been given yet, so it is saved before the
// writer is told to finish.
void Shell::finish_settings_writes() {
  if (settings_pause_->isActive()) save_settings();
  settings_writer_.finish();
}

// Loading without finishing first could read the file as it was before the last change, and
// open_main_window would then put those older values over the running record.
settings::Settings Shell::reload_settings() {
  finish_settings_writes();
  return settings::load();
}

// The QPointer turns null by itself when the window is destroyed, which is how the other methods
// notice that it has to be reopened.
MainWindow* Shell::main_window() const { return main_window_.data(); }

RootView* Shell::main_view() const { return main_window_ ? main_window_->root_view() : nullptr; }

std::expected<void, std::string> Shell::open_main_window(settings::Settings record,
                                                         std::optional<std::string> pending_text) {
  // Done first, since the appearance, the geometry and the content factory below work from this
  // record. The parameter is a copy, so passing settings_ itself, as start does, is fine.
  settings_ = std::move(record);
  auto* window = new MainWindow();
  window->setWindowTitle(QString::fromStdString(i18n::text("app.title")));
  window->setWindowIcon(QApplication::windowIcon());
  tolvane::shell::apply_appearance(settings_.ui_scale, settings_.theme);
  apply_window_geometry(*window, settings_);
  // main_window() does not return this window until the factory is done, so content that needs it
  // while being built must use the reference it is given.
  if (const ContentFactory& factory = content_factory()) {
    if (QWidget* content = factory(*this, *window)) window->set_content(content);
  }
  // The check is stored in the window it asks about; the guarded pointer makes it agree to the
  // close if that window is already gone.
  QPointer<MainWindow> guarded(window);
  window->set_close_check([this, guarded] { return guarded ? close_check(*guarded, false) : true; });
  // Drops go into the channel like other open requests and reach queue_files through the drain.
  // The handler holds the channel, not the shell.
  window->set_drop_handler(
      [events = events_](std::vector<std::string> addresses) { open_urls(events, addresses); });
  // Checked after the current event, and only while the shell itself still exists.
  connect(window, &QObject::destroyed, this,
          [this] { QTimer::singleShot(0, this, [this] { on_window_closed(); }); });
  // Must come before build_menu_bar, which finds the window through main_window() and would
  // install no menus otherwise.
  main_window_ = window;
  build_menu_bar();
  if (settings_.window_maximized) {
    window->showMaximized();
  } else {
    window->show();
  }
  window->raise();
  window->activateWindow();
  if (pending_text) {
    if (RootView* view = window->root_view()) view->set_source_text(*pending_text);
  }
  return {};
}

void Shell::show_main_window(std::optional<std::string> text) {
  if (MainWindow* window = main_window()) {
    // Showing or raising a minimized window leaves it minimized, so that state is removed first.
    if (window->isMinimized()) window->showNormal();
    window->show();
    window->raise();
    window->activateWindow();
    if (text) {
      if (RootView* view = window->root_view()) view->set_source_text(*text);
    }
    return;
  }
  if (auto opened = open_main_window(reload_settings(), std::move(text)); !opened) {
    applog::write_line(fmt::format("cannot open the window: {}", opened.error()));
  }
}

void Shell::queue_files(std::vector<std::string> paths) {
  if (paths.empty()) return;
  for (std::string& path : paths) {
    // The limit counts files still waiting from earlier calls: with 198 pending and 5 new paths,
    // the first 2 are added and the last 3 dropped. Delivery is started again even if nothing was
    // added.
    if (pending_files_.size() >= 200) break;
    pending_files_.push_back(std::move(path));
  }
  delivery_task_ = MainThreadTask::start([this] { return deliver_files_once(); }, kDeliveryRetry);
}

// Offers the whole pending list, opening a window if there is none. The result is the view's own
// answer, true after the list was logged and cleared for a window without a view, and false when
// no window could be opened, in which case the files stay pending.
bool Shell::deliver_files_once() {
  auto offer = [this] {
    RootView* view = main_view();
    if (view != nullptr) return view->take_pending_files(pending_files_);
    // A window without a translator view takes the files so that nothing waits forever.
    for (const std::string& path : pending_files_) applog::write_line(fmt::format("file to open: {}", path));
    pending_files_.clear();
    return true;
  };
  if (main_window() != nullptr) return offer();
  if (auto opened = open_main_window(reload_settings(), std::nullopt); !opened) {
    applog::write_line(fmt::format("cannot open the window: {}", opened.error()));
    return false;
  }
  return offer();
}

// The view is asked before anything is recorded, so a refused close leaves the stored placement
// alone. The quit flag tells the view whether the program ends or just the window closes.
bool Shell::close_check(MainWindow& window, bool quit) {
  if (RootView* view = window.root_view(); view != nullptr && !view->close_requested(quit)) return false;
  record_window_placement(window, settings_, [this] { save_settings(); });
  return true;
}

// Calls quit directly after the check, because closing the window could end in on_window_closed
// keeping a resident program alive.
void Shell::request_quit() {
  if (MainWindow* window = main_window()) {
    if (!close_check(*window, true)) return;
  }
  quit();
}

// A view that defers a close makes close_check return before it records the placement, so that
// step is done here.
void Shell::carry_out_close(bool quitting) {
  MainWindow* window = main_window();
  if (window != nullptr) record_window_placement(*window, settings_, [this] { save_settings(); });
  if (quitting) {
    quit();
  } else if (window != nullptr) {
    window->close_confirmed();
  }
}

void Shell::on_window_closed() {
  // Another visible window or dialog keeps the program going. Popups and tooltips have other
  // window types and do not count.
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->isVisible() && (widget->windowType() == Qt::Window || widget->windowType() == Qt::Dialog))
      return;
  }
  // Only a tray icon opens a closed window again: without one, closing quits as usual. (A tray
  // that the desktop started after the program gets the icon now.)
  if (resident_ && tray_ == nullptr) install_tray();
  // An icon object may exist although the desktop's tray has disappeared, so availability is asked
  // again; staying without a tray would leave the user no way back to the window.
  if (resident_ && tray_ != nullptr && tray_available()) {
    applog::write_line("window closed; staying resident");
    return;
  }
  quit();
}

// A modal dialog that belongs to the main window takes the command in its place: the first
// CloseWindow closes the dialog and a second one the window.
void Shell::close_main_window() {
  MainWindow* window = main_window();
  if (window == nullptr) return;
  if (QWidget* modal = QApplication::activeModalWidget(); modal != nullptr && modal->window() != window) {
    if (modal->parentWidget() != nullptr && modal->parentWidget()->window() == window) {
      modal->close();
      return;
    }
  }
  window->close();
}

void Shell::in_main_window(const std::function<void(MainWindow&)>& operation) {
  if (MainWindow* window = main_window()) {
    operation(*window);
    return;
  }
  if (auto opened = open_main_window(reload_settings(), std::nullopt); !opened) {
    applog::write_line(fmt::format("cannot open the window: {}", opened.error()));
    return;
  }
  // Looked up again because open_main_window reports success without returning the window.
  if (MainWindow* window = main_window()) operation(*window);
}

void Shell::show_log() { platform_->reveal_path(settings::data_file_path("app.log")); }

void Shell::dispatch(Action action) {
  std::weak_ptr<bool> alive = alive_;
  // Posts the work so that the menu or key event that caused it has returned before a window opens
  // or closes. The work may use this, since it runs only while alive_ still exists.
  auto later = [this, alive](std::function<void()> work) {
    post_to_main([alive, work = std::move(work)] {
      if (!alive.expired()) work();
    });
  };
  switch (action) {
    case Action::About:
      later([this] { in_main_window([this](MainWindow& window) { show_about_dialog(*this, window); }); });
      break;
    case Action::OpenSettings:
      later([this] {
        in_main_window([this](MainWindow& window) {
          RootView* view = window.root_view();
          if (view == nullptr || view->can_open_settings()) show_settings_dialog(*this, window);
        });
      });
      break;
    case Action::OpenFile:
      later([this] {
        in_main_window([](MainWindow& window) {
          if (RootView* view = window.root_view()) view->choose_file();
        });
      });
      break;
    case Action::CloseWindow: later([this] { close_main_window(); }); break;
    case Action::Quit: later([this] { request_quit(); }); break;
    case Action::Hide:
      if (MainWindow* window = main_window()) window->hide();
      break;
    case Action::Minimize:
    case Action::Zoom: {
      // The target is fixed now, as another window may be active when the posted work runs. The
      // QPointer covers a window that is deleted in between.
      QPointer<QWidget> active = QApplication::activeWindow();
      if (!active) break;
      later([active, action] {
        if (!active) return;
        if (action == Action::Minimize) {
          active->showMinimized();
        } else if (active->isMaximized()) {
          active->showNormal();
        } else {
          active->showMaximized();
        }
      });
      break;
    }
    case Action::Help: platform_->open_url(kWebSite); break;
    case Action::ShowLog: show_log(); break;
    case Action::Undo:
    case Action::Redo:
    case Action::Cut:
    case Action::Copy:
    case Action::Paste:
    case Action::SelectAll: {
      QWidget* focus = QApplication::focusWidget();
      if (focus == nullptr) break;
      const char* slot = action == Action::Undo    ? "undo"
                         : action == Action::Redo  ? "redo"
                         : action == Action::Cut   ? "cut"
                         : action == Action::Copy  ? "copy"
                         : action == Action::Paste ? "paste"
                                                   : "selectAll";
      // The slot is called by name because Qt's text widgets share these slots but no common base
      // class that declares them. On a widget without such a slot the call fails and nothing is
      // edited.
      QMetaObject::invokeMethod(focus, slot);
      break;
    }
  }
}

void Shell::build_menu_bar() {
  if (MainWindow* window = main_window()) {
    window->install_menus(menu_bar_model(i18n::current_locale()),
                          [this](Action action) { dispatch(action); });
  }
  // The tray menu's texts are translated too, so an existing icon gets a new menu here; this call
  // does not create the first icon.
  if (tray_ != nullptr) install_tray();
}

void Shell::set_resident(bool resident) { resident_ = resident; }

bool Shell::tray_available() const { return QSystemTrayIcon::isSystemTrayAvailable(); }

// The qualified name selects the free function. Unqualified, the call would find this method again
// and never end.
void Shell::apply_appearance(std::uint16_t ui_scale, ThemeSetting theme) {
  tolvane::shell::apply_appearance(ui_scale, theme);
}

void Shell::view_changed(ViewChange change) {
  // A reset can change the language as well, so both cases renew the title and the fonts before
  // the view is told.
  if (change == ViewChange::Language || change == ViewChange::Reset) {
    if (MainWindow* window = main_window())
      window->setWindowTitle(QString::fromStdString(i18n::text("app.title")));
    // The CJK face of the new interface language comes first.
    tolvane::shell::apply_appearance(settings_.ui_scale, settings_.theme);
  }
  if (RootView* view = main_view()) view->settings_changed(change);
}

void Shell::set_double_copy_watch(bool on) {
  clipboard_error_.reset();
  if (!on) {
    clipboard_watch_.reset();
    return;
  }
  // A running watcher is kept, so switching on twice does not open the clipboard a second time.
  if (clipboard_watch_) return;
  // A clipboard that cannot be opened and a watch that cannot start both end up as the error in
  // watch, so one branch below logs and keeps either.
  auto source = open_x11_clipboard();
  std::expected<std::unique_ptr<ClipboardWatch>, WatchError> watch =
      source ? ClipboardWatch::start(
                   std::move(*source), system_watch_clock(),
                   [events = events_](std::string text) { post_double_copy(events, std::move(text)); })
             : std::unexpected(source.error());
  if (!watch) {
    applog::write_line(fmt::format("cannot watch the clipboard: {}", watch.error().message));
    clipboard_error_ = watch.error();
    return;
  }
  clipboard_watch_ = std::move(*watch);
  applog::write_line("watching the clipboard for double copies");
}

// Can be called repeatedly: the icon is made once, while the menu is built anew in the current
// language. Without a system tray it does nothing, and a later call can still create the icon.
void Shell::install_tray() {
  if (!tray_available()) return;
  if (tray_ == nullptr) {
    tray_ = new QSystemTrayIcon(QApplication::windowIcon(), this);
    tray_->setObjectName("tray");
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
      // Other activations, such as the right click that opens the context menu, do not bring up
      // the window.
      if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
        show_main_window(std::nullopt);
    });
  }
  auto* menu = new QMenu();
  menu->addAction(QString::fromStdString(i18n::text("tray.open")), this,
                  [this] { show_main_window(std::nullopt); });
  menu->addSeparator();
  menu->addAction(QString::fromStdString(i18n::text("tray.quit_app")), this, [this] { request_quit(); });
  // setContextMenu does not take ownership, so the old menu is deleted here, after the icon has
  // stopped using it. On the first call it is null and the delete has no effect.
  QMenu* previous = tray_->contextMenu();
  tray_->setContextMenu(menu);
  delete previous;
  tray_->setToolTip(QString::fromStdString(i18n::text("app.title")));
  tray_->show();
}

void Shell::drain_events() {
  for (AppEvent& event : events_->take_all()) handle(std::move(event));
}

void Shell::handle(AppEvent event) {
  if (auto* request = std::get_if<InstanceMessage>(&event)) {
    if (request->kind == InstanceMessage::Kind::Show) {
      show_main_window(std::nullopt);
    } else {
      if (!request->paths.empty()) {
        applog::write_line(
            fmt::format("open request: {} files, first {}", request->paths.size(), request->paths.front()));
      }
      queue_files(std::move(request->paths));
    }
    return;
  }
  // std::get throws for any other alternative, so a new kind of AppEvent needs its own branch
  // before this line.
  handle_double_copy(std::get<DoubleCopy>(event).text);
}

void Shell::handle_double_copy(const std::string& text) {
  // Blank text, such as two spaces and a newline, would replace the source input with nothing to
  // translate. The trimming serves this test alone; the text is passed on unchanged.
  if (QString::fromStdString(text).trimmed().isEmpty()) return;
  // Copying twice inside the active main window would otherwise overwrite the source text the user
  // is working on.
  if (MainWindow* window = main_window(); window != nullptr && window->isActiveWindow()) {
    applog::write_line("double copy in the app's own window: ignored");
    return;
  }
  applog::write_line(fmt::format("double copy: translating {} characters", appdata::utf8::count_chars(text)));
  show_main_window(text);
}

}  // namespace tolvane::shell
