// The external PDF engine, chosen in Settings (the stand-in that speaks BabelDOC's command
// line and calls the program's endpoint through the openai client): a PDF in the Files tab
// and in the batch panel offers "For papers", and a run of it is saved as a PDF beside the
// source.

#include "paper_journey.hpp"

namespace tolvane_journey {
namespace {

TEST_F(PaperJourney, ForPapersIsOfferedAndItsRunIsSavedAsAPdf) {
  start_with_engine("ok");
  const fs::path pdf = open_paper();
  ASSERT_NE(await("pdf-output-2"), nullptr) << "the third output is not offered";
  EXPECT_EQ(text_of("pdf-output-2"), "For papers (BabelDOC, experimental)");
  click("pdf-output-2");
  ASSERT_TRUE(wait_for([] { return checked("pdf-output-2"); }));
  EXPECT_EQ(settings_on_disk()["pdf_babeldoc"], true);
  EXPECT_EQ(text_of("file-pdf-note"), "Keeps formulas and columns. May take several minutes.");
  choose_source("Engl", "English");  // the engine is told the paper's language
  click("translate-file");
  ASSERT_NE(await("save-file", true, std::chrono::seconds(120)), nullptr) << text_of("file-notice") << log();
  click("save-file");
  const fs::path saved = files() / "paper.ja.layout.pdf";
  ASSERT_TRUE(wait_for([&] { return fs::exists(saved) && shown("open-saved-file"); })) << log();
  EXPECT_EQ(babeldoc_test::sh("qpdf --check '" + saved.string() + "' >/dev/null"), 0);
  EXPECT_NE(babeldoc_test::sh_output("pdftotext '" + saved.string() + "' -").find("Translated paper text."),
            std::string::npos);
  EXPECT_TRUE(fs::exists(pdf));
  EXPECT_NE(log().find("babeldoc: finished as ok"), std::string::npos) << log();
}

// "For papers" with the source detected: an English paper is not run until its source is
// chosen in the toolbar (only a paper detected as Japanese goes with its detected source).
TEST_F(PaperJourney, ForPapersAsksForTheSourceOfAPaperNotInJapanese) {
  start_with_engine("ok");
  open_paper();
  click("pdf-output-2");
  ASSERT_TRUE(wait_for([] { return checked("pdf-output-2"); }));
  EXPECT_EQ(text_of("source-select"), "English · Auto");  // detected, not chosen
  click("translate-file");
  EXPECT_TRUE(wait_for([] {
    return text_of("file-notice-name") == "For papers, choose the source language if the PDF is not in Japanese.";
  })) << files_tab();
  EXPECT_FALSE(running());
  EXPECT_FALSE(shown("save-file"));
  EXPECT_EQ(log().find("babeldoc: started"), std::string::npos) << log();
}

// The engine chosen in an earlier session is checked again at start; a paper opened before
// its verdict arrives is offered "For papers" once it does, still chosen.
TEST_F(PaperJourney, APaperOpenedBeforeTheEngineCheckKeepsForPapersChosen) {
  const CheckGate gate(files() / "engine-checked");
  start_with_engine_checked_later();
  open_paper();
  EXPECT_FALSE(shown("pdf-output-2")) << files_tab();
  EXPECT_FALSE(checked("pdf-output-2"));
  EXPECT_EQ(settings_on_disk()["pdf_babeldoc"], true);
  gate.open();
  ASSERT_TRUE(wait_for([] { return checked("pdf-output-2"); })) << files_tab();
  EXPECT_EQ(text_of("pdf-output-2"), "For papers (BabelDOC, experimental)");
  EXPECT_EQ(settings_on_disk()["pdf_babeldoc"], true);
}

TEST_F(PaperJourney, TheBatchPanelOffersForPapers) {
  start_with_engine("ok");
  const fs::path first = babeldoc_test::make_pdf(files(), "first", {"The first paper of the list."});
  const fs::path second = babeldoc_test::make_pdf(files(), "second", {"The second paper of the list."});
  click("file-tab");
  click("choose-file");
  answer_file_panel("open-panel", std::vector<fs::path>{first, second});
  ASSERT_NE(await("batch-format-2"), nullptr) << "the third output is not offered";
  EXPECT_EQ(text_of("batch-format-2"), "For papers (BabelDOC, experimental)");
  click("batch-format-2");
  EXPECT_TRUE(wait_for([] { return checked("batch-format-2"); }));
  EXPECT_EQ(settings_on_disk()["pdf_babeldoc"], true);
}

}  // namespace
}  // namespace tolvane_journey
