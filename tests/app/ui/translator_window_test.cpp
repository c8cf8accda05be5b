// The translator window on Qt's offscreen platform: its widgets follow the window model in
// each state, typed non-ASCII text reaches the view, and a generated model's answer streams
// into the output pane and is copied with Ctrl+Shift+C.

#include "app/ui/view/translator_window.hpp"

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QThread>
#include <QTimer>

#include "app/files/batch_panel.hpp"
#include "app/files/file_view.hpp"
#include "app/i18n/i18n.hpp"
#include "app/ui/common/searchable_select.hpp"
#include "app/ui/event_wait.hpp"
#include "app/ui/key_input.hpp"
#include "app/ui/view/text_pane.hpp"
#include "app/models/models_list.hpp"
#include "app/shell/platform.hpp"
#include "app/view/output.hpp"
#include "app/view/status_line.hpp"
#include "app/view/translator_view.hpp"
#include "app/view/types.hpp"
#include "appdata/settings.hpp"
#include "support/temp_dir.hpp"

namespace tolvane::ui {
namespace {

using test::model_file;
using test::press_in_window;
using test::send_key;
using test::type_text;
using test::wait_until;

std::unique_ptr<TranslatorWindow> open_window(std::optional<std::string> model) {
  TranslatorWindowOptions options;
  options.settings.first_run_setup_pending = false;
  if (model) options.model_path = *model;
  return test::shown(std::make_unique<TranslatorWindow>(std::move(options)));
}

template <typename W = QWidget>
W* child(TranslatorWindow& window, const char* id) {
  W* found = window.findChild<W*>(id);
  EXPECT_NE(found, nullptr) << id;
  return found;
}

// Every element of the model has its widget, shown and enabled as the model says.
void expect_widgets_follow_model(TranslatorWindow& window) {
  window.redraw();
  QApplication::processEvents();
  int checked = 0;
  for (const view::Element& e : window.window_model().elements) {
    auto* widget = window.findChild<QWidget*>(QString::fromStdString(e.id));
    if (!widget) continue;
    ++checked;
    bool ancestors_shown = true;
    for (QWidget* p = widget->parentWidget(); p && p != &window; p = p->parentWidget())
      ancestors_shown = ancestors_shown && p->isVisible();
    if (ancestors_shown) {
      EXPECT_EQ(widget->isVisible(), e.visible) << e.id;
    }
    if (e.id != "status") {
      EXPECT_EQ(widget->isEnabled() || !widget->isVisible(), e.enabled || !e.visible) << e.id;
    }
  }
  EXPECT_GT(checked, 40);
}

TEST(TranslatorWindow, WithoutModelShowsTheSetupPage) {
  auto window = open_window(std::nullopt);
  expect_widgets_follow_model(*window);
  EXPECT_FALSE(child(*window, "toolbar")->isVisible());
  EXPECT_TRUE(child(*window, "setup-page")->isVisible());
  EXPECT_TRUE(child(*window, "settings")->isVisible());
  EXPECT_FALSE(child(*window, "models")->isVisible());
}

TEST(TranslatorWindow, ReadyModelShowsToolbarPanesAndStatus) {
  auto window = open_window(model_file("ui-ja"));
  ASSERT_TRUE(wait_until([&] { return window->view().model_life.loaded(); }));
  expect_widgets_follow_model(*window);
  EXPECT_TRUE(child(*window, "translate")->isVisible());
  EXPECT_FALSE(child(*window, "stop")->isVisible());
  EXPECT_TRUE(child(*window, "source-input")->isVisible());
  EXPECT_FALSE(child(*window, "copy")->isEnabled());
  EXPECT_EQ(child<QAbstractButton>(*window, "options")->text(), "Context && glossary");
  EXPECT_EQ(child<QAbstractButton>(*window, "models")->text(), "ui-ja");
  // The options button opens the context and glossary panel.
  child<QAbstractButton>(*window, "options")->click();
  expect_widgets_follow_model(*window);
  EXPECT_TRUE(child(*window, "context-input")->isVisible());
}

TEST(TranslatorWindow, TypedCjkAndRightToLeftTextReachesTheView) {
  auto window = open_window(model_file("ui-ja"));
  auto* source = child<TextPane>(*window, "source-input");
  source->setFocus();
  type_text(source, "日本語のテキスト");
  EXPECT_EQ(window->view().ports.source_input.text(), "日本語のテキスト");
  window->redraw();
  EXPECT_EQ(child<QLabel>(*window, "source-chars")->text(), "8 characters");
  EXPECT_TRUE(child(*window, "clear")->isEnabled());
  child<QAbstractButton>(*window, "clear")->click();
  EXPECT_EQ(source->text(), "");
  type_text(source, "שלום עולם 😀");
  EXPECT_EQ(window->view().ports.source_input.text(), "שלום עולם 😀");
  window->redraw();
  EXPECT_EQ(child<QLabel>(*window, "source-chars")->text(), "11 characters");
}

TEST(TranslatorWindow, LanguagePromptButtonsAnswerThePrompt) {
  auto window = open_window(model_file("ui-ja"));
  ASSERT_TRUE(wait_until([&] { return window->view().model_life.loaded(); }));
  auto* source = child<TextPane>(*window, "source-input");
  source->set_text("Bonjour");
  window->view().set_text_requirement(
      view::requirement::AskSource{appdata::settings::TargetPair{"ja", "en"}});
  window->redraw();
  QApplication::processEvents();
  EXPECT_TRUE(child(*window, "pane-prompt")->isVisible());
  EXPECT_FALSE(child(*window, "output-input")->isVisible());
  EXPECT_EQ(child<QLabel>(*window, "pane-prompt-text")->text(), "Which language is this text in?");
  QAbstractButton* first = nullptr;
  for (auto* button : child(*window, "pane-prompt")->findChildren<QAbstractButton*>())
    if (button->objectName().startsWith("prompted-") && !first) first = button;
  ASSERT_NE(first, nullptr);
  first->click();
  EXPECT_FALSE(window->view().text_requirement().has_value());
  window->redraw();
  QApplication::processEvents();
  EXPECT_TRUE(child(*window, "output-input")->isVisible());
}

// A target chosen in one run is the target of the next: the settings file the first window
// wrote, read again, gives the second window the same target on its button and in its list.
TEST(TranslatorWindow, ChosenTargetComesBackAfterARestart) {
  std::string written;
  {
    TranslatorWindowOptions options;
    options.settings.first_run_setup_pending = false;
    options.model_path = model_file("ui-ja");
    options.saved = [&](const appdata::settings::Settings& s) { written = appdata::settings::settings_json(s).value(); };
    auto window = test::shown(std::make_unique<TranslatorWindow>(std::move(options)));
    ASSERT_TRUE(wait_until([&] { return window->view().model_life.loaded(); }));
    auto* target = child<SearchableSelect>(*window, "target-select");
    target->open_popup();
    type_text(target->search_field(), "French");
    send_key(target->search_field(), Qt::Key_Return);
    window->redraw();
    EXPECT_EQ(target->text(), "French");
  }
  ASSERT_FALSE(written.empty());
  auto read = appdata::settings::read_settings(written);
  ASSERT_TRUE(read.has_value()) << read.error();
  TranslatorWindowOptions options;
  options.settings = *read;
  options.model_path = model_file("ui-ja");
  auto window = test::shown(std::make_unique<TranslatorWindow>(std::move(options)));
  ASSERT_TRUE(wait_until([&] { return window->view().model_life.loaded(); }));
  window->redraw();
  auto* target = child<SearchableSelect>(*window, "target-select");
  EXPECT_EQ(target->text(), "French");
  ASSERT_TRUE(target->selected().has_value());
  EXPECT_EQ(target->rows().at(*target->selected()).label, "French");
}

// A model file chosen in File > Open's panel (which offers a filter for model files) becomes the
// model in use: the settings the window saves name it, and a window started on those settings
// loads it again in place of the setup page.
TEST(TranslatorWindow, AModelFileChosenInTheOpenPanelIsInUseAfterARestart) {
  const std::filesystem::path model = model_file("ui-ja");
  std::string written;
  {
    TranslatorWindowOptions options;
    options.settings.first_run_setup_pending = false;
    options.saved = [&](const appdata::settings::Settings& s) { written = appdata::settings::settings_json(s).value(); };
    auto window = test::shown(std::make_unique<TranslatorWindow>(std::move(options)));
    ASSERT_TRUE(child(*window, "setup-page")->isVisible());
    window->choose_file();
    QApplication::processEvents();
    auto* panel = window->findChild<QFileDialog*>("open-panel");
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->nameFilters().contains("Translation models (*.gguf *.GGUF)")) << panel->nameFilters().join(" | ").toStdString();
    panel->selectNameFilter("Translation models (*.gguf *.GGUF)");
    panel->setDirectory(QString::fromStdString(model.parent_path().string()));
    auto* name = panel->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    name->setText(QString::fromStdString(model.filename().string()));
    QAbstractButton* open = panel->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open);
    ASSERT_TRUE(wait_until([&] { return open->isEnabled(); }, 30000));
    open->click();
    ASSERT_TRUE(wait_until([&] { return window->view().model_life.loaded(); }));
    EXPECT_FALSE(window->view().file_tab());
  }
  auto read = appdata::settings::read_settings(written);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->model, std::optional<std::string>(model.string()));
  EXPECT_FALSE(read->first_run_setup_pending);
  TranslatorWindowOptions options;
  options.settings = *read;
  auto window = test::shown(std::make_unique<TranslatorWindow>(std::move(options)));
  ASSERT_TRUE(wait_until([&] { return window->view().model_life.loaded(); }));
  window->redraw();
  QApplication::processEvents();
  const QWidget* setup = window->findChild<QWidget*>("setup-page");
  EXPECT_TRUE(setup == nullptr || !setup->isVisible());
  EXPECT_TRUE(child(*window, "source-input")->isVisible());
  EXPECT_EQ(child<QAbstractButton>(*window, "models")->text(), "ui-ja");
}

