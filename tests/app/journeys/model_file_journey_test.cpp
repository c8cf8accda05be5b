// Journeys with model files that break the inference library's assertions: opened with
// File > Open and named in settings.json at start, each fails to load with the window open;
// and a start after a load that ended the program does not load that file again on its own.

#include <QAction>
#include <cstring>

#include "journey.hpp"

namespace tolvane_journey {
namespace {

class ModelFileJourney : public Journey {
 protected:
  // The texts of the labels the open windows show.
  static std::string shown_texts() {
    std::string out;
    for (QWidget* top : QApplication::topLevelWidgets())
      for (auto* label : top->findChildren<QLabel*>())
        if (label->isVisible()) out += "[" + label->text().toStdString() + "] ";
    return out;
  }
  static bool shows(const std::string& text) { return shown_texts().find(text) != std::string::npos; }

  // A copy of the generated model with its layer count set to `layers`.
  fs::path model_with_layers(std::uint32_t layers) const {
    std::string bytes = read_text(test_model("journey-de"));
    std::string key(8, '\0');
    const std::uint64_t n = std::strlen("llama.block_count");
    std::memcpy(key.data(), &n, 8);
    key += "llama.block_count";
    const std::size_t at = bytes.find(key);
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos) std::memcpy(bytes.data() + at + key.size() + 4, &layers, 4);
    const fs::path path = files() / ("layers-" + std::to_string(layers) + ".gguf");
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // Opens the file with File > Open, its filter for model files chosen.
  void open_model(const fs::path& model) {
    auto* open = shell().main_window()->findChild<QAction*>("menu.open");
    ASSERT_NE(open, nullptr);
    open->trigger();
    auto* panel = await<QFileDialog>("open-panel");
    ASSERT_NE(panel, nullptr);
    panel->selectNameFilter("Translation models (*.gguf *.GGUF)");
    answer_file_panel("open-panel", model);
  }

  // The load failed as an invalid file, and the program is still there to say so.
  void expect_invalid_file(const fs::path& model) {
    ASSERT_TRUE(wait_for([this, &model] {
      return log().find("model load failed: " + model.stem().string()) != std::string::npos;
    })) << log();
    EXPECT_TRUE(wait_for([] { return shows("Model file verification failed"); }, std::chrono::seconds(10)))
        << shown_texts();
    EXPECT_TRUE(translator() != nullptr && translator()->isVisible());
    EXPECT_EQ(log().find("model ready"), std::string::npos) << log();
  }
};

TEST_F(ModelFileJourney, AModelThatBreaksTheLibraryFailsToLoadFromFileOpen) {
  write_settings(R"({"first_run_setup_pending": false, "license_accepted": true})");
  start();
  for (const std::uint32_t layers : {0u, 0xFFFFFFFFu}) {
    const fs::path model = model_with_layers(layers);
    open_model(model);
    expect_invalid_file(model);
  }
}

TEST_F(ModelFileJourney, AModelThatBreaksTheLibraryFailsToLoadWhenSettingsNameIt) {
  for (const std::uint32_t layers : {0u, 0xFFFFFFFFu}) {
    const fs::path model = model_with_layers(layers);
    write_settings(nlohmann::json{{"first_run_setup_pending", false},
                                  {"license_accepted", true},
                                  {"model", model.string()}}
                       .dump());
    if (layers == 0) start();
    else restart();
    expect_invalid_file(model);
  }
}

// The marker a load leaves when it ends the program: the next start shows the failure in
// place of loading that file, and opening the file again (the user asking) loads it.
TEST_F(ModelFileJourney, AStartAfterALoadThatEndedTheProgramDoesNotLoadTheFileAgain) {
  const fs::path model = files() / "my-model.gguf";
  fs::copy_file(test_model("journey-de"), model);
  write_settings(nlohmann::json{{"first_run_setup_pending", false},
                                {"license_accepted", true},
                                {"model", model.string()}}
                     .dump());
  std::ofstream(profile() / "model-load.pending", std::ios::binary) << model.string() << "\n";
  start();
  expect_invalid_file(model);
  EXPECT_NE(log().find("the last load of " + model.string() + " ended the program"), std::string::npos) << log();
  EXPECT_EQ(log().find("loading " + model.string()), std::string::npos) << log();

  open_model(model);
  ASSERT_TRUE(wait_for([this] { return log().find("model ready: my-model") != std::string::npos; })) << log();
  EXPECT_FALSE(fs::exists(profile() / "model-load.pending"));
}

}  // namespace
}  // namespace tolvane_journey
