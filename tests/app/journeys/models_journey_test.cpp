// Journeys of the model side: measuring the devices in the Models window, the model it
// recommends, a model file opened from disk that is still in use after a restart, the source
// language chosen on the toolbar, what the window says while no model is on the computer, and
// the status line while a batch of files is translated.

#include <QAction>
#include <QTimer>
#include <algorithm>

#include "model_journey.hpp"

namespace tolvane_journey {
namespace {

// The device panel of the Models window offers "Measure and choose" once the model is loaded;
// the measurement runs on the model in use, its result shows in the panel and the disk holds it.
TEST_F(ModelJourney, DevicesAreMeasuredFromTheModelsWindow) {
  write_settings(R"({"first_run_setup_pending": false, "license_accepted": true})");
  start(test_model("journey-de"));
  ASSERT_TRUE(wait_for([this] { return log().find("model ready") != std::string::npos; })) << log();
  std::string results;
  with_models_window([&] {
    click("model-details");
    ASSERT_NE(await("measure-devices", true, std::chrono::seconds(20)), nullptr)
        << "Measure and choose stays greyed out: " << text_of("measure-devices");
    click("measure-devices");
    ASSERT_TRUE(wait_for([this] { return log().find("automatic device:") != std::string::npos; })) << log();
    ASSERT_TRUE(wait_for([] { return shown("device-results"); }));
    results = text_of("device-results");
  });
  EXPECT_TRUE(results.starts_with("Measured: CPU ")) << results;
  EXPECT_NE(log().find(" device(s) with " + test_model("journey-de").string()), std::string::npos) << log();
  const auto settings = settings_on_disk();
  ASSERT_TRUE(settings["backend"]["measured"].is_object()) << settings.dump();
  EXPECT_EQ(settings["backend"]["measured"]["results"][0]["name"], "CPU");
}

// The Models window marks the model recommended for the target language in force: into
// Japanese, PLaMo 2B.
TEST_F(ModelJourney, TheModelsWindowMarksTheRecommendedModel) {
  write_settings(R"({"first_run_setup_pending": false, "license_accepted": true, "target_language": "ja"})");
  start(test_model("journey-de"));
  ASSERT_TRUE(wait_for([this] { return log().find("model ready") != std::string::npos; })) << log();
  std::vector<std::string> plamo, index;
  with_models_window([&] {
    plamo = labels_in("row-plamo-3-translate-2b-Q4_K_M");
    index = labels_in("row-indexteam/index-translate-2b/q4_k_m@3a0eca6ce931d88d00614d427ab3ed8ff0743902");
  });
  EXPECT_NE(std::find(plamo.begin(), plamo.end(), "Recommended"), plamo.end()) << ::testing::PrintToString(plamo);
  EXPECT_EQ(std::find(index.begin(), index.end(), "Recommended"), index.end());
}

// A model file opened with File > Open (its filter for model files chosen) is the model in
// use: settings.json names it, and after a restart it loads again in place of the setup page.
TEST_F(ModelJourney, AModelFileOpenedFromDiskIsInUseAfterARestart) {
  write_settings(R"({"first_run_setup_pending": false, "license_accepted": true})");
  const fs::path model = files() / "my-own-model.gguf";
  fs::copy_file(test_model("journey-de"), model);
  start();
  ASSERT_TRUE(await("setup-page")) << "no model yet: the setup page shows";
  auto* open = shell().main_window()->findChild<QAction*>("menu.open");  // File > Open…
  ASSERT_NE(open, nullptr);
  open->trigger();
  auto* panel = await<QFileDialog>("open-panel");
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(panel->nameFilters().contains("Translation models (*.gguf *.GGUF)"))
      << panel->nameFilters().join(" | ").toStdString();
  panel->selectNameFilter("Translation models (*.gguf *.GGUF)");
  answer_file_panel("open-panel", model);
  ASSERT_TRUE(wait_for([this] { return log().find("model ready: my-own-model") != std::string::npos; })) << log();
  EXPECT_EQ(settings_on_disk()["model"], model.string());
  EXPECT_EQ(text_of("models"), "my-own-model");

  restart();
  ASSERT_TRUE(wait_for([this] {
    return log().find("loading " + (files() / "my-own-model.gguf").string()) != std::string::npos &&
           text_of("models") == "my-own-model";
  })) << log();
  EXPECT_FALSE(shown("setup-page"));
  type("source-input", "Good morning");
  press("source-input", Qt::Key_Return, Qt::ControlModifier, "\r");
  EXPECT_TRUE(wait_for([] { return text_of("output-input") == "Guten Morgen."; })) << text_of("output-input");
}

// The source-language button reads the language chosen: typed into its search and confirmed
// with Enter, after a swap, and clicked in its list.
TEST_F(ModelJourney, TheSourceButtonShowsTheChosenLanguage) {
  write_settings(R"({"first_run_setup_pending": false, "target_language": "ja", "target_auto": false})");
  start(test_model("journey-de"));
  ASSERT_TRUE(wait_for([this] { return log().find("model ready") != std::string::npos; })) << log();
  EXPECT_EQ(text_of("source-select"), "Detect language");
  click("source-select");
  type("source-select-search", "Engl");
  press("source-select-search", Qt::Key_Return);
  EXPECT_EQ(text_of("source-select"), "English");
  click("swap");
  EXPECT_EQ(text_of("source-select"), "Japanese");
  click("source-select");
  click_row("source-select-list", "German");
  EXPECT_EQ(text_of("source-select"), "German");
}

// With no model on the computer and the setup put off, typed text waits for a model: the status
// line keeps "No model selected.", Translate stays, and no notice says that the installed models
// lack the text's language.
TEST_F(ModelJourney, WithoutAnyModelTypedTextWaitsForOne) {
  write_settings(R"({"target_language": "en", "target_auto": false})");
  start();
  ASSERT_TRUE(await("setup-page")) << "no model yet: the setup page shows";
  click("setup-later");
  ASSERT_TRUE(wait_for([] { return !shown("setup-page") && shown("source-input"); }));
  EXPECT_EQ(text_of("status"), "No model selected.");
  type("source-input", "Guten Morgen, wie geht es Ihnen heute? Ich hoffe, es geht Ihnen gut.");
  press("source-input", Qt::Key_Return, Qt::ControlModifier, "\r");
  // The window has judged the typed text once it knows the pair it waits for.
  ASSERT_TRUE(wait_for([this] { return translator()->view().missing_model_pair().has_value(); }));
  QApplication::processEvents();
  EXPECT_EQ(text_of("status"), "No model selected.");
  EXPECT_TRUE(shown("translate"));
  for (const std::string& text : shown_texts())
    EXPECT_EQ(text.find("do not translate this language"), std::string::npos) << text;
  EXPECT_EQ(text_of("output-input"), "");
}

// The status line on the Files tab tells how far the batch has got, before, during and after
// its run, instead of "Ready".
TEST_F(ModelJourney, TheStatusLineFollowsTheBatch) {
  write_settings(R"({"first_run_setup_pending": false, "target_language": "de", "target_auto": false})");
  start(test_model("journey-de"));
  ASSERT_TRUE(wait_for([this] { return log().find("model ready") != std::string::npos; })) << log();
  ASSERT_NO_FATAL_FAILURE(list_batch_of_two_texts());
  EXPECT_EQ(text_of("status"), "Waiting: 2 of 2");
  std::vector<std::string> seen;
  QTimer watch;
  watch.setInterval(1);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    const std::string now = text_of("status");
    if (seen.empty() || seen.back() != now) seen.push_back(now);
  });
  watch.start();
  click("start-batch");
  ASSERT_TRUE(wait_for([&] { return fs::exists(files() / "first.de.txt") && fs::exists(files() / "second.de.txt"); }))
      << files_tab();
  ASSERT_TRUE(wait_for([this] { return !translator()->view().files_context().run.batch_running(); }));
  watch.stop();
  EXPECT_TRUE(wait_for([] { return text_of("status") == "Saved 2 of 2 files."; })) << text_of("status");
  for (const std::string& text : seen) EXPECT_NE(text, "Ready") << ::testing::PrintToString(seen);
}

