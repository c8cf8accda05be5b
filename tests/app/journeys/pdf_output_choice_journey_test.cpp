// The PDF output choice of a PDF opened in the Files tab follows the target it would be
// translated into, before any run: a target that PDFs cannot be written in (Persian) offers no
// PDF layout but says that the translation is saved as text, and a target that can have them
// (German) offers the bilingual and layout choices.

#include "journey.hpp"

namespace tolvane_journey {
namespace {

const char* const kTextOutput =
    "PDF layout is unavailable for this language. The translation will be saved as a UTF-8 text file (.txt).";

TEST_F(Journey, APdfForATargetWithoutPdfOutputSaysItIsSavedAsText) {
  write_settings(R"({"first_run_setup_pending": false, "target_language": "fa", "target_auto": false})");
  start(test_model("journey-de"));
  ASSERT_TRUE(wait_for([this] { return log().find("model ready") != std::string::npos; })) << log();
  click("file-tab");
  click("choose-file");
  answer_file_panel("open-panel", fs::path(JOURNEY_PDF));
  ASSERT_NE(await("file-pdf-text-output"), nullptr) << files_tab();
  EXPECT_EQ(text_of("file-pdf-text-output"), kTextOutput);
  EXPECT_FALSE(shown("pdf-output-0")) << files_tab();
  EXPECT_FALSE(shown("pdf-output-1")) << files_tab();
  if (const char* shots = std::getenv("TOLVANE_TEST_SHOTS"))
    shell().main_window()->grab().save(QString::fromUtf8(shots) + "/pdf-card-persian.png");

  // Into German the choices are there, and back into Persian they go again.
  click("target-select");
  type("target-select-search", "Germ");
  press("target-select-search", Qt::Key_Return);
  ASSERT_EQ(text_of("target-select"), "German");
  ASSERT_NE(await("pdf-output-1"), nullptr) << files_tab();
  EXPECT_TRUE(shown("pdf-output-0"));
  EXPECT_FALSE(shown("file-pdf-text-output"));
  click("target-select");
  type("target-select-search", "Pers");
  press("target-select-search", Qt::Key_Return);
  ASSERT_EQ(text_of("target-select"), "Persian");
  EXPECT_TRUE(wait_for([] { return shown("file-pdf-text-output") && !shown("pdf-output-0"); })) << files_tab();
}

}  // namespace
}  // namespace tolvane_journey
