/*
 * Drives one translation from start to end on the calling thread. Control passes through run,
 * which gathers what it learns in a Record and moves it into finish on each way out, except when
 * the work folder cannot be prepared. Beside it work two pipe readers and a server thread, which
 * share the progress queue and the stop flags with it. The order at the end matters: the engine's
 * group is killed before the readers are joined, the server is joined before its counters are
 * read, and the output is read before the folder goes.
 */
#include "babeldoc/run.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <thread>

#include <fmt/format.h>

#include "appdata/applog.hpp"
#include "appdata/settings.hpp"
#include "babeldoc/endpoint.hpp"
#include "babeldoc/process.hpp"
#include "babeldoc/report.hpp"
#include "babeldoc/workdir.hpp"

namespace babeldoc::run {

namespace {

using appdata::UniqueFd;
using Clock = std::chrono::steady_clock;

// The wait loop's step: a stop request or a progress value waits about this long at most before
// the loop takes it up.
constexpr auto kLoopPeriod = std::chrono::milliseconds(50);

// Prepares the profile's work folder: the parents made, the folder itself made
// 0700 (an existing one accepted), a real directory and not a link, mode 0700.
std::expected<std::filesystem::path, IoErrorKind> prepare_work_folder() {
  const auto path = appdata::settings::data_file_path("babeldoc-work");
  // A relative path would depend on the current directory, so it is refused like an empty one.
  if (path.empty() || !path.native().starts_with('/')) return std::unexpected(IoErrorKind::NotFound);
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(io_error_kind_from_errno(ec.value()));
  }
  // EEXIST is let through because the folder stays from run to run. What the name leads to is then
  // judged with lstat, so a symbolic link counts as a link and ends in InvalidInput.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(last_io_error_kind());
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(last_io_error_kind());
  if (!S_ISDIR(st.st_mode)) return std::unexpected(IoErrorKind::InvalidInput);
  // Narrows a folder that already existed with a wider mode. One left at 0775 would otherwise fail
  // the privacy check in create_run_folder, which refuses write permission for group or others.
  if (::chmod(path.c_str(), 0700) != 0) return std::unexpected(last_io_error_kind());
  return path;
}

void send_progress(const EventSender& events, const std::vector<float>& values) {
  for (float v : values) (void)events.send(event::Progress{v});
}

// The engine's output, read only when it begins as a PDF does and only up to the size
// limit (it may have grown since it was opened).
std::expected<std::string, IoErrorKind> read_output(UniqueFd fd) {
  constexpr std::string_view kHeader = "%PDF-";
  std::string bytes;
  char block[65536];
  for (;;) {
    // Until the header is complete, only its missing bytes are asked for: after "%P" the next read
    // wants 3. A file of another kind is thus refused after 5 bytes at most.
    const std::size_t want = bytes.size() < kHeader.size() ? kHeader.size() - bytes.size() : sizeof block;
    const ssize_t n = ::read(fd.get(), block, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_io_error_kind());
    }
    if (n == 0) break;
    bytes.append(block, static_cast<std::size_t>(n));
    // Checked after each block, so memory use passes the limit by less than one block even if the
    // file keeps growing.
    if (bytes.size() > workdir::kMaxOutputBytes) return std::unexpected(IoErrorKind::FileTooLarge);
    if (bytes.size() <= kHeader.size() && !kHeader.starts_with(bytes)) return std::unexpected(IoErrorKind::InvalidData);
  }
  // Catches a file that ends inside the header. An empty file or one holding just "%PD" passes the
  // prefix check in the loop and fails here.
  if (!bytes.starts_with(kHeader)) return std::unexpected(IoErrorKind::InvalidData);
  return bytes;
}

// What the finished run's log line and event carry.
struct Record {
  std::optional<workdir::RunFolder> folder;
  bool left_over = false;
  std::optional<int> exit_status;
  std::chrono::nanoseconds elapsed{0};
  endpoint::Counters counters;
  RunOutcome outcome = outcome::Interrupted{};
  // Empty unless the outcome is Saved; then the file's bytes, or the error that kept them from
  // being read. Such an error does not change the outcome itself.
  std::optional<std::variant<std::string, IoErrorKind>> output_bytes;
};

