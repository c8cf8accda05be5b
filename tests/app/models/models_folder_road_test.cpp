// The models folder changed while the application runs, against the loopback HTTPS model
// hub, the real download threads, the real disk and the real inference worker with generated
// models: the Models window's list shows the new folder's files, a download lands in the new
// folder, and the model in use is the new folder's (or none when it has none).

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <sstream>

#include "app/models/model_control.hpp"
#include "app/models/models_list.hpp"
#include "app/models/panel_downloads.hpp"
#include "app/view/construction.hpp"
#include "app/view/disk_ports.hpp"
#include "app/view/event_pump.hpp"
#include "app/view/inputs.hpp"
#include "app/view/model_choice.hpp"
#include "app/view/status_line.hpp"
#include "app/view/worker_events.hpp"
#include "engine/catalog/fake_hub.hpp"
#include "engine/catalog/test_support.hpp"
#include "engine/download.hpp"
#include "fakes.hpp"

namespace em = engine::models;
namespace ew = engine::worker;
namespace mc = tolvane::models;
namespace tv = tolvane::view;
using namespace view_test;

namespace {

constexpr std::string_view kPlamo2b = "plamo-3-translate-2b-Q4_K_M";
constexpr std::string_view kPlamo8b = "plamo-3-translate-8b-Q4_K_M";
constexpr std::string_view kHy7b = "tencent/hy-mt2-7b/q4_k_m@ab8472660ac61fac25f1af43fac2599d52a8a775";

std::string model_bytes(const char* name) {
  std::ifstream in(std::string(MODELS_TEST_MODELS) + "/" + name + ".gguf", std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string target_of(const em::CatalogEntry& e) {
  return "/" + std::string(e.repo) + "/resolve/" + std::string(e.revision) + "/" + std::string(e.file_name);
}

// The catalogue's entry with `content` as its file (its size and checksum), served by the hub.
const em::CatalogEntry* serve_as(catalog_test::FakeHub& hub, std::string_view id,
                                 const std::string& content) {
  static std::vector<std::unique_ptr<em::CatalogEntry>> kept;
  const em::CatalogEntry* builtin = nullptr;
  for (const em::CatalogEntry& e : em::builtin_entries())
    if (em::model_id(e) == id) builtin = &e;
  auto entry = std::make_unique<em::CatalogEntry>(*builtin);
  entry->sha256 = catalog_test::keep(catalog_test::sha256_hex(content));
  entry->bytes = content.size();
  em::application_catalogue().put(entry.get());
  hub.serve_file(target_of(*entry), content, catalog_test::FileFault::None, 0, std::chrono::milliseconds(15));
  kept.push_back(std::move(entry));
  return kept.back().get();
}

// The real worker; the paths of the loads it was sent are kept.
class LoadRecordingWorker : public tolvane::ports::Worker {
 public:
  explicit LoadRecordingWorker(ew::EventCallback cb) : inner(std::move(cb)) {}
  std::uint64_t send(ew::WorkerJob job) override {
    if (const auto* load = std::get_if<ew::Load>(&job)) loads.push_back(load->path);
    return inner.send(std::move(job));
  }
  void cancel() override { inner.cancel(); }
  void restart() override { inner.restart(); }
  tv::EngineWorker inner;
  std::vector<std::string> loads;
};

struct Window {
  ManualMainThread main;
  tv::WorkerEventPump pump{main};
  LoadRecordingWorker worker{pump.callback()};
  CountingStore store;
  tv::DiskModelFiles files;
  MemoryTextInput source, output, context, glossary;
  std::unique_ptr<tv::TranslatorView> view;
  std::unique_ptr<mc::PanelDownloads> downloads;

  explicit Window(appdata::settings::Settings settings) {
    view = tv::new_translator_view(tv::Ports{main, worker, store, files, source, output, context, glossary},
                                   std::nullopt, std::move(settings));
    tv::connect_pump(pump, *view);
    view->models_panel.thread_cap = 2;
    // The Models window's download bridge, wired as the application wires it.
    downloads = std::make_unique<mc::PanelDownloads>(view->models_panel);
    downloads->on_model_action = [this](mc::ModelNotice notice, const em::CatalogEntry& entry) {
      using N = mc::ModelNotice;
      if (notice == N::Use || notice == N::UseDownloaded || notice == N::Available)
        tv::handle_model_notice(*view, notice, entry);
    };
  }
  ~Window() {
    downloads.reset();
    view.reset();
    worker.inner.handle().stop();
  }
  tv::TranslatorView& v() { return *view; }

  bool run_until(const std::function<bool()>& done) {
    return main.pump_until(
        [&] {
          downloads->pump();
          files.refresh();
          return done();
        },
        std::chrono::seconds(120));
  }
  // The Models window's list once the file states it asked for have arrived.
  mc::PanelView list() {
    const auto catalog = em::application_catalogue().snapshot();
    (void)mc::build_panel(v().models_panel, catalog, downloads->file_states(), "/nonexistent-default");
    downloads->file_states().wait_idle();
    downloads->pump();
    return mc::build_panel(v().models_panel, catalog, downloads->file_states(), "/nonexistent-default");
  }
  // Each listed row as "model id=status kind:first button action".
  std::map<std::string, std::string> rows() {
    std::map<std::string, std::string> out;
    for (const auto& item : list().list) {
      if (item.header) continue;
      const mc::ModelRow& r = item.row;
      std::string kind;
      switch (r.status.kind) {
        case mc::RowStatus::Kind::Empty: kind = "empty"; break;
        case mc::RowStatus::Kind::Progress: kind = "progress"; break;
        case mc::RowStatus::Kind::Failure: kind = "failure"; break;
        case mc::RowStatus::Kind::Installed: kind = r.in_use ? "in use" : "installed"; break;
        case mc::RowStatus::Kind::Paused: kind = "paused"; break;
      }
      out[r.model_id] =
          kind + ":" + (r.buttons.empty() ? "" : std::string(mc::row_action_name(r.buttons.front().action)));
    }
    return out;
  }
  // Types text and waits for the loaded model's answer.
  std::string translate(std::string_view text) {
    source.set_text("");
    tv::on_source_changed(v());
    source.type(text);
    tv::on_source_changed(v());
    main.advance(std::chrono::milliseconds(500));
    EXPECT_TRUE(run_until([&] { return !v().typed_job.running() && !v().output.text().empty(); }))
        << tv::render_status_line(v());
    return v().output.text();
  }
  void choose_folder(const std::filesystem::path& folder) {
    tv::handle_models_event(v(), tv::models_event::FolderChosen{folder});
  }
};

}  // namespace

TEST(ModelsFolderRoad, TheListDownloadsAndTheModelInUseFollowTheNewFolder) {
  catalog_test::FakeHub hub;
  hub.use_in_process();
  catalog_test::TempDir dir;
  const auto a = dir / "a", b = dir / "b", empty = dir / "empty";
  for (const auto& f : {a, b, empty}) std::filesystem::create_directories(f);
  // Folder A holds PLaMo 2B, which answers in French; folder B holds PLaMo 8B, which answers
  // in German. The hub serves both, and answers nothing for HY-MT2 7B.
  const std::string french = model_bytes("folder-french"), german = model_bytes("folder-german");
  const em::CatalogEntry* plamo2 = serve_as(hub, kPlamo2b, french);
  const em::CatalogEntry* plamo8 = serve_as(hub, kPlamo8b, german);
  const em::CatalogEntry* hy7 = em::find_entry(kHy7b);
  ASSERT_TRUE(hy7);
  catalog_test::write_file(a / std::string(plamo2->file_name), french);
  catalog_test::write_file(b / std::string(plamo8->file_name), german);
  const auto a_file = a / std::string(plamo2->file_name);
  const auto a_written = std::filesystem::last_write_time(a_file);

  appdata::settings::Settings s;
  s.first_run_setup_pending = false;
  s.license_accepted = true;
  s.model_fixed = true;
  s.models_dir = a;
  s.model = std::string(kPlamo2b);
  Window w(s);
  tv::TranslatorView& v = w.v();
  ASSERT_TRUE(w.run_until([&] { return v.model_life.loaded(); })) << tv::render_status_line(v);
  ASSERT_FALSE(w.worker.loads.empty());
  EXPECT_EQ(w.worker.loads.back(), a_file.string());
  EXPECT_EQ(w.translate("Good morning."), "Bonjour le monde.");
  // A download that fails in folder A.
  w.downloads->act(mc::RowAction::Download, *hy7);
  ASSERT_TRUE(w.run_until(
      [&] { return v.models_panel.downloads.empty() && v.models_panel.failures.contains(kHy7b); }));
  auto rows = w.rows();
  EXPECT_EQ(rows[std::string(kPlamo2b)], "in use:delete");
  EXPECT_EQ(rows[std::string(kPlamo8b)], "empty:download");
  EXPECT_EQ(rows[std::string(kHy7b)], "failure:download");

  // Folder B: stored, the list shows B's files, A's failure is gone, and B's model loads.
  const std::size_t saves = w.store.saves;
  w.choose_folder(b);
  EXPECT_EQ(v.settings.models_dir, std::optional<std::filesystem::path>(b));
  EXPECT_GT(w.store.saves, saves);
  EXPECT_EQ(w.store.last.models_dir, std::optional<std::filesystem::path>(b));
  EXPECT_EQ(v.models_panel.folder, b);
  EXPECT_TRUE(v.models_panel.failures.empty());
  ASSERT_TRUE(w.run_until([&] {
    return v.model_life.loaded() && v.model_choice.chosen() && v.model_choice.entry() == plamo8;
  })) << tv::render_status_line(v);
  EXPECT_EQ(w.worker.loads.back(), (b / std::string(plamo8->file_name)).string());
  EXPECT_EQ(w.translate("Good morning."), "Hallo Welt.");
  rows = w.rows();
  EXPECT_EQ(rows[std::string(kPlamo2b)], "empty:download");
  EXPECT_EQ(rows[std::string(kPlamo8b)], "in use:delete");
  EXPECT_EQ(rows[std::string(kHy7b)], "empty:download");

  // A download now goes to folder B; folder A is left as it was.
  hub.clear_requests();
  w.downloads->act(mc::RowAction::Download, *plamo2);
  bool partial_in_b = false, progress_row = false;
  ASSERT_TRUE(w.run_until([&] {
    partial_in_b |= std::filesystem::exists(engine::download::part_path(b, *plamo2));
    EXPECT_FALSE(std::filesystem::exists(engine::download::part_path(a, *plamo2)));
    if (!v.models_panel.downloads.empty())
      progress_row |= w.rows()[std::string(kPlamo2b)] == "progress:cancel";
    return v.models_panel.downloads.empty() && !w.downloads->active_downloads()->contains(kPlamo2b);
  }));
  EXPECT_TRUE(partial_in_b);
  EXPECT_TRUE(progress_row);
  EXPECT_FALSE(v.models_panel.failures.contains(kPlamo2b));
  EXPECT_EQ(hub.requests_for(target_of(*plamo2)).size(), 1u);
  EXPECT_EQ(catalog_test::read_file(b / std::string(plamo2->file_name)), french);
  EXPECT_EQ(std::filesystem::last_write_time(a_file), a_written);
  EXPECT_EQ(w.rows()[std::string(kPlamo2b)], "installed:use");
  // The download of a model nobody asked for leaves the model in use loaded.
  EXPECT_EQ(v.model_choice.entry(), plamo8);
  EXPECT_TRUE(v.model_life.loaded());

  // A folder without any model file: the model is unloaded and the list shows nothing installed.
  w.choose_folder(empty);
  ASSERT_TRUE(w.run_until([&] {
    return !v.model_life.loaded() && std::holds_alternative<tv::status::Unloaded>(v.status);
  })) << tv::render_status_line(v);
  for (const auto& [id, row] : w.rows()) EXPECT_TRUE(row.starts_with("empty:")) << id << " " << row;
  EXPECT_EQ(v.models_panel.active, nullptr);

  // Back to folder A: its PLaMo 2B file loads from there.
  w.choose_folder(a);
  ASSERT_TRUE(w.run_until([&] {
    return v.model_life.loaded() && v.model_choice.chosen() && v.model_choice.entry() == plamo2;
  })) << tv::render_status_line(v);
  EXPECT_EQ(w.worker.loads.back(), a_file.string());
  EXPECT_EQ(w.translate("Good evening."), "Bonjour le monde.");
  EXPECT_EQ(w.rows()[std::string(kPlamo2b)], "in use:delete");
}

// A PLaMo file already in the folder while its licence is not accepted: the row offers
// "Agree and use", and pressing it records the agreement and loads that file.
TEST(ModelsFolderRoad, AgreeAndUseLoadsAFileAlreadyInTheFolder) {
  catalog_test::FakeHub hub;
  hub.use_in_process();
  catalog_test::TempDir dir;
  const std::string french = model_bytes("folder-french");
  const em::CatalogEntry* plamo2 = serve_as(hub, kPlamo2b, french);
  catalog_test::write_file(dir / std::string(plamo2->file_name), french);

  appdata::settings::Settings s;
  s.first_run_setup_pending = false;
  s.license_accepted = false;
  s.models_dir = dir.path();
  Window w(s);
  tv::TranslatorView& v = w.v();
  int licence_events = 0;
  w.downloads->on_model_action = [&](mc::ModelNotice notice, const em::CatalogEntry& entry) {
    if (notice == mc::ModelNotice::License) {
      ++licence_events;
      tv::handle_models_event(v, tv::models_event::LicenseAccepted{});
    } else if (notice == mc::ModelNotice::Use) {
      tv::handle_models_event(v, tv::models_event::UseAndAdjust{&entry});
    }
  };
  mc::PanelView list = w.list();
  const mc::ModelRow* row = nullptr;
  for (const auto& item : list.list)
    if (!item.header && item.row.model_id == kPlamo2b) row = &item.row;
  ASSERT_TRUE(row);
  ASSERT_FALSE(row->buttons.empty());
  EXPECT_FALSE(v.model_life.loaded());
  EXPECT_EQ(row->buttons.front().action, mc::RowAction::Use);
  EXPECT_EQ(row->buttons.front().label, "Agree and use");

  w.downloads->act(mc::RowAction::Use, *plamo2);
  EXPECT_EQ(licence_events, 1);
  EXPECT_TRUE(v.settings.license_accepted);
  EXPECT_TRUE(w.store.last.license_accepted);
  ASSERT_TRUE(w.run_until([&] {
    return v.model_life.loaded() && v.model_choice.chosen() && v.model_choice.entry() == plamo2;
  })) << tv::render_status_line(v);
  EXPECT_EQ(w.worker.loads.back(), (dir / std::string(plamo2->file_name)).string());
  EXPECT_EQ(w.translate("Good morning."), "Bonjour le monde.");
  // A second press records nothing again.
  w.downloads->act(mc::RowAction::Use, *plamo2);
  EXPECT_EQ(licence_events, 1);
}
