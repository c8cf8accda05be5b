// Typed text through the whole program: started with a model named at start, the typed text
// is translated by the generated model and the translation shows in the output pane.

#include "journey.hpp"

namespace tolvane_journey {
namespace {

TEST_F(Journey, TypedTextIsTranslatedByTheModelNamedAtStart) {
  write_settings(R"({"first_run_setup_pending": false, "target_language": "de"})");
  start(test_model("journey-de"));
  ASSERT_TRUE(wait_for([this] { return log().find("model ready") != std::string::npos; })) << log();
  type("source-input", "Good morning");
  press("source-input", Qt::Key_Return, Qt::ControlModifier, "\r");
  EXPECT_TRUE(wait_for([] { return text_of("output-input") == "Guten Morgen."; })) << text_of("output-input");
  EXPECT_EQ(text_of("source-input"), "Good morning");
}

}  // namespace
}  // namespace tolvane_journey