// A model file handed to the running window, by File > Open or by a second start, is used as
// a model file given at start: it loads in place of the setup page, and no file is opened.
TEST(TranslatorWindow, AModelFileHandedOverIsUsedAsTheModel) {
  for (const bool by_second_start : {false, true}) {
    SCOPED_TRACE(by_second_start ? "second start" : "File > Open");
    auto window = open_window(std::nullopt);
    ASSERT_TRUE(child(*window, "setup-page")->isVisible());
    const std::string model = model_file("ui-ja");
    if (by_second_start) {
      std::vector<std::string> pending{model};
      ASSERT_TRUE(window->take_pending_files(pending));
      EXPECT_TRUE(pending.empty());
    } else {
      files::apply_picker_result(window->view().files_context(), ports::panel::Paths{{model}});
    }
    ASSERT_TRUE(wait_until([&] { return window->view().model_life.loaded(); }));
    window->redraw();
    QApplication::processEvents();
    EXPECT_FALSE(window->view().file_tab());
    EXPECT_FALSE(window->view().languages.automatic);
    EXPECT_TRUE(window->view().files_context().batch.jobs.empty());
    EXPECT_FALSE(child(*window, "setup-page")->isVisible());
    EXPECT_TRUE(child(*window, "source-input")->isVisible());
    EXPECT_EQ(child<QAbstractButton>(*window, "models")->text(), "ui-ja");
  }
}

