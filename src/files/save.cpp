/*
 * Saves bytes as a new file and maps each failure to a FileError. write_atomically does the checks
 * and hands the writing to appdata; write_to_free_name calls it with one candidate name after
 * another, and write_to_chosen_path calls it once for a given path. The permission bits come from
 * shared state that is computed once, before other threads start, because reading the umask means
 * changing it for a moment.
 */
#include "files/save.hpp"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <string>

#include <fmt/format.h>

#include "appdata/applog.hpp"
#include "appdata/atomic_write.hpp"
#include "files/debug_text.hpp"
#include "files/save_name.hpp"

namespace files::save {

namespace {

// Owner-only access until the umask has been read.
constexpr mode_t kUncomputedMode = 0600;
// Both atomics are constant-initialised, so they hold these values before the initialiser of
// g_mode_at_load runs and are not reset after it.
std::atomic<mode_t> g_default_mode{kUncomputedMode};
std::atomic<bool> g_mode_computed{false};

// Done while the program is still single-threaded.
const bool g_mode_at_load = [] {
  init_default_file_mode();
  return true;
}();

constexpr std::string_view kTempPrefix = ".tolvane-";

FileError io_or_too_long(int err, const std::filesystem::path& path) {
  if (err == ENAMETOOLONG) return FileError::PathTooLong;
  return FileError::io(IoError::from_errno_at(err, path));
}

// Used for failures that have no errno; the quoted path is added so that the message still names
// the file.
IoError custom_at(IoErrorKind kind, std::string text, const std::filesystem::path& path) {
  IoError e = IoError::custom(kind, std::move(text));
  e.text += " at path " + quote_escaped(path.native());
  return e;
}

// The save's error for a failed step of the atomic write.
FileError save_error(const appdata::AtomicWriteError& e) {
  using appdata::WriteStep;
  // An err of 0 marks a step that failed without a system error, so the temporary and write steps
  // supply a kind and text of their own.
  switch (e.step) {
    case WriteStep::Folder: return io_or_too_long(e.err, e.path);
    case WriteStep::Temporary:
      if (e.err == 0)
        return FileError::io(custom_at(IoErrorKind::AlreadyExists, "too many temporary files exist", e.path));
      return io_or_too_long(e.err, e.path);
    case WriteStep::Write:
      if (e.err == 0)
        return FileError::io(custom_at(IoErrorKind::WriteZero, "failed to write whole buffer", e.path));
      return FileError::io(IoError::from_errno_at(e.err, e.path));
    case WriteStep::Sync:
    case WriteStep::Mode: return FileError::io(IoError::from_errno(e.err));
    case WriteStep::Place:
      // Something took the name after the lstat check in write_atomically; reporting it as an
      // existing destination lets write_to_free_name go on to the next counter.
      if (e.err == EEXIST) return FileError::DestinationExists;
      if (e.err == ENAMETOOLONG) return FileError::PathTooLong;
      return FileError::io(IoError::from_errno(e.err));
  }
  return FileError::io(IoError::from_errno(e.err));
}

// canonical fails for a path that does not exist, so a destination still to be created compares as
// different. Links are resolved, so a link to the source compares as equal.
bool same_canonical(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code ec1;
  std::error_code ec2;
  const auto ca = std::filesystem::canonical(a, ec1);
  const auto cb = std::filesystem::canonical(b, ec2);
  return !ec1 && !ec2 && ca == cb;
}

}  // namespace

void init_default_file_mode() {
  if (g_mode_computed.load()) return;
  // umask can only be read by setting it. Until the next line restores it, a file created by
  // another thread would get no permissions at all.
  const mode_t previous = ::umask(0777);
  ::umask(previous);
  // With a umask of 022 this gives 0666 & ~022 = 0644.
  g_default_mode.store(0666 & ~previous);
  g_mode_computed.store(true);
}

mode_t default_file_mode() { return g_default_mode.load(); }

std::expected<void, FileError> write_atomically(const std::filesystem::path& source,
                                                const std::filesystem::path& destination,
                                                std::string_view bytes) {
  (void)g_mode_at_load;
  // The plain comparison still catches equal paths when the source no longer exists and canonical
  // fails.
  if (source == destination || same_canonical(source, destination)) {
    return std::unexpected(FileError::OriginalDestination);
  }

  struct stat st {};
  // lstat does not follow links, so a dangling link counts as taken.
  if (::lstat(destination.c_str(), &st) == 0) return std::unexpected(FileError::DestinationExists);
  // Other errors, the usual ENOENT among them, fall through; if the folder is unusable, the write
  // below reports it.
  if (errno == ENAMETOOLONG) return std::unexpected(FileError::PathTooLong);

  const std::string dest_name = destination.filename().native();
  // A path such as "dir/" has an empty last component and names no file to create.
  if (dest_name.empty() || dest_name == "." || dest_name == "..") {
    return std::unexpected(FileError::DestinationExists);
  }

  appdata::AtomicWrite how;
  // The lstat above only gives an early answer; this setting is what protects a file that appears
  // in the meantime.
  how.placement = appdata::Placement::NeverReplace;
  how.temporary_prefix = kTempPrefix;
  how.mode = default_file_mode();
  auto written = appdata::write_atomically(destination, bytes, how);
  if (!written) return std::unexpected(save_error(written.error()));
  // The file is already in place here, so a failed folder sync or close is logged and the save
  // still succeeds.
  if (written->folder_sync_error != 0) {
    appdata::applog::write_line(fmt::format("save: folder sync failed after saving {}: {}",
                                            quote_escaped(destination.native()),
                                            IoError::from_errno(written->folder_sync_error).text));
  }
  if (written->close_error != 0) {
    appdata::applog::write_line(fmt::format("save: closing {} failed", quote_escaped(destination.native())));
  }
  return {};
}

std::expected<std::filesystem::path, FileError> write_to_free_name(const std::filesystem::path& source,
                                                                   const OutputName& name,
                                                                   std::string_view bytes) {
  // The code becomes part of a file name, so a value like "../x" would otherwise lead out of the
  // source's folder.
  if (name.language.empty() || name.language.find_first_of("/:\\") != std::string_view::npos) {
    return std::unexpected(FileError::io(IoError::custom(IoErrorKind::InvalidInput, "invalid target language code")));
  }
  for (unsigned counter = 1; counter <= kMaxNameAttempts; ++counter) {
    auto path = save_name::output_file_name(source, name.language, name.layout, counter, name.as_text);
    if (!path) return std::unexpected(std::move(path.error()));
    auto saved = write_atomically(source, *path, bytes);
    if (saved) return *path;
    const FileError& e = saved.error();
    // A candidate that turns out to be the source itself is treated like a taken name.
    if (e.kind() == FileError::DestinationExists || e.kind() == FileError::OriginalDestination) continue;
    // Candidates lie beside the source, so an I/O error is reported against that folder. Other
    // kinds, such as PathTooLong, are returned unchanged and end the search.
    if (e.kind() == FileError::Io && e.io_error()) return std::unexpected(FileError::source_folder(*e.io_error()));
    return std::unexpected(std::move(saved.error()));
  }
  return std::unexpected(FileError::DestinationExists);
}

std::expected<std::filesystem::path, FileError> write_to_chosen_path(const std::filesystem::path& source,
                                                                     std::filesystem::path chosen, bool as_text,
                                                                     std::string_view bytes) {
  // Appends instead of replacing an extension: "notes.md" becomes "notes.md.txt". This comes
  // before the save, so the existence check sees the final name.
  if (as_text && !save_name::has_text_extension(chosen)) chosen += ".txt";
  auto saved = write_atomically(source, chosen, bytes);
  if (!saved) return std::unexpected(std::move(saved.error()));
  return chosen;
}

}  // namespace files::save
