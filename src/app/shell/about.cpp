/*
 * Gathers what the About box shows and routes its file clicks to one of two openers. open_file and
 * reveal_file first offer the path to open_in_preview, and its false answer is what passes the
 * click on to the platform requests. A true answer means only that the command was handed to the
 * executor: a spawn that fails later reaches the log, not the caller.
 */
#include "app/shell/about.hpp"

#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>

#include "app/shell/startup.hpp"
#include "appdata/applog.hpp"
#include "appdata/settings.hpp"
#include "build_info.hpp"

extern char** environ;

namespace tolvane::shell {

namespace fs = std::filesystem;

std::optional<fs::path> notices_path(const std::optional<fs::path>& executable) {
  // A bare file name has no parent path and gives none, so the working directory is not searched.
  if (!executable || !executable->has_parent_path()) return std::nullopt;
  fs::path folder = executable->parent_path();
  // For /opt/t/bin/app this tries /opt/t/bin/resources first, then /opt/t/share/tolvane.
  for (const fs::path& candidate : {folder / "resources" / "THIRD-PARTY-NOTICES.txt",
                                    folder.parent_path() / "share" / "tolvane" / "THIRD-PARTY-NOTICES.txt"}) {
    std::error_code error;
    if (fs::is_regular_file(candidate, error)) return candidate;
  }
  return std::nullopt;
}

AboutContent about_content() {
  AboutContent content;
  content.version_line = fmt::format("{} {}", build::product_name, build::version);
  content.notices_path = notices_path(executable_path());
  content.log_path = appdata::settings::data_file_path("app.log");
  std::error_code error;
  content.log_exists = fs::is_regular_file(content.log_path, error);
  return content;
}

bool open_in_preview(common::Executor& background, const std::vector<std::string>& arguments) {
  if (!appdata::settings::preview_mode() || arguments.empty()) return false;
  // "open -R <path>" of the other desktop reveals the path; xdg-open opens its folder instead.
  std::string target = arguments.back();
  if (arguments.size() == 2 && arguments.front() == "-R") {
    // With "-R" and "/a/b.log" the target becomes "/a"; a bare "b.log" has no parent and gives
    // ".".
    fs::path path(target);
    target = path.has_parent_path() ? path.parent_path().string() : std::string(".");
  }
  std::vector<std::string> argv_storage{"xdg-open", target};
  // The opener is waited for (so that it leaves no zombie) on the shell's background threads.
  background.submit([argv_storage] {
    // The pointers are built inside the task, so they refer to its own copy of the strings, which
    // outlives this function's return.
    std::vector<char*> argv;
    for (const std::string& argument : argv_storage) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    int error = ::posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv.data(), environ);
    // posix_spawnp returns the error number itself, so errno is not consulted.
    if (error != 0) {
      appdata::applog::write_line(fmt::format("could not open the preview target: {}", std::strerror(error)));
      return;
    }
    int status = 0;
    // A signal can interrupt the wait; without the retry the child would stay unreaped.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  });
  return true;
}

void open_file(PlatformRequests& platform, common::Executor& background, const fs::path& path) {
  if (!open_in_preview(background, {path.string()})) platform.open_path(path);
}

void reveal_file(PlatformRequests& platform, common::Executor& background, const fs::path& path) {
  if (!open_in_preview(background, {"-R", path.string()})) platform.reveal_path(path);
}

}  // namespace tolvane::shell