// Files handed to the running window wait while the setup's model is being prepared, and are
// taken once it is ready.
TEST(TranslatorWindow, HandedOverFilesWaitWhileTheSetupModelIsPrepared) {
  auto window = open_window(std::nullopt);
  ASSERT_TRUE(child(*window, "setup-page")->isVisible());
  tolvane_test::TempDir dir("tolvane-handed-over");
  const auto text = dir.write("notes.txt", "Good morning\n");
  view::TranslatorView& v = window->view();
  v.model_choice.set_pending(engine::models::builtin_catalog().front());
  v.status = view::status::Loading{0.5f};
  std::vector<std::string> pending{text.string()};
  EXPECT_FALSE(window->take_pending_files(pending));
  EXPECT_EQ(pending.size(), 1u);
  EXPECT_FALSE(v.files_context().file_view.io_busy);
  EXPECT_FALSE(v.files_context().file_view.loaded);
  // Ready: the waiting file is taken and read.
  v.model_choice.set_pending(nullptr);
  v.status = view::status::Unloaded{};
  EXPECT_TRUE(window->take_pending_files(pending));
  EXPECT_TRUE(pending.empty());
  EXPECT_TRUE(wait_until([&] { return v.files_context().file_view.loaded.has_value(); }));
}

// The stored model's file is gone and no setup is needed: the Models window opens with the
// main window; with the file in place it does not.
TEST(TranslatorWindow, AStoredModelThatCannotBeChosenOpensTheModelsWindow) {
  // The Models window is modal: a timer running inside its event loop sees and closes it.
  int opened = 0;
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == "models-window" && w->isVisible()) {
        ++opened;
        w->close();
      }
  });
  closer.start(20);
  tolvane_test::TempDir folder;
  TranslatorWindowOptions options;
  options.settings.first_run_setup_pending = false;
  options.settings.model = "plamo-3-translate-2b-Q4_K_M";
  options.settings.models_dir = folder.path();
  options.settings.first_languages = appdata::settings::FirstLanguages{{"en", "ja"}, false, false, true, true};
  auto window = test::shown(std::make_unique<TranslatorWindow>(std::move(options)));
  ASSERT_TRUE(wait_until([&] { return opened == 1; }, 10000));
  window.reset();

  auto with_model = open_window(model_file("ui-ja"));
  ASSERT_TRUE(wait_until([&] { return with_model->view().model_life.loaded(); }));
  QApplication::processEvents();
  EXPECT_EQ(opened, 1);
}

