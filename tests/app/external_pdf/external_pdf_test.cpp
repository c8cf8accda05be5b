#include "app/files/external_pdf.hpp"

#include <sys/stat.h>

#include <deque>
#include <regex>

#include <gtest/gtest.h>

#include "app/shell/settings_window.hpp"
#include "appdata/applog.hpp"
#include "appdata/settings.hpp"
#include "appdata/support/temp_profile.hpp"
#include "normal_profile.hpp"
#include "babeldoc/check.hpp"

namespace {

using namespace tolvane::files::external_pdf;
using tolvane::shell::SettingsHost;

// Checks whose verdicts the test hands back itself, in any order.
struct PendingChecks {
  struct Check {
    std::filesystem::path engine;
    std::function<void(BabeldocStatus)> done;
  };
  std::deque<Check> checks;
  int redraws = 0;
  Clock::time_point now{};

  // The ports keep a pointer to this object, so it must stay in place and outlive the EngineChecks
  // that uses them. A check is only queued here; it ends when the test calls its done function.
  EngineChecks::Ports ports() {
    EngineChecks::Ports p;
    p.run_check = [this](std::filesystem::path engine, std::function<void(BabeldocStatus)> done) {
      checks.push_back({std::move(engine), std::move(done)});
    };
    // Time stands still until the test moves it, which makes the logged durations exact.
    p.now = [this] { return now; };
    p.redraw = [this] { ++redraws; };
    return p;
  }
};

class ExternalEngine : public tolvane_test::TempProfile {
 protected:
  static void SetUpTestSuite() { external_pdf_test::use_normal_profile_once(); }
  // The base class goes first because the log lies under its root_. TearDown runs the other way
  // round and closes the log before the profile goes.
  void SetUp() override {
    TempProfile::SetUp();
    log_ = root_ / "app.log";
    appdata::applog::open_log_file(log_);
  }
  void TearDown() override {
    appdata::applog::close_log_file();
    TempProfile::TearDown();
  }
  std::string log() const { return tolvane_test::read_file(log_); }
  std::filesystem::path log_;
};

TEST_F(ExternalEngine, WithoutAnEngineTheStatusIsUnsetAndNothingIsStarted) {
  PendingChecks fake;
  EngineChecks checks(fake.ports());
  checks.start_check(std::nullopt);
  EXPECT_EQ(checks.status().kind, BabeldocStatus::Unset);
  // Starting without an engine still counts as a new generation and redraws once, but no check is
  // handed to run_check.
  EXPECT_EQ(checks.generation(), 1u);
  EXPECT_TRUE(fake.checks.empty());
  EXPECT_EQ(fake.redraws, 1);
  EXPECT_FALSE(checks.ready());
}

TEST_F(ExternalEngine, TheNewestChecksVerdictWins) {
  PendingChecks fake;
  EngineChecks checks(fake.ports());
  checks.start_check(std::filesystem::path("/old/engine"));
  EXPECT_EQ(checks.status().kind, BabeldocStatus::Checking);
  checks.start_check(std::filesystem::path("/new/engine"));
  ASSERT_EQ(fake.checks.size(), 2u);
  EXPECT_EQ(fake.checks[1].engine, "/new/engine");
  // Both checks began at time zero, so both log lines read 850.0ms, including the one whose
  // verdict is dropped.
  fake.now += std::chrono::milliseconds(850);
  // The new path's verdict comes first; the old check's verdict arrives later and is dropped.
  fake.checks[1].done({BabeldocStatus::Ready, {}});
  EXPECT_TRUE(checks.ready());
  fake.checks[0].done({BabeldocStatus::NotFound, {}});
  EXPECT_TRUE(checks.ready());
  // An old verdict that arrives while the newer check still runs does not end Checking.
  checks.start_check(std::filesystem::path("/third/engine"));
  // The second check's callback is used again as a late verdict. It belongs to check two while
  // check three is current, so it is logged but leaves the status at Checking.
  fake.checks[1].done(BabeldocStatus::failed("timeout"));
  EXPECT_EQ(checks.status().kind, BabeldocStatus::Checking);
  fake.checks[2].done(BabeldocStatus::failed("crashed"));
  EXPECT_EQ(checks.status(), BabeldocStatus::failed("crashed"));
  // Every finished check wrote its line.
  const std::string text = log();
  EXPECT_NE(text.find("babeldoc engine check: ready in 850.0ms"), std::string::npos) << text;
  EXPECT_NE(text.find("babeldoc engine check: not_found in 850.0ms"), std::string::npos);
  EXPECT_NE(text.find("babeldoc engine check: timeout in"), std::string::npos);
  EXPECT_NE(text.find("babeldoc engine check: crashed in"), std::string::npos);
}

// The settings rules with a host whose engine checks are the real ones.
class Host : public SettingsHost {
 public:
  explicit Host(EngineChecks::Ports ports) : checks(std::move(ports)) {}
  appdata::settings::Settings& settings() override { return s; }
  void save_settings() override { ++saves; }
  void apply_appearance(std::uint16_t, appdata::settings::ThemeSetting) override {}
  void set_double_copy_watch(bool) override {}
  std::optional<tolvane::shell::WatchError> clipboard_error() const override { return std::nullopt; }
  void set_resident(bool) override {}
  bool resident() const override { return false; }
  void rebuild_menus() override {}
  void view_changed(ViewChange) override {}
  // The check reads the path from the settings, so a settings function has to store the new engine
  // before it calls this. Otherwise the old path would be checked.
  void engine_changed() override { checks.start_check(s.babeldoc_engine); }

