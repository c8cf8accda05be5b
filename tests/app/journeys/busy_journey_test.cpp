// While the external PDF engine translates a PDF, the window is busy with that run: typed
// text waits for it, Settings and the model menu are held, no update installs, and the
// progress tick goes on; once the run is over the typed text is translated.

#include "app/shell/update_task.hpp"
#include "paper_journey.hpp"

namespace tolvane_journey {
namespace {

TEST_F(PaperJourney, WhileTheEngineRunsTheWindowIsBusyWithIt) {
  // The engine and its output chosen in an earlier session.
  start_with_paper_model(R"(, "pdf_babeldoc": true, "babeldoc_engine": ")" + stand_in_engine("slow").string() +
                         "\"");
  open_paper();
  ASSERT_TRUE(wait_for([] { return checked("pdf-output-2"); })) << files_tab();
  choose_source("Engl", "English");  // the engine is told the paper's language
  click("translate-file");
  ASSERT_TRUE(wait_for([this] { return running(); })) << text_of("file-notice");
  const auto started = std::chrono::steady_clock::now();
  // No update installs while the engine runs.
  EXPECT_FALSE(tolvane::shell::idle_for_update(translator()->view()));
  // Typed text waits for the run; Settings and the model menu are held.
  click("text-tab");
  type("source-input", "Good morning");
  press("source-input", Qt::Key_Return, Qt::ControlModifier, "\r");
  ASSERT_TRUE(running()) << "the run ended before the window was tried";
  EXPECT_EQ(text_of("output-input"), "");
  EXPECT_TRUE(shown("deferred-text-notice"));
  EXPECT_FALSE(find("settings")->isEnabled());
  EXPECT_FALSE(find("models")->isEnabled());
  // The progress tick (once a second) goes on while the engine works.
  const auto first_tick = started + std::chrono::milliseconds(1500);
  wait_for([&] { return !running() || std::chrono::steady_clock::now() > first_tick; });
  if (running()) {
    EXPECT_TRUE(translator()->view().files_context().file_view.ticker.pending());
  }
  // Once the run is over the typed text is translated.
  ASSERT_TRUE(wait_for([this] { return !running(); }, std::chrono::seconds(120)));
  EXPECT_TRUE(wait_for([] { return text_of("output-input") == "Translated paper text."; }))
      << text_of("output-input");
  EXPECT_TRUE(wait_for([this] { return tolvane::shell::idle_for_update(translator()->view()); }));
  EXPECT_TRUE(find("settings")->isEnabled());
}

}  // namespace
}  // namespace tolvane_journey