// The status bar's licence button names the licence of a catalogue model waiting for the
// agreement and opens its page.
TEST(TranslatorWindow, TheLicenceButtonNamesTheLicenceAndOpensIt) {
  struct RecordingPlatform : shell::PlatformRequests {
    std::vector<std::string> opened;
    void open_url(const std::string& address) override { opened.push_back(address); }
    void reveal_path(const std::filesystem::path&) override {}
    void open_path(const std::filesystem::path&) override {}
  } platform;
  tolvane_test::TempDir folder;
  const engine::models::CatalogEntry* plamo = engine::models::find_entry("plamo-3-translate-2b-Q4_K_M");
  ASSERT_TRUE(plamo);
  std::filesystem::copy_file(model_file("ui-ja"), folder / std::string(plamo->file_name));
  TranslatorWindowOptions options;
  options.settings.first_run_setup_pending = false;
  options.settings.license_accepted = false;
  options.settings.model = "plamo-3-translate-2b-Q4_K_M";
  options.settings.models_dir = folder.path();
  options.platform = &platform;
  auto window = test::shown(std::make_unique<TranslatorWindow>(std::move(options)));
  window->view().model_choice.choose(view::ModelChoice::catalog(*plamo));
  window->view().status = view::status::LicenseRequired{};
  window->redraw();
  QApplication::processEvents();
  auto* licence = child<QAbstractButton>(*window, "model-license");
  ASSERT_TRUE(licence->isVisible());
  EXPECT_EQ(licence->text(), "PLaMo Community License");
  licence->click();
  ASSERT_EQ(platform.opened.size(), 1u);
  EXPECT_EQ(platform.opened.front(), models::license_url());
}

