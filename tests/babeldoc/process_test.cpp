#include "babeldoc/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support.hpp"

namespace {

using namespace babeldoc;
using namespace babeldoc::process;
using appdata::UniqueFd;

struct Pipe {
  UniqueFd read, write;
};
Pipe make_pipe() {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    ASSERT_GT(n, 0);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

TEST(ProgressLine, ValuesAreClampedAndOtherLinesAreVoid) {
  const std::pair<std::string_view, std::optional<float>> cases[] = {
      {R"({"event":"progress","overall":42.5})", 42.5f},
      {R"({"event":"progress","overall":42,"stage":"translate"})", 42.0f},
      {R"(  {"event":"progress","overall":150}	)", 100.0f},
      {R"({"event":"progress","overall":-5})", 0.0f},
      {R"({"event":"progress","overall":"42"})", std::nullopt},
      {R"({"event":"Progress","overall":1})", std::nullopt},
      {R"({"event":"done","overall":1})", std::nullopt},
      {R"({"overall":1})", std::nullopt},
      {R"({"event":"progress","overall":1} {"event":"progress","overall":2})", std::nullopt},
      {R"({"event":"progress","overall":1},)", std::nullopt},
      {R"([1,2])", std::nullopt},
      {"\xff{}", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [line, value] : cases) EXPECT_EQ(progress_value(line), value) << line;
}

TEST(ProgressQueue, KeepsTheLast32ValuesOldestFirst) {
  ProgressQueue queue;
  for (int i = 0; i < 40; ++i) queue.push(static_cast<float>(i));
  const auto values = queue.drain();
  ASSERT_EQ(values.size(), 32u);
  EXPECT_EQ(values.front(), 8.0f);
  EXPECT_EQ(values.back(), 39.0f);
  EXPECT_TRUE(queue.drain().empty());
}

TEST(ProgressReader, ReadsLinesUpTo64KiBAndDropsLongerOnesWhole) {
  auto pipe = make_pipe();
  auto queue = std::make_shared<ProgressQueue>();
  auto reader = spawn_progress_reader(std::move(pipe.read), queue);
  ASSERT_TRUE(reader);
  std::string exact = R"({"event":"progress","overall":11})";
  exact.append(kProgressLineLimit - exact.size(), ' ');
  std::string longer = R"({"event":"progress","overall":12})";
  longer.append(kProgressLineLimit + 1 - longer.size(), ' ');
  write_all(pipe.write.get(), exact + "\n" + longer + "\n" + R"({"event":"progress","overall":13})" + "\n" +
                                  R"({"event":"progress","overall":14})");
  pipe.write.reset();
  ASSERT_TRUE(babeldoc_test::wait_for([&] { return reader->finished(); }));
  join_progress(std::move(*reader));
  EXPECT_EQ(drain_progress(*queue), (std::vector<float>{11.0f, 13.0f}));
}

TEST(CaptureReader, KeepsOneMiBAndMarksACut) {
  for (const std::size_t size : {kCaptureLimit, kCaptureLimit + 1}) {
    auto pipe = make_pipe();
    auto reader = spawn_capture_reader(std::move(pipe.read), kCaptureLimit);
    ASSERT_TRUE(reader);
    write_all(pipe.write.get(), std::string(size, 'a'));
    pipe.write.reset();
    auto joined = join_capture(std::move(*reader));
    EXPECT_TRUE(joined.reached_end);
    EXPECT_EQ(joined.capture.bytes.size(), kCaptureLimit);
    EXPECT_EQ(joined.capture.cut, size > kCaptureLimit);
  }
}

TEST(CaptureReader, AnOutputHeldOpenEndsTheWaitAfterFiveSeconds) {
  auto pipe = make_pipe();
  auto reader = spawn_capture_reader(std::move(pipe.read), kCaptureLimit);
  ASSERT_TRUE(reader);
  write_all(pipe.write.get(), "{}\n");
  const auto start = std::chrono::steady_clock::now();
  auto joined = join_capture(std::move(*reader));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(joined.reached_end);
  EXPECT_EQ(joined.capture.bytes, "{}\n");
  EXPECT_GE(waited, std::chrono::seconds(5));
  EXPECT_LT(waited, std::chrono::seconds(7));
}

TEST(Child, LeadsItsOwnGroupAndTheKillEndsTheWholeGroup) {
  babeldoc_test::TempDir tmp;
  const auto mark = tmp.path() / "started";
  SpawnSpec spec;
  spec.program = "/bin/sh";
  spec.args = {"-c", "sleep 300 & echo started; touch '" + mark.native() + "'; sleep 300"};
  auto stop = new_stop_flag();
  auto spawned = spawn(spec, stop);
  ASSERT_TRUE(spawned);
  const pid_t pid = spawned->child.pid();
  EXPECT_EQ(::getpgid(pid), pid);
  auto reader = spawn_capture_reader(std::move(spawned->stdout_pipe), kCaptureLimit);
  ASSERT_TRUE(reader);
  ASSERT_TRUE(babeldoc_test::wait_for([&] { return std::filesystem::exists(mark); }));
  EXPECT_FALSE(*has_ended(spawned->child));
  auto status = kill_group_and_reap(spawned->child);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFSIGNALED(*status));
  EXPECT_TRUE(spawned->child.reaped());
  // Nothing of the group is left, and the background sleep no longer holds the pipe.
  EXPECT_TRUE(babeldoc_test::wait_for([&] { return ::kill(-pid, 0) != 0 && errno == ESRCH; }));
  auto joined = join_capture(std::move(*reader));
  EXPECT_TRUE(joined.reached_end);
  EXPECT_EQ(joined.capture.bytes, "started\n");
}

TEST(Child, AStartThatFailsGivesTheKindOfTheError) {
  SpawnSpec spec;
  spec.program = "/nonexistent/babeldoc-engine";
  auto spawned = spawn(spec, new_stop_flag());
  ASSERT_FALSE(spawned);
  EXPECT_EQ(spawned.error(), IoErrorKind::NotFound);
}

TEST(Child, ADroppedGuardKillsAndReaps) {
  pid_t pid = 0;
  auto stop = new_stop_flag();
  {
    SpawnSpec spec;
    spec.program = "/bin/sleep";
    spec.args = {"300"};
    auto spawned = spawn(spec, stop);
    ASSERT_TRUE(spawned);
    pid = spawned->child.pid();
  }
  EXPECT_TRUE(stop->load());
  errno = 0;
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

}  // namespace
