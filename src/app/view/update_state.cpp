/*
 * Keeps the update state moving forward: the probe fills in target and release, `start_download()`
 * opens a download only from a state that allows it, and `start_install()` needs a ready release.
 */
#include "app/view/update_state.hpp"

namespace tolvane::view {

bool Updates::learned(UpdateTarget target, std::optional<Version> newest,
                      std::optional<std::string> last_failure) {
  target_ = std::move(target);
  if (newest) available_ = AvailableUpdate{*newest};
  if (!last_failure || !std::holds_alternative<update::Idle>(state_)) return false;
  state_ = update::Failed{std::move(*last_failure)};
  return true;
}

bool Updates::start_download() {
  if (!available_ || !in_place()) return false;
  if (downloading() || std::holds_alternative<update::Installing>(state_)) return false;
  state_ = update::Downloading{available_->version, 0, 0};
  return true;
}

void Updates::progress(Version version, std::uint64_t downloaded, std::uint64_t total) {
  if (downloading()) state_ = update::Downloading{version, downloaded, total};
}

std::optional<Version> Updates::start_install() {
  const auto* ready = std::get_if<update::Ready>(&state_);
  if (!ready || !target_) return std::nullopt;
  // Copied before the state changes: `ready` points into `state_`, and the assignment below
  // destroys the `Ready` it points to.
  const Version version = ready->version;
  state_ = update::Installing{version};
  return version;
}

}  // namespace tolvane::view
