// The settings have one owner: what is chosen in the Settings window is still in force, and
// still in settings.json, after the main window's own parts (the Files tab) saved a change.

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

}  // namespace
}  // namespace tolvane_journey
