// The shell's own controls as a new user meets them: the PDF engine's button in Settings while
// the engine is checked.

#include "journey.hpp"

namespace tolvane_journey {
namespace {

class ShellJourney : public Journey {
 protected:
  void open_advanced_settings() {
    click("settings");
    ASSERT_NE(await("settings-dialog"), nullptr);
    click("settings-advanced");
    ASSERT_NE(await("babeldoc-choose"), nullptr);
  }
};

// While the engine is checked another one cannot be chosen: the button waits for the verdict.
TEST_F(ShellJourney, AnotherEngineIsChosenOnlyOnceTheCheckHasEnded) {
  write_settings(R"({"first_run_setup_pending": false, "babeldoc_engine": ")" +
                 stand_in_engine("check_hang").string() + "\"}");
  start();
  open_advanced_settings();
  EXPECT_EQ(text_of("babeldoc-status"), "Checking…");
  EXPECT_FALSE(find("babeldoc-choose")->isEnabled());
  click("babeldoc-remove");
  ASSERT_TRUE(wait_for([] { return text_of("babeldoc-status") == "Not set"; })) << text_of("babeldoc-status");
  EXPECT_TRUE(find("babeldoc-choose")->isEnabled());
  click("babeldoc-choose");
  answer_file_panel("babeldoc-open-panel", stand_in_engine());
  ASSERT_TRUE(wait_for([] { return text_of("babeldoc-status") == "Ready to use"; })) << text_of("babeldoc-status");
  EXPECT_TRUE(find("babeldoc-choose")->isEnabled());
  click("settings-close");
}

}  // namespace
}  // namespace tolvane_journey