std::string log_line(const Record& r) {
  std::string units;
  if (const Saved* s = saved_of(r.outcome)) {
    const Units& u = s->units;
    units = fmt::format(
        "; engine units {} total, {} translated, {} failed (unparsed {}, placeholders {}, incomplete {}, empty {}, "
        "invalid {}, connection {}), {} without letters",
        u.total, u.translated, u.failed, u.unparsed_requests, u.placeholder_mismatch, u.incomplete_answers,
        u.empty_answers, u.invalid_answers, u.connection_errors, u.skipped_no_letters);
  }
  // A folder can be left in two ways: finish could not remove it, or the failed outcome itself
  // reports one. Either adds the same words to the line.
  bool leftover = r.left_over;
  if (const auto* failed = std::get_if<outcome::BabeldocFailed>(&r.outcome); failed && failed->leftover_folder) {
    leftover = true;
  }
  return fmt::format(
      "babeldoc: {} exit {}, endpoint {} translated, {} unit failures, {} fatal, {} rejected, {} dropped, {}{}{}",
      outcome_word(r.outcome), r.exit_status ? fmt::format("Some({})", *r.exit_status) : std::string("None"),
      r.counters.translated, r.counters.unit_failures, r.counters.fatal, r.counters.rejected, r.counters.dropped,
      format_duration(r.elapsed), units, leftover ? ", a work folder was left" : "");
}

// The end of every run: the run folder removed unless the output is still to be
// read, the elapsed time fixed, the output read, the log line written, the folder
// dropped and Finished sent.
void finish(Record record, Clock::time_point start, const EventSender& events) {
  // With a saved output the folder has to outlive this step, since the file is still to be read
  // from it. In the other cases it is removed now, so that a failure can still reach the log line.
  const bool saved = saved_of(record.outcome) != nullptr;
  if (!saved && record.folder && !record.folder->removed) {
    if (!workdir::remove_run_folder(*record.folder)) record.left_over = true;
  }
  const auto now = Clock::now();
  record.elapsed = now > start ? std::chrono::duration_cast<std::chrono::nanoseconds>(now - start)
                               : std::chrono::nanoseconds::zero();
  if (const Saved* s = saved_of(record.outcome)) {
    if (!record.folder) {
      record.output_bytes = IoErrorKind::NotFound;
    } else if (auto fd = workdir::open_output(*record.folder, s->output); !fd) {
      record.output_bytes = fd.error();
    } else if (auto bytes = read_output(std::move(*fd)); !bytes) {
      record.output_bytes = bytes.error();
    } else {
      record.output_bytes = std::move(*bytes);
    }
  }
  appdata::applog::write_line(log_line(record));
  // Destroys the RunFolder, whose destructor removes a folder that is still there, as after a
  // saved output. Doing this before the event means that clean-up has been tried by the time the
  // receiver learns of the end.
  record.folder.reset();
  (void)events.send(event::Finished{RunFinished{std::move(record.output_bytes), record.elapsed, std::move(record.outcome)}});
}

}  // namespace

std::string timeout_argument(std::chrono::nanoseconds timeout) {
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(timeout);
  // The whole seconds and the remaining nanoseconds are converted apart and added: 1500 ms gives 1
  // + 500000000 / 1e9 = 1.5. The clamps then turn 0.2 s into "1" and two hours into "3600".
  double seconds = static_cast<double>(whole.count()) + static_cast<double>((timeout - whole).count()) / 1e9;
  if (!(seconds >= 1)) seconds = 1;
  if (seconds > 3600) seconds = 3600;
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
  if (ec != std::errc()) return "600";
  return std::string(buffer, end);
}

