// Model files whose values break llama.cpp's assertions, loaded as the worker loads them. Each
// load runs in a forked child of the test, so that a file that ends the process fails the
// test instead of ending the test runner.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/model_probe.hpp"
#include "engine/worker_detail.hpp"
#include "gguf.h"
#include "support.hpp"

using namespace engine;

namespace {

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The offset of the value of a 32-bit unsigned key in a GGUF file's metadata.
std::size_t u32_value_offset(const std::string& file, std::string_view key) {
  std::string pattern(8, '\0');
  const std::uint64_t n = key.size();
  std::memcpy(pattern.data(), &n, 8);
  pattern += key;
  const std::size_t at = file.find(pattern);
  if (at == std::string::npos) return 0;
  std::uint32_t type = 0;
  std::memcpy(&type, file.data() + at + pattern.size(), 4);
  return type == GGUF_TYPE_UINT32 ? at + pattern.size() + 4 : 0;
}

// Where the tensor data begins: everything before it is the header.
std::size_t data_offset(const std::string& path) {
  gguf_init_params params{true, nullptr};
  gguf_context* g = gguf_init_from_file(path.c_str(), params);
  if (!g) return 0;
  const std::size_t offset = gguf_get_data_offset(g);
  gguf_free(g);
  return offset;
}

model_probe::LoadGuard guard() { return {TOLVANE_MODEL_PROBE, {}}; }

struct ChildLoad {
  bool ended_by_signal = false;
  int signal = 0;
  bool loaded = false;
  std::string message;
  int kind = -1;
};

// Loads the file as the worker does, with the guard, in a forked child.
ChildLoad load_in_child(const std::string& path, const model_probe::LoadGuard& with) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    llama::route_logs(true);
    auto backend = llama::Backend::start();
    worker::Load job{path, worker::DeviceChoice::cpu(), nullptr, {}};
    job.context.context_length = 512;
    job.context.batch_cap = 512;
    job.context.threads = 1;
    job.context.batch_threads = 1;
    std::atomic<bool> cancel{false};
    auto r = worker::load_model(job, [](worker::WorkerEvent) {}, cancel, with);
    std::string out = r ? std::string("loaded") : std::to_string(static_cast<int>(r.error().kind)) + " " + r.error().message;
    (void)!::write(fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ChildLoad c;
  if (WIFSIGNALED(status)) {
    c.ended_by_signal = true;
    c.signal = WTERMSIG(status);
    return c;
  }
  c.loaded = text == "loaded";
  if (!c.loaded && !text.empty()) {
    c.kind = text[0] - '0';
    c.message = text.substr(2);
  }
  return c;
}

class ModelProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::path(::testing::TempDir()) /
              ("model-probe-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder_);
    original_ = read_all(engine_test::model("plamo-hello"));
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::string write(const std::string& name, const std::string& bytes) const {
    const auto path = folder_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }

  std::filesystem::path folder_;
  std::string original_;
};

// A layer count of 0 or 0xFFFFFFFF makes llama.cpp abort: the load fails as an invalid
// file, and the process that loaded it goes on.
TEST_F(ModelProbe, ALayerCountOutOfRangeIsAnInvalidFile) {
  const std::size_t at = u32_value_offset(original_, "llama.block_count");
  ASSERT_NE(at, 0u);
  for (const std::uint32_t layers : {0u, 0xFFFFFFFFu}) {
    std::string bytes = original_;
    std::memcpy(bytes.data() + at, &layers, 4);
    const ChildLoad c = load_in_child(write("layers.gguf", bytes), guard());
    ASSERT_FALSE(c.ended_by_signal) << layers << ": the load ended the process with signal " << c.signal;
    EXPECT_FALSE(c.loaded) << layers;
    EXPECT_EQ(c.message, "failed to load model: the file ended the model check") << layers;
    EXPECT_EQ(c.kind, static_cast<int>(LoadFailureKind::InvalidFile)) << layers;
  }
}

// A sound model loads with the check, and a file llama.cpp refuses without ending the child
// fails with the load's own text.
TEST_F(ModelProbe, SoundAndRefusedFilesKeepTheirOutcomes) {
  const ChildLoad sound = load_in_child(engine_test::model("plamo-hello"), guard());
  EXPECT_TRUE(sound.loaded) << sound.message;
  const ChildLoad refused = load_in_child(write("refused.gguf", "GGUF but not a model"), guard());
  ASSERT_FALSE(refused.ended_by_signal);
  EXPECT_EQ(refused.message, "failed to load model: null result from llama cpp");
}

// Changed headers of a generated model: every 32-bit number of its metadata set to values at
// and past the ends of its range, then random single-byte changes anywhere in the header
// (metadata and tensor list). None ends the loading process; some of them are files that end
// the check.
TEST_F(ModelProbe, NoChangedHeaderEndsTheLoadingProcess) {
  const std::string path = engine_test::model("plamo-hello");
  const std::size_t header = data_offset(path);
  ASSERT_GT(header, 24u);
  struct Change {
    std::size_t at;
    std::uint32_t to;
    bool one_byte;
  };
  std::vector<Change> changes;
  gguf_init_params params{true, nullptr};
  gguf_context* g = gguf_init_from_file(path.c_str(), params);
  ASSERT_NE(g, nullptr);
  for (std::int64_t i = 0; i < gguf_get_n_kv(g); ++i) {
    if (gguf_get_kv_type(g, i) != GGUF_TYPE_UINT32) continue;
    const std::size_t at = u32_value_offset(original_, gguf_get_key(g, i));
    ASSERT_NE(at, 0u) << gguf_get_key(g, i);
    const std::uint32_t v = gguf_get_val_u32(g, i);
    for (const std::uint32_t to : {0u, 1u, v - 1, v + 1, 0x7FFFFFFFu, 0xFFFFFFFFu}) changes.push_back({at, to, false});
  }
  gguf_free(g);
  std::mt19937 random(20261230);
  std::uniform_int_distribution<std::size_t> where(24, header - 1);
  std::uniform_int_distribution<int> value(0, 255);
  constexpr int kRandomFiles = 100;
  for (int i = 0; i < kRandomFiles; ++i) {
    const std::size_t at = where(random);
    changes.push_back({at, static_cast<std::uint32_t>(value(random)), true});
  }
  int ended_the_check = 0;
  for (const auto& [at, to, one_byte] : changes) {
    std::string bytes = original_;
    if (one_byte) bytes[at] = static_cast<char>(to);
    else std::memcpy(bytes.data() + at, &to, 4);
    const ChildLoad c = load_in_child(write("changed.gguf", bytes), guard());
    ASSERT_FALSE(c.ended_by_signal) << "the change at " << at << " to " << to
                                    << " ended the process with signal " << c.signal;
    if (c.message == "failed to load model: the file ended the model check") ++ended_the_check;
  }
  EXPECT_GT(ended_the_check, 0) << "no change hit an assertion: the test shows nothing";
}

// The marker names the file while its load runs and is gone afterwards; a process that ends
// during the load leaves it, and the next start reads the file's path from it.
TEST_F(ModelProbe, TheMarkerOutlivesOnlyALoadThatEndedTheProcess) {
  const auto marker = folder_ / "model-load.pending";
  {
    const model_probe::LoadMarker held(marker, "/models/a.gguf");
    EXPECT_EQ(model_probe::interrupted_load(marker), "/models/a.gguf");
  }
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_EQ(model_probe::interrupted_load(marker), std::nullopt);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const model_probe::LoadMarker held(marker, "/models/b.gguf");
    std::abort();
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(model_probe::interrupted_load(marker), "/models/b.gguf");
}

}  // namespace

// The child runs in the lean executable beside the program, or in the program itself only when
// its main runs the child on the flag: any other program (this test, a test of the window)
// would start its own main again and load the model there, each load starting one more child.
TEST(ModelProbeProgram, OnlyAProgramThatRunsTheChildStandsInForTheLeanOne) {
  const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) / "probe-program";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::filesystem::path program = dir / "some-program";
  std::ofstream(program) << "#!/bin/sh\n";
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);

  EXPECT_EQ(model_probe::probe_program(program), "");

  const std::filesystem::path lean = dir / std::string(model_probe::kExecutableName);
  std::ofstream(lean) << "#!/bin/sh\n";
  std::filesystem::permissions(lean, std::filesystem::perms::owner_all);
  EXPECT_EQ(model_probe::probe_program(program), lean.native());

  std::filesystem::remove(lean);
  model_probe::executable_runs_child();
  EXPECT_EQ(model_probe::probe_program(program), program.native());
  std::filesystem::remove_all(dir);
}
