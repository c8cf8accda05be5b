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

// A paper read for the engine keeps "For papers" on its card when the engine is no longer
// ready (another engine chosen in Settings that does not pass its check), for as long as the
// paper read for it is the one loaded: it is read again for the output now in force, which
// no longer offers it.
TEST_F(PaperJourney, APaperReadForTheEngineKeepsForPapersWhenTheEngineIsNoLongerReady) {
  start_with_engine("ok");
  open_paper();
  ASSERT_NE(await("pdf-output-2", true), nullptr) << files_tab();
  click("pdf-output-2");
  ASSERT_TRUE(wait_for([this] {
    const auto& fv = translator()->view().files_context().file_view;
    return checked("pdf-output-2") && !fv.io_busy && fv.loaded &&
           fv.loaded->pdf_choice == tolvane::files::PdfOutputChoice::Babeldoc;
  })) << files_tab();

  // What the card shows at the moment the engine's status leaves Ready.
  std::optional<bool> offered, reading;
  QObject::connect(&shell(), &tolvane::shell::Shell::babeldoc_status_changed, translator(), [&] {
    if (offered || shell().babeldoc_status().kind == babeldoc::BabeldocStatus::Ready) return;
    translator()->redraw();
    offered = shown("pdf-output-2");
    reading = shown("file-io");
  });
  click("settings");
  click("settings-advanced");
  click("babeldoc-choose");
  answer_file_panel("babeldoc-open-panel", stand_in_engine("wrong_version"));
  ASSERT_TRUE(wait_for([] { return shown("babeldoc-status") && text_of("babeldoc-status") != "Ready to use"; }));
  click("settings-close");
  ASSERT_TRUE(offered.has_value());
  EXPECT_TRUE(*offered) << "the paper read for the engine lost \"For papers\"";
  EXPECT_TRUE(*reading) << "the paper is read again";
  ASSERT_TRUE(wait_for([this] {
    const auto& fv = translator()->view().files_context().file_view;
    return !fv.io_busy && fv.loaded && fv.loaded->pdf_choice != tolvane::files::PdfOutputChoice::Babeldoc;
  })) << files_tab();
  EXPECT_TRUE(wait_for([] { return shown("pdf-output-0") && !shown("pdf-output-2"); })) << files_tab();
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
  // The PLaMo model detects each file's language, but the engine needs the source chosen: its
  // choice brings the source select back in place of the fixed label.
  EXPECT_TRUE(shown("fixed-source"));
  EXPECT_FALSE(shown("source-select"));
  click("batch-format-2");
  EXPECT_TRUE(wait_for([] { return checked("batch-format-2"); }));
  EXPECT_EQ(settings_on_disk()["pdf_babeldoc"], true);
  EXPECT_TRUE(wait_for([] { return shown("source-select") && !shown("fixed-source"); }));
}

}  // namespace
}  // namespace tolvane_journey