  appdata::settings::Settings s;
  int saves = 0;
  EngineChecks checks;
};

// Cuts the engine's part out of the whole settings text, from its label up to the reset button. If
// the label were missing, substr would throw and the test would fail.
std::string engine_row(const Host& host) {
  const auto text = tolvane::shell::describe_settings(
      tolvane::shell::render_settings(host.s, {false, true}, std::nullopt, host.checks.status()));
  const auto start = text.find("label: PDF engine (BabelDOC)");
  return text.substr(start, text.find("button settings-reset") - start);
}

TEST_F(ExternalEngine, ChoosingAndRemovingTheEngineSavesAndChecksAtOnce) {
  // The real check of the stand-in engine, run on the calling thread.
  EngineChecks::Ports ports;
  // The verdict is delivered before run_check returns, so the status is final as soon as
  // choose_babeldoc_engine() comes back and the row can be read without waiting.
  ports.run_check = [](std::filesystem::path engine, std::function<void(BabeldocStatus)> done) {
    done(babeldoc::check::run_check(engine));
  };
  Host host(std::move(ports));
  host.checks.start_check(host.s.babeldoc_engine);
  EXPECT_EQ(engine_row(host),
            "label: PDF engine (BabelDOC)\ntext babeldoc-status: Not set\nbutton babeldoc-choose: Choose "
            "babeldoc-engine…\nnote: Choose an installed engine for paper output. BabelDOC uses PLaMo for "
            "translation. The engine runs with your account's permissions and reads the whole PDF.\n");

  const std::filesystem::path engine = std::filesystem::path(STAND_IN_ENGINES) / "babeldoc-engine-ok";
  tolvane::shell::choose_babeldoc_engine(host, engine);
  EXPECT_EQ(host.s.babeldoc_engine, engine);
  EXPECT_EQ(host.saves, 1);
  EXPECT_TRUE(host.checks.ready());
  EXPECT_NE(engine_row(host).find("text babeldoc-status: Ready to use\n"), std::string::npos) << engine_row(host);
  EXPECT_NE(engine_row(host).find("button babeldoc-remove: Remove\n"), std::string::npos);
  // This check takes real time, so the pattern accepts any number in milliseconds or seconds.
  EXPECT_TRUE(std::regex_search(log(), std::regex(R"(babeldoc engine check: ready in [0-9.]+m?s\n)"))) << log();

  const struct {
    const char* variant;
    const char* text;
  } verdicts[] = {
      {"wrong_version", "Another BabelDOC version is installed"},
      {"assets_missing", "BabelDOC's offline components are missing"},
      {"malformed", "The engine did not answer as expected"},
      {"missing", "No file at this location"},
  };
  for (const auto& v : verdicts) {
    tolvane::shell::choose_babeldoc_engine(host, std::filesystem::path(STAND_IN_ENGINES) /
                                                     (std::string("babeldoc-engine-") + v.variant));
    EXPECT_NE(engine_row(host).find(std::string("text babeldoc-status: ") + v.text + "\n"), std::string::npos)
        << v.variant << "\n" << engine_row(host);
  }
  // A folder exists but cannot be run, so its message differs from that of a missing file.
  tolvane::shell::choose_babeldoc_engine(host, root_);
  EXPECT_NE(engine_row(host).find("text babeldoc-status: This file cannot be run\n"), std::string::npos);

  tolvane::shell::forget_babeldoc_engine(host);
  EXPECT_FALSE(host.s.babeldoc_engine);
  EXPECT_EQ(host.checks.status().kind, BabeldocStatus::Unset);
  EXPECT_NE(engine_row(host).find("text babeldoc-status: Not set\n"), std::string::npos);
  // The Remove button is offered only while an engine is set, so it has to go together with the
  // path.
  EXPECT_EQ(engine_row(host).find("babeldoc-remove"), std::string::npos);
  EXPECT_NE(log().find("babeldoc: engine location removed"), std::string::npos);
}

TEST_F(ExternalEngine, StartUpRemovesStaleRunFoldersAndLogsAWorkFolderItCannotTrust) {
  const auto work = appdata::settings::data_file_path("babeldoc-work");
  const auto stale = work / "babeldoc-run-0123456789abcdef";
  std::filesystem::create_directories(stale / "out");
  std::filesystem::create_directories(stale / "engine");
  tolvane_test::write_file(stale / ".tolvane-run", "");
  // New folders get their mode through the umask. Setting 0700 by hand makes them private to the
  // owner on any machine, which the second half of the test then undoes for the work folder.
  for (const auto& p : {work, stale, stale / "out", stale / "engine"}) ::chmod(p.c_str(), 0700);
  clean_stale_runs();
  EXPECT_FALSE(std::filesystem::exists(stale));
  // A clean-up that succeeds writes nothing to the log.
  EXPECT_EQ(log().find("babeldoc: work cleanup"), std::string::npos);

  ::chmod(work.c_str(), 0770);
  // With 0770 the group may write to the work folder. The stale run is already gone, so the logged
  // refusal concerns the work folder itself.
  clean_stale_runs();
  EXPECT_NE(log().find("babeldoc: work cleanup (PermissionDenied)"), std::string::npos) << log();
}

}  // namespace
