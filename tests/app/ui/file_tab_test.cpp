// The file tab on Qt's offscreen platform: the render of the loaded-file card in each state
// and of the batch rows (compared as text), the widgets that follow it by element id, a
// folder dropped on the window becoming batch rows, the close, unsaved-result and slide
// review dialogs, and a Markdown file translated by a generated model and saved with the
// source's structure.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QUrl>
#include <cmath>
#include <fstream>
#include <sstream>

#include "app/files/file_view.hpp"
#include "app/files/render.hpp"
#include "app/files/tab_input.hpp"
#include "app/files/texts.hpp"
#include "app/i18n/i18n.hpp"
#include "app/lang/display_name.hpp"
#include "app/lang/state.hpp"
#include "app/ui/event_wait.hpp"
#include "app/ui/files/file_tab.hpp"
#include "app/ui/shell/dialogs.hpp"
#include "app/ui/view/translator_window.hpp"
#include "app/view/listeners.hpp"
#include "app/view/translator_view.hpp"
#include "engine/models.hpp"
#include "files/markdown/markdown.hpp"
#include "files/pdf_languages.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace tolvane::ui {
namespace {

namespace fs = std::filesystem;
using test::model_file;
using test::wait_until;

using tolvane_test::read_file;
using tolvane_test::TempDir;

// Opens the window with the first-run setup marked as done. Without a model path no model is
// named, and a loaded file is then answered with an offer to download one; only the test that
// really translates passes a path.
std::unique_ptr<TranslatorWindow> open_window(std::optional<std::string> model = std::nullopt) {
  TranslatorWindowOptions options;
  options.settings.first_run_setup_pending = false;
  if (model) options.model_path = *model;
  auto window = std::make_unique<TranslatorWindow>(std::move(options));
  window->resize(1100, 700);
  window->show();
  QApplication::processEvents();
  return window;
}

// Opens the file in the window's file tab and waits until it is read.
void load(TranslatorWindow& window, const fs::path& path) {
  // A failed ASSERT leaves only this function, so the calling test continues after it. The macro
  // needs a function that returns void, which is why the window is passed in and not returned.
  ASSERT_TRUE(files::tab_input::open_paths(window.view().files_context(), {path}));
  // The file is read on another thread, so the loaded document appears only while the event loop
  // is running.
  ASSERT_TRUE(wait_until([&] { return window.view().files_context().file_view.loaded.has_value(); }, 30000));
  window.redraw();
}

// The visible elements of the file tab as text, one line each.
std::string dump(TranslatorWindow& window) {
  window.redraw();
  // The text is rendered afresh from the view's state and not read from the widgets. Tests that
  // must know what the user sees check the widgets as well, through element(), label_of() and
  // shown_in_tab().
  return files::render_file_view(window.view().files_context()).dump_visible();
}

// Finds a widget by its element id after bringing the widgets up to date: it selects the file tab,
// redraws and lets pending events run. State that a test writes straight into the view therefore
// reaches the widget before it is examined. An id that is not found counts as a test failure and
// returns null, so absence has to be checked through dump() or FileTab::element() instead.
template <typename W = QWidget>
W* element(TranslatorWindow& window, const char* id) {
  window.view().select_file_tab(true);
  window.redraw();
  QApplication::processEvents();
  W* found = window.findChild<W*>(id);
  EXPECT_NE(found, nullptr) << id;
  return found;
}

// Shown on the file tab's page (the page itself is shown only while the tab is chosen).
bool shown_in_tab(TranslatorWindow& window, const char* id) {
  QWidget* w = element(window, id);
  return w && w->isVisibleTo(window.findChild<QWidget*>("file-page"));
}

// Tries a button first and then a label; a widget of another type gives an empty string, which
// fails the comparison in the caller.
QString label_of(TranslatorWindow& window, const char* id) {
  if (auto* b = qobject_cast<QAbstractButton*>(element(window, id))) return b->text();
  if (auto* l = qobject_cast<QLabel*>(element(window, id))) return l->text();
  return {};
}

// Hidden windows are passed over because a dialog that was closed can stay in Qt's list of
// top-level widgets until it is deleted. A null result thus means that no such dialog is open.
QDialog* top_dialog(const char* id) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == id && w->isVisible()) return qobject_cast<QDialog*>(w);
  return nullptr;
}

// A finished result that has not been saved. has_changes marks it as worth saving, and the text
// "Hallo" is what the save test later reads back from disk.
files::TranslationResult translated_result() {
  files::TranslationResult result;
  result.has_changes = true;
  result.content = files::content::Text{"Hallo"};
  return result;
}

TEST(FileTab, EmptyFaceInvitesADropAndLocksTheChooserWhileTextIsTranslated) {
  auto window = open_window();
  view::show_file_tab(window->view());
  EXPECT_EQ(dump(*window),
            "file-face = empty\n"
            "file-drop-zone \"Drop files or a folder here\"\n"
            "file-formats \"PDF · Word · PowerPoint · Excel · Markdown · TXT\"\n"
            "choose-file \"Choose files…\" = accent\n");
  EXPECT_TRUE(shown_in_tab(*window, "file-drop-zone"));
  EXPECT_TRUE(element(*window, "choose-file")->isEnabled());
  // A running translation of typed text blocks the file tab both ways: the chooser is disabled and
  // drops are refused. The flag is set by hand, so no engine is needed.
  window->view().typed_job.set_pending(true);
  EXPECT_FALSE(element(*window, "choose-file")->isEnabled());
  EXPECT_FALSE(files::drop_accepted(window->view().files_context()));
}

