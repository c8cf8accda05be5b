#include "update/install.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <future>
#include <thread>
#include <variant>

#include <fmt/format.h>

#include "appdata/applog.hpp"
#include "appdata/atomic_write.hpp"
#include "appdata/settings.hpp"

extern char** environ;

namespace update::install {

namespace fs = std::filesystem;

namespace {


void sleep_for_retry() {
  timespec rest{0, 250'000'000};
  while (::nanosleep(&rest, &rest) != 0 && errno == EINTR) {
  }
}

template <typename Rename>
std::expected<void, UpdateError> with_retry(const fs::path& from, const fs::path& to, Rename rename) {
  for (int attempt = 0;; ++attempt) {
    if (rename() == 0) return {};
    const int err = errno;
    if (attempt == 20 || err == ENOENT || err == EEXIST)
      return std::unexpected(
          UpdateError::failed(fmt::format("cannot move {} to {}: {}", from.string(), to.string(), system_text(err))));
    sleep_for_retry();
  }
}

// The note is written whole or not at all (through a temporary beside it), so that a second
// run cut short while writing it leaves no empty note.
void write_note(const fs::path& path, std::string_view text) {
  appdata::AtomicWrite how;
  how.temporary_prefix = path.filename().string() + ".tmp.";
  how.mode = 0644;
  (void)appdata::write_atomically(path, text, how);
}

// Reopens the app. When it cannot be started the user has to open it again by hand: the
// failure is logged and noted in `folder` (the staging folder), where the app's next start
// finds it and tells the user.
void reopen(const std::vector<std::string>& command, const fs::path& folder) {
  const auto started = launch(command);
  if (started) return;
  const std::string text = fmt::format("{}: {}", command.front(), system_text(started.error()));
  appdata::applog::write_line(fmt::format("the app could not be reopened after the update: {}", text));
  write_note(folder / kReopenFailedNote, text);
}

// One change made by the swap, undone in reverse order when a later one fails.
struct Moved {
  fs::path from, to;
};
struct Exchanged {
  fs::path a, b;
};
using Change = std::variant<Moved, Exchanged>;

void undo(const std::vector<Change>& changes) {
  for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
    if (const auto* m = std::get_if<Moved>(&*it)) (void)move_with_retry(m->to, m->from);
    else {
      const auto& x = std::get<Exchanged>(*it);
      (void)exchange_with_retry(x.a, x.b);
    }
  }
}

bool exists_no_follow(const fs::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0;
}

std::expected<void, UpdateError> unreadable_plan(const fs::path& plan_path, const UpdateError& error) {
  const fs::path note = plan_path.empty() ? fs::path("failed.txt") : plan_path.parent_path() / "failed.txt";
  write_note(note, describe_error(error));
  if (!wait_for_parent_exit()) return std::unexpected(error);
  // The running executable lies in the staged tree's bin/; the installed tree of the same name
  // lies in the folder above the staging folder.
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  const fs::path install_folder = fs::absolute(plan_path, ec).parent_path().parent_path();
  if (!self.empty() && !install_folder.empty()) {
    const fs::path candidate = install_folder / self.parent_path().parent_path().filename() / kExecutableFolder /
                               self.filename();
    if (fs::is_regular_file(candidate, ec)) reopen({candidate.string()}, note.parent_path());
  }
  return std::unexpected(error);
}

}  // namespace

std::expected<void, UpdateError> move_with_retry(const fs::path& from, const fs::path& to) {
  return with_retry(from, to, [&] { return ::rename(from.c_str(), to.c_str()); });
}

std::expected<void, UpdateError> exchange_with_retry(const fs::path& a, const fs::path& b) {
  return with_retry(a, b, [&] { return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE); });
}

bool wait_for_parent_exit(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto done = std::make_shared<std::promise<void>>();
  auto ended = done->get_future();
  std::thread([done] {
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
    }
    done->set_value();
  }).detach();
  return ended.wait_until(deadline) == std::future_status::ready;
}

