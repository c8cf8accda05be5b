// A batch runs with the settings of its start. While its list is shown on the Files tab, the
// toolbar shows them as fixed labels in place of the language and style selects, and the
// context and glossary panel shows the context and glossary it runs with, read-only; the text
// tab keeps its editable controls.

#include <algorithm>
#include <variant>

#include "journey.hpp"

namespace tolvane_journey {
namespace {

TEST_F(Journey, AStartedBatchShowsTheSettingsItRunsWith) {
  write_settings(R"({"first_run_setup_pending": false, "target_language": "ja", "target_auto": false,)"
                 R"( "translation_style": "polite", "glossary": "Morning = おはよう\nEvening => こんばんは"})");
  start(test_model("journey-de"));
  ASSERT_TRUE(wait_for([this] { return log().find("model ready") != std::string::npos; })) << log();
  click("options");
  type("context-input", "Minutes of the harbour meeting");

  ASSERT_NO_FATAL_FAILURE(list_batch_of_two_texts());

  // Listed: the model has no list of pairs, so each file's language is detected; the target and
  // the style can still be changed.
  EXPECT_FALSE(shown("source-select"));
  ASSERT_TRUE(shown("fixed-source"));
  EXPECT_EQ(text_of("fixed-source"), "Detect for each file");
  EXPECT_TRUE(shown("target-select"));
  EXPECT_TRUE(shown("style-select"));
  EXPECT_FALSE(shown("fixed-target"));
  EXPECT_TRUE(shown("context-input"));
  EXPECT_FALSE(shown("fixed-context"));

  click("start-batch");
  ASSERT_TRUE(wait_for([this] {
    const auto& jobs = translator()->view().files_context().batch.jobs;
    return !translator()->view().files_context().run.batch_running() &&
           std::all_of(jobs.begin(), jobs.end(), [](const tolvane::files::BatchJob& j) {
             return std::holds_alternative<tolvane::files::job_state::Saved>(j.state);
           });
  }, std::chrono::seconds(120))) << files_tab();

  // Started: what it ran with, as labels and read-only boxes.
  EXPECT_FALSE(shown("source-select"));
  EXPECT_EQ(text_of("fixed-source"), "Detect for each file");
  EXPECT_FALSE(shown("target-select"));
  ASSERT_TRUE(shown("fixed-target"));
  EXPECT_EQ(text_of("fixed-target"), "Japanese");
  EXPECT_FALSE(shown("style-select"));
  ASSERT_TRUE(shown("fixed-style"));
  EXPECT_EQ(text_of("fixed-style"), "Polite (desu/masu)");
  EXPECT_FALSE(shown("context-input"));
  EXPECT_FALSE(shown("glossary-input"));
  ASSERT_TRUE(shown("fixed-context"));
  EXPECT_EQ(text_of("fixed-context"), "Minutes of the harbour meeting");
  ASSERT_TRUE(shown("fixed-glossary"));
  EXPECT_EQ(text_of("fixed-glossary"), "Morning → おはよう\nEvening → こんばんは");
  EXPECT_EQ(find("options")->accessibleName().toStdString(), "Context & glossary (2)");
  if (const char* shots = std::getenv("TOLVANE_TEST_SHOTS"))
    shell().main_window()->grab().save(QString::fromUtf8(shots) + "/batch-fixed-settings.png");

  // The text tab: the controls to change, with what was typed.
  click("text-tab");
  EXPECT_TRUE(shown("source-select"));
  EXPECT_TRUE(shown("target-select"));
  EXPECT_TRUE(shown("style-select"));
  EXPECT_FALSE(shown("fixed-source"));
  EXPECT_FALSE(shown("fixed-target"));
  EXPECT_FALSE(shown("fixed-style"));
  EXPECT_TRUE(shown("context-input"));
  EXPECT_FALSE(shown("fixed-context"));
  EXPECT_EQ(text_of("context-input"), "Minutes of the harbour meeting");
}

}  // namespace
}  // namespace tolvane_journey