// Takes one window through the states of the card in the order a user meets them. Only the reading
// is real; progress, result and saved path are written into the view by hand, and each stage
// builds on what the previous one left.
TEST(FileTab, CardStatesReadingReadyTranslatingDoneSavedFailed) {
  TempDir dir;
  const fs::path md = dir.write("notes.md", "# 予定\n\n今日は天気がいいので散歩に行きます。\n");
  auto window = open_window();
  view::TranslatorView& v = window->view();

  // Reading: the I/O line with its busy indicator.
  ASSERT_TRUE(files::tab_input::open_paths(v.files_context(), {md}));
  // Waits for either state because a file this small may be read before the loop looks at it. The
  // "Reading…" line is checked only when the reading was caught in progress; the next wait covers
  // both ways.
  ASSERT_TRUE(wait_until([&] { return v.files_context().file_view.io_busy || v.files_context().file_view.loaded; }, 30000));
  if (!v.files_context().file_view.loaded) {
    EXPECT_NE(dump(*window).find("file-io \"Reading…\" = busy"), std::string::npos);
  }
  ASSERT_TRUE(wait_until([&] { return v.files_context().file_view.loaded.has_value(); }, 30000));

  // Ready, with no model installed: the check offers one in place of the Translate button.
  EXPECT_EQ(
      dump(*window),
      "file-face = loaded\n"
      "file-scroll\n"
      "loaded-file\n"
      "file-name \"notes.md\" = Markdown\n"
      "choose-file \"Change file…\" = secondary\n"
      "remove-file \"Remove file\" = icons/x.svg\n"
      "file-requirement \"" +
          i18n::text("files.file_model_required") +
          "\"\n"
          "offered-model-card \"" +
          (v.required_entry() ? std::string(engine::models::model_id(*v.required_entry())) : std::string()) +
          "\"\n");
  EXPECT_EQ(label_of(*window, "file-name"), "notes.md");
  EXPECT_NE(v.required_entry(), nullptr);
  // Taking the offered model away brings the Translate button back, so the later stages can go on
  // without a model being installed.
  v.set_required_entry(nullptr);
  EXPECT_TRUE(element(*window, "translate-file")->isEnabled());

  // Translating, with its percentage and remaining time.
  v.files_context().run.start_document_run(7);
  files::RunProgress progress;
  // 0.427 is 42.7 percent and must be shown as 42: the percentage is cut off, not rounded, in the
  // status text as well as in the bar.
  progress.fraction = 0.427;
  progress.estimate = files::eta::Minutes{3};
  v.files_context().file_view.progress = progress;
  std::string shown = dump(*window);
  EXPECT_NE(shown.find("cancel-file \"Stop\" = stop\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("file-progress-status \"Translating 42%\"\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("file-eta \""), std::string::npos) << shown;
  EXPECT_NE(shown.find("file-progress = 42\n"), std::string::npos) << shown;
  // While the file is translated the Stop button takes the place of Translate, and the file cannot
  // be changed.
  EXPECT_EQ(shown.find("translate-file"), std::string::npos);
  EXPECT_FALSE(element(*window, "choose-file")->isEnabled());
  EXPECT_EQ(element<QProgressBar>(*window, "file-progress")->value(), 42);
  // Once a stop has been asked for, the button is disabled, so the request cannot be repeated
  // while the run winds down.
  v.files_context().file_view.cancel_requested = true;
  EXPECT_FALSE(element(*window, "cancel-file")->isEnabled());

  // Done with a note, not saved.
  v.files_context().run.end_document_run();
  v.files_context().file_view.cancel_requested = false;
  files::TranslationResult result = translated_result();
  // A partial translation still counts as complete in the status line; what went wrong is told in
  // the separate notes line.
  result.summary.partial = true;
  v.files_context().file_view.result = result;
  shown = dump(*window);
  EXPECT_NE(shown.find("translate-file \"Translate again\" = secondary\n"
                       "save-file \"Save\" = accent\n"
                       "save-file-as \"Save as…\" = secondary\n"),
            std::string::npos)
      << shown;
  // The last progress set here was 0.427, yet the bar reads 100: with a result present the bar no
  // longer follows the progress value.
  EXPECT_NE(shown.find("file-progress = 100\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("file-result-status \"Translation complete\" = icons/check.svg\n"), std::string::npos)
      << shown;
  EXPECT_NE(shown.find("file-result-notes \""), std::string::npos) << shown;

  // Saved: Open translation takes the accent, Save as and Show in folder move to the result line.
  v.files_context().file_view.saved_path = dir.path() / "notes (English).md";
  shown = dump(*window);
  EXPECT_NE(shown.find("open-saved-file \"Open translation\" = accent\n"), std::string::npos) << shown;
  // The status names only the file, not its folder. The order of the lines is part of the check:
  // Save as and Show in folder have to come directly after the status.
  EXPECT_NE(shown.find("file-result-status \"Saved as notes (English).md\" = icons/check.svg\n"
                       "save-file-as \"Save as…\" = secondary\n"
                       "reveal-file \"Show in folder\" = secondary\n"),
            std::string::npos)
      << shown;
  EXPECT_EQ(label_of(*window, "reveal-file"), "Show in folder");

  // Failed: the notice below the card with its details toggle.
  files::reset_file_view(v.files_context(), files::message("files.translation_failed", "the model stopped"));
  // The reset leaves the notice behind; a file is put back by hand so that the card is drawn above
  // it. Its document is made by default and has no text, which the check of the Translate button
  // below needs.
  v.files_context().file_view.loaded = files::LoadedFile{md, {}};
  v.files_context().file_view.loaded->document.value = std::make_shared<const ::files::TextDocument>();
  shown = dump(*window);
  EXPECT_NE(shown.find("file-notice \"" + i18n::text("files.translation_failed") +
                       "\" = tinted\n"
                       "file-notice-details \"Show details\" = secondary\n"),
            std::string::npos)
      << shown;
  // An empty text gives a disabled Translate button.
  EXPECT_FALSE(element(*window, "translate-file")->isEnabled());
  // Clicks the real button and not the view's handler, so this also covers the connection between
  // them. The message's detail is shown only after the click.
  qobject_cast<QAbstractButton*>(element(*window, "file-notice-details"))->click();
  EXPECT_EQ(label_of(*window, "file-notice-details"), "Hide details");
  EXPECT_EQ(label_of(*window, "file-notice-details-text"), "the model stopped");
}

TEST(FileTab, PdfOutputButtons) {
  auto window = open_window();
  view::TranslatorView& v = window->view();
  view::show_file_tab(v);
  // The file need not exist, since nothing reads it here. Its ending alone makes the card offer
  // the PDF outputs: the document put in below is a plain text one.
  v.files_context().file_view.loaded = files::LoadedFile{"/tmp/paper.pdf", {}};
  v.files_context().file_view.loaded->document.value = std::make_shared<const ::files::TextDocument>();
  std::string shown = dump(*window);
  EXPECT_NE(shown.find("pdf-output-0 selected \"Original + translation (bilingual pages)\" = secondary\n"
                       "pdf-output-1 \"Translation only (preserve layout, experimental)\" = secondary\n"),
            std::string::npos)
      << shown;
  EXPECT_TRUE(element(*window, "pdf-output-1")->isEnabled());
  EXPECT_TRUE(qobject_cast<QAbstractButton*>(element(*window, "pdf-output-0"))->isChecked());
  // The chosen option is drawn apart from the other one, before a run and while locked after it.
  auto background = [&](const char* id) {
    QWidget* button = element(*window, id);
    // Grabs the button as drawn and takes the pixel 4 from the left edge at half height, which
    // lies on the button's face, past the frame and before the label.
    return button->grab().toImage().pixelColor(4, button->height() / 2);
  };
  auto apart = [&](const QColor& a, const QColor& b) {
    // Adds the differences of the three channels, which can reach 765. More than 30 is asked for,
    // so that two shades hardly different from each other do not pass as apart.
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) > 30;
  };
  // The selected output has to be filled with exactly the palette's highlight colour, so the test
  // holds for whichever theme is in use.
  const QColor accent = element(*window, "pdf-output-0")->palette().color(QPalette::Highlight);
  EXPECT_EQ(background("pdf-output-0"), accent);
  EXPECT_TRUE(apart(background("pdf-output-1"), accent));
  // The screenshot script asks for pictures of the choice, open and locked.
  const char* shots = std::getenv("TOLVANE_TEST_SHOTS");
  FileTab* tab = window->findChild<FileTab*>();
  auto shot = [&](const char* name) {
    // Does nothing unless the variable is set, so an ordinary run neither resizes the tab nor
    // writes pictures.
    if (!shots) return;
    tab->resize(1000, 420);
    QApplication::processEvents();
    tab->grab().save(QString::fromUtf8(shots) + "/" + name);
  };
  shot("pdf-output-choice.png");
  // After a run the choice is locked until the format is chosen again.
  v.files_context().file_view.result = translated_result();
  shown = dump(*window);
  EXPECT_NE(shown.find("pdf-output-1 disabled"), std::string::npos) << shown;
  EXPECT_TRUE(apart(background("pdf-output-0"), background("pdf-output-1")));
  shot("pdf-output-locked.png");
  EXPECT_NE(shown.find("file-pdf-note \"Changing the format requires translating again.\"\n"
                       "reset-pdf-format \"Choose a format for retranslation\" = secondary\n"),
            std::string::npos)
      << shown;
  // Choosing the format again drops the result, and that is what unlocks the buttons; the
  // translation then has to be made anew.
  qobject_cast<QAbstractButton*>(element(*window, "reset-pdf-format"))->click();
  EXPECT_FALSE(v.files_context().file_view.result.has_value());
  // A run into a target without PDF output: only the text-output line.
  v.files_context().file_view.result = translated_result();
  v.files_context().file_view.target = "bo";
  // The check applies only while this target has no PDF output, as the library itself reports;
  // should it gain one, the block is skipped and the test still passes.
  if (!::files::supports_pdf_output("bo")) {
    shown = dump(*window);
    EXPECT_NE(shown.find("file-pdf-text-output \""), std::string::npos) << shown;
    EXPECT_EQ(shown.find("pdf-output-0"), std::string::npos) << shown;
  }
}

// The contrast of two colours as WCAG measures it (1 to 21).
double contrast(const QColor& a, const QColor& b) {
  auto luminance = [](const QColor& c) {
    // Turns a channel from 0 to 1 into linear light: tiny values are divided, larger ones go
    // through the power curve. A channel of 0.5 gives about 0.21, so the middle of the scale is
    // much darker than half.
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
  };
  // The lighter colour goes on top, so the order of the arguments does not matter. Equal colours
  // give 1; white on black gives 1.05 / 0.05 = 21.
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The strongest contrast between the button's face (its left edge's middle) and any pixel of it.
double label_contrast(QWidget* button) {
  const QImage image = button->grab().toImage();
  // The same spot that the output test reads: left of the label, so it shows the face and not the
  // text.
  const QColor face = image.pixelColor(4, image.height() / 2);
  double best = 1;
  // Leaves out the two outermost pixels on each side, so that a bright frame cannot stand in for a
  // readable label.
  for (int y = 2; y < image.height() - 2; ++y)
    for (int x = 2; x < image.width() - 2; ++x) best = std::max(best, contrast(face, image.pixelColor(x, y)));
  return best;
}

