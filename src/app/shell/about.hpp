#pragma once

// What the About box shows and the click actions behind its buttons, with the preview-mode
// variant that runs the "open" command instead of the desktop's handlers.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/platform.hpp"
#include "app/common/executor.hpp"

namespace tolvane::shell {

struct AboutContent {
  std::string version_line;                           // "Tolvane 0.0.1" in every language
  std::optional<std::filesystem::path> notices_path;  // THIRD-PARTY-NOTICES.txt, when present
  std::filesystem::path log_path;                     // app.log of the profile
  bool log_exists = false;                            // a regular file right now
};

// The notices file of an installed or built copy: "resources/THIRD-PARTY-NOTICES.txt"
// beside the executable, else "../share/tolvane/THIRD-PARTY-NOTICES.txt"; only a regular
// file (links followed) counts.
std::optional<std::filesystem::path> notices_path(const std::optional<std::filesystem::path>& executable);

// Gathered anew each time the dialog is built.
AboutContent about_content();

// In preview mode (TOLVANE_LOCAL_PREVIEW exactly "1") opens the target with the desktop's
// command-line opener, "xdg-open" found on the search path, waited for on `background`, and answers
// true; otherwise answers false. The arguments are a path, or "-R" and a path to show the
// path's folder. A command that cannot be started is logged as
// "could not open the preview target: {}".
bool open_in_preview(common::Executor& background, const std::vector<std::string>& arguments);

// The buttons' actions: the preview command when in force, else the desktop's.
void open_file(PlatformRequests& platform, common::Executor& background, const std::filesystem::path& path);
void reveal_file(PlatformRequests& platform, common::Executor& background, const std::filesystem::path& path);

}  // namespace tolvane::shell
