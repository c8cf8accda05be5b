// A chosen models folder: stored in the settings, the Models window reset for it, and the
// model of that folder loaded, or the model unloaded when the folder has none.

#include <gtest/gtest.h>

#include "app/models/model_control.hpp"
#include "app/view/model_cards.hpp"
#include "app/view/model_choice.hpp"
#include "app/view/window_model.hpp"
#include "app/view/worker_events.hpp"
#include "harness.hpp"

using namespace tolvane::view;
using namespace view_test;
namespace ew = engine::worker;
namespace mc = tolvane::models;

namespace {

// Neither folder has to exist on disk. The tests state what a folder holds in files.folders and
// which folders are gone in missing_dirs.
const std::filesystem::path kA = "/srv/models-a";
const std::filesystem::path kB = "/srv/models-b";
const std::string kPlamo = "plamo-3-translate-2b-Q4_K_M.gguf";
// The larger model of the memory tests: 16 GiB is enough for it, 8 GiB is not.
const std::string kHy = "Hy-MT2-7B-Q4_K_M.gguf";

// A view that translates with PLaMo 2B from folder A.
struct FolderHarness : Harness {
  // Static because the base class constructor needs the settings before this object exists. The
  // language log test also takes them from here for a plain Harness.
  static appdata::settings::Settings settings() {
    auto s = test_settings();
    s.models_dir = kA;
    s.license_accepted = true;
    return s;
  }
  // Leaves PLaMo 2B loaded from folder A, the Models window filled with old records, and the
  // worker queue empty. The folders are filled before the model is selected, so that the file can
  // be found.
  FolderHarness() : Harness(settings()) {
    files.folders[kA] = {kPlamo};
    // An empty folder is present but has no model, which is a different case from a folder listed
    // in missing_dirs.
    files.folders[kB] = {};
    select_model(v(), ModelChoice::catalog(catalog_entry(kPlamo)));
    // Plays the worker's answer to the load that was just sent; the view counts the model as
    // loaded from here on.
    apply_worker_events(v(), {ew::Loaded{}});
    // What the Models window knew of folder A.
    v().models_panel.failures["x"] = mc::DownloadFailure{"cut", engine::download::FailureClass::Network};
    // Each record that panel_reset() looks at gets a value, so it starts out false and turns true
    // only after a real reset.
    v().models_panel.load_failures["y"] = mc::LoadFailureRecord{1, 2, true, "bad"};
    v().models_panel.use_when_downloaded = "y";
    v().models_panel.folder_error = "portal gone";
    // Drops the load sent by select_model() above. Otherwise last_load() would return it in the
    // tests that expect no new load.
    worker.jobs.clear();
  }
  // Looks at the last job only, so null means either an empty queue or a last job of another kind.
  // The pointer leads into the queue; ask again after an event that may add jobs.
  const ew::Load* last_load() const {
    return worker.jobs.empty() ? nullptr : std::get_if<ew::Load>(&worker.jobs.back());
  }
  // Downloads are left out on purpose: a folder change forgets failures but keeps the progress of
  // running downloads.
  bool panel_reset() {
    const auto& p = v().models_panel;
    return p.failures.empty() && p.load_failures.empty() && !p.use_when_downloaded && !p.folder_error;
  }
};

}  // namespace

