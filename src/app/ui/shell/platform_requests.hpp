#pragma once

// The desktop's open-address, open-file and reveal-in-file-manager requests: QDesktopServices
// (xdg-open underneath) and org.freedesktop.FileManager1 over D-Bus for revealing.

#include "app/shell/platform.hpp"

namespace tolvane::shell {

class DesktopRequests : public PlatformRequests {
 public:
  void open_url(const std::string& address) override;
  // FileManager1.ShowItems on the session bus; without it, the folder is opened.
  void reveal_path(const std::filesystem::path& path) override;
  void open_path(const std::filesystem::path& path) override;
};

}  // namespace tolvane::shell
