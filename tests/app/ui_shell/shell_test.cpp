/*
 * Checks the shell from start to quit: menus, start-up clean-up, pending files, posted events,
 * closing and the colour scheme signal. Requests from elsewhere go into the shell's event channel
 * and are handled when the event loop runs, so tests post first and then wait in process_until.
 * The scripted view ends that path: accept_files and allow_close decide its answers, and its
 * vectors and counters show what reached it.
 */
#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "app/shell/open_urls.hpp"
#include "app/ui/shell/color_scheme_watch.hpp"
#include "shell_fixture.hpp"

namespace tolvane_test {
namespace {

using tolvane::shell::Action;
using tolvane::shell::InstanceMessage;
using tolvane::shell::MainWindow;

std::vector<std::string> menu_titles(MainWindow& window) {
  std::vector<std::string> titles;
  for (QAction* action : window.menuBar()->actions()) titles.push_back(action->text().toStdString());
  return titles;
}

// The menu is an index in the order of menu_titles, from 0 for the application menu to 4 for Help.
// A separator becomes "-", so its position is checked too.
std::vector<std::string> item_labels(MainWindow& window, int menu) {
  std::vector<std::string> labels;
  QMenu* submenu = window.menuBar()->actions().at(menu)->menu();
  for (QAction* action : submenu->actions()) {
    labels.push_back(action->isSeparator() ? "-" : action->text().toStdString());
  }
  return labels;
}

bool has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST_F(ShellTest, MenusInEnglishThenRebuiltInJapanese) {
  start();
  MainWindow* window = shell->main_window();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->windowTitle().toStdString(), "Tolvane");
  EXPECT_EQ(menu_titles(*window), (std::vector<std::string>{"Tolvane", "File", "Edit", "Window", "Help"}));
  EXPECT_EQ(item_labels(*window, 0), (std::vector<std::string>{"About Tolvane", "-", "Settings…", "-",
                                                               "Hide Tolvane", "-", "Quit Tolvane"}));
  EXPECT_EQ(item_labels(*window, 1), (std::vector<std::string>{"Open…", "Close Window"}));
  EXPECT_EQ(item_labels(*window, 2),
            (std::vector<std::string>{"Undo", "Redo", "-", "Cut", "Copy", "Paste", "Select All"}));
  EXPECT_EQ(item_labels(*window, 3), (std::vector<std::string>{"Minimize", "Zoom"}));
  EXPECT_EQ(item_labels(*window, 4), (std::vector<std::string>{"Tolvane Help", "Show Log in File Manager"}));
  EXPECT_EQ(window->menu_action(Action::Quit)->shortcut().toString().toStdString(), "Ctrl+Q");
  EXPECT_EQ(window->menu_action(Action::OpenSettings)->shortcut().toString().toStdString(), "Ctrl+,");