// Locked after a run, the PDF outputs and a disabled accent button stay readable in the dark theme
// (their text was drawn in the palette's mid colour, about as dark as the button face).
TEST(FileTab, LockedPdfOutputsStayReadableInTheDarkTheme) {
  // The appearance belongs to the whole application, not to a window, so it is set before the
  // window is opened and put back at the end for the tests that follow. The inner block destroys
  // the window before the theme changes back.
  shell::apply_appearance(100, appdata::settings::ThemeSetting::Dark);
  {
    auto window = open_window();
    view::TranslatorView& v = window->view();
    view::show_file_tab(v);
    v.files_context().file_view.loaded = files::LoadedFile{"/tmp/paper.pdf", {}};
    v.files_context().file_view.loaded->document.value = std::make_shared<const ::files::TextDocument>();
    v.files_context().file_view.result = translated_result();
    const std::string shown = dump(*window);
    ASSERT_NE(shown.find("pdf-output-1 disabled"), std::string::npos) << shown;
    // Text drawn in the colour of the face would score 1, the lowest value. The selected and the
    // unselected output are measured separately because their faces differ.
    EXPECT_GE(label_contrast(element(*window, "pdf-output-1")), 3.0);
    EXPECT_GE(label_contrast(element(*window, "pdf-output-0")), 3.0);
    // A disabled accent button: Save while the file work is blocked.
    auto* save = element<QPushButton>(*window, "save-file");
    apply_accent_look(save, true);
    // Disabled by hand after the lookup. The same pointer is measured below, since another call of
    // element() would redraw the tab and could set the button's state from the view again.
    save->setEnabled(false);
    EXPECT_GE(label_contrast(save), 3.0);
  }
  shell::apply_appearance(100, appdata::settings::ThemeSetting::System);
}

