#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "engine/catalog/fake_hub.hpp"
#include "engine/catalog/test_support.hpp"
#include "engine/download.hpp"

using namespace engine::download;
using catalog_test::FakeHub;
using catalog_test::FileFault;
using catalog_test::HubResponse;
using catalog_test::TempDir;
using engine::models::CatalogEntry;

namespace {

// Collects the events of downloads; safe from any thread.
struct Events {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<DownloadEvent> list;

  EventSink sink() {
    return std::make_shared<const std::function<void(DownloadEvent)>>([this](DownloadEvent e) {
      std::lock_guard guard(lock);
      list.push_back(std::move(e));
      changed.notify_all();
    });
  }
  // Waits for a final event (anything but Progress) and returns it.
  DownloadEvent wait_final() {
    std::unique_lock guard(lock);
    const bool ok = changed.wait_for(guard, std::chrono::seconds(60), [&] {
      return !list.empty() && !std::holds_alternative<DownloadEvent::Progress>(list.back().value);
    });
    if (!ok) throw std::runtime_error("no final event");
    return list.back();
  }
  std::vector<DownloadEvent::Progress> progress() {
    std::lock_guard guard(lock);
    std::vector<DownloadEvent::Progress> out;
    for (auto& e : list)
      if (auto* p = std::get_if<DownloadEvent::Progress>(&e.value)) out.push_back(*p);
    return out;
  }
};

std::string describe(const DownloadEvent& e) {
  if (std::holds_alternative<DownloadEvent::Finished>(e.value)) return "finished";
  if (std::holds_alternative<DownloadEvent::FinishedBeside>(e.value)) return "beside";
  if (std::holds_alternative<DownloadEvent::Cancelled>(e.value)) return "cancelled";
  if (auto* f = std::get_if<DownloadEvent::Failed>(&e.value)) return f->error.message();
  return "progress";
}

class FakeWindow : public ModelsWindowState {
 public:
  explicit FakeWindow(std::filesystem::path folder) : folder_(std::move(folder)) {}
  std::filesystem::path models_folder() const override { return folder_; }
  bool models_folder_unusable() const override { return unusable; }
  EventSink event_sink() const override { return sink; }
  std::shared_ptr<ActiveDownloads> active_downloads() const override { return active; }
  bool agreed() const override { return agreement; }
  void set_progress(std::string_view id, const DownloadEvent::Progress& p) override {
    progress[std::string(id)] = p;
  }
  void set_failure(std::string_view id, std::string text, FailureClass c) override {
    failures[std::string(id)] = {std::move(text), c};
  }
  void remove_failure(std::string_view id) override { failures.erase(std::string(id)); }
  void drop_file_records(std::string_view id) override { dropped.insert(std::string(id)); }
  std::optional<std::string> model_in_use() const override { return in_use; }
  void set_pending_model(std::string id) override { pending = std::move(id); }
  void request_redraw() override { ++redraws; }

  std::filesystem::path folder_;
  bool unusable = false;
  bool agreement = false;
  EventSink sink;
  std::shared_ptr<ActiveDownloads> active = std::make_shared<ActiveDownloads>();
  std::map<std::string, DownloadEvent::Progress> progress;
  std::map<std::string, std::pair<std::string, FailureClass>> failures;
  std::set<std::string> dropped;
  std::optional<std::string> in_use;
  std::optional<std::string> pending;
  int redraws = 0;
};

std::string resolve_target(const CatalogEntry& e) {
  return "/" + std::string(e.repo) + "/resolve/" + std::string(e.revision) + "/" + std::string(e.file_name);
}

class Download : public ::testing::Test {
 protected:
  void SetUp() override { hub.use_in_process(); }

  // Runs one download job on this thread and returns its final event.
  DownloadEvent run_job(const CatalogEntry& e, DownloadLimits limits = {}) {
    DownloadJob job{.models_folder = models,
                    .entry = &e,
                    .sink = events.sink(),
                    .cancel = std::make_shared<std::atomic<bool>>(false),
                    .active = std::make_shared<ActiveDownloads>(),
                    .limits = limits};
    run_download(job);
    return events.wait_final();
  }
  std::vector<std::optional<std::string>> ranges(const CatalogEntry& e) {
    std::vector<std::optional<std::string>> out;
    for (const auto& r : hub.requests_for(resolve_target(e))) out.push_back(r.header("range"));
    return out;
  }

