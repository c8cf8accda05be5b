// The model operations on a context of their own, without a translator view: the models
// area's state, the fake ports and a host that records what the operations ask of the window.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "app/models/context.hpp"
#include "app/models/model_control.hpp"
#include "engine/models.hpp"
#include "fakes.hpp"

namespace {

namespace em = engine::models;
namespace ew = engine::worker;
namespace mc = tolvane::models;
using view_test::CountingStore;
using view_test::RecordingWorker;
using view_test::TableModelFiles;

// The model operations reach the window only through this host. Requests are counted or appended,
// so a test can check that one call came and that another did not. The target refresh is
// swallowed, and the file tab's document is always nullopt.
class RecordingHost final : public mc::ModelHost {
 public:
  void select_model(mc::ModelChoice) override { ++selections; }
  void refresh_target_for_model() override {}
  void rebuild_source_select() override { ++source_rebuilds; }
  // Answers from a plain flag that a test sets before calling an operation, to play file work
  // holding the worker.
  bool busy_with_files() const override { return busy; }
  std::optional<em::DocumentKind> file_tab_document() const override { return std::nullopt; }
  void measuring_started() override { ++measurements; }
  void model_file_size(std::optional<std::uint64_t> bytes) override { file_sizes.push_back(bytes); }
  void model_released() override { ++releases; }
  void model_load_failed() override { ++failures; }
  void notify() override { ++notifications; }

  bool busy = false;
  // Kept in call order with nullopt entries included, so a report of no size differs from no
  // report at all.
  std::vector<std::optional<std::uint64_t>> file_sizes;
  int selections = 0, source_rebuilds = 0, measurements = 0, releases = 0, failures = 0, notifications = 0;
};

// The models area's state and what it reads, as the view would hold them.
struct Models {
  mc::ModelLife life;
  mc::ModelChoiceState choice;
  // Starts as NoModel, so a test that still finds NoModel afterwards knows the operation left the
  // status alone.
  mc::StatusKind status = mc::status::NoModel{};
  mc::ModelRecords records;
  std::optional<mc::LoadFailure> load_failure;
  mc::ModelsPanel panel;
  appdata::settings::Settings settings;
  tolvane::lang::LanguageState languages;
  mc::Devices devices;
  RecordingWorker worker;
  TableModelFiles files;
  CountingStore store;
  RecordingHost host;

  // The tests read results from this struct after the call, so the context must refer to these
  // members and the struct must outlive it. The initialisers are positional: their order has to
  // follow ModelContext.
  mc::ModelContext context() {
    return {life, choice, status, records, load_failure, panel, settings, languages, devices,
            worker, files, store, host};
  }
};

// A catalogue model that needs no licence agreement.
const em::CatalogEntry& open_model() {
  // Takes the first match in catalogue order. Having none throws, so callers never handle a null
  // entry.
  for (const em::CatalogEntry* e : em::builtin_catalog())
    if (em::licence_class(*e) == em::LicenceClass::Open) return *e;
  throw std::logic_error("the catalogue has no model without an agreement");
}

template <typename Job>
std::size_t count(const RecordingWorker& w) {
  std::size_t n = 0;
  // Each comparison adds 0 or 1: jobs of Release, Load, Release give 2 for Release and 1 for Load.
  for (const auto& j : w.jobs) n += std::holds_alternative<Job>(j);
  return n;
}

TEST(ModelControl, TheModelsFolderIsTheSettingElseTheProfilesOwn) {
  appdata::settings::Settings settings;
  EXPECT_EQ(mc::models_folder(settings), appdata::settings::models_dir());
  settings.models_dir = std::filesystem::path("/somewhere/models");
  EXPECT_EQ(mc::models_folder(settings), std::filesystem::path("/somewhere/models"));
}

TEST(ModelControl, NothingLoadsWhileTheFilesHoldTheWorkerAndTheChoiceLoadsAfter) {
  Models m;
  const em::CatalogEntry& e = open_model();
  // Listing the file as installed leaves the busy host as the only obstacle to the first start.
  m.files.installed = {std::string(e.file_name)};
  m.choice.choose(mc::ModelChoice::catalog(e));
  m.host.busy = true;
  mc::start_engine_for_model(m.context());
  // Checks for jobs of every kind, not just loads.
  EXPECT_TRUE(m.worker.jobs.empty());
  EXPECT_TRUE(std::holds_alternative<mc::status::NoModel>(m.status));

  // Only this flag changes between the two starts, so the load that follows comes from the choice
  // made earlier.
  m.host.busy = false;
  mc::start_engine_for_model(m.context());
  ASSERT_EQ(count<ew::Load>(m.worker), 1u);
  EXPECT_TRUE(std::holds_alternative<mc::status::Loading>(m.status));
  // No worker event is delivered here, so the load stays pending and the status stays Loading.
  EXPECT_EQ(m.life.pending_loads(), 1u);
  EXPECT_TRUE(m.records.device_name.has_value());
  EXPECT_EQ(m.host.measurements, 0) << "no devices are known, so none is measured";
}

TEST(ModelControl, UnloadingReleasesTheModelAndTellsTheHost) {
  Models m;
  const em::CatalogEntry& e = open_model();
  m.choice.choose(mc::ModelChoice::catalog(e));
  // Marks the model loaded without a worker. This and the next two lines set values that differ
  // from the defaults, so the checks below prove they were cleared.
  m.life.ready(mc::ModelChoice::catalog(e));
  m.panel.active = &e;
  m.records.notice = "a notice about the model";
  mc::unload_active_model(m.context());
  EXPECT_EQ(count<ew::Release>(m.worker), 1u);
  EXPECT_FALSE(m.life.loaded());
  EXPECT_EQ(m.panel.active, nullptr);
  EXPECT_FALSE(m.records.notice);
  EXPECT_TRUE(std::holds_alternative<mc::status::Unloaded>(m.status));
  EXPECT_EQ(m.host.releases, 1);
  EXPECT_EQ(m.host.failures, 0);
}

TEST(ModelControl, AMissingFileFailsTheLoadAndTheHostHearsOfIt) {
  Models m;
  const em::CatalogEntry& e = open_model();
  m.settings.first_run_setup_pending = false;  // the recovery card keeps the failure
  m.choice.choose(mc::ModelChoice::catalog(e));   // its file is not in the folder
  mc::start_engine_for_model(m.context());
  EXPECT_EQ(count<ew::Load>(m.worker), 0u);
  // A release is sent even though this test never loaded a model.
  EXPECT_EQ(count<ew::Release>(m.worker), 1u);
  EXPECT_TRUE(std::holds_alternative<mc::status::Error>(m.status));
  EXPECT_EQ(m.host.failures, 1);
  // The failure is kept here, while the panel's own collection of load failures stays empty.
  ASSERT_TRUE(m.load_failure);
  EXPECT_TRUE(m.panel.load_failures.empty()) << "a missing file is not a problem of the file";
}

}  // namespace
