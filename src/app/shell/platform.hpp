#pragma once

// Requests to the desktop that buttons and menu commands make. None returns a result: a
// request the desktop could not carry out is told to the user by the shell.

#include <filesystem>
#include <string>

namespace tolvane::shell {

class PlatformRequests {
 public:
  virtual ~PlatformRequests() = default;
  // Opens the address with the desktop's handler for its scheme.
  virtual void open_url(const std::string& address) = 0;
  // Shows the path selected in the file manager (its folder when selecting is not offered).
  virtual void reveal_path(const std::filesystem::path& path) = 0;
  // Opens the path with its default application.
  virtual void open_path(const std::filesystem::path& path) = 0;
};

// A request the desktop could not carry out: no opener is installed, or it gave up.
struct OpenFailure {
  enum class Kind { Address, File, Reveal };
  Kind kind = Kind::Address;
  std::string target;  // the address, or the path of the file
};

// The notice that tells the user, in the interface language.
std::string open_failure_text(const OpenFailure& failure);

// The product's web site: the Help menu, the update notice's download page.
inline constexpr const char* kWebSite = "https://tolvane.app/";

}  // namespace tolvane::shell