  FakeHub hub;
  TempDir dir;
  std::filesystem::path models = dir / "profile" / "models";
  Events events;
  const std::string content = catalog_test::synthetic_bytes(3 * 1024 * 1024 + 333, 7);
};

TEST_F(Download, FreshDownloadCompletesVerifiesAndStamps) {
  const CatalogEntry e = catalog_test::id_entry("fresh.gguf", content);
  hub.serve_file(resolve_target(e), content);
  const DownloadEvent final_event = run_job(e);
  ASSERT_EQ(describe(final_event), "finished");
  const auto path = std::get<DownloadEvent::Finished>(final_event.value).path;
  EXPECT_EQ(path, models / "fresh.gguf");
  EXPECT_EQ(catalog_test::read_file(path), content);
  EXPECT_FALSE(std::filesystem::exists(part_path(models, e)));
  EXPECT_EQ(ranges(e), (std::vector<std::optional<std::string>>{std::nullopt}));
  EXPECT_EQ(hub.requests_for(resolve_target(e))[0].header("user-agent"), "tolvane/0.0.1");

  const auto progress = events.progress();
  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(progress.front().downloaded, 0u);
  EXPECT_FALSE(progress.front().complete);
  EXPECT_TRUE(progress.back().complete);
  EXPECT_EQ(progress.back().downloaded, content.size());
  EXPECT_EQ(progress.back().total, content.size());

  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(models.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The stamp makes the first load trust the file without hashing it.
  ASSERT_TRUE(std::filesystem::exists(stamp_path(path)));
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(parse_stamp(catalog_test::read_file(stamp_path(path))), expected_stamp(e, st));
  const std::atomic<bool> no{false};
  EXPECT_TRUE(verify_model_file(&e, path, no));
}

TEST_F(Download, EntryWithoutIdGetsNoStamp) {
  const CatalogEntry e = catalog_test::plamo_entry("plamo.gguf", content);
  hub.serve_file(resolve_target(e), content);
  ASSERT_EQ(describe(run_job(e)), "finished");
  EXPECT_FALSE(std::filesystem::exists(stamp_path(models / "plamo.gguf")));
}

// A body of several hashing windows, resumed at an offset inside a page, and the same body whole:
// both verify, and a body changed in its last window does not.
TEST_F(Download, LargeBodiesAreHashedWhileTheyArrive) {
  const std::string large = catalog_test::synthetic_bytes((9 << 20) + 123, 7);
  struct Case {
    const char* name;
    std::size_t have;
    bool corrupt_tail;
    std::string outcome;
  } cases[] = {
      {"whole", 0, false, "finished"},
      {"resumed inside a page", (5 << 20) + 777, false, "finished"},
      {"changed in the last window", 0, true, "checksum"},
  };
  for (const auto& c : cases) {
    const CatalogEntry e =
        catalog_test::id_entry(std::string("large-") + std::to_string(&c - cases) + ".gguf", large);
    std::filesystem::create_directories(models);
    if (c.have > 0) catalog_test::write_file(part_path(models, e), large.substr(0, c.have));
    std::string served = large;
    if (c.corrupt_tail) served[served.size() - 5] ^= 1;
    hub.serve_file(resolve_target(e), served);
    const DownloadEvent final_event = run_job(e);
    EXPECT_TRUE(describe(final_event).starts_with(c.outcome)) << c.name << ": " << describe(final_event);
    if (c.outcome == "finished") {
      EXPECT_EQ(catalog_test::read_file(models / std::string(e.file_name)), large) << c.name;
    }
  }
}

TEST_F(Download, ResumingFromAThousandBytes) {
  struct Case {
    const char* name;
    FileFault fault;
    std::string outcome;
    bool partial_unchanged;
  } cases[] = {
      {"206 appends", FileFault::None, "finished", false},
      {"200 restarts from zero", FileFault::IgnoreRange, "finished", false},
      {"404", FileFault::NotFound, "unexpected HTTP status 404", true},
      {"extra bytes are never read", FileFault::Extra, "finished", false},
  };
  for (const auto& c : cases) {
    const CatalogEntry e =
        catalog_test::id_entry(std::string("resume-") + std::to_string(&c - cases) + ".gguf", content);
    std::filesystem::create_directories(models);
    // The partial file holds the first 1000 bytes; with a 200 the wrong ones must go.
    const std::string head =
        c.fault == FileFault::IgnoreRange ? std::string(1000, 'z') : content.substr(0, 1000);
    catalog_test::write_file(part_path(models, e), head);
    hub.serve_file(resolve_target(e), content, c.fault);
    const DownloadEvent final_event = run_job(e);
    EXPECT_EQ(describe(final_event), c.outcome) << c.name;
    EXPECT_EQ(ranges(e), (std::vector<std::optional<std::string>>{"bytes=1000-"})) << c.name;
    if (c.outcome == "finished") {
      EXPECT_EQ(catalog_test::read_file(models / std::string(e.file_name)), content) << c.name;
    }
    if (c.partial_unchanged) {
      EXPECT_EQ(catalog_test::read_file(part_path(models, e)), head) << c.name;
    }
  }
}

TEST_F(Download, RefusedRangeAndOtherStatusesKeepThePartial) {
  for (int status : {416, 204, 500}) {
    const CatalogEntry e = catalog_test::id_entry("status-" + std::to_string(status) + ".gguf", content);
    std::filesystem::create_directories(models);
    catalog_test::write_file(part_path(models, e), content.substr(0, 1000));
    hub.route(resolve_target(e), [status](const catalog_test::HubRequest&) {
      HubResponse r;
      r.status = status;
      return r;
    });
    EXPECT_EQ(describe(run_job(e)), "unexpected HTTP status " + std::to_string(status));
    EXPECT_EQ(catalog_test::read_file(part_path(models, e)), content.substr(0, 1000));
  }
}

TEST_F(Download, ShortBodyEndsEarlyAndTheNextStartResumes) {
  const CatalogEntry e = catalog_test::id_entry("short.gguf", content);
  hub.serve_file(resolve_target(e), content, FileFault::ShortBody);
  const std::uint64_t m = content.size();
  EXPECT_EQ(describe(run_job(e)),
            "download ended early (" + std::to_string(m - 10) + " of " + std::to_string(m) + " bytes)");
  EXPECT_EQ(std::filesystem::file_size(part_path(models, e)), m - 10);
  hub.serve_file(resolve_target(e), content);
  EXPECT_EQ(describe(run_job(e)), "finished");
  EXPECT_EQ(ranges(e),
            (std::vector<std::optional<std::string>>{std::nullopt, "bytes=" + std::to_string(m - 10) + "-"}));
  EXPECT_EQ(catalog_test::read_file(models / "short.gguf"), content);
}

TEST_F(Download, BrokenBodyIsANetworkErrorAndKeepsTheBytes) {
  const CatalogEntry e = catalog_test::id_entry("cut.gguf", content);
  hub.serve_file(resolve_target(e), content, FileFault::CutBody);
  const std::string outcome = describe(run_job(e));
  EXPECT_TRUE(outcome.starts_with("network error: ")) << outcome;
  EXPECT_EQ(std::filesystem::file_size(part_path(models, e)), content.size() - 10);
}

TEST_F(Download, PartialOfTheFullSizeIsVerifiedWithoutARequest) {
  const CatalogEntry good = catalog_test::id_entry("full.gguf", content);
  std::filesystem::create_directories(models);
  catalog_test::write_file(part_path(models, good), content);
  EXPECT_EQ(describe(run_job(good)), "finished");
  const auto progress = events.progress();
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_TRUE(progress[0].complete);

  std::string wrong = content;
  wrong[5] ^= 1;
  const CatalogEntry bad = catalog_test::id_entry("full-bad.gguf", content);
  catalog_test::write_file(part_path(models, bad), wrong);
  EXPECT_EQ(describe(run_job(bad)), "checksum mismatch (expected " + std::string(bad.sha256) + ", got " +
                                        catalog_test::sha256_hex(wrong) + ")");
  EXPECT_FALSE(std::filesystem::exists(part_path(models, bad)));
  EXPECT_TRUE(hub.requests().empty());
}

TEST_F(Download, LongerPartialStartsAgainWithoutRange) {
  const CatalogEntry e = catalog_test::id_entry("long.gguf", content);
  std::filesystem::create_directories(models);
  catalog_test::write_file(part_path(models, e), content + "tail");
  hub.serve_file(resolve_target(e), content);
  EXPECT_EQ(describe(run_job(e)), "finished");
  EXPECT_EQ(ranges(e), (std::vector<std::optional<std::string>>{std::nullopt}));
}

TEST_F(Download, ChecksumMismatchRemovesThePartial) {
  const CatalogEntry e = catalog_test::id_entry("mismatch.gguf", content);
  std::string served = content;
  served[served.size() / 2] ^= 0x40;
  hub.serve_file(resolve_target(e), served);
  EXPECT_TRUE(describe(run_job(e)).starts_with("checksum mismatch (expected " + std::string(e.sha256)));
  EXPECT_FALSE(std::filesystem::exists(part_path(models, e)));
  EXPECT_FALSE(std::filesystem::exists(models / "mismatch.gguf"));
}

TEST_F(Download, ExistingFileKeepsTheNewOneBesideIt) {
  const CatalogEntry e = catalog_test::id_entry("beside.gguf", content);
  std::filesystem::create_directories(models);
  catalog_test::write_file(models / "beside.gguf", "older revision");
  hub.serve_file(resolve_target(e), content);
  EXPECT_EQ(describe(run_job(e)), "beside");
  EXPECT_EQ(catalog_test::read_file(models / "beside.gguf"), "older revision");
  EXPECT_EQ(catalog_test::read_file(part_path(models, e)), content);
  EXPECT_TRUE(std::filesystem::exists(stamp_path(part_path(models, e))));

  // Installing it replaces the file in use and carries the stamp along.
  FakeWindow window(models);
  EXPECT_TRUE(install_replacement(window, e));
  EXPECT_EQ(catalog_test::read_file(models / "beside.gguf"), content);
  EXPECT_TRUE(std::filesystem::exists(stamp_path(models / "beside.gguf")));
  EXPECT_FALSE(std::filesystem::exists(part_path(models, e)));
  EXPECT_TRUE(window.dropped.contains(std::string(engine::models::model_id(e))));
  const std::atomic<bool> no{false};
  EXPECT_TRUE(verify_model_file(&e, models / "beside.gguf", no));
  // Without a partial file there is nothing to install.
  EXPECT_FALSE(install_replacement(window, e));
  EXPECT_EQ(window.failures[std::string(engine::models::model_id(e))].second, FailureClass::Storage);
  EXPECT_EQ(catalog_test::read_file(models / "beside.gguf"), content);
  EXPECT_EQ(window.redraws, 2);
}

TEST_F(Download, RedirectsAreLimitedAndStayOnHttps) {
  struct Case {
    int hops;
    bool plain_http;
    bool ok;
  } cases[] = {{3, false, true}, {4, false, false}, {1, true, false}};
  for (const auto& c : cases) {
    const CatalogEntry e = catalog_test::id_entry(
        "hops-" + std::to_string(c.hops) + (c.plain_http ? "-http" : "") + ".gguf", content);
    const std::string prefix = "/cdn/" + std::string(e.file_name);
    std::string from = resolve_target(e);
    for (int i = 1; i <= c.hops; ++i) {
      const std::string to = prefix + "/" + std::to_string(i);
      hub.route(from, HubResponse::redirect(
                          c.plain_http ? "http://127.0.0.1:" + std::to_string(hub.port()) + to : to));
      from = to;
    }
    hub.serve_file(from, content);
    const std::string outcome = describe(run_job(e));
    if (c.ok) {
      EXPECT_EQ(outcome, "finished") << c.hops;
    } else {
      EXPECT_TRUE(outcome.starts_with("network error: ")) << c.hops << ": " << outcome;
    }
    if (!c.ok) {
      EXPECT_TRUE(hub.requests_for(from).empty()) << c.hops;
    }
  }
}

TEST_F(Download, PlainHttpIsNeverContacted) {
  catalog_test::PlainHttpListener plain(content);
  const CatalogEntry direct = catalog_test::id_entry("direct-http.gguf", content);
  ::setenv("TOLVANE_HUB_URL", plain.base_url().c_str(), 1);
  EXPECT_TRUE(describe(run_job(direct)).starts_with("network error: "));
  ::setenv("TOLVANE_HUB_URL", hub.base_url().c_str(), 1);
  const CatalogEntry redirected = catalog_test::id_entry("redirected-http.gguf", content);
  hub.route(resolve_target(redirected), HubResponse::redirect(plain.base_url() + resolve_target(redirected)));
  EXPECT_TRUE(describe(run_job(redirected)).starts_with("network error: "));
  EXPECT_EQ(hub.requests_for(resolve_target(redirected)).size(), 1u);
  EXPECT_EQ(plain.connections(), 0u);
  EXPECT_FALSE(std::filesystem::exists(models / direct.file_name));
  EXPECT_FALSE(std::filesystem::exists(models / redirected.file_name));
}

TEST_F(Download, StalledServerTimesOut) {
  const CatalogEntry e = catalog_test::id_entry("stall.gguf", content);
  hub.serve_file(resolve_target(e), content, FileFault::Stall, 100000);
  DownloadLimits quick;
  quick.read = std::chrono::milliseconds(1500);
  const std::string outcome = describe(run_job(e, quick));
  EXPECT_TRUE(outcome.starts_with("network error: timed out")) << outcome;
  EXPECT_EQ(std::filesystem::file_size(part_path(models, e)), 100000u);
}

TEST_F(Download, UnsafeEntryValuesNeverReachTheNetwork) {
  CatalogEntry e = catalog_test::id_entry("unsafe.gguf", content);
  e.revision = "../../../../etc/passwd/aaaaaaaaaaaaaaaaaaaa";
  EXPECT_EQ(describe(run_job(e)), "network error: refusing an unsafe model address");
  e = catalog_test::id_entry("unsafe.gguf", content);
  e.repo = "../x";
  EXPECT_EQ(describe(run_job(e)), "network error: refusing an unsafe model address");
  EXPECT_TRUE(hub.requests().empty());
  EXPECT_EQ(
      resolve_url("https://h", catalog_test::id_entry("a b#.gguf", content)),
      "https://h/tencent/Hy-MT2-Test-GGUF/resolve/a0c709d9fac510f2c807aa3af52872340dc37a4a/a%20b%23.gguf");
}

TEST_F(Download, StartCancelAndTheDownloadTable) {
  FakeWindow window(models);
  window.sink = events.sink();
  const CatalogEntry e = catalog_test::id_entry("Hy-MT2-1.8B-Q4_K_M.gguf", content);
  // A copy of the built-in HY-MT2 entry pointing at test content keeps its family.
  CatalogEntry hy = engine::models::builtin_entries()[14];
  hy.sha256 = e.sha256;
  hy.bytes = e.bytes;
  hub.serve_file(resolve_target(hy), content, FileFault::Stall, 200000);

  start(window, hy);
  start(window, hy);  // a second start while running does nothing
  EXPECT_TRUE(is_downloading(window, hy));
  EXPECT_EQ(window.redraws, 1);
  EXPECT_FALSE(window.pending);  // only PLaMo downloads become the pending model
  const auto part = part_path(models, hy);
  for (int i = 0; i < 600 && !(std::filesystem::exists(part) && std::filesystem::file_size(part) == 200000);
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(std::filesystem::file_size(part), 200000u);
  cancel(window, hy);
  EXPECT_EQ(describe(events.wait_final()), "cancelled");
  EXPECT_FALSE(is_downloading(window, hy));  // already gone when the final event arrives
  EXPECT_EQ(std::filesystem::file_size(part), 200000u);
  EXPECT_EQ(hub.requests_for(resolve_target(hy)).size(), 1u);
  {
    std::lock_guard guard(events.lock);
    EXPECT_EQ(std::count_if(events.list.begin(), events.list.end(),
                            [](const DownloadEvent& ev) {
                              return !std::holds_alternative<DownloadEvent::Progress>(ev.value);
                            }),
              1);
  }
  // The next start resumes, with the paused size as its first progress.
  hub.serve_file(resolve_target(hy), content);
  start(window, hy);
  EXPECT_EQ(window.progress[std::string(engine::models::model_id(hy))].downloaded, 200000u);
  for (int i = 0; i < 600 && is_downloading(window, hy); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(describe(events.wait_final()), "finished");
  EXPECT_EQ(hub.requests_for(resolve_target(hy)).back().header("range"), "bytes=200000-");
  EXPECT_EQ(catalog_test::read_file(models / std::string(hy.file_name)), content);
}

TEST_F(Download, AgreementGateAndUnusableFolder) {
  FakeWindow window(models);
  window.sink = events.sink();
  CatalogEntry plamo = engine::models::builtin_entries()[4];
  plamo.sha256 = catalog_test::keep(catalog_test::sha256_hex(content));
  plamo.bytes = content.size();
  hub.serve_file(resolve_target(plamo), content);

  start(window, plamo);
  EXPECT_FALSE(is_downloading(window, plamo));
  EXPECT_EQ(window.redraws, 0);

  window.agreement = true;
  window.unusable = true;
  start(window, plamo);
  EXPECT_EQ(window.redraws, 0);

  window.unusable = false;
  window.failures["plamo-3-translate-2b-Q4_K_M"] = {"old", FailureClass::Network};
  start(window, plamo);
  EXPECT_EQ(window.redraws, 1);
  EXPECT_FALSE(window.failures.contains("plamo-3-translate-2b-Q4_K_M"));
  EXPECT_EQ(window.pending, "plamo-3-translate-2b-Q4_K_M");
  EXPECT_EQ(describe(events.wait_final()), "finished");

  CatalogEntry orphan = plamo;
  orphan.size = "5b";  // no family: never started
  start(window, orphan);
  EXPECT_EQ(window.redraws, 1);
}

TEST_F(Download, KilledMidDownloadResumesWithRange) {
  const CatalogEntry e = catalog_test::plamo_entry("killed.gguf", content);
  const std::size_t first = 1'500'000;
  hub.serve_file(resolve_target(e), content, FileFault::Stall, first);
  std::filesystem::create_directories(models);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string bytes = std::to_string(e.bytes);
    ::execl(CATALOG_DOWNLOAD_CHILD, CATALOG_DOWNLOAD_CHILD, models.c_str(), std::string(e.repo).c_str(),
            std::string(e.revision).c_str(), std::string(e.file_name).c_str(), std::string(e.sha256).c_str(),
            bytes.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const auto part = part_path(models, e);
  std::error_code ec;
  for (int i = 0; i < 600 && std::filesystem::file_size(part, ec) != first; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(std::filesystem::file_size(part, ec), first);
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));

  hub.serve_file(resolve_target(e), content);
  EXPECT_EQ(describe(run_job(e)), "finished");
  const auto requests = ranges(e);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0], std::nullopt);
  EXPECT_EQ(requests[1], "bytes=" + std::to_string(first) + "-");
  EXPECT_EQ(catalog_test::sha256_hex(catalog_test::read_file(models / "killed.gguf")), e.sha256);
}

TEST(CatalogDownloadFiles, StalePartialNames) {
  TempDir dir;
  CatalogEntry e;
  e.file_name = "x.gguf";
  e.sha256 = "ffffffffffff0000000000000000000000000000000000000000000000000000";
  const char* names[] = {"x.gguf.0123456789ab.part",  "x.gguf.0123456789AB.part", "x.gguf.0123456789a.part",
                         "x.gguf.0123456789abc.part", "x.gguf.ffffffffffff.part", "y.gguf.0123456789ab.part",
                         "x.gguf.0123456789ag.part"};
  for (const char* n : names) catalog_test::write_file(dir / n, std::string(10, 'p'));
  catalog_test::write_file(dir / "x.gguf.0123456789ab.part.verified.json", "{}");
  auto stale = stale_partials(dir.path(), e);
  std::set<std::string> got;
  for (const auto& p : stale) got.insert(p.filename().string());
  EXPECT_EQ(got, (std::set<std::string>{"x.gguf.0123456789ab.part", "x.gguf.0123456789AB.part"}));
  EXPECT_EQ(remove_stale_partials(dir.path(), e), 20u);
  for (const char* n : {"x.gguf.0123456789a.part", "x.gguf.0123456789abc.part", "x.gguf.ffffffffffff.part",
                        "y.gguf.0123456789ab.part", "x.gguf.0123456789ag.part"})
    EXPECT_TRUE(std::filesystem::exists(dir / n)) << n;
  EXPECT_FALSE(std::filesystem::exists(dir / "x.gguf.0123456789ab.part"));
  EXPECT_FALSE(std::filesystem::exists(dir / "x.gguf.0123456789ab.part.verified.json"));
  EXPECT_EQ(remove_stale_partials(dir / "missing", e), 0u);
}

TEST(CatalogDownloadFiles, DeleteModelRemovesEveryFileOfTheEntry) {
  TempDir dir;
  FakeWindow window(dir.path());
  const CatalogEntry e = catalog_test::id_entry("del.gguf", "content");
  // Nothing there: success.
  EXPECT_TRUE(delete_model(window, e, "confirmed in the Models dialog"));
  const std::vector<std::string> files = {"del.gguf",
                                          "del.gguf.verified.json",
                                          part_path(dir.path(), e).filename().string(),
                                          "del.gguf.0123456789ab.part",
                                          "del.gguf.0123456789ab.part.verified.json",
                                          "del.gguf.aaaaaaaaaaaa.part"};
  for (const auto& f : files) catalog_test::write_file(dir / f, "x");
  window.failures[std::string(engine::models::model_id(e))] = {"old", FailureClass::Storage};
  EXPECT_TRUE(delete_model(window, e, "the active model, after unloading"));
  for (const auto& f : files) EXPECT_FALSE(std::filesystem::exists(dir / f)) << f;
  EXPECT_TRUE(window.failures.empty());
  EXPECT_TRUE(window.dropped.contains(std::string(engine::models::model_id(e))));
  EXPECT_EQ(window.redraws, 2);

  // A file that cannot be removed stops the deletion with a storage failure.
  std::filesystem::create_directory(dir / "del.gguf");
  catalog_test::write_file(dir / "del.gguf" / "inside", "x");
  catalog_test::write_file(part_path(dir.path(), e), "x");
  EXPECT_FALSE(delete_model(window, e, "confirmed in the Models dialog"));
  EXPECT_EQ(window.failures[std::string(engine::models::model_id(e))].second, FailureClass::Storage);
  EXPECT_TRUE(std::filesystem::exists(part_path(dir.path(), e)));
}

TEST(CatalogDownloadFiles, ProgressMeter) {
  using namespace std::chrono_literals;
  const auto t0 = ProgressMeter::Clock::time_point{} + 1h;
  ProgressMeter meter(1000, t0);
  EXPECT_FALSE(meter.report(2000, t0 + 50ms));
  auto r = meter.report(2000, t0 + 100ms);
  ASSERT_TRUE(r);
  EXPECT_DOUBLE_EQ(r->first, 10000.0);  // 1000 bytes in 0.1 s
  EXPECT_EQ(r->second, 0.0);            // no average before three seconds
  r = meter.report(2000 + 2000, t0 + 200ms);
  ASSERT_TRUE(r);
  EXPECT_DOUBLE_EQ(r->first, 0.8 * 10000.0 + 0.2 * 20000.0);
  r = meter.report(31000, t0 + 3s);
  ASSERT_TRUE(r);
  EXPECT_DOUBLE_EQ(r->second, 30000.0 / 3.0);
}

}  // namespace

// A catalogue size larger than the hub's file: the first try ends early with the whole file
// received, and the next start's refused range (416, the whole file already held) ends the
// transfer: the file is verified and kept when its digest is right.
TEST_F(Download, ARefusedRangeOverTheWholeFileIsVerifiedAndKept) {
  CatalogEntry e = catalog_test::id_entry("larger.gguf", content);
  e.bytes = content.size() + 100;
  hub.serve_file(resolve_target(e), content);
  EXPECT_EQ(describe(run_job(e)), fmt::format("download ended early ({} of {} bytes)", content.size(), e.bytes));
  ASSERT_EQ(std::filesystem::file_size(part_path(models, e)), content.size());
  EXPECT_EQ(describe(run_job(e)), "finished");
  EXPECT_EQ(ranges(e).back(), fmt::format("bytes={}-", content.size()));
  EXPECT_TRUE(catalog_test::read_file(models / std::string(e.file_name)) == content);
  EXPECT_FALSE(std::filesystem::exists(part_path(models, e)));
}

// The same with a digest that does not match: the partial file is removed with the checksum
// error, so the next start begins afresh instead of asking for the same range again.
TEST_F(Download, ARefusedRangeOverAWrongFileRemovesIt) {
  CatalogEntry e = catalog_test::id_entry("larger-wrong.gguf", content);
  e.bytes = content.size() + 100;
  e.sha256 = catalog_test::keep(std::string(64, 'a'));
  hub.serve_file(resolve_target(e), content);
  EXPECT_TRUE(describe(run_job(e)).starts_with("download ended early"));
  const std::string second = describe(run_job(e));
  EXPECT_TRUE(second.starts_with("checksum mismatch (expected " + std::string(64, 'a'))) << second;
  EXPECT_FALSE(std::filesystem::exists(part_path(models, e)));
  EXPECT_FALSE(std::filesystem::exists(models / std::string(e.file_name)));
}

// A file name that leaves the models folder is refused before anything is made, there or
// anywhere else.
TEST_F(Download, AFileNameOutsideTheModelsFolderCreatesNothing) {
  CatalogEntry e = catalog_test::id_entry("victim.gguf", content);
  e.file_name = "../outside/victim.gguf";
  std::filesystem::create_directories(dir / "profile" / "outside");
  EXPECT_EQ(describe(run_job(e)), "network error: refusing an unsafe model address");
  EXPECT_TRUE(std::filesystem::is_empty(dir / "profile" / "outside"));
  EXPECT_FALSE(std::filesystem::exists(models));
  EXPECT_TRUE(hub.requests().empty());
}

// A refused or failed request leaves no empty partial file in the models folder.
TEST_F(Download, AFailedRequestLeavesNoEmptyPartialFile) {
  catalog_test::PlainHttpListener plain(content);
  const CatalogEntry missing = catalog_test::id_entry("missing.gguf", content);
  hub.serve_file(resolve_target(missing), content, FileFault::NotFound);
  EXPECT_EQ(describe(run_job(missing)), "unexpected HTTP status 404");
  const CatalogEntry redirected = catalog_test::id_entry("to-http.gguf", content);
  hub.route(resolve_target(redirected), HubResponse::redirect(plain.base_url() + resolve_target(redirected)));
  EXPECT_TRUE(describe(run_job(redirected)).starts_with("network error: "));
  ASSERT_TRUE(std::filesystem::is_directory(models));
  EXPECT_TRUE(std::filesystem::is_empty(models));
}

// A plain-http hub address is reported as such, not as a redirect.
TEST_F(Download, APlainHttpHubAddressIsReportedAsNotSecure) {
  catalog_test::PlainHttpListener plain(content);
  ::setenv("TOLVANE_HUB_URL", plain.base_url().c_str(), 1);
  const std::string outcome = describe(run_job(catalog_test::id_entry("plain.gguf", content)));
  EXPECT_EQ(outcome, "network error: the address of Hugging Face is not a secure (https) address");
  EXPECT_EQ(plain.connections(), 0u);
}

// A server that drips a byte at a time keeps every read within its limit; the minimum speed
// ends the transfer with a network error, and the bytes received stay for a resume. (A
// watchdog cancels a transfer that the minimum speed does not end.)
TEST_F(Download, ADripOfBytesEndsAtTheMinimumSpeed) {
  const CatalogEntry e = catalog_test::id_entry("drip.gguf", content);
  hub.route(resolve_target(e), [this](const catalog_test::HubRequest&) {
    HubResponse r;
    r.body = content;
    r.chunk = 1;
    r.pace = std::chrono::milliseconds(250);
    return r;
  });
  DownloadJob job{.models_folder = models,
                  .entry = &e,
                  .sink = events.sink(),
                  .cancel = std::make_shared<std::atomic<bool>>(false),
                  .active = std::make_shared<ActiveDownloads>(),
                  .limits = {}};
  job.limits.stalled_below = {1024, std::chrono::seconds(2)};
  std::mutex lock;
  std::condition_variable ended;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock guard(lock);
    if (!ended.wait_for(guard, std::chrono::seconds(15), [&] { return done; })) job.cancel->store(true);
  });
  run_download(job);
  {
    std::lock_guard guard(lock);
    done = true;
  }
  ended.notify_all();
  watchdog.join();
  EXPECT_EQ(describe(events.wait_final()), "network error: timed out: Hugging Face did not answer in time");
  EXPECT_GT(std::filesystem::file_size(part_path(models, e)), 0u);
}
