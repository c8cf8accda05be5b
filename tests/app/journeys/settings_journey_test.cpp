// The settings have one owner: what is chosen in the Settings window is still in force, and
// still in settings.json, after the main window's own parts (the Files tab) saved a change.

#include <QComboBox>

#include "babeldoc/support.hpp"
#include "journey.hpp"

namespace tolvane_journey {
namespace {

class SettingsJourney : public Journey {
 protected:
  // The program over a profile whose model is the paper model, translating into Japanese.
  void start_with_paper_model() {
    write_settings(R"({"first_run_setup_pending": false, "model_fixed": true, "target_language": "ja"})");
    start(paper_model());
    ASSERT_TRUE(wait_for([this] { return log().find("model ready") != std::string::npos; })) << log();
  }
  // In the Files tab: a PDF chosen in the open panel, then its output set to the layout one.
  void choose_layout_output_of_a_pdf() {
    const fs::path pdf = babeldoc_test::make_pdf(files(), "paper", {"A paper about translation."});
    click("file-tab");
    click("choose-file");
    answer_file_panel("open-panel", pdf);
    ASSERT_NE(await("pdf-output-1", true), nullptr) << files_tab();
    click("pdf-output-1");
    ASSERT_TRUE(wait_for([this] { return settings_on_disk()["pdf_layout"] == true; })) << files_tab();
  }
  void open_settings() {
    click("settings");
    ASSERT_NE(await("settings-dialog"), nullptr);
  }
};

TEST_F(SettingsJourney, ThemeAndKeepRunningChosenInSettingsSurviveAFilesTabChange) {
  start_with_paper_model();
  open_settings();
  click("settings.theme_dark");
  click("resident");
  click("settings-close");
  ASSERT_EQ(settings_on_disk()["theme"], "dark");
  choose_layout_output_of_a_pdf();
  const nlohmann::json saved = settings_on_disk();
  EXPECT_EQ(saved["theme"], "dark");
  EXPECT_EQ(saved["resident"], true);
  EXPECT_TRUE(shell().resident());
  // The window shows what is in force.
  open_settings();
  EXPECT_TRUE(find<QAbstractButton>("settings.theme_dark")->isChecked());
  EXPECT_TRUE(find<QAbstractButton>("resident")->isChecked());
}

TEST_F(SettingsJourney, TheEngineChosenInSettingsSurvivesAFilesTabChange) {
  start_with_paper_model();
  open_settings();
  click("settings-advanced");
  click("babeldoc-choose");
  answer_file_panel("babeldoc-open-panel", stand_in_engine());
  ASSERT_TRUE(wait_for([] { return text_of("babeldoc-status") == "Ready to use"; })) << text_of("babeldoc-status");
  click("settings-close");
  choose_layout_output_of_a_pdf();
  EXPECT_EQ(settings_on_disk()["babeldoc_engine"], nlohmann::json(stand_in_engine().string()));
  // The engine is still the one in force.
  open_settings();
  click("settings-advanced");
  EXPECT_EQ(text_of("babeldoc-status"), "Ready to use");
  EXPECT_EQ(text_of("babeldoc-path"), stand_in_engine().string());
}

// The history size alone changed in Settings (the chunk size as it was): the choice is in
// settings.json and the typed text is translated again under it.
TEST_F(SettingsJourney, AHistorySizeChangedAloneIsSavedAndTheTextTranslatedAgain) {
  write_settings(R"({"first_run_setup_pending": false, "target_language": "de"})");
  start(test_model("journey-de"));
  ASSERT_TRUE(wait_for([this] { return log().find("model ready") != std::string::npos; })) << log();
  type("source-input", "Good morning");
  press("source-input", Qt::Key_Return, Qt::ControlModifier, "\r");
  ASSERT_TRUE(wait_for([] { return text_of("output-input") == "Guten Morgen."; })) << text_of("output-input");
  // What the output pane shows from here on, change by change.
  auto* output = find<QPlainTextEdit>("output-input");
  ASSERT_NE(output, nullptr);
  std::vector<std::string> shown;
  struct Watch {
    QMetaObject::Connection connection;
    ~Watch() { QObject::disconnect(connection); }
  } watch{QObject::connect(output, &QPlainTextEdit::textChanged, output,
                           [&shown, output] { shown.push_back(output->toPlainText().toStdString()); })};

  open_settings();
  click("settings-advanced");
  ASSERT_NE(await("history-tokens", true), nullptr);
  const std::string chunk = find<QComboBox>("chunk-tokens")->currentText().toStdString();
  // One step up the list, from the default 4096 to 2048, with the keyboard.
  EXPECT_EQ(find<QComboBox>("history-tokens")->currentText().toStdString(), "4096 tokens (default)");
  press("history-tokens", Qt::Key_Up);
  EXPECT_EQ(find<QComboBox>("history-tokens")->currentText().toStdString(), "2048 tokens");
  EXPECT_EQ(find<QComboBox>("chunk-tokens")->currentText().toStdString(), chunk);
  const nlohmann::json saved = settings_on_disk();
  ASSERT_TRUE(saved.contains("document")) << saved.dump();
  EXPECT_EQ(saved["document"]["history_tokens"], 2048);
  EXPECT_EQ(saved["document"]["chunk_tokens"], 1024);
  EXPECT_NE(log().find("long texts: chunks of 1024 tokens, history of 2048 tokens"), std::string::npos) << log();

  // The translation goes and comes again.
  EXPECT_TRUE(wait_for([&] { return !shown.empty() && shown.back() == "Guten Morgen."; },
                       std::chrono::seconds(20)))
      << shown.size();
  ASSERT_FALSE(shown.empty());
  EXPECT_NE(std::find(shown.begin(), shown.end(), ""), shown.end());
  EXPECT_EQ(text_of("output-input"), "Guten Morgen.");
  click("settings-close");
}

}  // namespace
}  // namespace tolvane_journey
