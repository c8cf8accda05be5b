/*
 * Judges the engine file by its metadata, then runs its check step and polls until it ends, is
 * stopped or runs out of time. Each exit after a successful spawn kills the group and reaps the
 * child; output is interpreted only after a normal exit and a completely read pipe.
 */
#include "babeldoc/check.hpp"

#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>

#include "babeldoc/process.hpp"
#include "babeldoc/report.hpp"

namespace babeldoc::check {

BabeldocStatus run_check(const std::filesystem::path& engine, std::chrono::nanoseconds time_limit,
                         const std::atomic<bool>* stop) {
  struct stat st {};
  if (::stat(engine.c_str(), &st) != 0) {
    // Other failures, such as a path component that is not a directory, count as NotExecutable.
    return {errno == ENOENT ? BabeldocStatus::NotFound : BabeldocStatus::NotExecutable, {}};
  }
  // One execute bit of the three is enough here; a refusal for this particular user shows up as
  // PermissionDenied from spawn.
  if (!S_ISREG(st.st_mode) || (st.st_mode & 0111) == 0) return {BabeldocStatus::NotExecutable, {}};

  process::SpawnSpec spec;
  spec.program = engine;
  spec.args = {"assets", "check"};
  spec.stderr_pipe = false;
  auto spawned = process::spawn(spec, process::new_stop_flag());
  if (!spawned) {
    if (spawned.error() == IoErrorKind::PermissionDenied) return {BabeldocStatus::NotExecutable, {}};
    return BabeldocStatus::failed("spawn_failed");
  }
  process::ChildGuard child = std::move(spawned->child);
  if (!spawned->stdout_pipe.valid()) {
    (void)process::kill_group_and_reap(child);
    return BabeldocStatus::failed("spawn_failed");
  }
  // Reading starts before the wait, so a child that fills the pipe does not block on its write
  // until the time limit.
  auto reader = process::spawn_capture_reader(std::move(spawned->stdout_pipe), process::kCaptureLimit);
  if (!reader) {
    (void)process::kill_group_and_reap(child);
    return BabeldocStatus::failed("spawn_failed");
  }

  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    // Asked before the stop flag and the clock, so a child that has already ended is still judged
    // by its result.
    auto ended = process::has_ended(child);
    if (ended && *ended) break;
    if (stop && stop->load()) {
      (void)process::kill_group_and_reap(child);
      return BabeldocStatus::failed("stopped");
    }
    // A failed query also ends the wait, and is reported as a timeout.
    if (!ended || std::chrono::steady_clock::now() - start >= time_limit) {
      (void)process::kill_group_and_reap(child);
      return BabeldocStatus::failed("timeout");  // the reader is stopped and joined on the way out
    }
    process::sleep_for(std::chrono::milliseconds(50));
  }
  // Comes before the join: a leftover process of the group could hold the pipe's write end open
  // and keep the reader from its end.
  auto status = process::kill_group_and_reap(child);
  if (!status || !WIFEXITED(*status)) return BabeldocStatus::failed("crashed");
  auto joined = process::join_capture(std::move(*reader));
  if (joined.capture.cut) return BabeldocStatus::failed(joined.reached_end ? "malformed" : "pipes_open");
  if (!joined.reached_end) return BabeldocStatus::failed("pipes_open");
  return process::read_check_result(joined.capture.bytes, WEXITSTATUS(*status));
}

}  // namespace babeldoc::check
