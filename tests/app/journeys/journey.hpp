#pragma once

// Journeys through the whole program: the real Shell with the real TranslatorWindow as its
// main window's content (Qt's offscreen platform), started as main starts it, over a
// settings.json written on disk in a fresh profile, with the real inference worker, the real
// PDF worker (this test executable started with --pdf-worker) and, where a journey needs
// them, generated models and the stand-in external PDF engine.
//
// A journey acts only through the window's own inputs and judges only by what the windows
// show and what the disk holds:
//
//   TEST_F(Journey, TheThemeChosenInSettingsSurvivesAFilesTabChange) {
//     write_settings(R"({"first_run_setup_pending": false})");
//     start();                                            // or start(model_file, {files})
//     click("settings");                                  // widgets are found by object name
//     click("settings.theme_dark");                       // in any open window or dialog
//     click("settings-close");
//     click("file-tab");
//     ...
//     EXPECT_EQ(settings_on_disk()["theme"], "dark");
//   }
//
// Open and save panels are answered with `answer_file_panel` (the panel is found by its object
// name, the names typed into its file name field and the panel accepted); message boxes with
// `click` on their buttons' object names; `files_tab()` gives what the Files tab shows, for a
// failure's message. Everything waits with `wait_for`, which runs the event loop until a
// condition holds; no journey sleeps for a fixed time.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QStyle>
#include <QStyleOptionButton>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/files/render.hpp"
#include "app/shell/startup.hpp"
#include "app/view/translator_view.hpp"
#include "app/ui/key_input.hpp"
#include "app/ui/shell/main_window.hpp"
#include "app/ui/shell/shell.hpp"
#include "app/ui/view/translator_window.hpp"
#include "appdata/applog.hpp"
#include "appdata/settings.hpp"
#include "appdata/support/temp_profile.hpp"

namespace tolvane_journey {

namespace fs = std::filesystem;

// The generated models and the stand-in engines the build writes.
inline fs::path test_model(const std::string& name) { return fs::path(JOURNEY_MODELS) / (name + ".gguf"); }
inline fs::path paper_model() { return fs::path(BABELDOC_TEST_MODELS) / "plamo-paper.gguf"; }
inline fs::path stand_in_engine(const std::string& variant = "ok") {
  return fs::path(STAND_IN_ENGINES) / ("babeldoc-engine-" + variant);
}

// What the desktop was asked to open or reveal, recorded instead of done.
class RecordedDesktop : public tolvane::shell::PlatformRequests {
 public:
  explicit RecordedDesktop(std::vector<std::string>& requests) : requests_(requests) {}
  void open_url(const std::string& address) override { requests_.push_back("url " + address); }
  void reveal_path(const fs::path& path) override { requests_.push_back("reveal " + path.string()); }
  void open_path(const fs::path& path) override { requests_.push_back("open " + path.string()); }

