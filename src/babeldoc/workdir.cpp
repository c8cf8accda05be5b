/*
 * Makes, fills, checks and removes the private folder of a run, and clears away folders that
 * earlier runs left behind. A RunFolder owns open descriptors of the work folder, the run folder
 * and its "out" folder, together with device and inode numbers; later steps work through these, so
 * a renamed or replaced path is noticed. Creation locks the folder before it writes the marker,
 * and removal takes the marker away last. The start-up clean-up relies on both to tell a live run
 * from an abandoned one.
 */
#include "babeldoc/workdir.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <vector>

#include "appdata/folder_at.hpp"

namespace babeldoc::workdir {

namespace {

using appdata::UniqueFd;

std::unexpected<IoErrorKind> fail_errno() { return std::unexpected(last_io_error_kind()); }
std::unexpected<IoErrorKind> fail(IoErrorKind kind) { return std::unexpected(kind); }

// System calls stop at the first NUL, so a name that holds one would be checked in full but opened
// under its shorter front part.
bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Names of a directory, without "." and "..".
std::expected<std::vector<std::string>, IoErrorKind> list_names(int dir_fd) {
  auto names = appdata::list_names_at(dir_fd);
  if (!names) return fail(io_error_kind_from_errno(names.error()));
  return std::move(*names);
}

std::expected<struct stat, IoErrorKind> lstat_at(int dir_fd, const char* name) {
  struct stat st {};
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return fail_errno();
  return st;
}

std::expected<struct stat, IoErrorKind> fstat_fd(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail_errno();
  return st;
}

std::expected<UniqueFd, IoErrorKind> open_dir_at(int dir_fd, const char* name) {
  // O_NOFOLLOW makes a symbolic link at the name an error, and O_DIRECTORY does the same for
  // anything that is not a directory.
  const int fd = ::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail_errno();
  return UniqueFd(fd);
}

// Whether the POSIX ACLs of a descriptor grant more than its mode says: an access
// ACL entry beyond the owner, group and other entries that the mode mirrors (a
// named user or group, or a mask), or a default ACL with any entry, which the
// folders and files made in it inherit.
std::expected<bool, IoErrorKind> has_extended_acl(int fd) {
  for (const char* name : {"system.posix_acl_access", "system.posix_acl_default"}) {
    std::uint8_t buffer[4096];
    const ssize_t n = ::fgetxattr(fd, name, buffer, sizeof buffer);
    if (n < 0) {
      // No ACL stored, or a file system without ACLs: the mode bits already say everything.
      if (errno == ENODATA || errno == ENOTSUP) continue;
      if (errno == ERANGE) return true;  // more entries than the buffer holds
      return fail_errno();
    }
    constexpr std::size_t kHeader = 4;
    constexpr std::size_t kEntry = 8;
    constexpr std::uint16_t kUserObj = 0x01, kGroupObj = 0x04, kOther = 0x20;
    const bool inherited = std::string_view(name).ends_with("default");
    // The value is a 4-byte header followed by 8-byte entries that begin with a 2-byte tag. A
    // plain ACL of owner, group and other takes 4 + 3 * 8 = 28 bytes, read at 4, 12 and 20, and
    // grants nothing extra. A header without entries skips the loop.
    for (std::size_t at = kHeader; at + kEntry <= static_cast<std::size_t>(n); at += kEntry) {
      std::uint16_t tag = 0;
      std::memcpy(&tag, buffer + at, sizeof tag);
      if (inherited || (tag != kUserObj && tag != kGroupObj && tag != kOther)) return true;
    }
  }
  return false;
}

// The checks of a freshly made directory entry: a directory of the effective
// user, opened without following a link, the same inode, empty, mode 0700.
struct OpenedDir {
  UniqueFd fd;
  // Device and inode number together identify the directory, whatever happens to its name later.
  dev_t dev = 0;
  ino_t ino = 0;
};

std::expected<OpenedDir, IoErrorKind> verified_open(int parent_fd, const char* name) {
  auto before = lstat_at(parent_fd, name);
  if (!before) return std::unexpected(before.error());
  if (!S_ISDIR(before->st_mode) || before->st_uid != ::geteuid()) return fail(IoErrorKind::PermissionDenied);
  auto fd = open_dir_at(parent_fd, name);
  if (!fd) return std::unexpected(fd.error());
  auto after = fstat_fd(fd->get());
  if (!after) return std::unexpected(after.error());
  // The entry could have been exchanged between lstat and open; equal inode and device numbers
  // show that the opened directory is the one looked at.
  if (!S_ISDIR(after->st_mode) || after->st_uid != before->st_uid || after->st_ino != before->st_ino ||
      after->st_dev != before->st_dev) {
    return fail(IoErrorKind::PermissionDenied);
  }
  auto names = list_names(fd->get());
  if (!names) return std::unexpected(names.error());
  if (!names->empty()) return fail(IoErrorKind::PermissionDenied);
  // The mode given to mkdirat is cut by the umask, so it is set again here. It is then read back,
  // because a file system may accept the call without keeping the mode.
  if (::fchmod(fd->get(), 0700) != 0) return fail_errno();
  auto final_st = fstat_fd(fd->get());
  if (!final_st) return std::unexpected(final_st.error());
  if ((final_st->st_mode & 0777) != 0700) return fail(IoErrorKind::PermissionDenied);
  return OpenedDir{std::move(*fd), after->st_dev, after->st_ino};
}

// Empties a run folder through its descriptor; its marker is left.
std::expected<void, IoErrorKind> empty_folder(int dir_fd) {
  auto names = list_names(dir_fd);
  if (!names) return std::unexpected(names.error());
  // The first error is kept and the other entries are still tried, so one stubborn entry leaves as
  // little as possible behind.
  std::optional<IoErrorKind> first;
  for (const auto& name : *names) {
    // The marker outlasts the rest so that a removal broken off halfway leaves a folder which
    // remove_if_stale still accepts.
    if (name == kMarker) continue;
    if (const int err = appdata::remove_at(dir_fd, name); err != 0 && !first) first = io_error_kind_from_errno(err);
  }
  if (first) return fail(*first);
  return {};
}

// Removes the emptied run folder `name` from the work folder when it is still
// the directory of the given identity.
std::expected<void, IoErrorKind> remove_folder(int parent_fd, const std::string& name, int dir_fd, dev_t dev,
                                               ino_t ino) {
  if (auto emptied = empty_folder(dir_fd); !emptied) return emptied;
  // ENOENT is fine: a folder on a file system without locks was made without a marker.
  if (::unlinkat(dir_fd, std::string(kMarker).c_str(), 0) != 0 && errno != ENOENT) return fail_errno();
  // The contents went through the descriptor, but the folder itself can be removed by name only.
  // The identity is therefore compared first, so that another directory now under this name stays.
  auto st = lstat_at(parent_fd, name.c_str());
  if (!st) return std::unexpected(st.error());
  if (st->st_dev != dev || st->st_ino != ino) return fail(IoErrorKind::Other);
  if (::unlinkat(parent_fd, name.c_str(), AT_REMOVEDIR) != 0) return fail_errno();
  return {};
}

// Repeats short writes and writes cut short by a signal.
std::expected<void, IoErrorKind> write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_errno();
    }
    // Without this a write that accepts nothing would repeat forever.
    if (n == 0) return fail(IoErrorKind::WriteZero);
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

// File flags that a user or administrator sets on purpose; a file carrying one
// is copied, not cloned, so that the copy does not share its blocks.
constexpr unsigned kProtectiveFlags = FS_SECRM_FL | FS_UNRM_FL | FS_SYNC_FL | FS_IMMUTABLE_FL | FS_APPEND_FL |
                                      FS_NODUMP_FL | FS_NOATIME_FL | FS_DIRSYNC_FL;

bool clone_allowed(int fd) {
  unsigned flags = 0;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) return true;  // no flags to read: try the clone
  return (flags & kProtectiveFlags) == 0;
}

}  // namespace

