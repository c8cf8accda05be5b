// Journeys of the model in use over its life: a newer revision of its file downloaded from the
// loopback model hub and put in its place, a model that failed to load and then loads, the
// first-run setup's model, the automatic model choice taken again from the model menu, and the
// status line while a file waits for its model.

#include <fmt/format.h>
#include <QTimer>

#include "app/models/models_list.hpp"
#include "engine/catalog/fake_hub.hpp"
#include "engine/catalog/test_support.hpp"
#include "engine/download.hpp"
#include "engine/models.hpp"
#include "model_journey.hpp"

namespace tolvane_journey {
namespace {

namespace em = engine::models;

constexpr std::string_view kPlamo2b = "plamo-3-translate-2b-Q4_K_M";

// The model journeys with the loopback model hub in place of the real one, and the catalogue's
// entries that a journey gives files of its own restored afterwards.
class ModelLifeJourney : public ModelJourney {
 protected:
  void SetUp() override {
    ModelJourney::SetUp();
    hub_.use_in_process();
    models_ = files() / "models";
    fs::create_directories(models_);
  }
  void TearDown() override {
    ModelJourney::TearDown();
    for (const em::CatalogEntry& e : em::builtin_entries())
      if (std::find(replaced_.begin(), replaced_.end(), std::string(em::model_id(e))) != replaced_.end())
        em::application_catalogue().put(&e);
  }

  // The catalogue's entry of that id with `content` as its file (its size and checksum), as a
  // check of the hub finds a new revision; the hub serves the file.
  const em::CatalogEntry& serve_as(std::string_view id, const std::string& content,
                                   std::chrono::milliseconds pace = std::chrono::milliseconds(0)) {
    static std::vector<std::unique_ptr<em::CatalogEntry>> kept;  // entries live as long as the process
    const em::CatalogEntry* builtin = nullptr;
    for (const em::CatalogEntry& e : em::builtin_entries())
      if (em::model_id(e) == id) builtin = &e;
    EXPECT_NE(builtin, nullptr) << id;
    auto entry = std::make_unique<em::CatalogEntry>(*builtin);
    entry->sha256 = catalog_test::keep(catalog_test::sha256_hex(content));
    entry->bytes = content.size();
    em::application_catalogue().put(entry.get());
    replaced_.emplace_back(id);
    hub_.serve_file("/" + std::string(entry->repo) + "/resolve/" + std::string(entry->revision) + "/" +
                        std::string(entry->file_name),
                    content, catalog_test::FileFault::None, 0, pace);
    kept.push_back(std::move(entry));
    return *kept.back();
  }

  // The model of that id as a file in the models folder (the catalogue's entry of the id, with
  // the content's size), and its path.
  fs::path install(std::string_view id, const std::string& content) {
    const em::CatalogEntry& entry = serve_as(id, content);
    const fs::path path = models_ / std::string(entry.file_name);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    return path;
  }

  // The settings of a user who set the program up before, with the journey's models folder.
  void write_settings_with(const std::string& members) const {
    write_settings(R"({"first_run_setup_pending": false, "license_accepted": true, "models_dir": ")" +
                   models_.string() + "\"" + (members.empty() ? "" : ", " + members) + "}");
  }

  // PLaMo 2B in the models folder, loaded at start, translating into German.
  void start_with_plamo_loaded() {
    install(kPlamo2b, read_text(test_model("journey-de")));
    write_settings_with(R"("target_language": "de", "target_auto": false)");
    start();
    ASSERT_TRUE(wait_for([this] { return loads_done() == 1; })) << log();
  }

  // How many times the log says that a model is ready.
  std::size_t loads_done() const {
    const std::string text = log();
    std::size_t count = 0;
    for (std::size_t at = text.find("model ready: "); at != std::string::npos;
         at = text.find("model ready: ", at + 1))
      ++count;
    return count;
  }

  // Types the text into the source and translates it at once; the output once it is there.
  std::string translate(const std::string& text) {
    if (auto* source = find<QPlainTextEdit>("source-input")) source->clear();
    type("source-input", text);
    press("source-input", Qt::Key_Return, Qt::ControlModifier, "\r");
    wait_for(
        [this] {
          const auto& view = translator()->view();
          return (!view.typed_job.running() && !view.output.text().empty() &&
                  text_of("output-input") == view.output.text()) ||
                 text_of("status").starts_with("Error");
        },
        std::chrono::seconds(30));
    const std::string output = text_of("output-input");
    return output.empty() ? text_of("status") : output;
  }

