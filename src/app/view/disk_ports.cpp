/*
 * Carries out settings saves and disk questions for the view's ports. A save goes to the supplied
 * call or else to the stock save, and `saved_` is told after either. Directory answers are
 * remembered under a lock until `refresh`, while stamps and free space are read from the disk at
 * each call.
 */
#include "app/view/disk_ports.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>

namespace tolvane::view {

void SettingsFileStore::save(const appdata::settings::Settings& settings) {
  if (write_) {
    write_(settings);
  } else {
    appdata::settings::save(settings);
  }
  if (saved_) saved_(settings);
}

void SettingsFileStore::save_after_pause(const appdata::settings::Settings& settings) {
  if (!write_after_pause_) {
    // `save` tells `saved_` itself, so the early return keeps it from being told twice.
    save(settings);
    return;
  }
  write_after_pause_(settings);
  if (saved_) saved_(settings);
}

engine::models::ModelFileState DiskModelFiles::file_state(const std::filesystem::path& folder,
                                                          const engine::models::CatalogEntry& entry) const {
  return engine::models::file_state(folder, entry);
}

std::optional<ports::ModelFiles::Stamp> DiskModelFiles::stamp(const std::filesystem::path& path) const {
  struct stat st {};
  // A missing path, a directory or any failure of stat gives no stamp; a link is followed to its
  // file.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return Stamp{static_cast<std::uint64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec)};
}

bool DiskModelFiles::is_directory(const std::filesystem::path& path) const {
  std::lock_guard guard(lock_);
  if (auto found = directories_.find(path); found != directories_.end()) return found->second;
  struct stat st {};
  const bool directory = ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  // A negative answer is kept as well, so a folder created later is seen only after `refresh`.
  directories_.emplace(path, directory);
  return directory;
}

void DiskModelFiles::refresh() {
  std::lock_guard guard(lock_);
  directories_.clear();
}

}  // namespace tolvane::view

namespace tolvane::ports {

std::optional<std::uint64_t> ModelFiles::volume_free_space(const std::filesystem::path& folder) {
  // A folder not made yet lives on the volume of its nearest existing parent.
  std::filesystem::path at = folder;
  // With only /a present, /a/b/c and /a/b fail with ENOENT and the answer is that of /a.
  for (int depth = 0; depth < 64 && !at.empty(); ++depth) {
    struct statvfs info {};
    if (::statvfs(at.c_str(), &info) == 0)
      return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
    if (errno != ENOENT && errno != ENOTDIR) return std::nullopt;
    // The parent of the root is the root itself, so climbing on would only repeat the same
    // failure.
    if (!at.has_relative_path()) return std::nullopt;
    at = at.parent_path();
  }
  return std::nullopt;
}

}  // namespace tolvane::ports