 private:
  std::vector<std::string>& requests_;
};

// Runs the event loop until the condition holds (true) or the time runs out (false).
inline bool wait_for(const std::function<bool()>& condition,
                     std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
  return true;
}

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class Journey : public tolvane_test::TempProfile {
 protected:
  // A fresh home and profile for every journey (HOME, XDG_DATA_HOME and XDG_RUNTIME_DIR in a
  // new folder, see TempProfile), with the log written there.
  void SetUp() override {
    TempProfile::SetUp();
    fs::create_directories(home_ / ".config");
    ::setenv("XDG_CONFIG_HOME", (home_ / ".config").c_str(), 1);
    profile_ = profile();
    files_ = root_ / "files";
    fs::create_directories(profile_);
    fs::create_directories(files_);
  }

  void TearDown() override {
    shell_.reset();
    tolvane::shell::Shell::set_content_factory({});
    QApplication::processEvents();
    appdata::applog::close_log_file();
    TempProfile::TearDown();
  }

  // The profile's settings.json as the user's disk holds it before the program starts.
  void write_settings(const std::string& json) const {
    std::ofstream(profile_ / "settings.json", std::ios::binary | std::ios::trunc) << json;
  }
  // The profile's settings.json, read back.
  nlohmann::json settings_on_disk() const {
    const std::string text = read_text(profile_ / "settings.json");
    return nlohmann::json::parse(text, nullptr, false);
  }
  // The profile's app.log.
  std::string log() const { return read_text(profile_ / "app.log"); }
  // A folder of the journey's own for the files it opens and saves.
  const fs::path& files() const { return files_; }

  // Starts the program as main does: the log opened in the profile, the settings read from
  // disk, the interface language set, the translator window installed and the shell started.
  // `model` is the model named at start (TOLVANE_MODEL), `files` the command line's files.
  void start(std::optional<fs::path> model = std::nullopt, std::vector<std::string> files = {}) {
    appdata::applog::open_log_file(appdata::settings::data_file_path("app.log"));
    appdata::settings::Settings settings = tolvane::shell::load_start_settings();
    tolvane::shell::log_start(settings);
    tolvane::shell::load_catalog_and_language(settings);
    tolvane::ui::install_translator_window();
    std::optional<std::string> model_path;
    if (model) model_path = model->string();
    tolvane::shell::StartState state{std::move(settings), std::move(files), std::move(model_path),
                                     std::make_shared<tolvane::shell::EventChannel>()};
    std::unique_ptr<tolvane::shell::PlatformRequests> desktop;
    if (!real_desktop_) desktop = std::make_unique<RecordedDesktop>(desktop_requests);
    shell_ = std::make_unique<tolvane::shell::Shell>(std::move(state), std::move(desktop));
    shell_->set_quit_handler([this] { ++quits; });
    ASSERT_TRUE(shell_->start());
    ASSERT_TRUE(wait_for([this] { return translator() != nullptr && translator()->isVisible(); }));
  }

  // The desktop's requests are made as the program makes them (xdg-open on the search path)
  // instead of recorded; call before `start`.
  void use_real_desktop() { real_desktop_ = true; }

  // The program quits and starts again over the same profile, as main starts it.
  void restart(std::optional<fs::path> model = std::nullopt, std::vector<std::string> files = {}) {
    shell_.reset();
    QApplication::processEvents();
    appdata::applog::close_log_file();
    start(std::move(model), std::move(files));
  }

  tolvane::shell::Shell& shell() { return *shell_; }
  // The main window's translator window (null once the window has gone).
  tolvane::ui::TranslatorWindow* translator() const {
    tolvane::shell::MainWindow* window = shell_ ? shell_->main_window() : nullptr;
    return window ? window->findChild<tolvane::ui::TranslatorWindow*>("translator") : nullptr;
  }

  // The widget of that object name in any window or dialog now open, a shown one first.
  template <typename W = QWidget>
  static W* find(const std::string& name) {
    const QString wanted = QString::fromStdString(name);
    W* hidden = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets()) {
      QList<W*> found = top->findChildren<W*>(wanted);
      if (W* self = qobject_cast<W*>(top); self && top->objectName() == wanted) found.prepend(self);
      for (W* w : found) {
        if (w->isVisible()) return w;
        if (!hidden) hidden = w;
      }
    }
    return hidden;
  }
  // Waits until the widget is shown (and enabled, when asked); null when it never is.
  template <typename W = QWidget>
  static W* await(const std::string& name, bool enabled = false,
                  std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    W* found = nullptr;
    wait_for(
        [&] {
          found = find<W>(name);
          return found && found->isVisible() && (!enabled || found->isEnabled());
        },
        limit);
    return found && found->isVisible() && (!enabled || found->isEnabled()) ? found : nullptr;
  }
  static bool shown(const std::string& name) {
    QWidget* w = find(name);
    return w && w->isVisible();
  }
  // Whether the button of that object name is there and checked: false while the window has
  // not made it yet (an option that waits for a background check, say).
  static bool checked(const std::string& name) {
    auto* button = find<QAbstractButton>(name);
    return button && button->isChecked();
  }
  // The text a label, button or text field shows.
  static std::string text_of(const std::string& name) {
    QWidget* w = find(name);
    if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text().toStdString();
    if (auto* l = qobject_cast<QLabel*>(w)) return l->text().toStdString();
    if (auto* e = qobject_cast<QPlainTextEdit*>(w)) return e->toPlainText().toStdString();
    if (auto* e = qobject_cast<QTextEdit*>(w)) return e->toPlainText().toStdString();
    return {};
  }

  // What the Files tab shows, one element a line (for failure messages).
  std::string files_tab() const {
    return translator() ? tolvane::files::render_file_view(translator()->view().files_context()).dump_visible()
                        : std::string("no window");
  }

