// The first run of a new profile from end to end: the language step, the recommended model
// served by the loopback model hub, its download with progress, the checksum check, the load
// in the real inference worker, a trial translation and the ready main window; then a
// restart with the settings that the run stored. The same road with a hub that breaks off
// mid-download (the download resumes) and with a file that fails its checksum.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/first_run/page.hpp"
#include "app/models/model_control.hpp"
#include "app/models/models_list.hpp"
#include "app/models/panel_downloads.hpp"
#include "app/view/construction.hpp"
#include "app/view/disk_ports.hpp"
#include "app/view/event_pump.hpp"
#include "app/view/inputs.hpp"
#include "app/view/model_choice.hpp"
#include "app/view/status_line.hpp"
#include "app/view/window_model.hpp"
#include "app/view/worker_events.hpp"
#include "engine/catalog/fake_hub.hpp"
#include "engine/catalog/test_support.hpp"
#include "engine/download.hpp"
#include "fakes.hpp"

namespace fr = tolvane::first_run;
namespace em = engine::models;
namespace tv = tolvane::view;
using namespace view_test;

namespace {

constexpr std::uint64_t GiB = 1ull << 30;
constexpr std::string_view kPlamoId = "plamo-3-translate-2b-Q4_K_M";

std::string model_bytes() {
  std::ifstream in(FIRST_RUN_TEST_MODEL, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The catalogue's PLaMo 2B entry with the generated model as its file (or, with `sha`, a
// checksum that the served file does not have).
const em::CatalogEntry* serve_as_plamo(catalog_test::FakeHub& hub, const std::string& content,
                                       catalog_test::FileFault fault = catalog_test::FileFault::None,
                                       std::optional<std::string> sha = std::nullopt) {
  static std::vector<std::unique_ptr<em::CatalogEntry>> kept;
  const em::CatalogEntry* builtin = nullptr;
  for (const em::CatalogEntry& e : em::builtin_entries())
    if (em::model_id(e) == kPlamoId) builtin = &e;
  auto entry = std::make_unique<em::CatalogEntry>(*builtin);
  entry->sha256 = catalog_test::keep(sha.value_or(catalog_test::sha256_hex(content)));
  entry->bytes = content.size();
  em::application_catalogue().put(entry.get());
  hub.serve_file("/" + std::string(entry->repo) + "/resolve/" + std::string(entry->revision) + "/" +
                     std::string(entry->file_name),
                 content, fault, 0, std::chrono::milliseconds(15));
  kept.push_back(std::move(entry));
  return kept.back().get();
}

std::string target_of(const em::CatalogEntry& e) {
  return "/" + std::string(e.repo) + "/resolve/" + std::string(e.revision) + "/" + std::string(e.file_name);
}

// The main window of a profile: the real worker, the real disk, the Models window's download
// bridge, and the settings written to a settings.json of its own.
struct Window {
  ManualMainThread main;
  tv::WorkerEventPump pump{main};
  tv::EngineWorker worker{pump.callback()};
  std::filesystem::path settings_file;
  struct FileStore : tolvane::ports::SettingsStore {
    std::filesystem::path path;
    std::size_t saves = 0;
    void save(const appdata::settings::Settings& s) override {
      std::ofstream(path) << *appdata::settings::settings_json(s);
      ++saves;
    }
  } store;
  tv::DiskModelFiles files;
  MemoryTextInput source, output, context, glossary;
  std::unique_ptr<tv::TranslatorView> view;
  std::unique_ptr<tolvane::models::PanelDownloads> downloads;

  Window(const std::filesystem::path& profile, appdata::settings::Settings settings) {
    if (settings.models_dir) std::filesystem::create_directories(*settings.models_dir);
    store.path = profile / "settings.json";
    view = tv::new_translator_view(tv::Ports{main, worker, store, files, source, output, context, glossary},
                                   std::nullopt, std::move(settings));
    tv::connect_pump(pump, *view);
    view->models_panel.thread_cap = 2;
    view->model_records.total_memory = 6 * GiB;
    downloads = std::make_unique<tolvane::models::PanelDownloads>(view->models_panel);
    downloads->on_model_action = [this](tolvane::models::ModelNotice notice, const em::CatalogEntry& entry) {
      using N = tolvane::models::ModelNotice;
      if (notice == N::Use || notice == N::UseDownloaded) tv::handle_model_notice(*view, notice, entry);
    };
  }
  ~Window() {
    // The system translator's pair checks report to the main thread: they end first.
    main.pump_until([&] { return !view->quick.checks_running(); }, std::chrono::seconds(30));
    downloads.reset();
    view.reset();
    worker.handle().stop();
  }
  tv::TranslatorView& v() { return *view; }
  fr::Page page() { return fr::render_language_step(view->first_run_reads(), 1100, 16); }
  bool click(std::string_view id) {
    fr::ClickHost host;
    host.downloads = downloads.get();
    return fr::click(view->first_run_context(), host, id);
  }
  std::string content() { return tv::render(*view).find("content")->value; }
  // Runs the main thread and the download bridge until `done`, watching the page.
  bool run_until(const std::function<bool()>& done, const std::function<void(const fr::Page&)>& watch = {}) {
    return main.pump_until(
        [&] {
          downloads->pump();
          files.refresh();
          if (watch && tolvane::models::model_setup_needed(view->model_reads())) watch(page());
          return done();
        },
        std::chrono::seconds(240));
  }
  appdata::settings::Settings saved() {
    std::ifstream in(store.path);
    std::ostringstream s;
    s << in.rdbuf();
    return *appdata::settings::read_settings(s.str());
  }
};

appdata::settings::Settings fresh(const std::filesystem::path& models) {
  appdata::settings::Settings s;
  s.models_dir = models;
  s.first_run_setup_pending = true;
  return s;
}

// Japanese (from the system) with French, the pair only PLaMo translates.
void choose_japanese_and_french(Window& w) {
  ASSERT_TRUE(w.click("setup-add-language"));
  ASSERT_TRUE(w.click("setup-add-fr"));
  ASSERT_TRUE(w.click("setup-remove-en"));
  ASSERT_TRUE(w.click("setup-show-recommendation"));
}

TEST(FirstRun, FromTheLanguageStepToATranslation) {
  catalog_test::FakeHub hub;
  hub.use_in_process();
  catalog_test::TempDir profile;
  const std::string content = model_bytes();
  ASSERT_GT(content.size(), 100'000u);
  const em::CatalogEntry* plamo = serve_as_plamo(hub, content);
  {
    Window w(profile.path(), fresh(profile / "models"));
    EXPECT_EQ(w.content(), "setup");
    ASSERT_TRUE(w.page().find("setup-show-recommendation"));
    ASSERT_FALSE(w.page().find("prepare-model"));
    choose_japanese_and_french(w);

    fr::Page page = w.page();
    EXPECT_EQ(page.find("setup-language-list")->label, "Japanese, French");
    EXPECT_EQ(page.find("setup-model-name")->label, "PLaMo 2B");
    EXPECT_EQ(page.find("prepare-model")->label,
              "Agree and download (" + tolvane::models::format_size(plamo->bytes) + ")");
    ASSERT_TRUE(w.click("prepare-model"));
    EXPECT_TRUE(w.v().settings.license_accepted);
    EXPECT_EQ(w.v().model_choice.pending(), em::find_entry(kPlamoId));

    int shown_percent = -1;
    bool verifying = false, downloading = false;
    ASSERT_TRUE(w.run_until([&] { return w.v().model_life.loaded(); },
                            [&](const fr::Page& p) {
                              if (const fr::Item* bar = p.find("first-run-progress")) {
                                downloading = true;
                                EXPECT_GE(bar->value, shown_percent);  // progress never goes back
                                shown_percent = bar->value;
                                const std::string title = p.find("setup-download-title")->label;
                                if (title == "Verifying the download…") verifying = true;
                                EXPECT_TRUE(p.find("first-run-cancel"));
                                EXPECT_FALSE(p.find("setup-back"));
                              }
                            }))
        << tv::render_status_line(w.v());
    EXPECT_TRUE(downloading);
    EXPECT_GT(shown_percent, 0);
    (void)verifying;  // the check of a small file may finish between two looks
    // The file in the folder is the served one, checked and named as the catalogue names it.
    EXPECT_EQ(catalog_test::read_file(profile / "models" / std::string(plamo->file_name)), content);

    // Ready: the main window shows the text tab and the pending setup is over.
    EXPECT_EQ(w.content(), "text");
    EXPECT_EQ(tv::render_status_line(w.v()), "Ready");
    const appdata::settings::Settings saved = w.saved();
    EXPECT_FALSE(saved.first_run_setup_pending);
    EXPECT_TRUE(saved.license_accepted);
    ASSERT_TRUE(saved.first_languages);
    EXPECT_EQ(saved.first_languages->languages, (std::vector<std::string>{"ja", "fr"}));
    EXPECT_TRUE(saved.first_languages->shown);

    // The trial translation with the model just downloaded.
    w.source.type("Bonjour?");
    tv::on_source_changed(w.v());
    w.main.advance(std::chrono::milliseconds(500));
    ASSERT_TRUE(w.run_until([&] { return !w.v().typed_job.running() && !w.v().output.text().empty(); }));
    EXPECT_EQ(w.v().output.text(), "Bonjour le monde.");
  }

  // A restart with the stored settings skips the setup and loads the model.
  std::ifstream in(profile / "settings.json");
  std::ostringstream text;
  text << in.rdbuf();
  auto restored = appdata::settings::read_settings(text.str());
  ASSERT_TRUE(restored.has_value());
  Window again(profile.path(), *restored);
  EXPECT_FALSE(tolvane::models::model_setup_needed(again.v().model_reads()));
  EXPECT_NE(again.content(), "setup");
  ASSERT_TRUE(again.run_until([&] { return again.v().model_life.loaded(); }))
      << tv::render_status_line(again.v());
  EXPECT_EQ(again.content(), "text");
  EXPECT_EQ(hub.requests_for(target_of(*plamo)).size(), 1u);  // nothing was downloaded again
}

TEST(FirstRun, AnInterruptedDownloadResumesWithRetry) {
  catalog_test::FakeHub hub;
  hub.use_in_process();
  catalog_test::TempDir profile;
  const std::string content = model_bytes();
  const em::CatalogEntry* plamo = serve_as_plamo(hub, content, catalog_test::FileFault::CutBody);
  Window w(profile.path(), fresh(profile / "models"));
  choose_japanese_and_french(w);
  ASSERT_TRUE(w.click("prepare-model"));
  ASSERT_TRUE(w.run_until([&] { return w.v().models_panel.downloads.empty(); }));
  fr::Page page = w.page();
  ASSERT_TRUE(page.find("setup-failure")) << page.dump();
  EXPECT_EQ(
      page.find("setup-failure")->label,
      "Download interrupted. Retry to continue. The download needs internet. Translation works offline.");
  EXPECT_EQ(page.find("prepare-model")->label, "Retry");
  EXPECT_TRUE(page.find("setup-later"));

  // The hub answers again: Retry asks for the rest of the file only.
  serve_as_plamo(hub, content);
  hub.clear_requests();
  ASSERT_TRUE(w.click("prepare-model"));
  ASSERT_TRUE(w.run_until([&] { return w.v().model_life.loaded(); })) << tv::render_status_line(w.v());
  const auto requests = hub.requests_for(target_of(*plamo));
  ASSERT_FALSE(requests.empty());
  const auto range = requests.back().header("range");
  ASSERT_TRUE(range.has_value());
  EXPECT_EQ(*range, "bytes=" + std::to_string(content.size() - 10) + "-");
  EXPECT_EQ(catalog_test::read_file(profile / "models" / std::string(plamo->file_name)), content);
  EXPECT_EQ(w.content(), "text");
}

TEST(FirstRun, AChecksumMismatchShowsTheFailureAndOffersAnotherChoice) {
  catalog_test::FakeHub hub;
  hub.use_in_process();
  catalog_test::TempDir profile;
  const std::string content = model_bytes();
  const em::CatalogEntry* plamo =
      serve_as_plamo(hub, content, catalog_test::FileFault::None, std::string(64, 'a'));
  Window w(profile.path(), fresh(profile / "models"));
  choose_japanese_and_french(w);
  ASSERT_TRUE(w.click("prepare-model"));
  ASSERT_TRUE(w.run_until([&] { return w.v().models_panel.downloads.empty(); }));
  const fr::Page page = w.page();
  ASSERT_TRUE(page.find("setup-failure")) << page.dump();
  EXPECT_EQ(page.find("setup-failure")->label, "The download could not be verified. Download it again.");
  EXPECT_EQ(page.find("prepare-model")->label, "Download again");
  // Another choice: other languages (Back), another model, or later.
  EXPECT_TRUE(page.find("setup-other-model"));
  EXPECT_TRUE(page.find("setup-back"));
  EXPECT_TRUE(page.find("setup-later"));
  EXPECT_FALSE(w.v().model_life.loaded());
  // Nothing unverified is left under the model's name.
  EXPECT_FALSE(std::filesystem::exists(profile / "models" / std::string(plamo->file_name)));
  EXPECT_EQ(w.content(), "setup");
}

}  // namespace

namespace {

TEST(FirstRun, CancelKeepsThePartialFileForAResumption) {
  catalog_test::FakeHub hub;
  hub.use_in_process();
  catalog_test::TempDir profile;
  const std::string content = model_bytes();
  const em::CatalogEntry* plamo = serve_as_plamo(hub, content);
  // The file stops after its first two megabytes until released (paced, so that progress
  // reports arrive before the stall).
  hub.serve_file(target_of(*plamo), content, catalog_test::FileFault::Stall, 2 << 20,
                 std::chrono::milliseconds(30));
  Window w(profile.path(), fresh(profile / "models"));
  choose_japanese_and_french(w);
  ASSERT_TRUE(w.click("prepare-model"));
  ASSERT_TRUE(w.run_until([&] {
    const auto it = w.v().models_panel.downloads.find(kPlamoId);
    return it != w.v().models_panel.downloads.end() && it->second.done >= (512u << 10);
  }));
  const fr::Page downloading = w.page();
  EXPECT_EQ(downloading.find("setup-can-resume")->label, "You can cancel and resume later.");
  EXPECT_EQ(downloading.find("first-run-cancel")->label, "Cancel");
  ASSERT_TRUE(w.click("first-run-cancel"));
  hub.release_stalls();
  ASSERT_TRUE(w.run_until([&] { return w.v().models_panel.downloads.empty(); }));
  const fr::Page card = w.page();
  EXPECT_FALSE(card.find("setup-failure")) << card.dump();
  ASSERT_TRUE(card.find("prepare-model"));
  EXPECT_EQ(card.find("prepare-model")->label, "Resume download");  // the terms were agreed to already
  EXPECT_TRUE(std::filesystem::exists(engine::download::part_path(profile / "models", *plamo)));
}

TEST(FirstRun, WithoutANetworkTheStepSaysSoAndOffersAnotherModel) {
  catalog_test::TempDir profile;
  // Nothing listens on this port of the loopback address.
  const char* saved = std::getenv("TOLVANE_HUB_URL");
  const std::string before = saved ? saved : "";
  ::setenv("TOLVANE_HUB_URL", "https://127.0.0.1:9", 1);
  {
    catalog_test::FakeHub unused;  // only for its entry: the hub itself is not asked
    serve_as_plamo(unused, model_bytes());
    Window w(profile.path(), fresh(profile / "models"));
    choose_japanese_and_french(w);
    ASSERT_TRUE(w.click("prepare-model"));
    ASSERT_TRUE(w.run_until([&] { return w.v().models_panel.downloads.empty(); }));
    const fr::Page page = w.page();
    ASSERT_TRUE(page.find("setup-failure")) << page.dump();
    EXPECT_EQ(
        page.find("setup-failure")->label,
        "Download interrupted. Retry to continue. The download needs internet. Translation works offline.");
    EXPECT_EQ(page.find("prepare-model")->label, "Retry");
    EXPECT_TRUE(page.find("setup-other-model"));
  }
  if (saved) ::setenv("TOLVANE_HUB_URL", before.c_str(), 1);
  else ::unsetenv("TOLVANE_HUB_URL");
}

}  // namespace