TEST(FileTab, DroppedFolderBecomesBatchRows) {
  TempDir dir;
  // The names are chosen for the order and the filter: "b 2" has to come before "b 10", which a
  // comparison by characters would reverse, and the hidden file and the picture must not be listed
  // at all.
  dir.write("docs/b 10.txt", "ten");
  dir.write("docs/b 2.txt", "two");
  dir.write("docs/a.md", "# A\n");
  dir.write("docs/.hidden.txt", "no");
  dir.write("docs/picture.png", "no");
  auto window = open_window();
  QMimeData mime;
  // Only the folder is dropped; its files have to be found by the window.
  mime.setUrls({QUrl::fromLocalFile(QString::fromStdString((dir.path() / "docs").string()))});
  QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(window.get(), &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(window.get(), &drop);
  // The folder is searched in the background, so the rows arrive after the drop has returned.
  ASSERT_TRUE(wait_until([&] { return !window->view().files_context().batch.jobs.empty(); }, 30000));
  EXPECT_TRUE(window->view().file_tab());
  EXPECT_EQ(dump(*window),
            "file-face = batch\n"
            "batch-panel\n"
            "add-files \"Add files…\" = secondary\n"
            "start-batch \"Translate files\" = accent\n"
            "clear-list \"Clear list\" = secondary\n"
            "batch-save-hint \"Each translation is saved beside its original. All files use the settings "
            "chosen at the start.\"\n"
            "batch-summary \"Waiting: 3 of 3\"\n"
            "batch-row-1 \"a.md\" = Waiting\n"
            "remove-1 \"Remove\" = secondary\n"
            "batch-row-2 \"b 2.txt\" = Waiting\n"
            "remove-2 \"Remove\" = secondary\n"
            "batch-row-3 \"b 10.txt\" = Waiting\n"
            "remove-3 \"Remove\" = secondary\n");
  EXPECT_TRUE(shown_in_tab(*window, "batch-row-2"));
  EXPECT_EQ(label_of(*window, "batch-row-2-state"), "Waiting");
  // Two waiting rows are left, so the list stays a batch. With a single one left, a list that was
  // never started would hand its file over to the file view.
  qobject_cast<QAbstractButton*>(element(*window, "remove-2"))->click();
  EXPECT_EQ(window->view().files_context().batch.jobs.size(), 2u);
  // Dropping the same folder again lists nothing new and counts the duplicates.
  QDropEvent again(QPointF(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QDragEnterEvent enter_again(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(window.get(), &enter_again);  // a drop goes to the target its drag entered
  QApplication::sendEvent(window.get(), &again);
  ASSERT_TRUE(wait_until([&] { return window->view().files_context().batch.skip_summary.duplicates > 0; }, 30000));
  EXPECT_EQ(window->view().files_context().batch.jobs.size(), 3u);  // the removed one comes back
  // Of the three files, a.md and "b 10.txt" are still listed and count as duplicates; the removed
  // "b 2.txt" is new again.
  EXPECT_EQ(window->view().files_context().batch.skip_summary.duplicates, 2u);
}

TEST(FileTab, BatchRowsInEachState) {
  auto window = open_window();
  view::TranslatorView& v = window->view();
  view::show_file_tab(v);
  // Writes the rows straight into the list, taking each id from the counter as a real addition
  // would. The ids of a new list start at 1, so they match the numbers in the element names below.
  auto add_job = [&](const char* name, files::BatchJobState state) {
    files::BatchJob job;
    job.id = v.files_context().batch.next_job_id++;
    job.path = fs::path("/tmp") / name;
    job.state = std::move(state);
    v.files_context().batch.jobs.push_back(std::move(job));
  };
  files::SavedJob saved;
  saved.path = "/tmp/one (English).txt";
  add_job("one.txt", files::job_state::Saved{saved});
  add_job("two.md", files::job_state::Running{41});
  add_job("three.txt", files::job_state::Waiting{});
  // This failure means that the workbook was left as it is, so its row reads "Skipped" and not
  // "Failed" like the one below.
  add_job("four.xlsx", files::job_state::Failed{files::notice::WorkbookKept{"files.empty"}});
  add_job("five.txt", files::job_state::Failed{files::message("files.translation_failed")});
  // Holds the id of a job, not its position: 2 is two.md, the row added as Running. The pointer to
  // the running job and the row's own state have to agree.
  v.files_context().batch.running_job = 2;
  v.files_context().run.set_batch_running(true);
  // A batch that has settings counts as started; together with the running flag this gives the
  // button that stops the remaining files in place of the start button.
  v.files_context().batch.settings = files::BatchSettings{};
  const std::string shown = dump(*window);
  EXPECT_NE(shown.find("stop-all \"Stop remaining files\" = stop\n"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("start-batch"), std::string::npos) << shown;
  EXPECT_NE(shown.find("batch-row-1 \"one.txt\" = Saved as one (English).txt\n"
                       "open-1 \"Open translation\" = secondary\n"
                       "reveal-1 \"Show in folder\" = secondary\n"),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find("batch-row-2 \"two.md\" = Translating 41%\n"
                       "stop-2 \"Stop this file\" = secondary\n"
                       "batch-progress-2 = 41\n"),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find("batch-row-4 \"four.xlsx\" = Skipped\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("batch-row-5 \"five.txt\" = Failed\n"), std::string::npos) << shown;
  // The widget has to follow the percentage as well as the text: 41 in the job's state is 41 on
  // the bar.
  EXPECT_EQ(element<QProgressBar>(*window, "batch-progress-2")->value(), 41);
  EXPECT_TRUE(shown_in_tab(*window, "stop-all"));
}

// "Remove" goes through the panel's removal: a running row stays, and when one waiting file is
// left of a list never started, it goes back to the file view.
TEST(FileTab, RemovingRowsLeavesTheLastWaitingFileInTheFileView) {
  tolvane_test::TempDir dir;
  const fs::path kept = dir.write("kept.md", "# Kept\n\nA line.\n");
  auto window = open_window();
  view::TranslatorView& v = window->view();
  view::show_file_tab(v);
  auto add_job = [&](fs::path path, files::BatchJobState state) {
    files::BatchJob job;
    job.id = v.files_context().batch.next_job_id++;
    job.path = std::move(path);
    job.state = std::move(state);
    v.files_context().batch.jobs.push_back(std::move(job));
  };
  add_job(kept, files::job_state::Waiting{});
  // The failed row is there so that the last removal leaves exactly one file, and that one is
  // waiting.
  add_job(dir / "gone.txt", files::job_state::Failed{files::message("files.translation_failed")});
  add_job(dir / "busy.txt", files::job_state::Running{10});
  v.files_context().batch.running_job = 3;
  window->redraw();
  // Goes through the click handler by id, so the removal is refused by the rule itself and not
  // merely by a button that is not offered.
  files::tab_input::click(v.files_context(), "remove-3");
  EXPECT_EQ(v.files_context().batch.jobs.size(), 3u);  // a running row is not removed
  // Ends the run by hand in both places, the running id and the row's state. Only then may the row
  // be removed.
  v.files_context().batch.running_job.reset();
  v.files_context().batch.jobs.back().state = files::job_state::Stopped{};
  files::tab_input::click(v.files_context(), "remove-3");
  // After this only kept.md is waiting. The batch has no settings, so it was never started: the
  // list is emptied and the file is opened in the file view instead.
  files::tab_input::click(v.files_context(), "remove-2");
  EXPECT_TRUE(v.files_context().batch.jobs.empty());
  // The list is empty at once, but the file is read again in the background and appears later.
  ASSERT_TRUE(wait_until([&] { return v.files_context().file_view.loaded.has_value(); }, 30000));
  EXPECT_EQ(v.files_context().file_view.loaded->path, kept);
}

TEST(FileTab, CloseDialogWaitsForFileInputOutput) {
  auto window = open_window();
  view::TranslatorView& v = window->view();
  // Nothing runs and nothing is unsaved, so the window may close without a question.
  EXPECT_TRUE(window->confirm_close());
  // File input and output cannot be broken off, so the dialog offers only to go on waiting; the
  // button to stop and close must be absent.
  v.files_context().file_view.io_busy = true;
  EXPECT_FALSE(window->confirm_close());
  QDialog* dialog = top_dialog("close-dialog");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->findChild<QLabel*>("close-body")->text().toStdString(), i18n::text("files.wait_for_io"));
  EXPECT_NE(dialog->findChild<QAbstractButton*>("continue-file"), nullptr);
  EXPECT_EQ(dialog->findChild<QAbstractButton*>("cancel-close-file"), nullptr);
  dialog->findChild<QAbstractButton*>("continue-file")->click();
  // Lets the dialog finish closing, so that the next search finds the new dialog and not this one.
  QApplication::processEvents();
  EXPECT_EQ(top_dialog("close-dialog"), nullptr);

  // A running document job offers to stop and close.
  v.files_context().file_view.io_busy = false;
  v.files_context().run.start_document_run(3);
  // The same dialog with another text: a document run can be stopped, so the button for stopping
  // and closing is there this time.
  EXPECT_FALSE(window->confirm_close());
  dialog = top_dialog("close-dialog");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->findChild<QLabel*>("close-body")->text().toStdString(), i18n::text("files.close_body"));
  EXPECT_NE(dialog->findChild<QAbstractButton*>("cancel-close-file"), nullptr);
  dialog->findChild<QAbstractButton*>("continue-file")->click();
  QApplication::processEvents();
  v.files_context().run.end_document_run();
}

namespace {

// Batch rows in /tmp whose saves failed, the first one's translation held for "Save as…".
void hold_translation(view::TranslatorView& v, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    files::BatchJob job;
    job.id = v.files_context().batch.next_job_id++;
    job.path = fs::path("/tmp") / name;
    job.state = files::job_state::Failed{files::message("files.save_failed")};
    v.files_context().batch.jobs.push_back(std::move(job));
  }
  // The held translation is tied to the first row by its id, which is how the panel knows which
  // row must ask before it is removed. At least one name has to be given, because the first row is
  // taken without a check.
  files::FinishedJob held;
  held.id = v.files_context().batch.jobs.front().id;
  held.file.path = v.files_context().batch.jobs.front().path;
  held.result = translated_result();
  held.target = "ja";
  v.files_context().batch.held_translation = std::move(held);
}

}  // namespace

// The batch panel asks before "Clear list" or the held row's "Remove" loses the unsaved
// translation: Cancel keeps everything, "Discard and continue" carries the action out; other
// rows go at once.
TEST(FileTab, RecoveryDialogBeforeTheHeldTranslationIsLost) {
  auto window = open_window();
  view::TranslatorView& v = window->view();
  view::show_file_tab(v);
  hold_translation(v, {"held.txt", "other.txt", "third.txt"});
  window->redraw();
  // Lets events run after each click, so that a dialog is open and the rows are up to date before
  // the test looks. The button is looked up anew on each call.
  auto click = [&](const char* id) {
    qobject_cast<QAbstractButton*>(element(*window, id))->click();
    QApplication::processEvents();
  };
  click("remove-2");  // not the held row: removed at once
  EXPECT_EQ(v.files_context().batch.jobs.size(), 2u);
  EXPECT_EQ(top_dialog("recovery-dialog"), nullptr);

  // Clearing the list would lose the held translation, so nothing is removed until the dialog is
  // answered.
  click("clear-list");
  QDialog* dialog = top_dialog("recovery-dialog");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->findChild<QLabel*>("recovery-file")->text(), "held.txt");
  for (const char* id : {"cancel-recovery", "discard-recovery", "save-recovery"})
    EXPECT_NE(dialog->findChild<QAbstractButton*>(id), nullptr) << id;
  dialog->findChild<QAbstractButton*>("cancel-recovery")->click();
  QApplication::processEvents();
  EXPECT_EQ(v.files_context().batch.jobs.size(), 2u);
  EXPECT_TRUE(v.files_context().batch.held_translation.has_value());
  // Cancel must also forget the action that was waiting for the answer; otherwise a later answer
  // could carry out the clearing that was called off.
  EXPECT_FALSE(v.files_context().batch.recovery_action.has_value());

  window->redraw();
  click("remove-1");  // the held row asks too
  dialog = top_dialog("recovery-dialog");
  ASSERT_NE(dialog, nullptr);
  dialog->findChild<QAbstractButton*>("discard-recovery")->click();
  QApplication::processEvents();
  EXPECT_FALSE(v.files_context().batch.held_translation.has_value());
  ASSERT_EQ(v.files_context().batch.jobs.size(), 1u);
  // Row 2 went without a question and row 1 by the discard, so row 3 remains. Had the cancelled
  // clearing still been pending, the list would be empty here.
  EXPECT_EQ(v.files_context().batch.jobs.front().id, 3u);
}

// Closing the window while a batch translation is held for "Save as…" asks in the recovery
// dialog; "Cancel" keeps the window and the translation.
TEST(FileTab, ClosingWithAHeldTranslationAsksInTheRecoveryDialog) {
  auto window = open_window();
  view::TranslatorView& v = window->view();
  view::show_file_tab(v);
  hold_translation(v, {"held.txt"});
  window->redraw();
  EXPECT_FALSE(window->confirm_close());
  QDialog* dialog = top_dialog("recovery-dialog");
  ASSERT_NE(dialog, nullptr);
  // A translation held in the batch has its own dialog; the unsaved dialog belongs to the single
  // file's result, and the two must not both ask.
  EXPECT_EQ(top_dialog("unsaved-dialog"), nullptr);
  EXPECT_EQ(dialog->findChild<QLabel*>("recovery-file")->text(), "held.txt");
  EXPECT_EQ(dialog->findChild<QLabel*>("recovery-stop"), nullptr);  // nothing runs
  dialog->findChild<QAbstractButton*>("cancel-recovery")->click();
  QApplication::processEvents();
  EXPECT_TRUE(v.files_context().batch.held_translation.has_value());
  EXPECT_TRUE(window->isVisible());
}

TEST(FileTab, UnsavedResultDialogOnRemove) {
  TempDir dir;
  const fs::path txt = dir.write("a.txt", "Hello there.");
  auto window = open_window();
  view::TranslatorView& v = window->view();
  load(*window, txt);
  // An unsaved result is what makes the removal ask first.
  v.files_context().file_view.result = translated_result();
  qobject_cast<QAbstractButton*>(element(*window, "remove-file"))->click();
  QDialog* dialog = top_dialog("unsaved-dialog");
  ASSERT_NE(dialog, nullptr);
  for (const char* id : {"cancel-selection", "discard-selection", "save-selection"})
    EXPECT_NE(dialog->findChild<QAbstractButton*>(id), nullptr) << id;
  // Cancel keeps the file.
  dialog->findChild<QAbstractButton*>("cancel-selection")->click();
  QApplication::processEvents();
  EXPECT_TRUE(v.files_context().file_view.loaded.has_value());
  // The removal is kept as a pending action while the dialog is open. Cancel has to clear it as
  // well as leave the file in place.
  EXPECT_FALSE(v.files_context().pending_file_action.has_value());
  // Discard removes it.
  qobject_cast<QAbstractButton*>(element(*window, "remove-file"))->click();
  dialog = top_dialog("unsaved-dialog");
  ASSERT_NE(dialog, nullptr);
  dialog->findChild<QAbstractButton*>("discard-selection")->click();
  QApplication::processEvents();
  EXPECT_FALSE(v.files_context().file_view.loaded.has_value());
  // Without a file and without batch rows the tab is back at its empty face, where files can be
  // dropped.
  EXPECT_EQ(files::file_face(v.files_context()), files::FileFace::Empty);
}

// Builds one place for the review. The source has repeated spaces and a line break on purpose: the
// dialog has to show it as a single line with single spaces. A place without a slide is headed by
// its location instead of a slide number.
files::SlideReviewItem review_item(std::optional<std::uint64_t> slide, std::uint64_t number, bool overflow,
                                   std::string translation) {
  files::SlideReviewItem item;
  item.slide = slide;
  item.number = number;
  item.overflow = overflow;
  item.location = "Slide layout";
  item.source = "Quarterly   results\n for the team";
  item.translation = std::move(translation);
  item.font_scale = 80;
  return item;
}

// The review dialog lists the places most urgent first with their headings, notes, source line
// and translation; Copy writes the translation to the clipboard as plain text.
TEST(FileTab, SlideReviewDialogListsThePlacesByReviewButton) {
  auto window = open_window();
  view::TranslatorView& v = window->view();
  view::show_file_tab(v);
  v.files_context().file_view.loaded = files::LoadedFile{"/tmp/deck.pptx", {}};
  v.files_context().file_view.loaded->document.value = std::make_shared<const ::files::TextDocument>();
  files::TranslationResult result = translated_result();
  // Given out of order. Overflowing places come first, by slide and then by box, so 1/2 stands
  // before 1/5; the one without a slide follows the numbered ones, and the place that does not
  // overflow comes last.
  result.review_items = {review_item(3, 2, false, "drei-zwei"), review_item(1, 5, true, "eins-fünf"),
                         review_item(std::nullopt, 1, true, "Layout"), review_item(1, 2, true, "eins-zwei")};
  v.files_context().file_view.result = result;
  EXPECT_EQ(label_of(*window, "powerpoint-review"), "Review slide text (4)");
  qobject_cast<QAbstractButton*>(element(*window, "powerpoint-review"))->click();
  QDialog* dialog = top_dialog("powerpoint-review-dialog");
  ASSERT_NE(dialog, nullptr);
  EXPECT_NE(dialog->findChild<QWidget*>("powerpoint-review-scroll"), nullptr);
  const auto label = [&](const QString& id) {
    // A label that is not found gives a text naming its id, so the comparison fails with a useful
    // message and the test does not follow a null pointer.
    auto* l = dialog->findChild<QLabel*>(id);
    return l ? l->text().toStdString() : std::string("(missing ") + id.toStdString() + ")";
  };
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Slide 1 · Box/cell 2", "eins-zwei"},
      {"Slide 1 · Box/cell 5", "eins-fünf"},
      {"Slide layout · 1", "Layout"},
      {"Slide 3 · Box/cell 2", "drei-zwei"},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(label(QStringLiteral("pptx-heading-%1").arg(i)), expected[i].first) << i;
    EXPECT_EQ(label(QStringLiteral("pptx-translation-%1").arg(i)), expected[i].second) << i;
    EXPECT_EQ(label(QStringLiteral("pptx-source-%1").arg(i)), "Original: Quarterly results for the team");
  }
  // The note depends on the place: the first one overflows its frame, while the last one fits and
  // only reports its font scale of 80 percent.
  EXPECT_EQ(label("pptx-note-0"), i18n::text("files.pptx_frame_overflow"));
  EXPECT_EQ(label("pptx-note-3"), "Check the adjusted text layout. Font scale: 80%.");
  // The screenshot script asks for a picture of the dialog.
  if (const char* shots = std::getenv("TOLVANE_TEST_SHOTS")) {
    dialog->resize(680, 480);
    QApplication::processEvents();
    dialog->grab().save(QString::fromUtf8(shots) + "/powerpoint-review.png");
  }
  auto* copy = dialog->findChild<QAbstractButton*>("copy-pptx-frame-1");
  ASSERT_NE(copy, nullptr);
  copy->click();
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "eins-fünf");
  dialog->close();
}

