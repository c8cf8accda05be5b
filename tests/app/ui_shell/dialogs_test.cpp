/*
 * Opens the update, about and settings dialogs on a started shell and works them as a user would,
 * then closes the window and drops files on it. Requests to the desktop end up as text in the
 * fixture's requests, so tests compare strings and nothing is really opened. Dialogs and windows
 * may come or go only once the event loop has run, which is why such checks wait in process_until.
 */
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>

#include "app/ui/shell/dialogs.hpp"
#include "app/ui/shell/update_dialog.hpp"
#include "shell_fixture.hpp"

namespace tolvane_test {
namespace {

using tolvane::shell::Action;

TEST_F(ShellTest, UpdateDialogButtons) {
  start();
  int downloads = 0;
  // QPointer turns null when the dialog is deleted, which is how the test sees that it is gone
  // after the install button.
  QPointer<QDialog> dialog = tolvane::shell::open_update_dialog(
      *shell, *shell->main_window(), {{1, 4, 0}, true, false, std::nullopt}, [&] { ++downloads; });
  dialog->findChild<QPushButton*>("update-notes")->click();
  EXPECT_EQ(requests, (std::vector<std::string>{"url https://tolvane.app/changelog.html"}));
  EXPECT_TRUE(dialog->isVisible());
  dialog->findChild<QPushButton*>("update-install")->click();
  EXPECT_EQ(downloads, 1);
  ASSERT_TRUE(process_until([&] { return dialog.isNull(); }));

  // With the two flags swapped and an error text, the dialog offers the page button and no notes
  // button.
  QPointer<QDialog> page = tolvane::shell::open_update_dialog(
      *shell, *shell->main_window(), {{1, 4, 0}, false, true, "disk full"}, [&] { ++downloads; });
  EXPECT_EQ(page->findChild<QPushButton*>("update-notes"), nullptr);
  EXPECT_EQ(page->findChild<QLabel*>("update-error")->text().toStdString(),
            "The last attempt failed: disk full");
  page->findChild<QPushButton*>("update-page")->click();
  EXPECT_EQ(requests.back(), "url https://tolvane.app/");
  // Still 1 from the first dialog: the page button opens an address and starts no download.
  EXPECT_EQ(downloads, 1);
}

TEST_F(ShellTest, AboutBoxFromTheMenuWithTheLogButtonOnceTheLogExists) {
  start();
  shell->dispatch(Action::About);
  QDialog* about = nullptr;
  // The assignment inside the condition keeps the dialog's pointer once it is found; until then it
  // is null and the wait goes on.
  ASSERT_TRUE(
      process_until([&] { return (about = shell->main_window()->findChild<QDialog*>("about-dialog")); }));
  EXPECT_EQ(about->windowTitle().toStdString(), "About Tolvane");
  EXPECT_NE(about->findChild<QLabel*>("about-terms"), nullptr);
  // Built from a build folder: no notices file beside the executable.
  EXPECT_EQ(about->findChild<QPushButton*>("about-notices"), nullptr);
  QPushButton* log = about->findChild<QPushButton*>("about-log");
  ASSERT_NE(log, nullptr);  // the test profile's log is open
  log->click();
  EXPECT_EQ(requests.back(), "reveal " + appdata::settings::data_file_path("app.log").string());
  // Its close button speaks the interface language, not the toolkit's English.
  const auto* box = about->findChild<QDialogButtonBox*>();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->button(QDialogButtonBox::Close)->text().toStdString(), tolvane::i18n::text("action.close"));
}

TEST_F(ShellTest, HelpAndShowLogAskTheDesktop) {
  start();
  shell->dispatch(Action::Help);
  shell->dispatch(Action::ShowLog);
  EXPECT_EQ(requests,
            (std::vector<std::string>{"url https://tolvane.app/",
                                      "reveal " + appdata::settings::data_file_path("app.log").string()}));
}

}  // namespace
}  // namespace tolvane_test

namespace tolvane_test {
namespace {

TEST_F(ShellTest, CtrlWClosesTheDialogOnTopFirstThenTheWindow) {
  start();
  shell->dispatch(tolvane::shell::Action::OpenSettings);
  ASSERT_TRUE(process_until([&] { return QApplication::activeModalWidget() != nullptr; }));
  shell->dispatch(tolvane::shell::Action::CloseWindow);
  ASSERT_TRUE(process_until([&] { return QApplication::activeModalWidget() == nullptr; }));
  EXPECT_NE(shell->main_window(), nullptr);
  // Closing a dialog must not ask the view. The count lives in the fixture, so it can still be
  // read after the window and its view are gone.
  EXPECT_EQ(close_checks_total, 0);
  shell->dispatch(tolvane::shell::Action::CloseWindow);
  ASSERT_TRUE(process_until([&] { return shell->main_window() == nullptr; }));
  EXPECT_EQ(close_checks_total, 1);
}

TEST_F(ShellTest, FilesDroppedOnTheWindowAreOpened) {
  start();
  EXPECT_TRUE(shell->main_window()->acceptDrops());
  shell->main_window()->drop_urls({QUrl("file:///dropped/a%20b.md"), QUrl("https://example.com/x")});
  // Only the file URL arrives, with %20 decoded to a space; the web address is left out.
  ASSERT_TRUE(process_until([&] { return !view()->taken.empty(); }));
  EXPECT_EQ(view()->taken, (std::vector<std::string>{"/dropped/a b.md"}));
}

}  // namespace
}  // namespace tolvane_test
