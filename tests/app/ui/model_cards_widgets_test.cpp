// The model menu's pop-up, the recovery card and the required-model card as Qt widgets on the
// offscreen platform: they show the view's elements by id and their clicks reach the view.

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QApplication>
#include <QFrame>
#include <QLabel>

#include <unistd.h>
#include <filesystem>

#include "app/ui/event_wait.hpp"
#include "app/ui/view/translator_window.hpp"
#include "app/view/model_choice.hpp"
#include "app/view/translator_view.hpp"
#include "app/view/types.hpp"

namespace tolvane::ui {
namespace {

using test::model_file;
using test::wait_until;

// A models directory for one test, emptied by removal when the test ends. The process id in the
// name keeps test programs running at once apart, while tests in one process use the same path in
// turn. Each test declares it before the window, so the window is destroyed first and the files go
// after it.
struct Folder {
  std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("tolvane-ui-models-" + std::to_string(::getpid()));
  Folder() { std::filesystem::create_directories(path); }
  ~Folder() { std::filesystem::remove_all(path); }
};

// Both the first-run setup and the licence question are answered in the settings, so the window
// goes straight to the named 0.8B model in the given folder. Passing false for automatic fixes
// that model, which keeps the window from making its own choice.
std::unique_ptr<TranslatorWindow> open_window(const std::filesystem::path& models, bool automatic) {
  TranslatorWindowOptions options;
  options.settings.first_run_setup_pending = false;
  options.settings.license_accepted = true;
  options.settings.models_dir = models;
  options.settings.model = "plamo-3-translate-0.8b-Q4_K_M";
  options.settings.model_fixed = !automatic;
  return test::shown(std::make_unique<TranslatorWindow>(std::move(options)));
}

// Looks through the whole widget tree below root. EXPECT does not end the test, so a missing
// button is reported with its id and null is still returned.
QAbstractButton* button(QWidget& root, const QString& id) {
  auto* found = root.findChild<QAbstractButton*>(id);
  EXPECT_NE(found, nullptr) << id.toStdString();
  return found;
}

TEST(ModelMenuWidget, OpensFromTheModelButtonAndSwitchesModels) {
  Folder folder;
  // One test model is copied under two catalogue file names. The contents are equal, so only the
  // name tells the two entries apart, and the later checks compare names.
  for (const char* name : {"plamo-3-translate-0.8b-Q4_K_M.gguf", "plamo-3-translate-2b-Q4_K_M.gguf"})
    std::filesystem::copy_file(model_file("ui-en"), folder.path / name);
  auto window = open_window(folder.path, false);
  ASSERT_TRUE(wait_until([&] { return window->view().model_life.loaded(); }));
  EXPECT_EQ(button(*window, "models")->text(), "PLaMo 0.8B");
  auto* popup = window->findChild<QFrame*>("model-menu");
  ASSERT_NE(popup, nullptr);
  // The pop-up exists from the start and is merely hidden, so the pointer found here serves for
  // the opening and both closings below.
  EXPECT_FALSE(popup->isVisible());

  button(*window, "models")->click();
  QApplication::processEvents();
  ASSERT_TRUE(popup->isVisible());
  auto* line = popup->findChild<QLabel*>("model-menu-current");
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->text(), "PLaMo 0.8B");
  // A row's id is the catalogue id, which is the file name without its .gguf ending. The search
  // starts at the pop-up, so a button elsewhere in the window cannot satisfy it.
  auto* current = button(*popup, "plamo-3-translate-0.8b-Q4_K_M");
  ASSERT_TRUE(current);
  EXPECT_TRUE(current->isChecked());
  EXPECT_EQ(current->text(), "✓ PLaMo 0.8B");
  ASSERT_TRUE(button(*popup, "model-auto"));
  ASSERT_TRUE(button(*popup, "manage-models"));
  EXPECT_EQ(button(*popup, "manage-models")->text(), "Manage models…");

  // A row switches to its model; the menu closes.
  button(*popup, "plamo-3-translate-2b-Q4_K_M")->click();
  QApplication::processEvents();
  EXPECT_FALSE(popup->isVisible());
  EXPECT_FALSE(window->view().model_menu_open());
  // Being loaded is not enough, since that could still be said of the 0.8B model. The entry's file
  // name shows that the switch has happened, and the pointer is tested before it is read.
  ASSERT_TRUE(wait_until([&] {
    const auto* e = window->view().model_choice.entry();
    return window->view().model_life.loaded() && e && e->file_name == "plamo-3-translate-2b-Q4_K_M.gguf";
  }));
  EXPECT_EQ(button(*window, "models")->text(), "PLaMo 2B");