// A saved batch row's review button opens the dialog with that row's places.
TEST(FileTab, SavedBatchRowOpensItsSlideReview) {
  auto window = open_window();
  view::TranslatorView& v = window->view();
  view::show_file_tab(v);
  files::SavedJob saved;
  saved.path = "/tmp/deck (English).pptx";
  saved.review_items = {review_item(2, 1, true, "zwei")};
  // Row 1 is already saved, with one place to review, so the review has to be reachable from the
  // list and not only from the card of a single file.
  v.files_context().batch.jobs.push_back({v.files_context().batch.next_job_id++, "/tmp/deck.pptx", files::job_state::Saved{saved}});
  v.files_context().batch.settings = files::BatchSettings{};
  std::string shown = dump(*window);
  EXPECT_NE(shown.find("batch-note-1 \"⚠ " + i18n::text("files.check_slides") + "\"\n"), std::string::npos)
      << shown;
  EXPECT_EQ(shown.find("review-slides-1"), std::string::npos) << shown;  // inside the details
  // Opens the row's details first, because the review button is rendered only inside them.
  qobject_cast<QAbstractButton*>(element(*window, "details-1"))->click();
  shown = dump(*window);
  EXPECT_NE(shown.find("review-slides-1 \"Review slide text (1)\" = secondary\n"), std::string::npos)
      << shown;
  qobject_cast<QAbstractButton*>(element(*window, "review-slides-1"))->click();
  QDialog* dialog = top_dialog("powerpoint-review-dialog");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->findChild<QLabel*>("pptx-heading-0")->text().toStdString(), "Slide 2 · Box/cell 1");
  dialog->close();
}

// The one test here that runs a translation from start to end: load the model, read the file,
// translate, save, and compare the structure. The wording of the translation is not checked, only
// that it differs from the source.
TEST(FileTab, MarkdownTranslatedBySavedWithTheSourceStructure) {
  TempDir dir;
  const std::string source = "# Notes\n\nThe weather is nice today.\n\n- Walk in the park\n- Read a book\n";
  const fs::path md = dir.write("notes.md", source);
  auto window = open_window(model_file("ui-ja"));
  view::TranslatorView& v = window->view();
  // Loading the model can take long, so this wait uses the long default time; the waits for files
  // give up after 30 seconds.
  ASSERT_TRUE(wait_until([&] { return v.model_life.loaded(); }));
  load(*window, md);
  auto* translate = qobject_cast<QAbstractButton*>(element(*window, "translate-file"));
  ASSERT_TRUE(translate && translate->isEnabled());
  translate->click();
  // Both conditions are needed: with a result alone the run might not have ended yet, and the
  // saving below should start from a tab at rest.
  ASSERT_TRUE(wait_until([&] { return v.files_context().file_view.result.has_value() && !v.files_context().run.document_run(); }));
  window->redraw();
  EXPECT_EQ(label_of(*window, "file-result-status"), "Translation complete");
  qobject_cast<QAbstractButton*>(element(*window, "save-file"))->click();
  ASSERT_TRUE(wait_until([&] { return v.files_context().file_view.saved_path.has_value(); }, 30000));
  const std::string saved = read_file(*v.files_context().file_view.saved_path);
  EXPECT_NE(saved, source);
  EXPECT_TRUE(::files::markdown::same_structure(source, saved)) << saved;
  // The translation goes to a file of its own; the source must come out unchanged to the byte.
  EXPECT_EQ(read_file(md), source);
  EXPECT_TRUE(shown_in_tab(*window, "reveal-file"));
}

}  // namespace
}  // namespace tolvane::ui