std::expected<void, int> launch(const std::vector<std::string>& command) {
  if (command.empty()) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd <= 2; ++fd) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  std::vector<char*> argv;
  for (const auto& s : command) argv.push_back(const_cast<char*>(s.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int err = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return std::unexpected(err);
  return {};
}

std::expected<void, UpdateError> apply_plan(const fs::path& plan_path) {
  auto bytes = read_file(plan_path);
  if (!bytes) return unreadable_plan(plan_path, bytes.error());
  auto parsed = parse_plan(*bytes);
  if (!parsed) return unreadable_plan(plan_path, UpdateError::unexpected_data("plan: " + parsed.error().text()));
  const Plan& plan = *parsed;

  if (!wait_for_parent_exit()) {
    const auto error = UpdateError::failed("the app did not exit within a minute");
    write_note(plan.failed, describe_error(error));
    return std::unexpected(error);
  }
  // A swap cut short from here on leaves this note, until the new version is put in place.
  write_note(plan.failed, kInterruptedText);

  std::vector<Change> changes;
  auto result = [&]() -> std::expected<void, UpdateError> {
    std::error_code ec;
    fs::create_directories(plan.old, ec);
    if (ec) return std::unexpected(io_failure(plan.old, ec));
    // An item that a pair puts something in place of is exchanged with it in one rename, so
    // its path always holds one complete tree; it is moved aside afterwards.
    std::vector<fs::path> exchanged;
    for (const fs::path& item : plan.remove) {
      if (!exists_no_follow(item)) continue;
      const fs::path name = item.filename();
      if (name.empty() || name == "." || name == "..")
        return std::unexpected(UpdateError::unexpected_data("plan: " + item.string()));
      bool replaced = false;
      for (const auto& [from, to] : plan.place) replaced = replaced || to == item;
      if (replaced) {
        exchanged.push_back(item);
        continue;
      }
      const fs::path aside = plan.old / name;
      if (auto moved = move_with_retry(item, aside); !moved) return std::unexpected(moved.error());
      changes.push_back(Moved{item, aside});
    }
    std::vector<std::pair<fs::path, fs::path>> aside;
    for (std::size_t i = 0; i < plan.place.size(); ++i) {
      const auto& [from, to] = plan.place[i];
      // The last of these changes puts the new version in place: the note goes just before
      // it, so that a swap cut short leaves the old version with its note or the new one
      // without.
      if (i + 1 == plan.place.size()) ::unlink(plan.failed.c_str());
      if (std::find(exchanged.begin(), exchanged.end(), to) == exchanged.end()) {
        if (auto moved = move_with_retry(from, to); !moved) return std::unexpected(moved.error());
        changes.push_back(Moved{from, to});
        continue;
      }
      if (auto swapped = exchange_with_retry(from, to); !swapped) return std::unexpected(swapped.error());
      changes.push_back(Exchanged{from, to});
      aside.emplace_back(from, plan.old / to.filename());
    }
    // The replaced trees, now where the new ones were, go into old.
    for (const auto& [from, place] : aside) {
      if (auto moved = move_with_retry(from, place); !moved) return std::unexpected(moved.error());
      changes.push_back(Moved{from, place});
    }
    return {};
  }();

  if (result) {
    for (const fs::path& file : plan.done) ::unlink(file.c_str());
    ::unlink(plan.failed.c_str());
  } else {
    undo(changes);
    write_note(plan.failed, describe_error(result.error()));
  }
  reopen(plan.launch, plan.failed.parent_path());
  return result;
}

std::expected<appdata::UniqueFd, UpdateError> start_installer(const PreparedInstall& prepared) {
  auto text = write_plan_text(prepared.plan);
  if (!text) return std::unexpected(UpdateError::failed(text.error().text()));
  if (auto written = write_file(prepared.plan_path, *text); !written) return std::unexpected(written.error());
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0)
    return std::unexpected(UpdateError::failed(
        fmt::format("cannot start {}: {}", prepared.installer.string(), system_text(errno))));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const std::string program = prepared.installer.string(), plan = prepared.plan_path.string();
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("--apply-update"),
                  const_cast<char*>(plan.c_str()), nullptr};
  pid_t pid = 0;
  const int err = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[0]);
  if (err != 0) {
    ::close(fds[1]);
    return std::unexpected(UpdateError::failed(fmt::format("cannot start {}: {}", program, system_text(err))));
  }
  return appdata::UniqueFd(fds[1]);
}

int run_apply_mode(const fs::path& plan_path, std::string_view own_version) {
  appdata::applog::open_log_file(appdata::settings::data_file_path("app.log"));
  auto result = apply_plan(plan_path);
  if (result) appdata::applog::write_line(fmt::format("update to {} installed", own_version));
  else appdata::applog::write_line(fmt::format("update to {} failed: {}", own_version, describe_error(result.error())));
  return 0;
}

}  // namespace update::install
