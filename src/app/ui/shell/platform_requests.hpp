#pragma once

// The desktop's open-address, open-file and reveal-in-file-manager requests: "xdg-open" for
// opening (Qt's own launchers where it is not installed) and org.freedesktop.FileManager1 over
// D-Bus for revealing. A request the desktop could not carry out (no opener, or the opener gave
// up) is handed to `failed` on the main thread.

#include <functional>
#include <memory>

#include "app/shell/platform.hpp"

namespace tolvane::shell {

class OpenerWaits;

class DesktopRequests : public PlatformRequests {
 public:
  using FailureHandler = std::function<void(OpenFailure)>;
  explicit DesktopRequests(FailureHandler failed = {});
  ~DesktopRequests() override;

  void open_url(const std::string& address) override;
  // FileManager1.ShowItems on the session bus; without it, or when it fails, the folder is
  // opened.
  void reveal_path(const std::filesystem::path& path) override;
  void open_path(const std::filesystem::path& path) override;

 private:
  // Held by the requests alone: an opener that ends after they went reports to no one.
  std::shared_ptr<const FailureHandler> failed_;
  // The threads that wait for an opener where the kernel has no pidfd, held by the requests
  // alone: stopped and joined when they go, so no wait hands its result to the main thread
  // after the shell has ended.
  std::shared_ptr<OpenerWaits> waits_;
};

}  // namespace tolvane::shell
