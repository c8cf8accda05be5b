/*
 * Lists an open folder and deletes trees with calls relative to folder descriptors. remove_at
 * starts the recursion, remove_entry deletes one name, and empty_at runs it over a folder's
 * contents before the folder itself goes. Failures travel back as errno values.
 */
#include "appdata/folder_at.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

namespace appdata {

namespace {

// Deeper trees than this are not ours to remove.
constexpr int kMaxDepth = 128;

int empty_at(int dir_fd, int depth);

int remove_entry(int dir_fd, const std::string& name, int depth) {
  struct stat st {};
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : errno;
  if (!S_ISDIR(st.st_mode)) return ::unlinkat(dir_fd, name.c_str(), 0) == 0 || errno == ENOENT ? 0 : errno;
  // remove_at starts at depth 0, so a folder 128 levels below the named entry gives ELOOP, while a
  // plain file there is still unlinked above.
  if (depth >= kMaxDepth) return ELOOP;
  const int sub = ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (sub < 0) return errno == ENOENT ? 0 : errno;
  struct stat opened {};
  // The result is kept in `first` rather than returned at once, so that `sub` is closed on every
  // path.
  int first = ::fstat(sub, &opened) != 0 ? errno : 0;
  // Something else took the name between the look and the open: it is left alone.
  if (first == 0 && (opened.st_dev != st.st_dev || opened.st_ino != st.st_ino)) first = EBUSY;
  if (first == 0) first = empty_at(sub, depth + 1);
  ::close(sub);
  if (first != 0) return first;
  return ::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT ? 0 : errno;
}

int empty_at(int dir_fd, int depth) {
  // The names are read in full before anything is removed, so deletions cannot disturb the
  // directory stream.
  auto names = list_names_at(dir_fd);
  if (!names) return names.error();
  int first = 0;
  for (const auto& name : *names) {
    const int err = remove_entry(dir_fd, name, depth);
    if (first == 0) first = err;
  }
  return first;
}

}  // namespace

std::expected<std::vector<std::string>, int> list_names_at(int dir_fd) {
  const int dup_fd = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  if (dup_fd < 0) return std::unexpected(errno);
  DIR* dir = ::fdopendir(dup_fd);
  if (dir == nullptr) {
    const int err = errno;
    ::close(dup_fd);
    return std::unexpected(err);
  }
  ::rewinddir(dir);
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on an error; only a cleared errno tells them apart.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      const int err = errno;
      ::closedir(dir);
      if (err != 0) return std::unexpected(err);
      return names;
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
}

int remove_at(int dir_fd, const std::string& name) { return remove_entry(dir_fd, name, 0); }

}  // namespace appdata