TEST(ModelsFolder, ChosenFoldersAsATable) {
  // Asked for at run time, since the default folder depends on the user and the platform.
  const std::filesystem::path home = appdata::settings::models_dir();
  struct Case {
    const char* name;
    std::optional<std::filesystem::path> chosen;
    std::optional<std::filesystem::path> stored;  // models_dir afterwards
    bool saved;
    // The checks below single out "release" only. With "" the saved flag decides: a saved case
    // expects a load from panel_folder, an unsaved one expects an empty queue.
    std::string load;  // the path of the new load; "" none; "release" the model unloaded
    std::filesystem::path panel_folder;
    bool reset = true;  // the Models window forgot folder A's failures
  };
  const std::vector<Case> cases = {
      {"a folder with the model loads it from there", kB, kB, true, "", kB},
      {"a folder without any model unloads the model", kB, kB, true, "release", kB},
      {"the stored folder again, while a download runs: nothing at all", kA, kA, false, "", kA, false},
      {"the default folder counts as none", home, std::nullopt, true, "", home},
      {"none: the default folder", std::nullopt, std::nullopt, true, "", home},
  };
  // The index is needed because the first two cases both choose folder B and differ only in its
  // content. The first case must stay first, as only index 0 puts the model there.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    FolderHarness h;
    if (i == 0) h.files.folders[kB] = {kPlamo};
    h.files.folders[home] = {kPlamo};
    // A download is running in every case, and a chosen folder goes through all the same. The
    // record must survive with the reset of the other fields.
    h.v().models_panel.downloads["plamo-3-translate-8b-Q4_K_M"] = mc::DownloadRecord{5, 50};
    const std::size_t saves = h.store.saves;
    handle_models_event(h.v(), models_event::FolderChosen{c.chosen});
    EXPECT_EQ(h.v().settings.models_dir, c.stored);
    EXPECT_EQ(h.store.saves > saves, c.saved);
    // Without a save, store.last says nothing about this event, so it is compared only for the
    // saved cases.
    if (c.saved) {
      EXPECT_EQ(h.store.last.models_dir, c.stored);
    }
    EXPECT_EQ(h.v().models_panel.folder, c.panel_folder);
    EXPECT_EQ(h.panel_reset(), c.reset);
    EXPECT_EQ(h.v().models_panel.downloads.size(), 1u) << "running downloads keep their progress";
    if (c.load == "release") {
      ASSERT_FALSE(h.worker.jobs.empty());
      EXPECT_TRUE(std::holds_alternative<ew::Release>(h.worker.jobs.back()));
      EXPECT_FALSE(h.v().model_life.loaded());
      EXPECT_TRUE(std::holds_alternative<status::Unloaded>(h.v().status));
    } else if (!c.saved) {
      EXPECT_TRUE(h.worker.jobs.empty()) << "the model of the folder stays loaded";
      EXPECT_TRUE(h.v().model_life.loaded());
    } else {
      const ew::Load* load = h.last_load();
      ASSERT_TRUE(load);
      // For the first case this is /srv/models-b/plamo-3-translate-2b-Q4_K_M.gguf. The path tells
      // the folders apart, as the model is the same in each.
      EXPECT_EQ(load->path, (c.panel_folder / kPlamo).string());
    }
  }
}

TEST(ModelsFolder, BackToTheFirstFolderLoadsItsModelAgain) {
  FolderHarness h;
  TranslatorView& v = h.v();
  handle_models_event(v, models_event::FolderChosen{kB});
  // The model counts as unloaded as soon as the folder is chosen, before the worker reports the
  // release.
  ASSERT_FALSE(v.model_life.loaded());
  apply_worker_events(v, {ew::Released{}});
  EXPECT_TRUE(mc::model_setup_needed(v.model_reads())) << "an empty folder leads to the model setup";
  handle_models_event(v, models_event::FolderChosen{kA});
  const ew::Load* load = h.last_load();
  ASSERT_TRUE(load);
  EXPECT_EQ(load->path, (kA / kPlamo).string());
  // Choosing the folder only sends the load; loaded() turns true with this answer from the worker.
  apply_worker_events(v, {ew::Loaded{}});
  EXPECT_TRUE(v.model_life.loaded());
  EXPECT_EQ(v.models_panel.folder, kA);
  EXPECT_FALSE(mc::model_setup_needed(v.model_reads()));
}

// Both folders hold the same catalogue model, so the choice itself does not change. Only the path
// differs, and a comparison by model alone would keep the file of folder A in use.
TEST(ModelsFolder, AFolderWithTheSameFileNameLoadsTheNewFolderFile) {
  FolderHarness h;
  h.files.folders[kB] = {kPlamo};
  handle_models_event(h.v(), models_event::FolderChosen{kB});
  const ew::Load* load = h.last_load();
  ASSERT_TRUE(load) << "the file of the old folder is not kept loaded";
  EXPECT_EQ(load->path, (kB / kPlamo).string());
}