  const fs::path& models() const { return models_; }
  catalog_test::FakeHub& hub() { return hub_; }

 private:
  catalog_test::FakeHub hub_;
  fs::path models_;
  std::vector<std::string> replaced_;
};

// A newer revision of the model in use, downloaded with the row's Update button, takes the old
// file's place once the worker has let the model go, and the model is loaded again from it: the
// next translation comes from the new file, and no verified download is left beside it.
TEST_F(ModelLifeJourney, ANewerRevisionOfTheModelInUseIsInstalledAndLoaded) {
  const std::string older = read_text(test_model("journey-de"));
  const std::string newer = read_text(test_model("journey-newer"));
  ASSERT_NE(older.size(), newer.size()) << "the catalogue tells the revisions apart by their size";
  const em::CatalogEntry& plamo = serve_as(kPlamo2b, newer);
  std::ofstream(models() / std::string(plamo.file_name), std::ios::binary) << older;
  write_settings_with(
      R"("model": "plamo-3-translate-2b-Q4_K_M", "target_language": "de", "target_auto": false)");
  start();
  ASSERT_TRUE(wait_for([this] { return loads_done() == 1; })) << log();
  ASSERT_EQ(translate("Good morning"), "Guten Morgen.");

  with_models_window([&] { click("update-" + std::string(kPlamo2b)); });
  ASSERT_TRUE(wait_for([this] { return loads_done() == 2; })) << log();
  EXPECT_NE(
      log().find("installed verified replacement: " + (models() / std::string(plamo.file_name)).string()),
      std::string::npos)
      << log();
  EXPECT_EQ(read_text(models() / std::string(plamo.file_name)), newer);
  EXPECT_FALSE(fs::exists(engine::download::part_path(models(), plamo)));
  EXPECT_EQ(translate("Good evening"), "Guten Abend, neu.");
}

// A model whose load failed and that loads when tried again (its file came back as it was, a
// backup copied back with its times) is a model like any other: typed text is translated with
// it, and its row in the Models window no longer shows the failure.
TEST_F(ModelLifeJourney, AModelThatLoadsWhenTriedAgainIsNoLongerRecordedAsFailed) {
  const std::string good = read_text(test_model("journey-de"));
  std::string damaged = good;
  damaged.replace(0, 4, "XXXX");
  const fs::path file = install(kPlamo2b, damaged);
  const auto written = fs::last_write_time(file);
  write_settings_with(R"("target_language": "de", "target_auto": false)");
  start();
  ASSERT_NE(await("retry-failed-load", true), nullptr) << log();
  const std::string reason = text_of("model-recovery-reason");
  ASSERT_FALSE(reason.empty());

  std::ofstream(file, std::ios::binary | std::ios::trunc) << good;
  fs::last_write_time(file, written);
  click("retry-failed-load");
  ASSERT_TRUE(wait_for([this] { return loads_done() == 1; })) << log();
  EXPECT_EQ(translate("Good morning"), "Guten Morgen.");
  std::vector<std::string> row;
  with_models_window([&] { row = labels_in("row-" + std::string(kPlamo2b)); });
  EXPECT_EQ(std::find(row.begin(), row.end(), reason), row.end()) << ::testing::PrintToString(row);
}

// A models folder of the user's own that goes while the program runs (its drive unplugged while
// the user works in another window) is shown missing when the user comes back to the window;
// once the folder is back, "Check again" takes the card away and its model translates again.
TEST_F(ModelLifeJourney, AModelsFolderThatGoesIsShownMissingWhenTheUserComesBack) {
  start_with_plamo_loaded();
  ASSERT_EQ(translate("Good morning"), "Guten Morgen.");
  QWidget* main = translator()->window();
  ASSERT_TRUE(wait_for([main] { return main->isActiveWindow(); }, std::chrono::seconds(10)));

  QWidget elsewhere;
  elsewhere.resize(300, 200);
  elsewhere.show();
  elsewhere.activateWindow();
  ASSERT_TRUE(wait_for([&] { return elsewhere.isActiveWindow(); }, std::chrono::seconds(10)));
  const fs::path away = models().string() + ".away";
  fs::rename(models(), away);
  elsewhere.hide();
  main->activateWindow();
  ASSERT_TRUE(wait_for([main] { return main->isActiveWindow(); }, std::chrono::seconds(10)));

  ASSERT_NE(await("check-models-folder", true), nullptr) << log();
  EXPECT_EQ(text_of("model-recovery-title"), "The configured models folder is missing.");
  EXPECT_FALSE(shown("source-input"));

  fs::rename(away, models());
  click("check-models-folder");
  ASSERT_TRUE(wait_for([] { return shown("source-input") && !shown("check-models-folder"); })) << log();
  EXPECT_EQ(translate("Good morning"), "Guten Morgen.");
}

// A download that was to be used once it is there gives way to a model the user loaded while it
// ran: when it finishes, the model loaded meanwhile stays in use.
TEST_F(ModelLifeJourney, AModelLoadedWhileADownloadRunsStaysInUseWhenItEnds) {
  install(kPlamo2b, read_text(test_model("journey-de")));
  constexpr std::string_view kOther = "plamo-3-translate-2b-Q4_0";
  serve_as(kOther, read_text(test_model("journey-newer")), std::chrono::milliseconds(40));
  write_settings_with(R"("target_language": "de", "target_auto": false)");
  // A model file named at start: none of the Models window's rows is in use, so a PLaMo
  // download is used once it is there.
  start(test_model("journey-de"));
  ASSERT_TRUE(wait_for([this] { return loads_done() == 1; })) << log();
  with_models_window([&] {
    click("model-details");  // every file of a size, each with its own row
    click("download-" + std::string(kOther));
    ASSERT_TRUE(wait_for([this] { return log().find("download started: ") != std::string::npos; },
                         std::chrono::seconds(10)))
        << log();
    click("use-" + std::string(kPlamo2b));
  });
  ASSERT_TRUE(wait_for([this] { return loads_done() == 2; })) << log();
  ASSERT_TRUE(wait_for([this] { return log().find("download finished: ") != std::string::npos; },
                       std::chrono::seconds(120)))
      << log();
  for (int i = 0; i < 20; ++i) QApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_EQ(log().find("loading " + (models() / (std::string(kOther) + ".gguf")).string()), std::string::npos)
      << log();
  EXPECT_EQ(settings_on_disk()["model"], std::string(kPlamo2b));
  EXPECT_EQ(translate("Good morning"), "Guten Morgen.");
}

// The model the first-run setup prepares is used under the automatic model choice: with the
// file already in the models folder, "Agree and use" loads it, and the model menu still
// chooses the model by language afterwards, in the window and on disk.
TEST_F(ModelLifeJourney, TheFirstRunSetupKeepsTheAutomaticModelChoice) {
  std::ofstream(models() / (std::string(kPlamo2b) + ".gguf"), std::ios::binary)
      << read_text(test_model("journey-de"));
  write_settings(R"({"first_run_setup_pending": true, "models_dir": ")" + models().string() +
                 R"(", "first_languages": {"languages": ["ja", "th", "vi"], "direct": false, "light": false,
                     "later": false, "shown": true}})");
  start();
  ASSERT_NE(await("prepare-model", true), nullptr) << log();
  EXPECT_EQ(text_of("prepare-model"), "Agree and use");
  click("prepare-model");
  ASSERT_TRUE(wait_for([this] { return loads_done() == 1; })) << log();
  ASSERT_TRUE(wait_for([] { return !shown("setup-page"); }));
  const auto settings = settings_on_disk();
  EXPECT_FALSE(settings["first_run_setup_pending"].get<bool>()) << settings.dump();
  EXPECT_FALSE(settings.value("model_fixed", false)) << settings.dump();
  EXPECT_TRUE(translator()->view().languages.automatic);
}

