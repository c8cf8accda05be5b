#pragma once

// A small file system of its own for a test: a tmpfs of the given size mounted on a folder, taken
// down when the object goes. Mounting needs the right to mount: a test skips without it, and
// CTest runs such tests again in a user and mount namespace of their own where the system allows
// one (tolvane_test_in_namespace).

#include <sys/mount.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace tolvane_test {

class SmallVolume {
 public:
  SmallVolume(const std::filesystem::path& where, std::string_view size) : where_(where) {
    std::filesystem::create_directories(where);
    const std::string options = "size=" + std::string(size);
    mounted_ = ::mount("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallVolume() {
    if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
  }
  SmallVolume(const SmallVolume&) = delete;
  SmallVolume& operator=(const SmallVolume&) = delete;

  bool mounted() const { return mounted_; }
  bool make_read_only() { return ::mount(nullptr, where_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0; }

 private:
  std::filesystem::path where_;
  bool mounted_ = false;
};

}  // namespace tolvane_test
