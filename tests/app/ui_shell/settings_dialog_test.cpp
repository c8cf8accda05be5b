/*
 * Drives the settings dialog by its widgets' object names and checks the effect in the saved file,
 * the running application and the log. open starts a shell and shows the dialog; find and choose
 * then work on the dialog it stored. saved loads the settings again, so a check sees what was
 * written and not the dialog's own state.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <algorithm>

#include "app/ui/shell/settings_dialog.hpp"
#include "shell_fixture.hpp"

namespace tolvane_test {
namespace {

using tolvane::shell::SettingsDialog;

// Compares whole lines, which works because log_lines has already cut off the time stamps.
bool has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class SettingsDialogTest : public ShellTest {
 protected:
  void open() {
    start();
    dialog = tolvane::shell::open_settings_dialog(*shell, *shell->main_window());
    ASSERT_TRUE(process_until([&] { return dialog->isVisible(); }));
  }
  // Queued events run before the lookup, so it sees the dialog after changes that an earlier click
  // left pending. The result is null when no child has this name and type.
  template <typename W>
  W* find(const char* name) {
    QApplication::processEvents();
    return dialog->findChild<W*>(name);
  }
  void choose(const char* select, const QString& label) {
    auto* combo = find<QComboBox>(select);
    ASSERT_NE(combo, nullptr) << select;
    int index = combo->findText(label);
    ASSERT_GE(index, 0) << label.toStdString();
    // setCurrentIndex alone does not emit activated, which Qt keeps for a user's choice, so the
    // signal is emitted by hand.
    combo->setCurrentIndex(index);
    emit combo->activated(index);
    QApplication::processEvents();
  }
  appdata::settings::Settings saved() const { return appdata::settings::load(); }

  // Does not own the dialog; turns null if the dialog is deleted.
  QPointer<SettingsDialog> dialog;
};

TEST_F(SettingsDialogTest, SwitchesChangeTheFileAtOnceAndLog) {
  open();
  find<QCheckBox>("double-copy")->click();
  EXPECT_TRUE(saved().double_copy);
  EXPECT_TRUE(has(new_log(), "double copy on"));
  // Offscreen there is no X11 display: the window says why copying twice cannot work.
  EXPECT_TRUE(has(new_log(), "cannot watch the clipboard: no X11 display to watch"));
  auto* error = find<QLabel>("double-copy-error");
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->text().toStdString(), tolvane::i18n::text("settings.double_copy_no_x11"));

  find<QCheckBox>("resident")->click();
  EXPECT_TRUE(saved().resident);
  EXPECT_TRUE(shell->resident());
  EXPECT_TRUE(has(new_log(), "staying resident on"));

  find<QToolButton>("settings-advanced")->click();
  QApplication::processEvents();
  find<QCheckBox>("sync-scroll")->click();
  // This switch starts on: SetUp removed the settings file and start was given the defaults, so
  // one click turns it off.
  EXPECT_FALSE(saved().sync_scroll);
  EXPECT_TRUE(has(new_log(), "synchronized scrolling off"));
  choose("chunk-tokens", "2048 tokens");
  EXPECT_EQ(saved().document.chunk_tokens, 2048u);
  EXPECT_TRUE(has(new_log(), "long texts: chunks of 2048 tokens, history of 4096 tokens"));
}

TEST_F(SettingsDialogTest, ThemeSwitchAppliesThePaletteAndLogsOnce) {
  open();
  find<QPushButton>("settings.theme_dark")->click();
  QApplication::processEvents();
  EXPECT_EQ(saved().theme, appdata::settings::ThemeSetting::Dark);
  // Lightness runs from 0 to 255, so 128 separates a dark window colour from a light one.
  EXPECT_LT(QApplication::palette().color(QPalette::Window).lightness(), 128);
  // Choosing the active theme again must add no log line, so the count is taken before the second
  // click.
  std::size_t lines = new_log().size();
  find<QPushButton>("settings.theme_dark")->click();
  QApplication::processEvents();
  EXPECT_EQ(new_log().size(), lines);
  EXPECT_TRUE(find<QPushButton>("settings.theme_dark")->isChecked());
  find<QPushButton>("settings.theme_light")->click();
  QApplication::processEvents();
  EXPECT_GT(QApplication::palette().color(QPalette::Window).lightness(), 128);
  EXPECT_TRUE(has(new_log(), "theme set to Dark"));
  EXPECT_TRUE(has(new_log(), "theme set to Light"));
}

TEST_F(SettingsDialogTest, ScaleAndLanguageApplyAtOnce) {
  open();
  double before = QApplication::font().pointSizeF();
  choose("ui-scale", "150%");
  EXPECT_EQ(saved().ui_scale, 150);
  // The scale multiplies the font size from before: 10 points would become 15.
  EXPECT_NEAR(QApplication::font().pointSizeF(), before * 1.5, 0.01);
  EXPECT_TRUE(has(new_log(), "UI size set to 150%"));

  choose("ui-language", QString::fromUtf8("日本語"));
  EXPECT_EQ(saved().ui_language, appdata::settings::UiLanguage::Japanese);
  EXPECT_TRUE(has(new_log(), "UI language set to Japanese (ja)"));
  EXPECT_EQ(dialog->windowTitle().toStdString(), tolvane::i18n::text_in("ja", "settings.title"));
  // Index 1 is the File menu, after the application's own. It is fetched only now, so the check
  // reads the menu bar as it is after the switch.
  QAction* file_menu = shell->main_window()->menuBar()->actions().at(1);
  EXPECT_EQ(file_menu->text().toStdString(), tolvane::i18n::text_in("ja", "menu.file"));
  tolvane::i18n::set_current_locale("en");
}

TEST_F(SettingsDialogTest, ResetAfterConfirmationKeepsTheGlossary) {
  appdata::settings::Settings settings;
  settings.glossary = "Tolvane=Tolvane";
  settings.ui_scale = 125;
  settings.double_copy = true;
  appdata::settings::save(settings);
  // The same settings go to the file and to the shell, so both start from values that the reset
  // has to change.
  start(settings);
  dialog = tolvane::shell::open_settings_dialog(*shell, *shell->main_window());
  find<QToolButton>("settings-advanced")->click();
  QApplication::processEvents();
  find<QPushButton>("settings-reset")->click();
  // click returns with the confirmation still open, so it can be found and answered here.
  auto* confirm = dialog->findChild<QMessageBox*>("reset-confirmation");
  ASSERT_NE(confirm, nullptr);
  EXPECT_EQ(confirm->text().toStdString(), tolvane::i18n::text("settings.reset_body"));
  confirm->findChild<QPushButton*>("reset-ok")->click();
  QApplication::processEvents();
  appdata::settings::Settings after = saved();
  EXPECT_EQ(after.glossary, "Tolvane=Tolvane");
  EXPECT_EQ(after.ui_scale, 100);
  EXPECT_FALSE(after.double_copy);
  EXPECT_TRUE(has(new_log(), "settings reset to their defaults"));
  EXPECT_EQ(find<QComboBox>("ui-scale")->currentText().toStdString(), "100% (default)");
}

}  // namespace
}  // namespace tolvane_test
