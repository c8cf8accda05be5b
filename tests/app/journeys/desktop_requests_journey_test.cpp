// The desktop's open requests from the whole program: the Help menu, "Open translation" and "Show
// in folder" of a saved file. Where the desktop has no opener, or the opener gives up, a notice
// over the window says what could not be opened and where it is; an opener that succeeds is asked
// for the right target and nothing is shown.

#include <QAction>
#include <QMessageBox>
#include <set>

#include "journey.hpp"

namespace tolvane_journey {
namespace {

// The open-failure notices shown now.
std::vector<QMessageBox*> notices() {
  std::vector<QMessageBox*> found;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == "open-failed" && w->isVisible()) found.push_back(qobject_cast<QMessageBox*>(w));
  return found;
}

class DesktopRequests : public Journey {
 protected:
  void SetUp() override {
    Journey::SetUp();
    bin_ = files() / "bin";
    record_ = files() / "opened.txt";
    if (const char* path = std::getenv("PATH")) saved_path_ = path;
    // Only the stand-in opener (when one is written) is on the search path: no xdg-open, no
    // browser, no file manager.
    fs::create_directories(bin_);
    ::setenv("PATH", bin_.c_str(), 1);
    ::unsetenv("BROWSER");
    ::unsetenv("DEFAULT_BROWSER");
    use_real_desktop();
  }
  void TearDown() override {
    for (QMessageBox* box : notices()) box->close();
    Journey::TearDown();
    ::setenv("PATH", saved_path_.c_str(), 1);
  }

  // An xdg-open that records its argument and ends with the status.
  void write_opener(int status) const {
    const fs::path opener = bin_ / "xdg-open";
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >>'" << record_.string() << "'\nexit " << status
                          << "\n";
    fs::permissions(opener, fs::perms::owner_all);
  }
  std::multiset<std::string> opened() const {
    std::multiset<std::string> lines;
    std::istringstream in(read_text(record_));
    for (std::string line; std::getline(in, line);) lines.insert(line);
    return lines;
  }
  // Waits for the one notice, answers its text and closes it.
  static std::string notice_text() {
    EXPECT_TRUE(wait_for([] { return !notices().empty(); }));
    std::vector<QMessageBox*> shown = notices();
    EXPECT_EQ(shown.size(), 1u);
    if (shown.empty()) return {};
    const std::string text = shown.front()->text().toStdString();
    for (QMessageBox* box : shown) box->close();
    QApplication::processEvents();
    return text;
  }

  fs::path bin_, record_;
  std::string saved_path_;
};

TEST_F(DesktopRequests, HelpTellsWhenNoOpenerCanShowTheWebSite) {
  write_settings(R"({"first_run_setup_pending": false})");
  start();
  auto* help = shell().main_window()->findChild<QAction*>("menu.project_help");
  ASSERT_NE(help, nullptr);
  ASSERT_EQ(help->text().toStdString(), "Tolvane Help");

  // No xdg-open and no browser at all.
  help->trigger();
  EXPECT_EQ(notice_text(),
            "Could not open the web page. This computer may have no web browser set up. The address is "
            "https://tolvane.app/.");
  // An opener that gives up (no handler for the address).
  write_opener(3);
  help->trigger();
  EXPECT_EQ(notice_text(),
            "Could not open the web page. This computer may have no web browser set up. The address is "
            "https://tolvane.app/.");
  EXPECT_EQ(opened(), std::multiset<std::string>{"https://tolvane.app/"});
  EXPECT_NE(log().find("the desktop could not open a web address"), std::string::npos) << log();
}

TEST_F(DesktopRequests, OpenTranslationAndShowInFolderTellWhenTheDesktopCannot) {
  const fs::path md = files() / "notes.md";
  std::ofstream(md) << "# Notes\n\nGood morning\n";
  write_settings(R"({"first_run_setup_pending": false, "target_language": "de"})");
  start(test_model("journey-de"), {md.string()});
  ASSERT_TRUE(wait_for([this] { return log().find("model ready") != std::string::npos; })) << log();
  click("translate-file");
  click("save-file");
  ASSERT_NE(await("open-saved-file", true), nullptr) << files_tab();
  const fs::path saved = *translator()->view().files_context().file_view.saved_path;

  // An opener that works is asked for the file and for its folder; nothing is shown.
  write_opener(0);
  click("open-saved-file");
  click("reveal-file");
  ASSERT_TRUE(wait_for([this] { return opened().size() == 2; })) << read_text(record_);
  EXPECT_EQ(opened(), (std::multiset<std::string>{saved.string(), saved.parent_path().string()}));

  // No opener at all: each button tells what could not be done and where the file is.
  fs::remove(bin_ / "xdg-open");
  click("open-saved-file");
  EXPECT_EQ(notice_text(), "Could not open the file. This computer may have no application set up for this "
                           "kind of file. The file is at " + saved.string() + ".");
  click("reveal-file");
  EXPECT_EQ(notice_text(), "Could not show the file in a file manager. This computer may have no file manager "
                           "set up. The file is at " + saved.string() + ".");
  EXPECT_TRUE(notices().empty());
}

// The notice is in the interface language.
TEST_F(DesktopRequests, TheNoticeIsInTheInterfaceLanguage) {
  write_settings(R"({"first_run_setup_pending": false, "ui_language": "de"})");
  start();
  write_opener(4);
  shell().main_window()->findChild<QAction*>("menu.project_help")->trigger();
  EXPECT_EQ(notice_text(), "Die Webseite konnte nicht geöffnet werden. Auf diesem Computer ist womöglich kein "
                           "Webbrowser eingerichtet. Die Adresse lautet https://tolvane.app/.");
}

}  // namespace
}  // namespace tolvane_journey