// PLaMo's licence opens where its agreement is asked: from the first-run model step beside
// "Agree and download", and from the PLaMo rows of the Models window.
TEST_F(ModelLifeJourney, ThePlamoLicenceOpensWhereItsAgreementIsAsked) {
  write_settings(R"({"first_run_setup_pending": true, "models_dir": ")" + models().string() +
                 R"(", "first_languages": {"languages": ["ja", "th", "vi"], "direct": false, "light": false,
                     "later": false, "shown": true}})");
  start();
  ASSERT_NE(await("prepare-model", true), nullptr) << log();
  EXPECT_TRUE(text_of("prepare-model").starts_with("Agree and download")) << text_of("prepare-model");
  ASSERT_NE(find<QAbstractButton>("setup-license"), nullptr);
  EXPECT_EQ(text_of("setup-license"), "License: PLaMo Community License");
  click("setup-license");
  const std::string opened = "url " + tolvane::models::license_url();
  EXPECT_EQ(std::count(desktop_requests.begin(), desktop_requests.end(), opened), 1)
      << ::testing::PrintToString(desktop_requests);
}

TEST_F(ModelLifeJourney, ThePlamoLicenceOpensFromTheModelsWindowRows) {
  start_with_plamo_loaded();
  const std::string opened = "url " + tolvane::models::license_url();
  with_models_window([&] {
    const std::string link = "license-" + std::string(kPlamo2b);
    ASSERT_NE(find<QAbstractButton>(link), nullptr);
    EXPECT_EQ(text_of(link), "PLaMo Community License");
    click(link);
  });
  EXPECT_EQ(std::count(desktop_requests.begin(), desktop_requests.end(), opened), 1)
      << ::testing::PrintToString(desktop_requests);
}