// Settings opens only when no other dialog is open over the window.
TEST(TranslatorWindow, SettingsWaitWhileAnotherDialogIsOpen) {
  auto window = open_window(model_file("ui-ja"));
  EXPECT_TRUE(window->can_open_settings());
  std::optional<bool> inside;
  QDialog other(window.get());
  QTimer::singleShot(0, &other, [&] {
    inside = window->can_open_settings();
    other.reject();
  });
  other.exec();
  ASSERT_TRUE(inside.has_value());
  EXPECT_FALSE(*inside);
  EXPECT_TRUE(window->can_open_settings());
}

// A new interface language drops the texts written in the old one: the model notice and an
// error on the status line; an error that waits for a reload stays.
TEST(TranslatorWindow, ALanguageChangeDropsTheOldNoticeAndError) {
  auto window = open_window(model_file("ui-ja"));
  ASSERT_TRUE(wait_until([&] { return window->view().model_life.loaded(); }));
  view::TranslatorView& v = window->view();
  v.model_records.notice = "Restored the model";
  v.status = view::status::Error{"Translation failed"};
  window->settings_changed(shell::SettingsHost::ViewChange::Language);
  EXPECT_FALSE(v.model_records.notice.has_value());
  EXPECT_TRUE(std::holds_alternative<view::status::Ready>(v.status));
  v.model_life.engine_lost();
  v.status = view::status::Error{"The engine stopped"};
  window->settings_changed(shell::SettingsHost::ViewChange::Language);
  EXPECT_TRUE(std::holds_alternative<view::status::Error>(v.status));
  v.model_life.engine_restarted();
}

// "Reset settings" while a typed text is being translated: that job stops, its output goes,
// and the text is translated again with the reset settings, by the model file the window was
// given (the reset does not turn the automatic model choice on).
TEST(TranslatorWindow, SettingsResetStopsTheTypedJobAndTranslatesAgain) {
  auto window = open_window(model_file("ui-ja"));
  ASSERT_TRUE(wait_until([&] { return window->view().model_life.loaded(); }));
  view::TranslatorView& v = window->view();
  auto* source = child<TextPane>(*window, "source-input");
  auto* output = child<TextPane>(*window, "output-input");
  ASSERT_TRUE(v.typed_job.automatic());
  source->setFocus();
  // German: neither the target before the reset nor the system's default target after it.
  type_text(source, QStringLiteral("Guten Morgen, wie geht es dir heute?"));  // after the typing pause
  ASSERT_TRUE(wait_until([&] { return !v.typed_job.running() && output->text() == "こんにちは、世界。"; }))
      << "output: " << output->text();
  // A job in flight: its partial answer is on the screen.
  v.typed_job.sent(4242, view::TextRequest{}, 0, v.ports.main.now());
  view::set_output_text(v, "partial");
  window->settings_changed(shell::SettingsHost::ViewChange::Reset);
  EXPECT_NE(v.typed_job.job(), std::optional<std::uint64_t>(4242));
  EXPECT_NE(output->text(), "partial");
  // Translated again: the model's answer comes back.
  ASSERT_TRUE(wait_until([&] { return !v.typed_job.running() && output->text() == "こんにちは、世界。"; }))
      << "output: " << output->text();
  EXPECT_FALSE(std::holds_alternative<view::status::Error>(v.status));
}