// What the loaded file needs is judged again when the target changes, not only at the next
// Translate: a PDF to be saved with its layout, which Arabic cannot be written into, is told to
// choose "Original + translation" once Arabic is chosen, and the notice goes with German.
TEST_F(ModelJourney, TheLoadedFileIsCheckedAgainWhenTheTargetChanges) {
  write_settings(R"({"first_run_setup_pending": false, "target_language": "de", "target_auto": false})");
  start(test_model("journey-de"));
  ASSERT_TRUE(wait_for([this] { return log().find("model ready") != std::string::npos; })) << log();
  click("file-tab");
  click("choose-file");
  answer_file_panel("open-panel", fs::path(JOURNEY_PDF));
  ASSERT_NE(await("pdf-output-1", true), nullptr) << files_tab();
  click("pdf-output-1");
  ASSERT_TRUE(wait_for([] { return checked("pdf-output-1"); })) << files_tab();
  EXPECT_FALSE(shown("file-requirement")) << text_of("file-requirement");

  const std::string sheet_only =
      "For this language, a PDF can only be saved as \u201cOriginal + translation\u201d. Choose it above.";
  click("target-select");
  type("target-select-search", "Arab");
  press("target-select-search", Qt::Key_Return);
  ASSERT_EQ(text_of("target-select"), "Arabic");
  click("translate-file");
  ASSERT_TRUE(wait_for([&] { return shown("file-requirement") && text_of("file-requirement") == sheet_only; }))
      << files_tab();
  click("target-select");
  type("target-select-search", "Germ");
  press("target-select-search", Qt::Key_Return);
  ASSERT_EQ(text_of("target-select"), "German");
  EXPECT_TRUE(wait_for([] { return !shown("file-requirement"); })) << files_tab();
}

}  // namespace
}  // namespace tolvane_journey
