#pragma once

// A started shell over the isolated test profile, with a scripted translator view as the
// main window's content and the log read back.

#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/i18n/i18n.hpp"
#include "app/shell/root_view.hpp"
#include "app/ui/shell/main_window.hpp"
#include "app/ui/shell/shell.hpp"
#include "appdata/settings.hpp"

namespace tolvane_test {

// Records what the shell hands to the view.
class FakeView : public QWidget, public tolvane::shell::RootView {
 public:
  void set_source_text(const std::string& text) override { texts.push_back(text); }
  bool take_pending_files(std::vector<std::string>& pending) override {
    ++offers;
    if (!accept_files) return false;
    taken.insert(taken.end(), pending.begin(), pending.end());
    pending.clear();
    return true;
  }
  bool confirm_close() override {
    ++close_checks;
    if (checks_total != nullptr) ++*checks_total;
    return allow_close;
  }
  void choose_file() override { ++file_choosers; }

  std::vector<std::string> texts;
  std::vector<std::string> taken;
  bool accept_files = true;
  bool allow_close = true;
  int offers = 0;
  int close_checks = 0;
  int file_choosers = 0;
  int* checks_total = nullptr;  // outlives the view, which is deleted with its window
};

// Records the desktop requests instead of making them.
class FakePlatform : public tolvane::shell::PlatformRequests {
 public:
  explicit FakePlatform(std::vector<std::string>& requests) : requests_(requests) {}
  void open_url(const std::string& address) override { requests_.push_back("url " + address); }
  void reveal_path(const std::filesystem::path& path) override {
    requests_.push_back("reveal " + path.string());
  }
  void open_path(const std::filesystem::path& path) override { requests_.push_back("open " + path.string()); }

 private:
  std::vector<std::string>& requests_;
};

// Lines of app.log written since `from` (line count), without their time stamps.
inline std::vector<std::string> log_lines(std::size_t from = 0) {
  std::ifstream in(appdata::settings::data_file_path("app.log"));
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    auto cut = line.find("] ");
    lines.push_back(cut == std::string::npos ? line : line.substr(cut + 2));
  }
  if (from >= lines.size()) return {};
  return {lines.begin() + static_cast<long>(from), lines.end()};
}

// Runs the event loop until the condition holds or the time-out passes.
template <typename Condition>
bool process_until(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tolvane::i18n::set_current_locale("en");
    std::remove(appdata::settings::settings_path()->c_str());
    log_start = log_lines().size();
    tolvane::shell::Shell::set_content_factory([this](tolvane::shell::Shell&, tolvane::shell::MainWindow&) {
      auto* view = new FakeView();
      view->checks_total = &close_checks_total;
      views.push_back(view);
      return view;
    });
  }

  void TearDown() override {
    shell.reset();
    tolvane::shell::Shell::set_content_factory({});
    QApplication::processEvents();
  }

  void start(appdata::settings::Settings settings = {}, std::vector<std::string> files = {},
             std::function<void()> clean_stale_runs = tolvane::files::external_pdf::clean_stale_runs) {
    tolvane::shell::StartState state{std::move(settings), std::move(files), std::nullopt,
                                     std::make_shared<tolvane::shell::EventChannel>(),
                                     std::move(clean_stale_runs)};
    shell = std::make_unique<TrayShell>(std::move(state), std::make_unique<FakePlatform>(requests));
    shell->set_quit_handler([this] { ++quits; });
    ASSERT_TRUE(shell->start());
  }

  // The offscreen platform shows no tray icons; these tests stand for a desktop that does,
  // where closing a resident window hides it (the journeys hold the desktop without one).
  class TrayShell : public tolvane::shell::Shell {
   public:
    using Shell::Shell;
    bool tray_available() const override { return true; }
  };

  FakeView* view() const { return views.empty() ? nullptr : views.back(); }
  std::vector<std::string> new_log() const { return log_lines(log_start); }

  std::unique_ptr<tolvane::shell::Shell> shell;
  std::vector<FakeView*> views;
  std::size_t log_start = 0;
  int quits = 0;
  int close_checks_total = 0;
  std::vector<std::string> requests;
};

}  // namespace tolvane_test
