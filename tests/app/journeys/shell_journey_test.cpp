// The shell's own controls as a new user meets them: the PDF engine's button in Settings while
// the engine is checked, "Save as…" onto a file that exists, "Keep running when the window is
// closed" on a desktop without a tray, and the one accent colour of the windows.

#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>

#include "journey.hpp"

namespace tolvane_journey {
namespace {

class ShellJourney : public Journey {
 protected:
  void open_advanced_settings() {
    click("settings");
    ASSERT_NE(await("settings-dialog"), nullptr);
    click("settings-advanced");
    ASSERT_NE(await("babeldoc-choose"), nullptr);
  }
};

// While the engine is checked another one cannot be chosen: the button waits for the verdict.
TEST_F(ShellJourney, AnotherEngineIsChosenOnlyOnceTheCheckHasEnded) {
  write_settings(R"({"first_run_setup_pending": false, "babeldoc_engine": ")" +
                 stand_in_engine("check_hang").string() + "\"}");
  start();
  open_advanced_settings();
  EXPECT_EQ(text_of("babeldoc-status"), "Checking…");
  EXPECT_FALSE(find("babeldoc-choose")->isEnabled());
  click("babeldoc-remove");
  ASSERT_TRUE(wait_for([] { return text_of("babeldoc-status") == "Not set"; })) << text_of("babeldoc-status");
  EXPECT_TRUE(find("babeldoc-choose")->isEnabled());
  click("babeldoc-choose");
  answer_file_panel("babeldoc-open-panel", stand_in_engine());
  ASSERT_TRUE(wait_for([] { return text_of("babeldoc-status") == "Ready to use"; })) << text_of("babeldoc-status");
  EXPECT_TRUE(find("babeldoc-choose")->isEnabled());
  click("settings-close");
}

// Save as… onto the source, or onto a translation saved before: the save panel does not ask
// whether to replace the file (nothing is replaced), and the save refuses in one message, the
// translation kept for another try.
TEST_F(ShellJourney, SaveAsOntoAnExistingFileIsRefusedInOneMessage) {
  const fs::path note = files() / "note.md";
  std::ofstream(note) << "# Notes\n\nGood morning\n";
  write_settings(R"({"first_run_setup_pending": false, "target_language": "de"})");
  start(test_model("journey-de"), {note.string()});
  ASSERT_TRUE(wait_for([this] { return log().find("model ready") != std::string::npos; })) << log();
  click("translate-file");
  click("save-file");
  ASSERT_NE(await("reveal-file"), nullptr) << files_tab();
  const fs::path saved = files() / "note.de.md";
  const std::string translation = read_text(saved);

  // Any question a message box asks meanwhile is noted and answered Yes.
  std::vector<std::string> asked;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&asked] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
        asked.push_back(box->text().toStdString());
        if (QAbstractButton* yes = box->button(QMessageBox::Yes)) yes->click();
        else box->accept();
      }
  });
  watch.start(20);
  auto save_as = [this](const fs::path& path) {
    click("save-file-as");
    answer_file_panel("save-panel", path);
    EXPECT_TRUE(wait_for([this] { return !translator()->view().files_context().file_view.io_busy; }));
    const auto shown = tolvane::files::render_file_view(translator()->view().files_context());
    const auto* box = shown.find("file-notice");
    return box && box->visible ? box->label : std::string();
  };
  EXPECT_EQ(save_as(note), "Choose a different filename to preserve the original.") << files_tab();
  EXPECT_EQ(save_as(saved), "That filename already exists. Choose a new filename.") << files_tab();
  watch.stop();
  EXPECT_EQ(asked, std::vector<std::string>{});
  EXPECT_EQ(read_text(note), "# Notes\n\nGood morning\n");
  EXPECT_EQ(read_text(saved), translation);
  EXPECT_NE(await("save-file-as", true), nullptr) << files_tab();
}

// On a desktop that shows no tray icons a closed window could not be opened again: the setting
// says so, and closing the window quits as usual.
TEST_F(ShellJourney, KeepRunningWithoutATraySaysSoAndClosingQuits) {
  if (QSystemTrayIcon::isSystemTrayAvailable()) GTEST_SKIP() << "this desktop shows tray icons";
  write_settings(R"({"first_run_setup_pending": false})");
  start();
  click("settings");
  ASSERT_NE(await("settings-dialog"), nullptr);
  click("resident");
  EXPECT_EQ(text_of("resident-note"),
            "This desktop shows no tray icons, so a closed window could not be opened again: closing it quits as "
            "usual.");
  click("settings-close");
  EXPECT_EQ(settings_on_disk()["resident"], true);
  shell().main_window()->close();
  ASSERT_TRUE(wait_for([this] { return quits == 1; }, std::chrono::seconds(10)));
  EXPECT_EQ(log().find("window closed; staying resident"), std::string::npos) << log();
}

// The text tab's Translate button, the Files tab's accent button and its progress bar take the
// accent that the setup page uses (#315CDF), in the light and the dark theme, not the theme's
// own highlight; accent text and icons its light form (#9BB5FF) on the dark theme.
TEST_F(ShellJourney, AccentButtonsAndProgressBarsTakeTheOneAccent) {
  const fs::path note = files() / "note.md";
  std::ofstream(note) << "# Notes\n\nGood morning\n";
  for (const std::string theme : {"light", "dark"}) {
    write_settings(R"({"first_run_setup_pending": false, "target_language": "de", "theme": ")" + theme + "\"}");
    if (translator()) restart(test_model("journey-de"), {note.string()});
    else start(test_model("journey-de"), {note.string()});
    ASSERT_NE(await("translate-file", true), nullptr) << files_tab();
    ASSERT_TRUE(wait_for([this] { return log().find("model ready") != std::string::npos; })) << log();
    click("text-tab");
    auto* translate = qobject_cast<QPushButton*>(await("translate", true));
    ASSERT_NE(translate, nullptr);
    const QImage translate_face = translate->grab().toImage();
    EXPECT_EQ(translate_face.pixelColor(4, translate_face.height() / 2).name().toStdString(), "#315cdf") << theme;
    click("file-tab");
    click("translate-file");
    auto* save = qobject_cast<QPushButton*>(await("save-file", true));
    ASSERT_NE(save, nullptr) << files_tab();
    // The button's face, inside its border.
    const QImage face = save->grab().toImage();
    EXPECT_EQ(face.pixelColor(4, face.height() / 2).name().toStdString(), "#315cdf") << theme;
    auto* bar = find<QProgressBar>("file-progress");
    ASSERT_NE(bar, nullptr) << files_tab();
    EXPECT_EQ(bar->palette().color(QPalette::Highlight).name().toStdString(), "#315cdf") << theme;
    // Text and icons in the accent (the translated file's icon, the drop hint, "In use"): the
    // accent's light form on the dark background.
    auto* status = find<QLabel>("file-result-status");
    ASSERT_NE(status, nullptr) << files_tab();
    EXPECT_EQ(status->palette().color(QPalette::Link).name().toStdString(), theme == "dark" ? "#9bb5ff" : "#315cdf");
  }
}

}  // namespace
}  // namespace tolvane_journey