TEST(TranslatorWindow, StopTakesOneClickOfADoubleClick) {
  auto window = open_window(model_file("ui-ja"));
  window->view().typed_job.sent(42, view::TextRequest{}, 0, window->view().ports.main.now());
  window->redraw();
  QApplication::processEvents();
  auto* stop = child<QAbstractButton>(*window, "stop");
  ASSERT_TRUE(stop->isVisible());
  int clicks = 0;
  QObject::connect(stop, &QAbstractButton::clicked, [&] { ++clicks; });
  const QPointF at(stop->width() / 2.0, stop->height() / 2.0);
  const QPointF global = stop->mapToGlobal(at);
  auto mouse = [&](QEvent::Type type) {
    QMouseEvent event(type, at, global, Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(stop, &event);
  };
  mouse(QEvent::MouseButtonPress);
  mouse(QEvent::MouseButtonRelease);
  mouse(QEvent::MouseButtonDblClick);
  mouse(QEvent::MouseButtonRelease);
  EXPECT_EQ(clicks, 1);
  EXPECT_FALSE(window->view().typed_job.running());
  EXPECT_TRUE(std::holds_alternative<view::status::Stopped>(window->view().status));
}

TEST(TranslatorWindow, KeyboardMovesBetweenThePanesAndNamesThem) {
  auto window = open_window(model_file("ui-ja"));
  ASSERT_TRUE(wait_until([&] { return window->view().model_life.loaded(); }));
  window->redraw();
  auto* source = child<TextPane>(*window, "source-input");
  auto* output = child<TextPane>(*window, "output-input");
  EXPECT_EQ(source->accessibleName(), "Type or paste text to translate");
  EXPECT_FALSE(output->accessibleName().isEmpty());
  source->setFocus();
  QApplication::processEvents();
  ASSERT_TRUE(source->hasFocus());
  send_key(source, Qt::Key_Tab);  // Tab leaves the pane instead of typing a tab
  QApplication::processEvents();
  EXPECT_TRUE(output->hasFocus());
  EXPECT_EQ(source->text(), "");
}

struct Answer {
  const char* model;
  const char* typed;
  const char* expected;
};

class StreamedAnswer : public testing::TestWithParam<Answer> {};

TEST_P(StreamedAnswer, AppearsInTheOutputAndIsCopied) {
  const Answer& a = GetParam();
  auto window = open_window(model_file(a.model));
  ASSERT_TRUE(wait_until([&] { return window->view().model_life.loaded(); }));
  auto* source = child<TextPane>(*window, "source-input");
  auto* output = child<TextPane>(*window, "output-input");
  // Only Ctrl+Enter translates: automatic translation is off.
  child<QAbstractButton>(*window, "auto-translate")->click();
  ASSERT_FALSE(window->view().typed_job.automatic());
  source->setFocus();
  type_text(source, QString::fromUtf8(a.typed));
  press_in_window(source, Qt::Key_Return, Qt::ControlModifier, "\r");  // translate now, past the window's shortcuts
  ASSERT_TRUE(wait_until([&] { return output->text() == a.expected && !window->view().typed_job.running(); }))
      << "output: " << output->text();
  EXPECT_EQ(source->text(), a.typed);  // Ctrl+Enter added no line
  QGuiApplication::clipboard()->clear();
  send_key(source, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), a.expected);
  window->redraw();
  EXPECT_EQ(child<QAbstractButton>(*window, "copy")->text(), "Copied");
}

INSTANTIATE_TEST_SUITE_P(Models, StreamedAnswer,
                         testing::Values(Answer{"ui-ja", "Good morning", "こんにちは、世界。"},
                                         Answer{"ui-he", "日本語の文です。", "שלום"},
                                         Answer{"ui-en", "Добрый день", "Good morning to you."}));

TEST(TranslatorWindow, JapaneseInterface) {
  i18n::set_current_locale("ja");
  auto window = open_window(model_file("ui-ja"));
  ASSERT_TRUE(wait_until([&] { return window->view().model_life.loaded(); }));
  window->redraw();
  const QString translate = child<QAbstractButton>(*window, "translate")->text();
  i18n::set_current_locale("en");
  EXPECT_EQ(translate.toStdString(), i18n::text_in("ja", "action.translate"));
}

}  // namespace
}  // namespace tolvane::ui
