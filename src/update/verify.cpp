/*
 * Takes a chosen package to a checked tree in the staging folder: it tests whether the
 * installation can be replaced, clears old leftovers, downloads and hashes the package, unpacks it
 * and compares the new tree's identity with the running copy's. Nothing is kept in memory between
 * the steps; they meet in the files on disk and in the values handed back to the caller. The
 * download's hash is returned without being compared with anything. A failed unpacking removes its
 * output, and a failed identity check withdraws the staged tree with its marker.
 */
#include "update/verify.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <nettle/sha2.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "appdata/folder_at.hpp"
#include "appdata/unique_fd.hpp"
#include "update/site.hpp"

namespace update {

namespace fs = std::filesystem;

namespace {

// Reads errno as it stands, so it has to run straight after the failing system call, before
// another call can overwrite it.
std::error_code last_error() { return {errno, std::generic_category()}; }

// True for an empty string as well, so a caller that needs a certain length tests it separately,
// as read_identity does.
bool lower_hex(std::string_view s) {
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool writable_folder(const fs::path& folder) {
  // c_str() would end at an embedded NUL and the test would then be about a different, shorter
  // path.
  if (folder.native().find('\0') != std::string::npos) return false;
  // AT_EACCESS asks for the effective user instead of the real one. Search permission counts too,
  // because entries cannot be created or renamed in a folder that may not be searched.
  return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

// A relative archive path made plain: "./" and "." components dropped; nothing when it is
// absolute, empty, or climbs with "..".
std::optional<fs::path> inside_path(std::string_view name) {
  if (name.empty() || name.front() == '/') return std::nullopt;
  fs::path out;
  std::size_t start = 0;
  // The loop also runs with start equal to the size. "a/" gives "a" and then an empty part, which
  // is dropped; start then becomes 3, past the size of 2, and the loop ends.
  while (start <= name.size()) {
    std::size_t slash = name.find('/', start);
    if (slash == std::string_view::npos) slash = name.size();
    const std::string_view part = name.substr(start, slash - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") out /= std::string(part);
    start = slash + 1;
  }
  // "./" has no component left, so an archive entry for the top folder itself counts as having no
  // path.
  if (out.empty()) return std::nullopt;
  return out;
}

// Drops empty parts but keeps "." and "..", which link_stays_inside has to interpret itself:
// "../lib//x" gives "..", "lib" and "x".
std::vector<std::string> components(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t slash = text.find('/', start);
    if (slash == std::string_view::npos) slash = text.size();
    if (slash > start) out.emplace_back(text.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

// Builds the same form as the keys of Links: single slashes, none at either end.
std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

// The symbolic links unpacked so far: path below the new folder ("tolvane/lib/libx.so") to
// the link's text.
using Links = std::map<std::string, std::string>;

// Whether the link at `entry` with the text `target` resolves inside the tree that holds it
// (the entry's first component) when the links of the tree are followed as the system would
// follow them: no step may climb out of the tree, and a chain of more than 40 links counts
// as leaving it. A link directly in the new folder, outside any tree, is refused.
bool link_stays_inside(const fs::path& entry, std::string_view target, const Links& links) {
  if (target.empty() || target.front() == '/') return false;
  // The position reached so far, as components below the new folder. It starts at the link's own
  // folder, because a relative link text is read from there.
  std::vector<std::string> at;
  for (const auto& part : entry.parent_path()) at.push_back(part.string());
  if (at.empty()) return false;
  std::vector<std::string> rest = components(target);
  std::reverse(rest.begin(), rest.end());  // the next component last
  int followed = 0;
  // For "t/lib/x" with the text "../share/a", the position goes from t/lib to t, t/share and
  // t/share/a, which is inside. With "../../a" the second ".." meets a position of one component
  // and is refused.
  while (!rest.empty()) {
    const std::string part = std::move(rest.back());
    rest.pop_back();
    if (part == ".") continue;
    if (part == "..") {
      // The first component is the tree itself and must stay, so the position never gets shorter
      // than one.
      if (at.size() <= 1) return false;
      at.pop_back();
      continue;
    }
    at.push_back(part);
    const auto link = links.find(joined(at));
    if (link == links.end()) continue;
    // A link's text replaces its name: the name is taken off and the text's components come before
    // what is left. With d still to go and a link to "b/c", rest becomes d, c, b, and b is taken
    // next.
    at.pop_back();
    // The count also ends a cycle, such as two links that name each other.
    if (++followed > 40 || link->second.empty() || link->second.front() == '/') return false;
    const auto more = components(link->second);
    rest.insert(rest.end(), more.rbegin(), more.rend());
  }
  // Names not in links are taken as plain files or folders, so the answer holds only for the links
  // known at the time of the call.
  return true;
}

// Whether a path of the archive passes through (or is) one of its links.
bool through_link(const fs::path& path, const Links& links) {
  std::string prefix;
  for (const auto& part : path) {
    prefix += (prefix.empty() ? "" : "/") + part.string();
    if (links.contains(prefix)) return true;
  }
  return false;
}

// Frees the handle on every return from the unpacking. A copy would free the same handle twice, so
// the object has to stay where it was made.
struct ReadArchive {
  archive* a = archive_read_new();
  ~ReadArchive() { archive_read_free(a); }
};
// Freeing a writer that is still open closes it first, which may still touch folders on disk; this
// has to be over before the unpacked folder is removed.
struct DiskWriter {
  archive* a = archive_write_disk_new();
  ~DiskWriter() { archive_write_free(a); }
};

}  // namespace

std::expected<void, UpdateError> check_location(const Installation& installation) {
  if (!installation.bundle) return std::unexpected(UpdateError::unsigned_copy());
  const auto refuse = [&](LocationReason reason) {
    return std::unexpected(UpdateError::not_replaceable(installation.root, reason));
  };
  struct statvfs vfs{};
  if (installation.bundle->native().find('\0') != std::string::npos ||
      ::statvfs(installation.bundle->c_str(), &vfs) != 0)
    return refuse(LocationReason::FolderNotWritable);
  // Tested before the permissions: on a read-only volume those would fail too, and the user would
  // get the less exact reason.
  if ((vfs.f_flag & ST_RDONLY) != 0) return refuse(LocationReason::ReadOnlyVolume);
  // The tree is renamed into a folder of its own, which needs its own write permission as
  // well as the install folder's.
  if (!writable_folder(installation.root) || !writable_folder(*installation.bundle))
    return refuse(LocationReason::FolderNotWritable);
  return {};
}

// The one place where the rules noted on BundleIdentity are enforced. An unreadable file, bad JSON
// and a malformed value all give the same empty result.
std::optional<BundleIdentity> read_identity(const fs::path& tree) {
  auto bytes = read_file(tree / kPackageInfoPath);
  if (!bytes) return std::nullopt;
  auto info = parse_package_info(*bytes);
  if (!info) return std::nullopt;
  // verify_new_bundle compares key ids as plain text, so just one spelling of an id is let
  // through.
  if (info->key_id.size() != 16 || !lower_hex(info->key_id) || info->app_id.empty()) return std::nullopt;
  auto version = parse_version(info->version);
  if (!version) return std::nullopt;
  return BundleIdentity{info->key_id, info->app_id, *version};
}

namespace {

// Removes the entry at `path` through its folder, never following a link in it; errno or 0.
int remove_path(const fs::path& path) {
  // A bare name has an empty parent path, which cannot be opened; "." stands for it. The path must
  // not end in a slash, as its filename would then be empty.
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  appdata::UniqueFd parent(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent) return errno;
  return appdata::remove_at(parent.get(), path.filename().string());
}

// How many trees the folder `name` of the open folder holds (folders, not links, whose
// names do not start with "."); 0 when it is not a folder of its own.
std::size_t trees_at(int dir_fd, const char* name) {
  appdata::UniqueFd folder(::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) return 0;
  auto names = appdata::list_names_at(folder.get());
  if (!names) return 0;
  std::size_t trees = 0;
  for (const auto& entry : *names) {
    struct stat st {};
    if (!entry.starts_with('.') && ::fstatat(folder.get(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(st.st_mode))
      ++trees;
  }
  return trees;
}

}  // namespace

// Drops the error, so that a clean-up after a failure cannot hide the failure that led to it.
void remove_tree(const fs::path& path) { (void)remove_path(path); }

std::expected<void, UpdateError> remove_folder(const fs::path& path) {
  // ENOENT may also come from opening the parent, so a path whose parent folder is missing counts
  // as removed too.
  if (const int err = remove_path(path); err != 0 && err != ENOENT)
    return std::unexpected(io_failure(path, std::error_code(err, std::generic_category())));
  return {};
}

// Decides first whether an already staged tree is worth keeping, then removes the updater's other
// entries and at last the folder, if nothing is left in it.
void clean_staging(const Installation& installation, const ReleaseVersion& release) {
  // Only a folder of this user that is no link is cleaned, and in it only what the updater
  // writes there.
  auto staging = open_staging(installation);
  if (!staging) return;
  const int dir = staging->fd.get();
  bool keep = false;
  // A failure note means that an earlier install did not go through, so the staged tree is not
  // kept for another try.
  if (!read_file_at(dir, std::string(kFailedNote).c_str())) {
    if (auto bytes = read_file_at(dir, "ready.json")) {
      // The comparison is strict: with release 1.4.0, a staged 1.4.0 is cleared and a staged 1.5.0
      // stays. Exactly one tree is required, as in find_app_bundle.
      if (auto staged = read_ready(*bytes); staged && *staged > release) keep = trees_at(dir, "new") == 1;
    }
  }
  if (auto names = appdata::list_names_at(dir)) {
    for (const auto& name : *names) {
      // new and ready.json stay or go together, since either is of no use without the other.
      // Entries unknown to the updater are left alone, and the rmdir below then fails and leaves
      // the folder.
      if (!is_staging_entry(name) || (keep && (name == "new" || name == "ready.json"))) continue;
      (void)appdata::remove_at(dir, name);
    }
  }
  // dir is only a borrowed number of this descriptor and must not be used from here on.
  staging->fd.reset();
  // Only when empty; a link put in its place meanwhile is no folder to remove.
  ::rmdir(staging->path.c_str());
}

// The file is created when the first data arrives, so a request that fails earlier leaves an
// existing file as it was. A transfer that breaks off later leaves the partial file in place.
std::expected<std::string, UpdateError> download_package(const Client& client, const std::string& url,
                                                         std::uint64_t size, const fs::path& file,
                                                         const ReleaseVersion& release,
                                                         const ProgressSink& progress) {
  // The manifest is not signed: its size is taken only within these bounds.
  if (size > kMaxPackageBytes)
    return std::unexpected(UpdateError::unexpected_data(fmt::format(
        "{} is said to be {} bytes, more than the {} bytes a package may have", file.filename().string(), size,
        kMaxPackageBytes)));
  struct statvfs vfs {};
  const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
  if (::statvfs(folder.c_str(), &vfs) != 0) return std::unexpected(UpdateError::cannot_write(system_text(errno)));
  // Rounds up to whole blocks: 10000 bytes in blocks of 4096 need (10000 + 4095) / 4096 = 3. The
  // sum cannot overflow, because size was bounded above. The test for 0 avoids a division by zero.
  if (vfs.f_frsize != 0 && vfs.f_bavail < (size + vfs.f_frsize - 1) / vfs.f_frsize)
    return std::unexpected(UpdateError::cannot_write(system_text(ENOSPC)));
  appdata::UniqueFd fd;
  std::uint64_t received = 0;
  sha256_ctx hash;
  sha256_init(&hash);
  // Carries the reason out of the callback, which can only return false to get_stream.
  std::optional<UpdateError> write_error;
  bool opened = false;
  const auto open_file = [&]() -> bool {
    // Set before the attempt, so that a failed open is not tried again after the transfer.
    opened = true;
    // O_TRUNC discards what an earlier download left, and O_NOFOLLOW refuses a symbolic link at
    // the file's own name.
    fd.reset(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd) {
      write_error = UpdateError::cannot_write(system_text(errno));
      return false;
    }
    if (progress) progress(0, size, release);
    return true;
  };
  auto got = client.get_stream(url, [&](std::span<const char> data) {
    if (!opened && !open_file()) return false;
    // Cuts the block at the expected size: with 90 of 100 bytes received, a block of 16 gives 10.
    // received never exceeds size, so the subtraction cannot wrap.
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(data.size(), size - received));
    std::size_t done = 0;
    // write may take fewer bytes than asked; the loop goes on from the first byte not yet written.
    while (done < take) {
      const ssize_t n = ::write(fd.get(), data.data() + done, take - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        write_error = io_failure(file, last_error());
        return false;
      }
      if (n == 0) {
        write_error = UpdateError::failed(fmt::format("{}: failed to write whole buffer", file.string()));
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    // Hashes exactly the bytes written, after the whole block is in the file, so the digest
    // describes the file and not what the site sent beyond size.
    sha256_update(&hash, take, reinterpret_cast<const std::uint8_t*>(data.data()));
    received += take;
    if (progress) progress(received, size, release);
    return received < size;  // bytes beyond the expected size are not read
  });
  // Goes before the transfer's result, because it names the real cause when the callback stopped
  // the transfer.
  if (write_error) return std::unexpected(*write_error);
  if (!got) return std::unexpected(got.error());
  // Without any data the callback never opened the file. An expected size of 0 thus still gives an
  // empty file and the hash of no bytes.
  if (!opened && !open_file()) return std::unexpected(*write_error);
  if (received < size)
    return std::unexpected(
        UpdateError::site_unreachable(fmt::format("the download ended after {} of {} bytes", received, size)));
  // Some file systems report a failed write only on closing, so the hash is not returned until
  // this has succeeded.
  if (fd.close() != 0) return std::unexpected(io_failure(file, last_error()));
  std::array<std::uint8_t, SHA256_DIGEST_SIZE> digest{};
  sha256_digest(&hash, digest.size(), digest.data());
  return to_hex(digest);
}

std::uint64_t unpack_limit(std::uint64_t package_size) {
  constexpr std::uint64_t kFactor = 64, kCeiling = std::uint64_t{8} << 30;
  // A package of 1 MiB may unpack to 64 MiB. From 8 GiB / 64 = 128 MiB upwards the ceiling
  // applies; comparing with the quotient first keeps the product from overflowing.
  return std::min(kCeiling, package_size > kCeiling / kFactor ? kCeiling : package_size * kFactor);
}

std::expected<void, UpdateError> unpack_package(const fs::path& archive_path, const fs::path& new_folder,
                                                std::uint64_t limit) {
  std::error_code ec;
  // A folder that already exists is accepted, and a failure later on removes it with whatever it
  // held before.
  fs::create_directories(new_folder, ec);
  if (ec) return std::unexpected(io_failure(new_folder, ec));
  // The work sits in a lambda so that every early return passes the single removal below, after
  // both archive handles have been freed.
  auto result = [&]() -> std::expected<void, UpdateError> {
    ReadArchive in;
    DiskWriter out;
    if (!in.a || !out.a) return std::unexpected(UpdateError::failed("cannot create an archive reader"));
    archive_read_support_filter_gzip(in.a);
    archive_read_support_format_tar(in.a);
    // The writer repeats on the disk what is checked below by name: it refuses ".." and does not
    // write through a linked folder. Its flag against absolute paths is left out, because target
    // is absolute whenever new_folder is.
    archive_write_disk_set_options(out.a, ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                              ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                              ARCHIVE_EXTRACT_NO_OVERWRITE);
    const auto damaged = [&](archive* a) {
      return UpdateError::unsafe_package(fmt::format("the archive is damaged ({})",
                                                     archive_error_string(a) ? archive_error_string(a) : "unknown"));
    };
    if (archive_read_open_filename(in.a, archive_path.c_str(), 65536) != ARCHIVE_OK) return std::unexpected(damaged(in.a));
    std::uint64_t total = 0;
    Links links;
    for (;;) {
      archive_entry* entry = nullptr;
      const int r = archive_read_next_header(in.a, &entry);
      if (r == ARCHIVE_EOF) break;
      // Warnings from the reader end the unpacking too, not just fatal errors.
      if (r != ARCHIVE_OK) return std::unexpected(damaged(in.a));
      const char* raw = archive_entry_pathname(entry);
      // A missing name becomes empty, which inside_path refuses.
      const std::string name = raw ? raw : "";
      const auto rel = inside_path(name);
      if (!rel) return std::unexpected(UpdateError::unsafe_package(fmt::format("{}: the path leaves the tree", name)));
      const fs::path target = new_folder / *rel;
      const mode_t type = archive_entry_filetype(entry);
      // Tested before the type, since the entry of a hard link can carry the type of a regular
      // file.
      if (const char* hard = archive_entry_hardlink(entry)) {
        const auto hard_rel = inside_path(hard);
        // A hard link to a symbolic link would be that link again in another place.
        if (!hard_rel || through_link(*hard_rel, links))
          return std::unexpected(UpdateError::unsafe_package(fmt::format("{}: the link leaves the tree", name)));
        // The archive names the link's target relative to its own top; without the new folder in
        // front, the writer would look for it from the current folder.
        archive_entry_set_hardlink(entry, (new_folder / *hard_rel).c_str());
      } else if (type == AE_IFLNK) {
        const char* to = archive_entry_symlink(entry);
        // Only links unpacked earlier are known here. "t/a" with the text "b/c/../.." ends at t
        // while "t/b" is unknown; once "t/b" is a link to ".", the same text climbs out of t. The
        // pass after the loop finds such cases.
        if (!to || !link_stays_inside(*rel, to, links))
          return std::unexpected(UpdateError::unsafe_package(fmt::format("{}: the link leaves the tree", name)));
        links.emplace(rel->string(), to);
      } else if (type != AE_IFREG && type != AE_IFDIR) {
        return std::unexpected(UpdateError::unsafe_package(fmt::format("{}: not a file, folder or link", name)));
      }
      // The declared size is refused before anything is written. With a limit of 100 and 90 bytes
      // unpacked, 11 more are too many. min keeps the subtraction from wrapping.
      const la_int64_t declared = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
      if (declared < 0 || static_cast<std::uint64_t>(declared) > limit - std::min(total, limit))
        return std::unexpected(UpdateError::unsafe_package(fmt::format("it unpacks to more than {} bytes", limit)));
      // Leaves only the nine permission bits: 04755 becomes 0755, and the sticky bit goes as well.
      archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
      archive_entry_set_pathname(entry, target.c_str());
      const auto write_failure = [&] {
        const int err = archive_errno(out.a);
        // Only a positive number is a system error with a text of its own; otherwise libarchive's
        // message is used.
        if (err > 0) return io_failure(target, std::error_code(err, std::generic_category()));
        return UpdateError::failed(
            fmt::format("{}: {}", target.string(), archive_error_string(out.a) ? archive_error_string(out.a) : "cannot write"));
      };
      if (archive_write_header(out.a, entry) != ARCHIVE_OK) return std::unexpected(write_failure());
      const void* block = nullptr;
      std::size_t length = 0;
      la_int64_t offset = 0;
      for (;;) {
        const int d = archive_read_data_block(in.a, &block, &length, &offset);
        if (d == ARCHIVE_EOF) break;
        if (d != ARCHIVE_OK) return std::unexpected(damaged(in.a));
        total += length;
        // Counts the data really read, because an entry may declare no size.
        if (total > limit)
          return std::unexpected(UpdateError::unsafe_package(fmt::format("it unpacks to more than {} bytes", limit)));
        if (archive_write_data_block(out.a, block, length, offset) != ARCHIVE_OK) return std::unexpected(write_failure());
      }
      if (archive_write_finish_entry(out.a) != ARCHIVE_OK) return std::unexpected(write_failure());
    }
    // Closing applies the folder modes and times that the writer held back while files were still
    // being added, so it can fail on its own.
    if (archive_write_close(out.a) != ARCHIVE_OK) return std::unexpected(UpdateError::failed(
        fmt::format("{}: {}", new_folder.string(), archive_error_string(out.a) ? archive_error_string(out.a) : "cannot write")));
    // A link checked before a later one was unpacked may lead out through it: all of them
    // again, against the whole tree.
    for (const auto& [path, target] : links)
      if (!link_stays_inside(path, target, links))
        return std::unexpected(UpdateError::unsafe_package(fmt::format("{}: the link leaves the tree", path)));
    return {};
  }();
  if (!result) remove_tree(new_folder);
  return result;
}

std::expected<fs::path, UpdateError> find_app_bundle(const fs::path& folder) {
  std::error_code ec;
  // Opened only for its error: app_bundles_in returns a plain list, in which an unreadable folder
  // would look like a package without an app.
  fs::directory_iterator probe(folder, ec);
  if (ec) return std::unexpected(io_failure(folder, ec));
  const auto trees = app_bundles_in(folder);
  if (trees.empty()) return std::unexpected(UpdateError::unexpected_data("the package has no app"));
  if (trees.size() > 1) return std::unexpected(UpdateError::unexpected_data("the package has multiple apps"));
  return trees.front();
}

// The first check that fails decides the error. The key and application id come before the
// versions, so the version of a foreign tree is never reported.
std::expected<void, UpdateError> verify_new_bundle(const Installation& installation, const BundleIdentity& reference,
                                                   const fs::path& new_tree, const ReleaseVersion& release) {
  auto check = [&]() -> std::expected<void, UpdateError> {
    const auto identity = read_identity(new_tree);
    if (!identity) return std::unexpected(UpdateError::app_description());
    if (identity->key_id != reference.key_id) return std::unexpected(UpdateError::key_mismatch());
    if (identity->app_id != reference.app_id) return std::unexpected(UpdateError::app_id_mismatch());
    // Strictly newer: a tree of 1.4.0 is refused when 1.4.0 is running, which also rules out a
    // step back.
    if (!(identity->version > reference.version))
      return std::unexpected(UpdateError::not_newer(identity->version, reference.version));
    // The tree must also be the release that was announced, not merely a newer one.
    if (identity->version != release) return std::unexpected(UpdateError::version_mismatch());
    return {};
  }();
  if (!check) {
    // The marker goes before the tree, so an interruption in between leaves no ready.json for a
    // half-removed new/.
    if (const auto staging = open_staging(installation)) {
      ::unlinkat(staging->fd.get(), "ready.json", 0);
      (void)appdata::remove_at(staging->fd.get(), "new");
    }
  }
  return check;
}

// Marks new/ as staged; clean_staging later reads this version to decide whether the tree stays.
std::expected<void, UpdateError> write_ready(const fs::path& path, const ReleaseVersion& version) {
  return write_file(path, write_ready_text(version));
}

}  // namespace update