namespace tolvane::ui {
namespace {

// A document that has text, unlike the ones made by default in earlier tests, whose emptiness
// disables the Translate button.
std::shared_ptr<const ::files::TextDocument> text_document(std::string text) {
  return std::make_shared<const ::files::TextDocument>(
      ::files::TextDocument{std::move(text), std::nullopt, false});
}

// The card's notice section: target prompts for a document already in the target language,
// the automatic model choice under the notices another model resolves, and the detected
// language line for the one-direction families.
TEST(FileTab, CardNoticePromptsAndDetectedLanguage) {
  auto window = open_window();
  view::TranslatorView& v = window->view();
  view::show_file_tab(v);
  v.files_context().file_view.loaded = files::LoadedFile{"/tmp/letter.txt", {}};
  v.files_context().file_view.loaded->document.value = text_document("Dear all,");
  v.files_context().file_view.document_language = "en";
  // The document is in English already, so a different target has to be chosen. This notice is
  // shown as a question with one button per proposed language, and the plain requirement line
  // stays away.
  v.files_context().file_view.requirement = files::message("source.change_target");
  std::string shown = dump(*window);
  EXPECT_NE(
      shown.find("file-prompt \"" +
                 i18n::text("target.file_prompt", {{"lang", lang::language_display_name("en")}}) + "\"\n"),
      std::string::npos)
      << shown;
  // The proposed languages are not fixed here, so the id of the first button is cut out of the
  // text. The match starts at the line break: with that at 100 and the next space at 112, the id
  // is the 11 characters from 101 on.
  const auto prompt = shown.find("\nprompted-");
  ASSERT_NE(prompt, std::string::npos) << shown;
  const std::string first_id = shown.substr(prompt + 1, shown.find(' ', prompt) - prompt - 1);
  EXPECT_EQ(shown.find("file-requirement"), std::string::npos) << shown;

  struct Case {
    files::FileNotice notice;
    bool automatic;
    bool offered;
  };
  const std::vector<Case> cases = {
      {files::notice::ModelFormats{files::family_formats(), files::FileKind::Pdf}, false, true},
      {files::notice::ModelFormats{files::family_formats(), files::FileKind::Pdf}, true, false},
      {files::notice::PairUnsupported{std::nullopt, "ko"}, false, true},
      {files::notice::PairUnsupported{std::string("ko"), "sw"}, false, false},
      {files::message("files.file_model_required"), false, false},
  };
  for (const Case& c : cases) {
    v.files_context().file_view.requirement = c.notice;
    v.languages.automatic = c.automatic;
    shown = dump(*window);
    EXPECT_NE(shown.find("file-requirement \"" + files::model_requirement_text(c.notice) + "\"\n"),
              std::string::npos)
        << shown;
    // Compares presence with the expected flag, so a button that appears where it should not fails
    // just like one that is absent.
    EXPECT_EQ(shown.find("choose-model-automatically \"Choose model automatically\"") != std::string::npos,
              c.offered)
        << shown;
  }

  // The detected language: a PDF or Office document, a chosen one-direction family.
  struct Language {
    const char* path;
    engine::Family family;
    bool automatic;
    bool shown;
  };
  // Clears the notice, so that the cases below differ only in file, family and automatic choice.
  v.files_context().file_view.requirement = files::notice::None{};
  v.files_context().file_view.document_language = "ja";
  // The first two rows show the line. Each of the others breaks one condition: a family that is
  // not limited to one direction, an automatic choice, and a plain text file.
  for (const Language& c : std::vector<Language>{{"/tmp/paper.pdf", engine::Family::HyMt2, false, true},
                                                 {"/tmp/deck.pptx", engine::Family::Index, false, true},
                                                 {"/tmp/paper.pdf", engine::Family::Plamo, false, false},
                                                 {"/tmp/paper.pdf", engine::Family::HyMt2, true, false},
                                                 {"/tmp/letter.txt", engine::Family::HyMt2, false, false}}) {
    // Changing the path is enough to change the kind of file; the document itself stays the same.
    v.files_context().file_view.loaded->path = c.path;
    v.languages.family = c.family;
    v.languages.automatic = c.automatic;
    shown = dump(*window);
    EXPECT_EQ(shown.find("file-detected-language \"" + lang::language_display_name("ja") + " · Auto\"") !=
                  std::string::npos,
              c.shown)
        << c.path << "\n"
        << shown;
  }
  v.languages.automatic = true;

  // A prompt button sets the target and checks the file again.
  v.files_context().file_view.loaded->path = "/tmp/letter.txt";
  v.files_context().file_view.document_language = "en";
  v.files_context().file_view.requirement = files::message("source.change_target");
  // The state of the first prompt is restored and drawn again, so the id taken from the earlier
  // text names a real button now.
  window->redraw();
  QApplication::processEvents();
  auto* button = qobject_cast<QAbstractButton*>(window->findChild<FileTab*>()->element(first_id));
  ASSERT_NE(button, nullptr) << first_id;
  button->click();
  // The chosen target differs from the document's language, so the question must be gone at once.
  EXPECT_EQ(dump(*window).find("file-prompt"), std::string::npos);
}

// Batch rows: the note of a saved row, a failed row's notice with its details, Details open on
// one row at a time, and the PDF output choice of a list with PDFs.
TEST(FileTab, BatchRowDetailsAndPdfOutput) {
  auto window = open_window();
  view::TranslatorView& v = window->view();
  view::show_file_tab(v);
  files::SavedJob saved;
  saved.path = "/tmp/one (English).txt";
  // A partial translation gives the saved row a note and something to show under its details.
  saved.summary.partial = true;
  v.files_context().batch.jobs.push_back({v.files_context().batch.next_job_id++, "/tmp/one.txt", files::job_state::Saved{saved}});
  v.files_context().batch.jobs.push_back(
      {v.files_context().batch.next_job_id++, "/tmp/two.txt",
       files::job_state::Failed{files::message("files.translation_failed", "the model stopped")}});
  // One PDF in the list is enough for the output choice to appear, even though the other files are
  // plain text.
  v.files_context().batch.jobs.push_back({v.files_context().batch.next_job_id++, "/tmp/three.pdf", files::job_state::Waiting{}});
  std::string shown = dump(*window);
  EXPECT_NE(shown.find("batch-row-1 \"one.txt\" = Saved as one (English).txt\n"
                       "open-1 \"Open translation\" = secondary\n"
                       "reveal-1 \"Show in folder\" = secondary\n"
                       "details-1 \"Show details\" = secondary\n"
                       "batch-note-1 \"⚠ Some text could not be translated.\"\n"),
            std::string::npos)
      << shown;
  // A failed row shows its notice without opening; its detail only when open.
  EXPECT_NE(shown.find("details-2 \"Show details\" = secondary\n"
                       "batch-details-2 \"" +
                       i18n::text("files.translation_failed") + "\"\n"),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find("batch-pdf-output \"PDF output\"\n"
                       "batch-format-0 selected \"Original + translation (bilingual pages)\" = secondary\n"
                       "batch-format-1 \"Translation only (preserve layout, experimental)\" = secondary\n"),
            std::string::npos)
      << shown;

  // Looks the button up for each click, because a click changes the rows and its button may have
  // been replaced since.
  auto click = [&](const char* id) { qobject_cast<QAbstractButton*>(element(*window, id))->click(); };
  click("details-1");
  shown = dump(*window);
  EXPECT_NE(shown.find("details-1 \"Hide details\""), std::string::npos) << shown;
  EXPECT_NE(shown.find("batch-details-1 \"" + i18n::text("files.partial_translation") + "\"\n"),
            std::string::npos)
      << shown;
  click("details-2");  // the open details move to the second row
  shown = dump(*window);
  EXPECT_NE(shown.find("details-1 \"Show details\""), std::string::npos) << shown;
  // The doubled backslash is meant: a line break inside an element's text is written as backslash
  // and n, so each element stays on one line of the dump.
  EXPECT_NE(
      shown.find("batch-details-2 \"" + i18n::text("files.translation_failed") + "\\nthe model stopped\"\n"),
      std::string::npos)
      << shown;
  click("details-2");  // and close on the same row
  EXPECT_NE(dump(*window).find("details-2 \"Show details\""), std::string::npos);

  // The PDF choice is written to the settings before the start, and shown as text after it.
  click("batch-format-1");
  // Before the start the choice lives in the settings, as two flags: layout on and BabelDOC off
  // for this one.
  EXPECT_TRUE(v.settings.pdf_layout);
  EXPECT_FALSE(v.settings.pdf_babeldoc);
  files::BatchSettings frozen;
  frozen.pdf_output = files::PdfOutputChoice::Layout;
  // A started batch carries its own copy of the settings. The choice is then fixed, so it is shown
  // as text from that copy and the buttons disappear.
  v.files_context().batch.settings = frozen;
  shown = dump(*window);
  EXPECT_NE(shown.find("batch-pdf-format \"Translation only (preserve layout, experimental)\"\n"),
            std::string::npos)
      << shown;
  EXPECT_EQ(shown.find("batch-format-0"), std::string::npos) << shown;
}

TEST(FileTab, PdfChoiceSettings) {
  struct Case {
    files::PdfOutputChoice choice;
    bool layout_before, layout, babeldoc;
  };
  // Bilingual and Layout set both flags. Babeldoc turns on its own flag and leaves the layout flag
  // as it was, which takes two rows to show, one for each earlier value.
  for (const Case& c : std::vector<Case>{{files::PdfOutputChoice::Bilingual, true, false, false},
                                         {files::PdfOutputChoice::Layout, false, true, false},
                                         {files::PdfOutputChoice::Babeldoc, true, true, true},
                                         {files::PdfOutputChoice::Babeldoc, false, false, true}}) {
    appdata::settings::Settings s;
    s.pdf_layout = c.layout_before;
    // Starts from the opposite of the expected value, so the check passes only if the choice
    // really writes the flag.
    s.pdf_babeldoc = !c.babeldoc;
    files::tab_input::set_pdf_choice(s, c.choice);
    EXPECT_EQ(s.pdf_layout, c.layout);
    EXPECT_EQ(s.pdf_babeldoc, c.babeldoc);
  }
}

// Save in the unsaved-result dialog saves beside the source, then runs the held removal.
TEST(FileTab, UnsavedDialogSaveRunsTheHeldAction) {
  TempDir dir;
  const fs::path txt = dir.write("a.txt", "Hello there.");
  auto window = open_window();
  view::TranslatorView& v = window->view();
  load(*window, txt);
  v.files_context().file_view.target = "de";
  v.files_context().file_view.result = translated_result();
  qobject_cast<QAbstractButton*>(element(*window, "remove-file"))->click();
  QDialog* dialog = top_dialog("unsaved-dialog");
  ASSERT_NE(dialog, nullptr);
  // Saving comes first and the removal that was held back runs after it, so one click has to lead
  // to both.
  dialog->findChild<QAbstractButton*>("save-selection")->click();
  // The file is saved in the background; that it is no longer loaded is the sign that the held
  // removal has run.
  ASSERT_TRUE(wait_until([&] { return !v.files_context().file_view.loaded.has_value(); }, 30000));
  // Looks for whatever is new in the folder instead of expecting a certain name. Exactly one new
  // file must be there.
  std::vector<fs::path> written;
  for (const auto& entry : fs::directory_iterator(dir.path()))
    if (entry.path() != txt) written.push_back(entry.path());
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(read_file(written.front()), "Hallo");
  EXPECT_EQ(read_file(txt), "Hello there.");
  EXPECT_FALSE(v.files_context().pending_file_action.has_value());
}

// The open panel: a folder chosen with Open is listed as batch rows; a file chosen opens in the
// file view. The answer reaches the view once the panel has closed.
TEST(FileTab, OpenPanelTakesAFolderAsABatchAndAFileAsTheLoadedFile) {
  TempDir dir;
  dir.write("docs/one.txt", "one");
  dir.write("docs/two.md", "# two\n");
  struct Case {
    const char* typed;
    files::FileFace face;
  };
  // Opens a new window for each case, so the batch of the first does not affect the second.
  for (const Case& c :
       std::vector<Case>{{"docs", files::FileFace::Batch}, {"one.txt", files::FileFace::Loaded}}) {
    auto window = open_window();
    view::TranslatorView& v = window->view();
    window->choose_file();
    // The panel does not block the test: choose_file returns, and the panel can be found and used
    // once events have run.
    QApplication::processEvents();
    auto* panel = window->findChild<QFileDialog*>("open-panel");
    ASSERT_NE(panel, nullptr);
    // The panel shows the folder that contains the thing to be chosen: the parent for "docs", and
    // docs itself for "one.txt".
    const fs::path shown = c.face == files::FileFace::Batch ? dir.path() : dir.path() / "docs";
    panel->setDirectory(QString::fromStdString(shown.string()));
    auto* buttons = panel->findChild<QDialogButtonBox*>();
    ASSERT_NE(buttons, nullptr);
    QAbstractButton* open = buttons->button(QDialogButtonBox::Open);
    ASSERT_NE(open, nullptr);
    // The name typed into the panel; its folder is listed in the background.
    auto* name = panel->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    name->setText(c.typed);
    // The button becomes usable only when the panel accepts the name, so clicking at once could do
    // nothing.
    ASSERT_TRUE(wait_until([&] { return open->isEnabled(); }, 30000)) << c.typed;
    open->click();
    // Waits for the right face and for the end of reading, because the checks below look at the
    // finished list or file.
    ASSERT_TRUE(wait_until([&] { return files::file_face(v.files_context()) == c.face && !v.files_context().file_view.io_busy; }, 30000))
        << c.typed;
    if (c.face == files::FileFace::Batch) {
      EXPECT_EQ(v.files_context().batch.jobs.size(), 2u);
    } else {
      EXPECT_EQ(v.files_context().file_view.loaded->path, dir.path() / "docs" / "one.txt");
    }
  }
}

}  // namespace
}  // namespace tolvane::ui

