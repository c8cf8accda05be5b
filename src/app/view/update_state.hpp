#pragma once

// What the main window knows of an update: the release the update check found and the state
// of its download and installation. The update machinery writes these; the window only
// shows them (the status bar's update button).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace tolvane::view {

struct Version {
  std::uint32_t major = 0, minor = 0, patch = 0;
  bool operator==(const Version&) const = default;
};

// A newer release found by the update check (the part the main window shows).
struct AvailableUpdate {
  Version version;
};

// Where this copy lives, as the updater's installation record has it: the tree is set only
// when this copy can download and install an update itself.
struct UpdateTarget {
  std::string kind;
  std::filesystem::path root;
  std::filesystem::path executable;
  std::optional<std::filesystem::path> tree;
};

namespace update {
struct Idle {};
struct Downloading {
  Version version;
  std::uint64_t downloaded = 0;
  std::uint64_t total = 0;  // 0 when the size is not reported
};
struct Ready {
  Version version;
};
struct Installing {
  Version version;
};
struct Failed {
  std::string message;
};
}  // namespace update

using UpdateState =
    std::variant<update::Idle, update::Downloading, update::Ready, update::Installing, update::Failed>;

}  // namespace tolvane::view