  // A left click in the middle of the widget, once it is shown and enabled.
  static void click(const std::string& name) {
    QWidget* w = await(name, true);
    ASSERT_NE(w, nullptr) << name << " is not shown and enabled";
    // A widget just added to a shown window is laid out by a later event: until then it has
    // no height and a click misses it.
    wait_for([w] { return !w->rect().isEmpty(); }, std::chrono::seconds(5));
    QPoint point = w->rect().center();
    // A check box takes clicks on its box and its text only.
    if (auto* box = qobject_cast<QCheckBox*>(w)) {
      QStyleOptionButton option;
      option.initFrom(box);
      option.text = box->text();
      point = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box).center();
    }
    const QPointF at = QPointF(point);
    const QPointF global = QPointF(w->mapToGlobal(point));
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(w, &release);
    QApplication::processEvents();
  }
  // Typed into the widget one character at a time, each key carrying its text.
  static void type(const std::string& name, const std::string& text) {
    QWidget* w = await(name, true);
    ASSERT_NE(w, nullptr) << name;
    w->setFocus(Qt::OtherFocusReason);
    QWidget* target = w->focusProxy() ? w->focusProxy() : w;
    if (auto* edit = target->findChild<QPlainTextEdit*>(); edit && !qobject_cast<QPlainTextEdit*>(target))
      target = edit;
    tolvane::test::type_text(target, QString::fromStdString(text));
    QApplication::processEvents();
  }
  // A key pressed in the widget as the window system delivers it (shortcuts first).
  static void press(const std::string& name, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                    const QString& text = {}) {
    QWidget* w = await(name);
    ASSERT_NE(w, nullptr) << name;
    tolvane::test::press_in_window(w, key, modifiers, text);
    QApplication::processEvents();
  }
  // Answers the open or save panel of that object name as a user does: the folder shown, the
  // names typed into its file name field (several in quotes), then Open (or Save).
  static void answer_file_panel(const std::string& name, const std::vector<fs::path>& paths) {
    auto* panel = await<QFileDialog>(name);
    ASSERT_NE(panel, nullptr) << name << " did not open";
    ASSERT_FALSE(paths.empty());
    panel->setDirectory(QString::fromStdString(paths.front().parent_path().string()));
    QString names;
    for (const fs::path& path : paths) {
      const QString file = QString::fromStdString(path.filename().string());
      names += paths.size() == 1 ? file : "\"" + file + "\" ";
    }
    auto* field = panel->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(field, nullptr) << "the panel has no file name field";
    field->setText(names.trimmed());
    static_cast<QDialog*>(panel)->accept();  // the panel's own accept, as its Open button
    QApplication::processEvents();
  }
  static void answer_file_panel(const std::string& name, const fs::path& path) {
    answer_file_panel(name, std::vector<fs::path>{path});
  }

  // Lists first.txt and second.txt ("Good morning") on the Files tab, through "Choose files…",
  // and waits until the batch can be started.
  void list_batch_of_two_texts() {
    std::vector<fs::path> texts;
    for (const char* name : {"first.txt", "second.txt"}) {
      texts.push_back(files() / name);
      std::ofstream(texts.back()) << "Good morning\n";
    }
    click("file-tab");
    click("choose-file");
    answer_file_panel("open-panel", texts);
    ASSERT_NE(await("start-batch", true), nullptr) << files_tab();
  }

  // Opens the PDF in the window with the layout kept, translates it into German and saves it.
  void translate_and_save_with_layout_kept(const fs::path& pdf) {
    write_settings(R"({"first_run_setup_pending": false, "target_language": "de", "pdf_layout": true})");
    start(test_model("journey-de"), {pdf.string()});
    ASSERT_TRUE(wait_for([this] { return log().find("model ready") != std::string::npos; })) << log();
    click("translate-file");
    // A whole document through the generated model: on a loaded machine it takes minutes.
    ASSERT_NE(await("save-file", true, std::chrono::seconds(240)), nullptr) << files_tab();
    click("save-file");
    ASSERT_NE(await("reveal-file", false, std::chrono::seconds(120)), nullptr) << files_tab();
  }

  // Opens the Models window from the model menu and runs `inside` while it is open (a modal
  // dialog: `inside` runs within its own loop); the window is closed afterwards.
  static void with_models_window(const std::function<void()>& inside) {
    bool ran = false;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      QWidget* window = find("models-window");
      if (ran || window == nullptr || !window->isVisible()) return;
      poll.stop();
      inside();
      ran = true;
      window->close();
    });
    poll.start();
    click("models");
    click("manage-models");
    ASSERT_TRUE(wait_for([&] { return ran; }));
  }

  std::vector<std::string> desktop_requests;
  int quits = 0;

 private:
  fs::path profile_, files_;
  bool real_desktop_ = false;
  std::unique_ptr<tolvane::shell::Shell> shell_;
};

}  // namespace tolvane_journey