// A file whose model loads first waits for it, and the status line says so: "Switching to"
// the model, also when no model was in use before.
TEST_F(ModelLifeJourney, AFileWaitingForItsModelShowsTheSwitch) {
  start_with_plamo_loaded();
  with_models_window([&] {
    click("model-details");
    click("unload-" + std::string(kPlamo2b));
  });
  ASSERT_TRUE(wait_for([] { return text_of("status") == "Model unloaded."; })) << text_of("status");
  const fs::path text = files() / "note.txt";
  std::ofstream(text) << "Good morning\n";
  click("file-tab");
  click("choose-file");
  answer_file_panel("open-panel", text);
  ASSERT_NE(await("translate-file", true), nullptr) << files_tab();
  click("translate-file");
  EXPECT_EQ(text_of("status"), "Switching to PLaMo 2B");
  ASSERT_TRUE(wait_for([this] { return loads_done() == 2; })) << log();
  EXPECT_TRUE(wait_for([] { return shown("save-file"); })) << files_tab();
}

// "Auto-select by language" in the model menu goes back to the automatic model choice as the
// prompts' "Choose model automatically" does: a pair that the model in use takes stays, with
// the model, and no notice of a changed language selection is left.
TEST_F(ModelLifeJourney, AutoSelectByLanguageKeepsAPairTheModelTakes) {
  constexpr std::string_view kHyMt2 = "tencent/hy-mt2-1.8b/q4_k_m@a0c709d9fac510f2c807aa3af52872340dc37a4a";
  install(kPlamo2b, read_text(test_model("journey-de")));
  install(kHyMt2, read_text(test_model("journey-hymt2-fallback")));
  write_settings_with(
      R"("model": "plamo-3-translate-2b-Q4_K_M", "target_language": "de", "target_auto": false)");
  start();
  ASSERT_TRUE(wait_for([this] { return loads_done() == 1; })) << log();
  with_models_window([&] { click("use-" + std::string(kHyMt2)); });
  ASSERT_TRUE(wait_for([this] { return loads_done() == 2; })) << log();
  ASSERT_FALSE(translator()->view().languages.automatic);
  ASSERT_TRUE(settings_on_disk().value("model_fixed", false)) << settings_on_disk().dump();
  ASSERT_EQ(text_of("source-select"), "English");

  click("models");
  click("model-auto");
  EXPECT_FALSE(shown("model-notice")) << text_of("model-notice");
  EXPECT_EQ(text_of("source-select"), "English") << "the pair Hy-MT2 takes stays";
  EXPECT_TRUE(translator()->view().languages.automatic);
  EXPECT_FALSE(settings_on_disk().value("model_fixed", true)) << settings_on_disk().dump();
  for (int i = 0; i < 50; ++i) QApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_EQ(loads_done(), 2u) << log();
}

}  // namespace
}  // namespace tolvane_journey