  tolvane::i18n::set_current_locale("ja");
  // The bar is built again after the locale change so that its labels are read in the new
  // language; the window stays the same.
  shell->build_menu_bar();
  std::vector<std::string> japanese = menu_titles(*window);
  EXPECT_EQ(japanese[0], "Tolvane");
  EXPECT_EQ(japanese[1], tolvane::i18n::text_in("ja", "menu.file"));
  EXPECT_EQ(japanese[3], tolvane::i18n::text_in("ja", "menu.window"));
  // Without this, a missing translation that falls back to English could pass the comparison with
  // text_in.
  EXPECT_NE(japanese[1], "File");
  EXPECT_EQ(item_labels(*window, 0).back(), tolvane::i18n::text_in("ja", "tray.quit_app"));
  EXPECT_EQ(item_labels(*window, 4).back(), tolvane::i18n::text_in("ja", "menu.show_log"));
}

TEST_F(ShellTest, StartUpRemovesStaleRunFoldersWithoutWaitingForIt) {
  // A run folder that an earlier run left behind goes after the start.
  const auto work = appdata::settings::data_file_path("babeldoc-work");
  const auto stale = work / "babeldoc-run-00000000000000aa";
  std::filesystem::create_directories(stale / "out");
  std::filesystem::create_directories(stale / "engine");
  std::ofstream(stale / ".tolvane-run").close();
  for (const auto& p : {work, stale, stale / "out", stale / "engine"}) std::filesystem::permissions(
      p, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
  start();
  ASSERT_TRUE(process_until([&] { return !std::filesystem::exists(stale); }));
  shell.reset();

  // A clean-up that takes long holds back neither the start nor the window, and runs off the
  // interface thread.
  struct Cleaning {
    std::promise<void> release;
    std::atomic<bool> running{false}, on_main_thread{false};
  };
  // Shared with the closure, so the promise and the flags outlive the test body if the clean-up is
  // still running when it ends.
  auto cleaning = std::make_shared<Cleaning>();
  // std::function needs a closure that can be copied, and share turns the future into one that can
  // be. The main thread's id is taken here, where the closure is made.
  start({}, {}, [cleaning, released = cleaning->release.get_future().share(),
                 main_thread = std::this_thread::get_id()] {
    cleaning->on_main_thread = std::this_thread::get_id() == main_thread;
    cleaning->running = true;
    // The limit ends the wait even if an assertion returns before the release.
    released.wait_for(std::chrono::seconds(20));
    cleaning->running = false;
  });
  ASSERT_NE(shell->main_window(), nullptr);
  EXPECT_TRUE(shell->main_window()->isVisible());
  // The result is checked only after the release, so a failure does not leave the clean-up
  // waiting. on_main_thread is set before running, so it is valid once running was seen.
  const bool ran = process_until([&] { return cleaning->running.load(); });
  cleaning->release.set_value();
  EXPECT_TRUE(ran);
  EXPECT_FALSE(cleaning->on_main_thread);
}

TEST_F(ShellTest, StartFilesReachTheViewAfterTheWindowOpened) {
  start({}, {"/a.txt", "/b.md"});
  ASSERT_TRUE(process_until([&] { return view() && view()->taken.size() == 2; }));
  EXPECT_EQ(view()->taken, (std::vector<std::string>{"/a.txt", "/b.md"}));
  EXPECT_TRUE(shell->pending_files().empty());
}

TEST_F(ShellTest, TwoHundredFilesPendingAtMostAndBatchesDeliveredTogether) {
  start();
  view()->accept_files = false;
  std::vector<std::string> many;
  for (int i = 0; i < 250; ++i) many.push_back("/f" + std::to_string(i));
  shell->queue_files({"/first"});
  shell->queue_files(many);
  EXPECT_EQ(shell->pending_files().size(), 200u);
  // The second offer shows that a refusal is not final: the view left the list untouched and the
  // shell offers it again.
  ASSERT_TRUE(process_until([&] { return view()->offers >= 2; }));
  EXPECT_TRUE(view()->taken.empty());
  view()->accept_files = true;
  ASSERT_TRUE(process_until([&] { return !view()->taken.empty(); }));
  ASSERT_EQ(view()->taken.size(), 200u);
  EXPECT_EQ(view()->taken.front(), "/first");
  // "/first" takes one of the 200 places, leaving 199 for /f0 to /f198; the 51 files after that
  // are not kept.
  EXPECT_EQ(view()->taken.back(), "/f198");
}

TEST_F(ShellTest, EventsFromOtherThreadsAreHandledOnTheMainThread) {
  start();
  // The thread holds the event channel, not the shell, and is joined before the wait, so both
  // requests are queued before the main thread handles them.
  std::thread([events = shell->events()] {
    tolvane::shell::post_instance_request(events, InstanceMessage::open({"/from/later/launch.docx"}));
    tolvane::shell::open_urls(events, std::vector<std::string>{"file:///from/system/a%20b.pdf"});
  }).join();
  ASSERT_TRUE(process_until([&] { return view()->taken.size() == 2; }));
  EXPECT_EQ(view()->taken, (std::vector<std::string>{"/from/later/launch.docx", "/from/system/a b.pdf"}));
  EXPECT_TRUE(has(new_log(), "open request: 1 files, first /from/later/launch.docx"));
}

TEST_F(ShellTest, DoubleCopiesAreShownUnlessBlankOrInTheOwnWindow) {
  start();
  QApplication::setActiveWindow(nullptr);
  // U+3000 is the ideographic space, so a blank text is more than ASCII white space.
  tolvane::shell::post_double_copy(shell->events(), " \t\u3000\n");
  tolvane::shell::post_double_copy(shell->events(), "日本語");
  ASSERT_TRUE(process_until([&] { return !view()->texts.empty(); }));
  // The blank copy was posted first, so a single entry here shows that it was skipped.
  EXPECT_EQ(view()->texts, (std::vector<std::string>{"日本語"}));
  // Counted in characters: the text has 3 but takes 9 bytes in UTF-8.
  EXPECT_TRUE(has(new_log(), "double copy: translating 3 characters"));

  QApplication::setActiveWindow(shell->main_window());
  ASSERT_TRUE(process_until([&] { return shell->main_window()->isActiveWindow(); }));
  tolvane::shell::post_double_copy(shell->events(), "own window");
  ASSERT_TRUE(process_until([&] { return has(new_log(), "double copy in the app's own window: ignored"); }));
  EXPECT_EQ(view()->texts.size(), 1u);
}

TEST_F(ShellTest, ClosingTheWindowQuitsUnlessResidentAndAShowRequestReopensIt) {
  appdata::settings::Settings resident;
  resident.resident = true;
  start(resident);
  ASSERT_TRUE(shell->resident());
  shell->main_window()->close();
  ASSERT_TRUE(process_until([&] { return has(new_log(), "window closed; staying resident"); }));
  EXPECT_EQ(shell->main_window(), nullptr);
  EXPECT_EQ(quits, 0);

  tolvane::shell::post_instance_request(shell->events(), InstanceMessage::show());
  ASSERT_TRUE(process_until([&] { return shell->main_window() != nullptr; }));
  // The reopened window has a new view. The first entry now points to a deleted object, so only
  // the count or the last entry may be used.
  EXPECT_EQ(views.size(), 2u);

  shell->set_resident(false);
  shell->main_window()->close();
  ASSERT_TRUE(process_until([&] { return quits == 1; }));
}

TEST_F(ShellTest, CloseCheckCanKeepTheWindowAndSavesThePlacement) {
  start();
  view()->allow_close = false;
  EXPECT_FALSE(shell->main_window()->close());
  EXPECT_NE(shell->main_window(), nullptr);
  view()->allow_close = true;
  shell->main_window()->resize(900, 600);
  EXPECT_TRUE(shell->main_window()->close());
  // Read right after close with no event loop in between, so the placement has to be written
  // during the close itself.
  appdata::settings::Settings saved = appdata::settings::load();
  ASSERT_TRUE(saved.window_placement);
  EXPECT_EQ(saved.window_placement->width, 900);
  EXPECT_EQ(saved.window_placement->height, 600);
  EXPECT_FALSE(saved.window_maximized);
}

TEST_F(ShellTest, QuitAsksTheViewFirst) {
  start();
  view()->allow_close = false;
  shell->request_quit();
  // The refusal keeps the quit handler from running; in this fixture the handler only counts and
  // does not end the process.
  EXPECT_EQ(quits, 0);
  view()->allow_close = true;
  shell->dispatch(Action::Quit);
  ASSERT_TRUE(process_until([&] { return quits == 1; }));
}

TEST_F(ShellTest, OpenFileReopensAClosedWindowFirst) {
  appdata::settings::Settings resident;
  resident.resident = true;
  start(resident);
  shell->main_window()->close();
  ASSERT_TRUE(process_until([&] { return shell->main_window() == nullptr; }));
  shell->dispatch(Action::OpenFile);
  // The size is checked first, so that back() is the new view and not the deleted one.
  ASSERT_TRUE(process_until([&] { return views.size() == 2 && views.back()->file_choosers == 1; }));
  EXPECT_NE(shell->main_window(), nullptr);
}

// The portal's SettingChanged signal: only the appearance namespace's colour scheme counts.
TEST(ColorSchemeWatch, ReportsOnlyTheColourScheme) {
  int changes = 0;
  tolvane::shell::ColorSchemeWatch watch([&] { ++changes; });
  // The same value goes with all three signals, so only the names can make the difference: first
  // another key, then another namespace, then both as wanted.
  const QDBusVariant dark(QVariant(1u));
  watch.setting_changed("org.freedesktop.appearance", "accent-color", dark);
  watch.setting_changed("org.gnome.desktop.interface", "color-scheme", dark);
  EXPECT_EQ(changes, 0);
  watch.setting_changed("org.freedesktop.appearance", "color-scheme", dark);
  EXPECT_EQ(changes, 1);
}

}  // namespace
}  // namespace tolvane_test