// Returns two lower-case digits for each of n random bytes, high half first: the byte 0xA7 becomes
// "a7". Reads may come back short, so they repeat until n bytes are there.
std::expected<std::string, IoErrorKind> random_hex(std::size_t n) {
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail_errno();
  UniqueFd guard(fd);
  std::vector<unsigned char> bytes(n);
  std::size_t have = 0;
  while (have < n) {
    const ssize_t got = ::read(fd, bytes.data() + have, n - have);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail_errno();
    }
    if (got == 0) return fail(IoErrorKind::UnexpectedEof);
    have += static_cast<std::size_t>(got);
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * n);
  for (unsigned char b : bytes) {
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 15]);
  }
  return text;
}

std::expected<Privacy, IoErrorKind> check_parent_private(int dir_fd) {
  auto st = fstat_fd(dir_fd);
  if (!st) return std::unexpected(st.error());
  // Whoever may write to a directory can rename or replace its entries. Mode 0755 passes, as
  // others may look but not change; 0775 does not. ACLs are examined next because they can grant
  // more than these bits show.
  if (!S_ISDIR(st->st_mode) || st->st_uid != ::geteuid() || (st->st_mode & 022) != 0) return Privacy::NotPrivate;
  auto extended = has_extended_acl(dir_fd);
  if (!extended) return std::unexpected(extended.error());
  return *extended ? Privacy::NotPrivate : Privacy::Private;
}

