#pragma once

// What the main window knows of an update: where this copy lives, the release the update
// check found and the state of its download and installation. The update tasks change it
// through the operations of `Updates`; the window only shows it (the status bar's update
// button).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "app/ports/main_thread.hpp"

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
// when this copy can download and install an update itself; `location_refused` when it runs
// from an installation tree that cannot be replaced where it lies.
struct UpdateTarget {
  std::string kind;
  std::filesystem::path root;
  std::filesystem::path executable;
  std::optional<std::filesystem::path> tree;
  bool location_refused = false;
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

class Updates {
 public:
  const std::optional<AvailableUpdate>& available() const { return available_; }
  const UpdateState& state() const { return state_; }
  // Where this copy lives; none until the probe has told.
  const std::optional<UpdateTarget>& target() const { return target_; }
  // This copy can download and install an update itself.
  bool in_place() const { return target_ && target_->tree.has_value(); }
  bool downloading() const { return std::holds_alternative<update::Downloading>(state_); }

  // What the probe at start learned: where this copy lives, the newest release (if any) and
  // the failure note of the last install, which is shown while nothing else happened (then
  // true).
  bool learned(UpdateTarget target, std::optional<Version> newest, std::optional<std::string> last_failure);
  // A download of the available release starts, unless none is known, this copy cannot
  // replace itself, or a download or install runs. Returns whether it started.
  bool start_download();
  // Download progress; ignored once the download is over.
  void progress(Version version, std::uint64_t downloaded, std::uint64_t total);
  // The release `version` is downloaded and checked: it can be installed.
  void ready(Version version) { state_ = update::Ready{version}; }
  void failed(std::string message) { state_ = update::Failed{std::move(message)}; }
  // The install of the ready release starts; returns its version, none when none is ready.
  std::optional<Version> start_install();

  // The note of the last update's second run, which could not reopen the app: shown at start
  // until the user closes it.
  const std::optional<std::string>& reopen_failure() const { return reopen_failure_; }
  void set_reopen_failure(std::optional<std::string> text) { reopen_failure_ = std::move(text); }

  // The running probe, download or install preparation.
  void keep_task(ports::Task task) { task_ = std::move(task); }

 private:
  std::optional<AvailableUpdate> available_;
  UpdateState state_ = update::Idle{};
  std::optional<UpdateTarget> target_;
  std::optional<std::string> reopen_failure_;
  ports::Task task_;
};

}  // namespace tolvane::view