  // A click outside closes the pop-up, and the view's menu with it.
  button(*window, "models")->click();
  QApplication::processEvents();
  ASSERT_TRUE(popup->isVisible());
  // Hiding the pop-up directly takes the place of a mouse press outside it. The view's own flag is
  // waited for, because it may follow the widget later.
  popup->hide();
  ASSERT_TRUE(wait_until([&] { return !window->view().model_menu_open(); }));
}

TEST(RecoveryCardWidget, AMissingFileShowsTheCardAndRetryLoadsItOnceItIsBack) {
  Folder folder;
  auto window = open_window(folder.path, false);
  const auto* small = engine::models::find_entry("plamo-3-translate-0.8b-Q4_K_M");
  ASSERT_TRUE(small);
  // The folder is still empty, so this choice must fail. The next assertion does not wait, so the
  // failure has to be recorded by the time the call returns.
  view::select_model(window->view(), view::ModelChoice::catalog(*small));
  ASSERT_TRUE(window->view().load_failure.has_value());
  window->redraw();
  QApplication::processEvents();
  auto* page = window->findChild<QWidget*>("recovery-page");
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(page->isVisible());
  auto* title = page->findChild<QLabel*>("model-recovery-title");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->text(), "Could not load PLaMo 0.8B");
  auto* reason = page->findChild<QLabel*>("model-recovery-reason");
  ASSERT_NE(reason, nullptr);
  EXPECT_TRUE(reason->text().startsWith("Model file not found: ")) << reason->text().toStdString();

  std::filesystem::copy_file(model_file("ui-en"), folder.path / "plamo-3-translate-0.8b-Q4_K_M.gguf");
  // The order matters: the file is put back, the view's files are refreshed, and only then is the
  // retry clicked, so that it works from the folder as it now is.
  window->view().ports.files.refresh();
  button(*page, "retry-failed-load")->click();
  ASSERT_TRUE(wait_until([&] { return window->view().model_life.loaded(); }));
  QApplication::processEvents();
  EXPECT_FALSE(page->isVisible());
}

TEST(RequiredCardWidget, NamesTheModelAndItsDownloadButtonStartsNothingWhileDownloading) {
  Folder folder;
  std::filesystem::copy_file(model_file("ui-en"), folder.path / "plamo-3-translate-0.8b-Q4_K_M.gguf");
  auto window = open_window(folder.path, false);
  ASSERT_TRUE(wait_until([&] { return window->view().model_life.loaded(); }));
  const auto* hy =
      engine::models::find_entry("tencent/hy-mt2-7b/q4_k_m@ab8472660ac61fac25f1af43fac2599d52a8a775");
  ASSERT_TRUE(hy);
  // The state is set on the view by hand: the 0.8B model stays loaded while another entry is
  // required for English to Korean. The target code "ko" is what the reason text names as Korean.
  window->view().set_required_entry(hy);
  window->view().set_missing_model_pair(std::pair{std::optional<std::string>("en"), std::string("ko")});
  window->redraw();
  QApplication::processEvents();
  auto* card = window->findChild<QWidget*>("required-model-card");
  ASSERT_NE(card, nullptr);
  ASSERT_TRUE(card->isVisible());
  auto* heading = card->findChild<QLabel*>("required-model-heading");
  ASSERT_NE(heading, nullptr);
  EXPECT_EQ(heading->text(), "This translation needs another model · 4.62 GB");
  auto* reason = card->findChild<QLabel*>("required-model-reason");
  ASSERT_NE(reason, nullptr);
  EXPECT_EQ(reason->text(), "The installed models do not translate this language (Korean).");
  EXPECT_EQ(button(*card, "download-model")->text(), "Download");
  // While its download runs, the card shows the progress and a cancel button instead.
  window->view().models_panel.downloads[std::string(engine::models::model_id(*hy))] = {1000, 4000};
  // No transfer runs. The entry just put in the downloads map under the model's id is enough to
  // make the redrawn card swap its button for the progress.
  window->redraw();
  QApplication::processEvents();
  EXPECT_NE(card->findChild<QWidget*>("setup-progress"), nullptr);
  EXPECT_EQ(button(*card, "download-cancel")->text(), "Cancel");
  // Asked through findChild and not button(), which would report the expected absence as a
  // failure.
  EXPECT_EQ(card->findChild<QAbstractButton*>("download-model"), nullptr);
  // The invented download is taken out again before the window is destroyed.
  window->view().models_panel.downloads.clear();
}

}  // namespace
}  // namespace tolvane::ui