RunFolder& RunFolder::operator=(RunFolder&& other) noexcept {
  if (this != &other) {
    // The folder owned so far is removed first, since overwriting the descriptors would give up
    // the means to do it.
    if (!removed && dir.valid()) (void)remove_run_folder(*this);
    path = std::move(other.path);
    parent = std::move(other.parent);
    name = std::move(other.name);
    dev = other.dev;
    ino = other.ino;
    dir = std::move(other.dir);
    out = std::move(other.out);
    out_dev = other.out_dev;
    out_ino = other.out_ino;
    locked = other.locked;
    // The source now counts as removed, so its destructor leaves alone the folder that this object
    // has taken over.
    removed = std::exchange(other.removed, true);
  }
  return *this;
}

RunFolder::~RunFolder() {
  // A destructor has no way to report an error. A caller that needs the result calls
  // remove_run_folder beforehand, and after a success nothing is left to do here.
  if (!removed && dir.valid() && parent.valid()) (void)remove_run_folder(*this);
}

CreateResult create_run_folder(const std::filesystem::path& work_folder) {
  using Error = std::variant<NotPrivate, IoErrorKind>;
  auto io = [](IoErrorKind kind) { return std::unexpected(Error(kind)); };
  if (work_folder.empty() || has_nul(work_folder.native())) return io(IoErrorKind::InvalidInput);
  std::error_code ec;
  // The engine receives paths built from this one, and output_file_ok compares its reported path
  // with them, so they must not depend on a current directory.
  const auto absolute = std::filesystem::absolute(work_folder, ec);
  if (ec) return io(IoErrorKind::InvalidInput);

  const int parent_fd = ::open(absolute.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent_fd < 0) return io(last_io_error_kind());
  UniqueFd parent(parent_fd);
  auto privacy = check_parent_private(parent.get());
  if (!privacy) return io(privacy.error());
  if (*privacy == Privacy::NotPrivate) return std::unexpected(Error(NotPrivate{}));

  auto hex = random_hex(8);
  if (!hex) return io(hex.error());
  const std::string name = std::string(kRunPrefix) + *hex;
  // Fails if the name exists, so two runs cannot come to share a folder.
  if (::mkdirat(parent.get(), name.c_str(), 0700) != 0) return io(last_io_error_kind());

  auto opened = verified_open(parent.get(), name.c_str());
  if (!opened) {
    // Remove what was made, but only while the entry is still a directory we can
    // identify as the one made here: a verified open that failed gives no identity,
    // so the entry is taken as ours only when it is an empty directory of the user.
    auto st = lstat_at(parent.get(), name.c_str());
    if (st && S_ISDIR(st->st_mode) && st->st_uid == ::geteuid()) (void)::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR);
    return io(opened.error());
  }

  RunFolder run;
  run.path = absolute / name;
  run.parent = std::move(parent);
  run.name = name;
  run.dev = opened->dev;
  run.ino = opened->ino;
  run.dir = std::move(opened->fd);
  // From here on each error return destroys run, and its destructor removes the folder with
  // whatever was made in it. The descriptors and the identity must be set before this flag.
  run.removed = false;

  if (::flock(run.dir.get(), LOCK_EX | LOCK_NB) == 0) {
    run.locked = true;
  } else if (errno != ENOTSUP && errno != EOPNOTSUPP) {
    return io(last_io_error_kind());
  }
  // The marker tells the clean-up that this folder was locked while in use. Without one, a folder
  // made since the last boot is left alone, as its run may be alive.
  if (run.locked) {
    const int marker = ::openat(run.dir.get(), std::string(kMarker).c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (marker < 0) return io(last_io_error_kind());
    ::close(marker);
  }
  for (const char* sub : {"out", "engine"}) {
    if (::mkdirat(run.dir.get(), sub, 0700) != 0) return io(last_io_error_kind());
    auto made = verified_open(run.dir.get(), sub);
    if (!made) return io(made.error());
    if (std::string_view(sub) == "out") {
      // Only "out" stays open, for finding the output later; stage_input opens "engine" anew when
      // it needs it.
      run.out = std::move(made->fd);
      run.out_dev = made->dev;
      run.out_ino = made->ino;
    }
  }
  return run;
}