namespace tolvane::ui {
namespace {

// A workbook of `strings` distinct texts written by openpyxl.
fs::path write_workbook(const TempDir& dir, const std::string& name, int strings) {
  const fs::path out = dir.path() / name;
  // Each cell contains its number, so all texts are distinct and the count of distinct texts
  // equals the argument. The output path is passed on the command line and not written into the
  // script.
  const std::string script =
      "import openpyxl,sys\n"
      "wb=openpyxl.Workbook(); ws=wb.active\n"
      "for i in range(" +
      std::to_string(strings) +
      "): ws.cell(row=i+1,column=1,value=f'Item number {i} of the list')\n"
      "wb.save(sys.argv[1])\n";
  const fs::path py = dir.write(name + ".py", script);
  const std::string command = "/usr/bin/python3 '" + py.string() + "' '" + out.string() + "'";
  // Needs Python with openpyxl at this path. A result of 0 means that the script ran and ended
  // well; otherwise the command is printed.
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return out;
}

// The workbook estimate: its distinct texts at 0.4 s each until a run of the model in use has
// measured its speed, and the long-workbook warning from half an hour on.
TEST(FileTab, WorkbookEstimateFromItsDistinctTexts) {
  TempDir dir;
  struct Case {
    int strings;
    bool long_line;
  };
  // At 0.4 s each, 12 texts take 4.8 s and 4500 take 1800 s. The second is exactly half an hour,
  // so the limit itself must already bring the warning.
  for (const Case& c : std::vector<Case>{{12, false}, {4500, true}}) {
    const fs::path xlsx = write_workbook(dir, "sheet" + std::to_string(c.strings) + ".xlsx", c.strings);
    auto window = open_window();
    view::TranslatorView& v = window->view();
    load(*window, xlsx);
    const std::string shown = dump(*window);
    // The fields are whether the speed was measured, the seconds per text, and the number of
    // distinct texts. The same function makes the expected text, so the test depends on the
    // numbers and not on the wording.
    const std::string estimate =
        files::workbook_estimate_text({false, 0.4, static_cast<std::uint64_t>(c.strings)});
    EXPECT_NE(shown.find("file-workbook-estimate \"" + estimate + "\"\n"), std::string::npos) << shown;
    EXPECT_EQ(
        shown.find("file-workbook-long \"" + i18n::text("files.workbook_long") + "\"") != std::string::npos,
        c.long_line)
        << shown;
    // A measured speed of the chosen model replaces the assumed one.
    const auto* entry = &engine::models::builtin_entries().front();
    // The sample carries the model it was measured with, and the choice has to be that same model
    // for the speed to count.
    v.model_choice.choose(view::ModelChoice::catalog(*entry));
    v.files_context().speed_sample = std::make_pair(view::ModelChoice::catalog(*entry), 0.01);
    EXPECT_NE(dump(*window).find(
                  files::workbook_estimate_text({true, 0.01, static_cast<std::uint64_t>(c.strings)})),
              std::string::npos);
    // With the measured 0.01 s even 4500 texts take only 45 s, so the warning must go as well.
    EXPECT_EQ(dump(*window).find("file-workbook-long"), std::string::npos);
  }
}

}  // namespace
}  // namespace tolvane::ui

