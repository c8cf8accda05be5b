#pragma once

// The journeys of the external PDF engine: the program with the paper model (a generated
// PLaMo model that answers "Translated paper text."), the stand-in engine chosen in Settings,
// and a two-page English paper made by ghostscript opened in the Files tab.

#include "babeldoc/support.hpp"
#include "journey.hpp"

namespace tolvane_journey {

class PaperJourney : public Journey {
 protected:
  // The program with the paper model and settings.json's `more` keys.
  void start_with_paper_model(const std::string& more = "") {
    write_settings(R"({"first_run_setup_pending": false, "model_fixed": true, "target_language": "ja")" + more +
                   "}");
    start(paper_model());
    ASSERT_TRUE(wait_for([this] { return log().find("model ready") != std::string::npos; })) << log();
  }
  // The same, then the engine chosen in Settings and found ready.
  void start_with_engine(const std::string& variant) {
    start_with_paper_model();
    click("settings");
    click("settings-advanced");
    click("babeldoc-choose");
    answer_file_panel("babeldoc-open-panel", stand_in_engine(variant));
    ASSERT_TRUE(wait_for([] { return text_of("babeldoc-status") == "Ready to use"; }))
        << text_of("babeldoc-status");
    click("settings-close");
  }
  // The program with the paper model and the engine of an earlier session (the stand-in "ok"),
  // whose check at start waits until the gate file is written; the gate is lifted at the end
  // of the journey.
  struct CheckGate {
    fs::path file;
    explicit CheckGate(fs::path f) : file(std::move(f)) { ::setenv("STAND_IN_CHECK_GATE", file.c_str(), 1); }
    ~CheckGate() { ::unsetenv("STAND_IN_CHECK_GATE"); }
    void open() const { std::ofstream(file) << "checked\n"; }
  };
  void start_with_engine_checked_later() {
    start_with_paper_model(R"(, "pdf_babeldoc": true, "babeldoc_engine": ")" + stand_in_engine("ok").string() +
                           "\"");
  }
  // The text of the one PDF saved beside the paper.
  std::string saved_paper_text(const fs::path& paper) const {
    std::vector<fs::path> saved;
    for (const auto& entry : fs::directory_iterator(files()))
      if (entry.path().extension() == ".pdf" && entry.path() != paper) saved.push_back(entry.path());
    EXPECT_EQ(saved.size(), 1u);
    return saved.empty() ? std::string() : babeldoc_test::sh_output("pdftotext '" + saved.front().string() + "' -");
  }
  // A two-page English paper opened in the Files tab through the open panel.
  fs::path open_paper() {
    const fs::path pdf = babeldoc_test::make_pdf(
        files(), "paper",
        {"This paper describes how the translation of scientific documents works.",
         "The second page explains the method and the results of the study."});
    click("file-tab");
    click("choose-file");
    answer_file_panel("open-panel", pdf);
    EXPECT_NE(await("pdf-output-0"), nullptr);
    return pdf;
  }
  // The source language chosen in the toolbar, typed into its search and confirmed.
  static void choose_source(const std::string& typed, const std::string& shown) {
    click("source-select");
    type("source-select-search", typed);
    press("source-select-search", Qt::Key_Return);
    ASSERT_TRUE(wait_for([&] { return text_of("source-select") == shown; })) << text_of("source-select");
  }
  // A run of the engine is under way.
  bool running() {
    return translator() && translator()->view().files_context().file_view.external_run_handle != nullptr;
  }
};

}  // namespace tolvane_journey
