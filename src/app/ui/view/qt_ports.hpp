#pragma once

// The Qt side of the views' ports: the main thread's timers and queued calls, the clipboard
// and desktop requests, and the window's dialogs.

#include <functional>

#include "app/ports/main_thread.hpp"
#include "app/ports/services.hpp"

namespace tolvane::shell {
class PlatformRequests;
}

namespace tolvane::ui {

// Timers and queued calls on the application's event loop. Holds no state, so one object
// serves every window and lives for the whole run (background threads post through it).
class QtMainThread : public ports::MainThread {
 public:
  ports::Instant now() const override;
  ports::Task after(std::chrono::milliseconds delay, std::function<void()> callback) override;
  void post(std::function<void()> callback) override;
};
QtMainThread& main_thread();

class QtPlatform : public ports::Platform {
 public:
  explicit QtPlatform(shell::PlatformRequests* requests) : requests_(requests) {}
  void write_clipboard(std::string_view text) override;
  void open_url(std::string_view url) override;
  void update_dock_menu_labels(bool resident) override;
  void set_double_copy_watch(bool on) override;

 private:
  shell::PlatformRequests* requests_;
};

// The application's modal dialogs.
class QtDialogs : public ports::Dialogs {
 public:
  bool dialog_open() const override;
  void close_top() override;
};

}  // namespace tolvane::ui