std::vector<std::string> engine_arguments(const std::filesystem::path& out_folder, const std::string& source,
                                          const std::string& target, bool business, const std::string& time_limit,
                                          const std::optional<std::string>& pages,
                                          const std::filesystem::path& staged_input) {
  std::vector<std::string> args = {"translate", "--output",  out_folder.native(),
                                   "--source",  source,      "--target",
                                   target,      "--profile", business ? "business" : "paper",
                                   "--model",   "local",     "--workers",
                                   "1",         "--timeout", time_limit};
  if (pages) {
    args.emplace_back("--pages");
    args.push_back(*pages);
  }
  // Ends the options, so that the path after it cannot be taken for one. With pages "1-3" the tail
  // reads: --timeout 600 --pages 1-3 -- followed by the staged path.
  args.emplace_back("--");
  args.push_back(staged_input.native());
  return args;
}

void run(RunRequest request) {
  const EventSender& events = request.events;
  const auto stopped = [&] { return request.stop->load(std::memory_order_acquire); };

  auto work = prepare_work_folder();
  // This failure sends its own Finished event with zero elapsed time and does not go through
  // finish, since neither a start time nor a Record exists yet.
  if (!work) {
    appdata::applog::write_line(fmt::format("babeldoc: no work folder ({})", io_error_kind_name(work.error())));
    (void)events.send(event::Finished{RunFinished{std::nullopt, std::chrono::nanoseconds::zero(),
                                                  outcome::WorkDirFailed{work.error()}}});
    return;
  }
  const auto start = Clock::now();
  Record record;

  auto created = workdir::create_run_folder(*work);
  if (!created) {
    if (std::holds_alternative<workdir::NotPrivate>(created.error())) {
      record.outcome = outcome::WorkParentNotPrivate{};
    } else {
      record.outcome = outcome::WorkDirFailed{std::get<IoErrorKind>(created.error())};
    }
    return finish(std::move(record), start, events);
  }
  record.folder.emplace(std::move(*created));
  // Refers into record, so it must not be used once record has been moved into finish.
  workdir::RunFolder& folder = *record.folder;

  auto listener = endpoint::bind();
  if (!listener) {
    record.outcome = outcome::EndpointFailed{listener.error()};
    return finish(std::move(record), start, events);
  }

  // O_NONBLOCK keeps the open from hanging on a FIFO without a writer. The type is then checked on
  // the descriptor, so the file that was checked is the one that gets staged.
  const int input_fd = ::open(request.input.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat input_st {};
  if (input_fd < 0 || ::fstat(input_fd, &input_st) != 0 || !S_ISREG(input_st.st_mode)) {
    if (input_fd >= 0) ::close(input_fd);
    record.outcome = outcome::Refused{"unreadable"};
    return finish(std::move(record), start, events);
  }
  auto staged = workdir::stage_input(folder, UniqueFd(input_fd));
  if (!staged) {
    record.outcome = outcome::WorkDirFailed{staged.error()};
    return finish(std::move(record), start, events);
  }

  process::SpawnSpec spec;
  spec.program = request.engine;
  spec.args = engine_arguments(folder.out_path(), request.source, request.target, request.business,
                               timeout_argument(request.timeout), request.pages, *staged);
  spec.env = {{"BABELDOC_ENGINE_ENDPOINT", endpoint::base_address(*listener)},
              {"BABELDOC_ENGINE_JOB_PARENT", folder.engine_path().native()}};
  spec.stderr_pipe = true;
  // An flock lock belongs to the open file description. An engine that inherits the descriptor
  // keeps the folder locked while it holds it open, even if this process dies, and
  // remove_stale_runs then passes the folder over.
  spec.inherit_fd = folder.locked ? folder.dir.get() : -1;
  // Kept apart from request.stop because it is also raised when the engine ends by itself. Raising
  // request.stop for that would turn the finished run into Interrupted below.
  auto endpoint_stop = process::new_stop_flag();
  auto spawned = process::spawn(spec, endpoint_stop);
  if (!spawned) {
    record.outcome = outcome::SpawnFailed{spawned.error()};
    return finish(std::move(record), start, events);
  }
  process::ChildGuard child = std::move(spawned->child);

  // For failures after the engine has started: it kills the group and sets the outcome. The caller
  // still has to stop the readers already running and call finish.
  auto fail_started = [&](IoErrorKind kind) {
    (void)process::kill_group_and_reap(child);
    record.outcome = outcome::SpawnFailed{kind};
  };
  if (!spawned->stdout_pipe.valid() || !spawned->stderr_pipe.valid()) {
    fail_started(IoErrorKind::BrokenPipe);
    return finish(std::move(record), start, events);
  }
  auto out_reader = process::spawn_capture_reader(std::move(spawned->stdout_pipe), process::kCaptureLimit);
  if (!out_reader) {
    fail_started(out_reader.error());
    return finish(std::move(record), start, events);
  }
  auto progress = std::make_shared<process::ProgressQueue>();
  auto err_reader = process::spawn_progress_reader(std::move(spawned->stderr_pipe), progress);
  if (!err_reader) {
    fail_started(err_reader.error());
    out_reader->stop();
    return finish(std::move(record), start, events);
  }

  // Serve and wait.
  endpoint::Counters counters;
  // From a successful start until the join there must be no early return: destroying a joinable
  // std::thread terminates the program.
  std::thread server;
  try {
    server = std::thread([&] {
      appdata::applog::set_thread_name("babeldoc-endpoint");
      counters = endpoint::serve(*listener, endpoint_stop, request.stop, events);
    });
  } catch (const std::system_error& e) {
    fail_started(io_error_kind_from_errno(e.code().value()));
    out_reader->stop();
    err_reader->stop();
    return finish(std::move(record), start, events);
  }

  std::optional<Clock::time_point> interrupted_at;
  bool killed = false;
  for (;;) {
    send_progress(events, process::drain_progress(*progress));
    // An error while asking also leaves the loop; the kill and reap below then settle the matter.
    auto ended = process::has_ended(child);
    if (!ended || *ended) break;
    if (stopped()) {
      endpoint_stop->store(true, std::memory_order_release);
      // A stop works in two stages. The first round that sees it interrupts the engine process
      // alone; once stop_grace has passed, the whole group is killed, one time. With the default
      // of 10 s the kill comes in the first round after that.
      if (!interrupted_at) {
        (void)::kill(child.pid(), SIGINT);
        interrupted_at = Clock::now();
      } else if (!killed && Clock::now() - *interrupted_at > request.stop_grace) {
        (void)::kill(-child.pid(), SIGKILL);
        killed = true;
      }
    }
    process::sleep_for(kLoopPeriod);
  }
  // Done after a normal end too, because processes the engine started may live on in its group and
  // hold the pipes open, which would keep the readers from reaching the end.
  auto status = process::kill_group_and_reap(child);
  endpoint_stop->store(true, std::memory_order_release);
  server.join();
  // The server thread writes counters without a lock; the join just before makes this read free of
  // a race.
  record.counters = counters;
  std::optional<report::ChildEnd> end;
  if (status) {
    if (WIFEXITED(*status)) {
      record.exit_status = WEXITSTATUS(*status);
      end = report::ChildEnd::exited(WEXITSTATUS(*status));
    } else {
      end = report::ChildEnd::killed();
    }
  }

  auto captured = process::join_capture(std::move(*out_reader));
  process::join_progress(std::move(*err_reader));
  // Sends what was queued after the loop's last drain, so that these values still come before
  // Finished.
  send_progress(events, process::drain_progress(*progress));

  // A stop outranks whatever the engine printed, even a complete result line. Next, output whose
  // end was not reached is not parsed, as the result line could be missing or partial.
  if (stopped()) {
    record.outcome = outcome::Interrupted{};
  } else if (!captured.reached_end) {
    record.outcome = outcome::InvalidResult{ResultProblem::PipesOpen};
  } else {
    const report::Asked asked{request.business ? "business" : "paper", request.source, request.target};
    // A status that could not be read counts as an end by a signal.
    record.outcome = report::read(captured.capture.bytes, captured.capture.cut, end.value_or(report::ChildEnd::killed()),
                                  asked, &folder);
  }
  finish(std::move(record), start, events);
}

}  // namespace babeldoc::run