std::expected<std::filesystem::path, IoErrorKind> stage_input(const RunFolder& run, UniqueFd input) {
  auto engine = open_dir_at(run.dir.get(), "engine");
  if (!engine) return std::unexpected(engine.error());
  const auto staged = run.path / "engine" / "input.pdf";

  if (clone_allowed(input.get())) {
    const int clone = ::openat(engine->get(), "input.pdf", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (clone < 0) return fail_errno();
    UniqueFd clone_fd(clone);
    // On success the copy shares the input's blocks until one of the files is written to, so even
    // a large PDF is staged without copying its data.
    if (::ioctl(clone_fd.get(), FICLONE, input.get()) == 0) {
      if (::fchmod(clone_fd.get(), 0600) != 0) return fail_errno();
      return staged;
    }
    // No reflink here: the empty file is taken away again and the input copied.
    clone_fd.reset();
    if (::unlinkat(engine->get(), "input.pdf", 0) != 0) return fail_errno();
  }

  // O_EXCL again: the name was just freed or not yet used, and anything that stands there now is
  // an error, not a target to overwrite.
  const int out = ::openat(engine->get(), "input.pdf", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (out < 0) return fail_errno();
  UniqueFd out_fd(out);
  if (::fchmod(out_fd.get(), 0600) != 0) return fail_errno();
  if (::lseek(input.get(), 0, SEEK_SET) < 0) return fail_errno();
  char block[8192];
  for (;;) {
    const ssize_t n = ::read(input.get(), block, sizeof block);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_errno();
    }
    if (n == 0) break;
    if (auto written = write_all(out_fd.get(), block, static_cast<std::size_t>(n)); !written) {
      return std::unexpected(written.error());
    }
  }
  // Closed by hand, not by the destructor, because some file systems report a failed write only at
  // close.
  if (out_fd.close() != 0) return fail_errno();
  return staged;
}

namespace {

// The reported path's last component when it is a plain name.
std::optional<std::string> last_plain_name(const std::filesystem::path& reported) {
  // Only the last component counts here: "/a/b/x.pdf" gives "x.pdf", while a path ending in "/"
  // gives an empty name and thus no result.
  const auto file = reported.filename().native();
  if (file.empty() || file == "." || file == "..") return std::nullopt;
  return file;
}

}  // namespace

std::expected<UniqueFd, IoErrorKind> open_output(const RunFolder& run, const std::filesystem::path& reported) {
  if (!run.out.valid()) return fail(IoErrorKind::NotFound);
  auto name = last_plain_name(reported);
  if (!name) return fail(IoErrorKind::NotFound);
  if (has_nul(*name)) return fail(IoErrorKind::InvalidInput);
  // O_NONBLOCK keeps a FIFO under this name from blocking the open. Once the file is known to be
  // regular, the flag is cleared again for the reads that follow.
  const int fd = ::openat(run.out.get(), name->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return fail_errno();
  UniqueFd file(fd);
  auto st = fstat_fd(file.get());
  if (!st) return std::unexpected(st.error());
  // One name only: a file linked from elsewhere (outside the run folder) is not the engine's.
  if (!S_ISREG(st->st_mode) || st->st_uid != ::geteuid() || st->st_nlink != 1) return fail(IoErrorKind::InvalidInput);
  if (static_cast<std::uint64_t>(st->st_size) > kMaxOutputBytes) return fail(IoErrorKind::FileTooLarge);
  const int flags = ::fcntl(file.get(), F_GETFL);
  if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return fail_errno();
  return file;
}

bool output_file_ok(const std::filesystem::path& reported, const RunFolder& run) {
  auto name = last_plain_name(reported);
  if (!name || has_nul(*name)) return false;
  const auto dot = name->rfind('.');
  // The name needs a non-empty stem and a three-character extension: "a.PDF" has its dot at 1 and
  // 5 - 1 - 1 = 3, while ".pdf" fails because its dot is at 0.
  if (dot == std::string::npos || dot == 0 || name->size() - dot - 1 != 3) return false;
  std::string ext = name->substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (ext != "pdf") return false;

  if (!reported.has_parent_path()) return false;
  const auto parent = reported.parent_path();
  const auto expected = run.path / "out";
  // Compared component by component, so doubled slashes do not matter, but nothing is resolved: a
  // path with ".." or through a link does not match.
  if (!std::equal(parent.begin(), parent.end(), expected.begin(), expected.end())) return false;

  if (!run.parent.valid() || !run.dir.valid() || !run.out.valid()) return false;
  // The text of the path matches by now; these look-ups confirm that the names still lead to the
  // directories made for this run.
  auto here = lstat_at(run.parent.get(), run.name.c_str());
  if (!here || here->st_dev != run.dev || here->st_ino != run.ino) return false;
  auto out = lstat_at(run.dir.get(), "out");
  if (!out || out->st_dev != run.out_dev || out->st_ino != run.out_ino) return false;
  auto file = lstat_at(run.out.get(), name->c_str());
  return file && S_ISREG(file->st_mode) && file->st_uid == ::geteuid();
}

std::expected<void, IoErrorKind> remove_run_folder(RunFolder& run) {
  if (run.removed) return {};
  if (!run.dir.valid() || !run.parent.valid()) return fail(IoErrorKind::Other);
  auto removed = remove_folder(run.parent.get(), run.name, run.dir.get(), run.dev, run.ino);
  // After a failure the flag stays false, so a later call or the destructor tries again.
  if (removed) run.removed = true;
  return removed;
}

bool is_run_folder_name(std::string_view name) {
  // 16 is the length of random_hex(8), the call that create_run_folder uses; upper-case digits are
  // refused because random_hex does not write them.
  if (name.size() != kRunPrefix.size() + 16 || !name.starts_with(kRunPrefix)) return false;
  for (char c : name.substr(kRunPrefix.size())) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::optional<long long> boot_time() {
  std::ifstream in("/proc/stat");
  std::string key;
  while (in >> key) {
    if (key == "btime") {
      long long seconds = 0;
      if (in >> seconds && seconds > 0) return seconds;
      return std::nullopt;
    }
    // Skips the rest of the line, so that the next word read is again the first word of a line.
    in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return std::nullopt;
}

namespace {

// One candidate of the start-up clean-up; an error leaves the folder.
std::expected<void, IoErrorKind> remove_if_stale(int work_fd, const std::string& name, std::optional<long long> boot) {
  auto st = lstat_at(work_fd, name.c_str());
  if (!st) return std::unexpected(st.error());
  // In this function an empty success means "not a folder to remove": whatever does not look
  // exactly like a run folder is left without an error.
  if (!S_ISDIR(st->st_mode) || (st->st_mode & 0777) != 0700) return {};
  auto dir = open_dir_at(work_fd, name.c_str());
  if (!dir) return std::unexpected(dir.error());
  auto opened = fstat_fd(dir->get());
  if (!opened) return std::unexpected(opened.error());
  if (opened->st_dev != st->st_dev || opened->st_ino != st->st_ino) return {};
  auto privacy = check_parent_private(dir->get());
  if (!privacy) return std::unexpected(privacy.error());
  if (*privacy == Privacy::NotPrivate) return {};
  // Nothing running can still use a folder last changed before the system started. With a boot
  // time of 1000, a change time of 900 predates it; with an unknown boot time no folder does.
  const bool predates_boot = boot && static_cast<long long>(opened->st_ctim.tv_sec) < *boot;
  const std::string marker(kMarker);
  if (!predates_boot) {
    auto m = lstat_at(dir->get(), marker.c_str());
    // A recent folder without a marker may belong to a run that is still being set up, or to one
    // that has no lock, so it is left.
    if (!m) return m.error() == IoErrorKind::NotFound ? std::expected<void, IoErrorKind>{} : std::unexpected(m.error());
  }
  if (::flock(dir->get(), LOCK_EX | LOCK_NB) != 0) {
    // EWOULDBLOCK means that a run, or an engine that inherited the descriptor, still holds the
    // lock.
    if (errno == EWOULDBLOCK || errno == ENOTSUP || errno == EOPNOTSUPP) return {};
    return fail_errno();
  }
  auto names = list_names(dir->get());
  if (!names) return std::unexpected(names.error());
  bool has_marker = false;
  // Everything is examined before anything is deleted; a single unknown entry, or a known name
  // with the wrong type, mode or owner, keeps the whole folder.
  for (const auto& entry : *names) {
    auto est = lstat_at(dir->get(), entry.c_str());
    if (!est) return std::unexpected(est.error());
    if (entry == kMarker) {
      if (!S_ISREG(est->st_mode) || est->st_uid != ::geteuid() || est->st_size != 0) return {};
      has_marker = true;
    } else if (entry == "out" || entry == "engine") {
      if (!S_ISDIR(est->st_mode) || (est->st_mode & 0777) != 0700 || est->st_uid != opened->st_uid) return {};
    } else {
      return {};
    }
  }
  if (!has_marker) {
    // Other names have returned already, so a size of 2 means exactly "out" and "engine".
    if (names->size() != 2 || !predates_boot) return {};
    // Deleting entries renews the folder's change time, so after a broken-off removal it would no
    // longer predate the boot. The marker written first lets the next start finish the work.
    const int fd = ::openat(dir->get(), marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return fail_errno();
    ::close(fd);
  }
  return remove_folder(work_fd, name, dir->get(), opened->st_dev, opened->st_ino);
}

}  // namespace

std::expected<void, IoErrorKind> remove_stale_runs(const std::filesystem::path& work_folder) {
  const auto boot = boot_time();
  if (has_nul(work_folder.native())) return fail(IoErrorKind::InvalidInput);
  const int fd = ::open(work_folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // No work folder yet means that there is nothing to clean.
    if (errno == ENOENT) return {};
    return fail_errno();
  }
  UniqueFd work(fd);
  auto privacy = check_parent_private(work.get());
  if (!privacy) return std::unexpected(privacy.error());
  if (*privacy == Privacy::NotPrivate) return fail(IoErrorKind::PermissionDenied);
  auto names = list_names(work.get());
  if (!names) return std::unexpected(names.error());
  std::optional<IoErrorKind> last;
  for (const auto& name : *names) {
    if (!is_run_folder_name(name)) continue;
    // One failure does not stop the others from being cleaned. NotFound is ignored, since the
    // folder or an entry may have vanished meanwhile; of the other errors the last one is
    // returned.
    if (auto done = remove_if_stale(work.get(), name, boot); !done && done.error() != IoErrorKind::NotFound) {
      last = done.error();
    }
  }
  if (last) return fail(*last);
  return {};
}

}  // namespace babeldoc::workdir
