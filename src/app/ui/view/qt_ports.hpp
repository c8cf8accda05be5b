#pragma once

// The Qt side of the views' ports: the main thread's timers and queued calls (in ui/common,
// shared with the windows that have no view), the clipboard and desktop requests, and the
// window's dialogs.

#include <functional>

#include "app/ports/main_thread.hpp"
#include "app/ports/services.hpp"
#include "app/ui/common/main_thread.hpp"  // IWYU pragma: export

namespace tolvane::shell {
class PlatformRequests;
}

namespace tolvane::ui {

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
