#pragma once

// A fresh private folder below the system's temporary folder for one test, removed with
// everything in it (also what a test made unreadable) when the object goes.

#include <filesystem>
#include <string>
#include <string_view>

namespace tolvane_test {

class TempDir {
 public:
  // A folder named prefix followed by "-" and six random characters.
  explicit TempDir(std::string_view prefix = "tolvane-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  operator const std::filesystem::path&() const { return path_; }  // NOLINT: reads as the folder
  std::filesystem::path operator/(std::string_view name) const { return path_ / std::string(name); }

  // Writes the bytes to the file of that name inside the folder (folders on the way made) and
  // returns its path.
  std::filesystem::path write(std::string_view name, std::string_view bytes) const;

 private:
  std::filesystem::path path_;
};

}  // namespace tolvane_test