// Storing the folder and switching the model are separate results. A running file job stops both,
// while a model file of the user's own stops only the switch.
TEST(ModelsFolder, WhatHoldsAFolderChangeBack) {
  struct Case {
    const char* name;
    std::function<void(TranslatorView&)> setup;
    bool stored;    // the folder is stored
    bool switched;  // the model of the new folder is asked for
  };
  const std::vector<Case> cases = {
      {"a file translation runs: the event is ignored", [](TranslatorView& v) { v.files_context().run.set_assembling(true); },
       false, false},
      {"a batch runs: the event is ignored", [](TranslatorView& v) { v.files_context().run.set_batch_running(true); }, false,
       false},
      {"a model of the user's own: stored, the file stays",
       [](TranslatorView& v) { v.model_choice.choose(ModelChoice::file("/home/u/own.gguf")); }, true, false},
      {"a model loading: a new folder still goes through",
       [](TranslatorView& v) { v.status = status::Loading{0}; }, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FolderHarness h;
    // Folder B gets the model in every case, so a missing load is due to the state from setup and
    // not to an empty folder.
    h.files.folders[kB] = {kPlamo};
    c.setup(h.v());
    handle_models_event(h.v(), models_event::FolderChosen{kB});
    EXPECT_EQ(h.v().settings.models_dir == kB, c.stored);
    EXPECT_EQ(h.last_load() != nullptr, c.switched);
  }
}

TEST(ModelsFolder, SwitchWithoutForceWaitsForALoadAndADownload) {
  FolderHarness h;
  TranslatorView& v = h.v();
  // Marked as unloaded first, so that an empty queue below cannot be put down to a model already
  // in place.
  v.model_life.unload();
  v.status = status::Loading{0};
  mc::switch_model(v.model_context(), false);
  EXPECT_TRUE(h.worker.jobs.empty());
  v.status = status::Ready{};
  // The record has no progress at all, yet its mere presence in the map holds the switch back.
  v.models_panel.downloads["plamo-3-translate-8b-Q4_K_M"] = mc::DownloadRecord{};
  mc::switch_model(v.model_context(), false);
  EXPECT_TRUE(h.worker.jobs.empty());
  // The one failure seeded by the harness is still there, so a switch that waits leaves the Models
  // window untouched too.
  EXPECT_EQ(v.models_panel.failures.size(), 1u) << "nothing was reset";
  v.models_panel.downloads.clear();
  mc::switch_model(v.model_context(), false);
  ASSERT_TRUE(h.last_load());
  EXPECT_TRUE(h.panel_reset());
}

TEST(ModelsFolder, AMissingFolderShowsTheFolderCard) {
  FolderHarness h;
  // Being listed here makes the folder count as missing, even though files.folders still has an
  // empty entry for it.
  h.files.missing_dirs = {kB};
  handle_models_event(h.v(), models_event::FolderChosen{kB});
  EXPECT_TRUE(h.v().model_records.folder_missing);
  EXPECT_EQ(render(h.v()).find("content")->value, "recovery");
}

// With the automatic choice a model too large for this computer is replaced by the model the
// pair suggests, or by none.
TEST(ModelsFolder, TheMemoryRuleOfTheAutomaticChoice) {
  struct Case {
    const char* name;
    std::uint64_t memory;
    bool automatic;
    bool changed;
  };
  const std::vector<Case> cases = {
      {"16 GiB holds a 7B model", 16ull << 30, true, false},
      {"8 GiB does not", 8ull << 30, true, true},
      {"a model chosen by hand is not replaced", 8ull << 30, false, false},
      {"unknown memory decides nothing", 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.v().model_records.total_memory = c.memory;
    // With memory 0 no device is set either, so the view really knows nothing about the memory and
    // must keep the model.
    if (c.memory) set_cpu_memory(h.v(), c.memory);
    h.v().languages.automatic = c.automatic;
    const auto& big = catalog_entry(kHy);
    // Returns whether the model was replaced and which one to use. On a change the entry may be
    // another model or null, so the check below asks only that it is not the big one.
    const auto [changed, entry] = mc::choose_loadable_model(h.v().model_reads(), big);
    EXPECT_EQ(changed, c.changed);
    if (!changed) {
      EXPECT_EQ(entry, &big);
    } else {
      EXPECT_NE(entry, &big);
    }
  }
}

// The memory becomes known when the worker reports its devices: an automatic choice that does
// not fit gives way before it loads, and each load start logs the languages in force.
TEST(ModelsFolder, DevicesThatArriveReplaceAnAutomaticModelTooLargeForThem) {
  struct Case {
    const char* name;
    std::uint64_t memory;
    bool replaced;
  };
  const std::vector<Case> cases = {
      {"16 GiB keeps the 7B model", 16ull << 30, false},
      {"8 GiB does not", 8ull << 30, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto settings = test_settings();
    settings.license_accepted = true;
    settings.target_language = appdata::settings::FixedTarget{"en"};
    Harness h(settings);
    h.files.installed.insert(kHy);
    h.v().languages.automatic = true;
    const auto& big = catalog_entry(kHy);
    select_model(h.v(), ModelChoice::catalog(big));  // sent before the devices are known
    // Takes away the load sent before the devices were known, so that the loop below sees only
    // loads caused by the device report.
    h.worker.jobs.clear();
    // Capturing starts after select_model(), which keeps the log lines of that first load start
    // out of the checks.
    testing::internal::CaptureStderr();
    apply_worker_events(h.v(), {ew::Devices{{engine::llama::InferenceDevice{
                                   "CPU", "cpu", "CPU", 0, c.memory, c.memory, engine::llama::DeviceKind::Cpu}}}});
    const std::string log = testing::internal::GetCapturedStderr();
    const bool still_big = h.v().model_choice.entry() == &big;
    EXPECT_EQ(still_big, !c.replaced);
    EXPECT_EQ(log.find("does not fit in memory for the automatic pair") != std::string::npos, c.replaced) << log;
    if (c.replaced) {
      // The replacement (when the pair suggests one that fits) is what loads now.
      for (const auto& job : h.worker.jobs) {
        if (const auto* load = std::get_if<ew::Load>(&job)) {
          EXPECT_EQ(load->entry, h.v().model_choice.entry());
        }
      }
      // The pair may suggest no model that fits. Then nothing is chosen, no load starts, and no
      // languages line can be expected.
      if (h.v().model_choice.chosen()) {
        EXPECT_NE(log.find("languages: "), std::string::npos) << log;
      }
    }
  }
}

// The languages in force at a load start: no chosen source and a pair read "auto" on both sides.
TEST(ModelsFolder, ALoadStartLogsTheLanguagesInForce) {
  struct Case {
    const char* name;
    appdata::settings::TargetLanguage target;
    std::optional<std::string> source;
    const char* line;
  };
  const std::vector<Case> cases = {
      {"a fixed target", appdata::settings::FixedTarget{"ja"}, std::nullopt, "languages: auto \u2192 ja"},
      {"a pair", appdata::settings::TargetPair{"en", "ja"}, std::nullopt, "languages: auto \u2192 auto"},
      {"a chosen source", appdata::settings::FixedTarget{"ja"}, "en", "languages: en \u2192 ja"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto settings = FolderHarness::settings();
    settings.target_language = c.target;
    // A plain Harness, because the FolderHarness constructor selects the model itself and would
    // log that load start before the capture begins.
    Harness h(settings);
    h.files.folders[kA] = {kPlamo};
    h.files.installed.insert(kPlamo);
    h.v().languages.source = c.source;
    testing::internal::CaptureStderr();
    select_model(h.v(), ModelChoice::catalog(catalog_entry(kPlamo)));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
  }
}

// The configured folder's drive comes back: the next look at the pending updates decides the
// model for it (a file job holds that back until it ends).
TEST(ModelsFolder, AFolderThatComesBackLoadsItsModelWhenTheViewIsIdle) {
  FolderHarness h;
  TranslatorView& v = h.v();
  h.files.missing_dirs = {kA};
  // Set by hand, as if an earlier look had found the folder gone; the pending updates only have to
  // notice its return.
  v.model_records.folder_missing = true;
  v.model_life.unload();
  v.status = status::Unloaded{};
  apply_pending_model_updates(v);
  EXPECT_TRUE(v.model_records.folder_missing) << "still gone";
  EXPECT_FALSE(h.last_load());
  h.files.missing_dirs.clear();
  // The folder is back, but a document run is active, so the flag stays and no load is sent. The
  // same call after end_document_run() does both.
  v.files_context().run.start_document_run(3);
  apply_pending_model_updates(v);
  EXPECT_TRUE(v.model_records.folder_missing);
  EXPECT_FALSE(h.last_load());
  v.files_context().run.end_document_run();
  apply_pending_model_updates(v);
  EXPECT_FALSE(v.model_records.folder_missing);
  ASSERT_TRUE(h.last_load());
  EXPECT_EQ(h.last_load()->path, (kA / kPlamo).string());
  EXPECT_TRUE(h.panel_reset());
}

// The window becomes active after the drive that holds the chosen folder was unplugged: the
// folder card shows; after it came back, the next activation loads the folder's model again.
TEST(ModelsFolder, AFolderThatComesBackLoadsItsModelWhenTheWindowIsActivated) {
  FolderHarness h;
  TranslatorView& v = h.v();
  h.files.missing_dirs = {kA};
  // Here the activation itself finds that the folder is gone; the test does not set folder_missing
  // beforehand.
  on_window_activated(v);
  EXPECT_TRUE(v.model_records.folder_missing);
  EXPECT_EQ(render(v).find("content")->value, "recovery");
  // Puts the view into the unloaded state by hand, so the load expected at the end can come only
  // from the folder's return.
  v.model_life.unload();
  v.status = status::Unloaded{};
  on_window_activated(v);
  EXPECT_FALSE(h.last_load()) << "still gone";
  h.files.missing_dirs.clear();
  on_window_activated(v);
  EXPECT_FALSE(v.model_records.folder_missing);
  ASSERT_TRUE(h.last_load());
  EXPECT_EQ(h.last_load()->path, (kA / kPlamo).string());
  EXPECT_NE(render(v).find("content")->value, "recovery");
}