namespace tolvane::ui {
namespace {

// A double click on Stop asks for one stop.
TEST(FileTab, DoubleClickOnStopClicksOnce) {
  auto window = open_window();
  view::TranslatorView& v = window->view();
  view::show_file_tab(v);
  v.files_context().file_view.loaded = files::LoadedFile{"/tmp/letter.txt", {}};
  v.files_context().file_view.loaded->document.value = text_document("Dear all,");
  v.files_context().run.start_document_run(5);
  auto* stop = qobject_cast<QAbstractButton*>(element(*window, "cancel-file"));
  ASSERT_NE(stop, nullptr);
  int clicks = 0;
  // Counts the clicks the button reports, next to the window's own handler, which sets
  // cancel_requested.
  QObject::connect(stop, &QAbstractButton::clicked, [&] { ++clicks; });
  const QPointF at(stop->width() / 2.0, stop->height() / 2.0);
  const QPointF global = stop->mapToGlobal(at);
  // The events of a real double click: the second press arrives as a double-click event. Qt's
  // buttons treat that as another press by default, so the second release would report a second
  // click.
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                            QEvent::MouseButtonRelease}) {
    // The set of held buttons is empty on a release, because the left button is no longer down by
    // then.
    QMouseEvent event(type, at, global, Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(stop, &event);
  }
  EXPECT_EQ(clicks, 1);
  EXPECT_TRUE(v.files_context().file_view.cancel_requested);
  v.files_context().run.end_document_run();
}

}  // namespace
}  // namespace tolvane::ui

namespace tolvane::ui {
namespace {

// Returns a pointer to the entry in the built-in list, not to a copy, or null if there is no such
// family; the caller checks for null before using it.
const engine::models::CatalogEntry* hy_mt2_entry() {
  for (const auto& e : engine::models::builtin_entries())
    if (e.family == "hy-mt2") return &e;
  return nullptr;
}

// The card's model cards: the model the check offers for the file (in place of Translate), and
// with the automatic choice the larger model suggested for the document's format while its file
// is not on disk; their buttons are those of the required-model card.
TEST(FileTab, OfferedAndSuggestedModelCards) {
  const engine::models::CatalogEntry* hy = hy_mt2_entry();
  ASSERT_NE(hy, nullptr);
  auto window = open_window();
  view::TranslatorView& v = window->view();
  view::show_file_tab(v);
  v.files_context().file_view.loaded = files::LoadedFile{"/tmp/deck.pptx", {}};
  v.files_context().file_view.loaded->document.value = text_document("Slide text");
  // Set together with the required model for the first half of the test and cleared together with
  // it below, so that the suggestion is tested without the offer.
  v.files_context().auto_format_mark = true;
  v.set_required_entry(hy);
  std::string shown = dump(*window);
  EXPECT_NE(shown.find("offered-model-card \"" + std::string(engine::models::model_id(*hy)) + "\"\n"),
            std::string::npos)
      << shown;
  // The offered model takes the place of the Translate button; the two must not be shown together.
  EXPECT_EQ(shown.find("translate-file"), std::string::npos) << shown;
  FileTab* tab = window->findChild<FileTab*>();
  // Redraws first, because the cards are made from the view's state. It searches inside the given
  // card, since the two kinds of card name their download button alike, and returns null if the
  // card is absent.
  auto card_button = [&](const char* card) -> QAbstractButton* {
    window->redraw();
    QApplication::processEvents();
    QWidget* w = tab->element(card);
    return w ? w->findChild<QAbstractButton*>("download-model") : nullptr;
  };
  QAbstractButton* download = card_button("offered-model-card");
  ASSERT_NE(download, nullptr);
  if (const char* shots = std::getenv("TOLVANE_TEST_SHOTS")) {
    tab->resize(1000, 420);
    tab->grab().save(QString::fromUtf8(shots) + "/offered-model-card.png");
  }
  EXPECT_EQ(download->text().toStdString(), i18n::text("models.download"));

  v.files_context().auto_format_mark = false;
  v.set_required_entry(nullptr);
  v.languages.automatic = true;
  // A suggestion, unlike a requirement, depends on the automatic choice, which is switched on just
  // before.
  v.files_context().file_view.suggested_model = hy;
  shown = dump(*window);
  EXPECT_EQ(shown.find("offered-model-card"), std::string::npos) << shown;
  EXPECT_NE(shown.find("suggested-model-card"), std::string::npos) << shown;
  ASSERT_NE(card_button("suggested-model-card"), nullptr);
  auto* heading = tab->element("suggested-model-card")->findChild<QLabel*>("required-model-heading");
  ASSERT_NE(heading, nullptr);
  EXPECT_TRUE(heading->text().startsWith(QString::fromStdString(i18n::text("models.recommended") + " · ")))
      << heading->text().toStdString();
  // The heading has to name the kind of document that the suggestion is for, here taken from the
  // .pptx file.
  EXPECT_TRUE(heading->text().contains("PowerPoint")) << heading->text().toStdString();
  // Not while the file is translated.
  v.files_context().run.start_document_run(4);
  EXPECT_EQ(dump(*window).find("suggested-model-card"), std::string::npos);
  v.files_context().run.end_document_run();
}

}  // namespace
}  // namespace tolvane::ui

namespace tolvane::ui {
namespace {

// Files dragged over a loaded file: the card is tinted and says that a drop replaces the file;
// the hint goes when the drag leaves.
TEST(FileTab, DragOverALoadedFileShowsTheReplaceHint) {
  TempDir dir;
  const fs::path txt = dir.write("a.txt", "Hello there.");
  const fs::path other = dir.write("b.txt", "Good night.");
  auto window = open_window();
  load(*window, txt);
  FileTab* tab = window->findChild<FileTab*>();
  QMimeData mime;
  // A single file is dragged, and it is never dropped, so the loaded file stays in place
  // throughout.
  mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(other.string()))});
  QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  // Entering is enough for the hint; no movement of the drag is sent.
  QApplication::sendEvent(window.get(), &enter);
  QApplication::processEvents();
  // Asks the tab directly, because its lookup gives null without a test failure. The last check
  // needs that, when the hint has to be gone.
  auto* hint = qobject_cast<QLabel*>(tab->element("file-drop-hint"));
  ASSERT_NE(hint, nullptr);
  EXPECT_EQ(hint->text().toStdString(), "Drop to replace");
  EXPECT_EQ(hint->font().weight(), QFont::Medium);
  QDragLeaveEvent leave;
  QApplication::sendEvent(window.get(), &leave);
  QApplication::processEvents();
  EXPECT_EQ(tab->element("file-drop-hint"), nullptr);
}

}  // namespace
}  // namespace tolvane::ui
