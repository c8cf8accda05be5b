#pragma once

// The system's open and save panels and the file manager, as the file panel sees them.
// The application implements them with the toolkit's file dialogs and the shell's platform
// requests; tests answer them by hand. Answers always arrive on the main thread, later than
// the call that asked for them.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tolvane::ports {

// The open panel: files and folders, several at once, with a prompt text.
struct OpenPanelRequest {
  bool files = true;
  bool folders = true;
  bool multiple = true;
  std::string prompt;  // the interface text of the panel's button
};

namespace panel {
struct Cancelled {};
struct Failed {
  std::string message;
};
struct Paths {
  std::vector<std::filesystem::path> paths;
};
struct Path {
  std::filesystem::path path;
};
}  // namespace panel

using OpenPanelAnswer = std::variant<panel::Cancelled, panel::Failed, panel::Paths>;
// No path chosen, the panel failed, or a path.
using SavePanelAnswer = std::variant<panel::Cancelled, panel::Failed, panel::Path>;

class FilePanels {
 public:
  virtual ~FilePanels() = default;
  // Shows the open panel; `answer` runs once on the main thread (also when the panel could
  // not be shown, with Failed). A window that closes first may drop the answer.
  virtual void choose_paths(const OpenPanelRequest& request, std::function<void(OpenPanelAnswer)> answer) = 0;
  // Shows the save panel in `folder` with an optional suggested file name.
  virtual void choose_save_path(const std::filesystem::path& folder,
                                std::optional<std::string> suggested_name,
                                std::function<void(SavePanelAnswer)> answer) = 0;
};

// Showing a file in the file manager and opening it with its default application.
class FileManager {
 public:
  virtual ~FileManager() = default;
  virtual void reveal(const std::filesystem::path& path) = 0;
  virtual void open(const std::filesystem::path& path) = 0;
};

}  // namespace tolvane::ports
