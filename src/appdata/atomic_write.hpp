#pragma once

// The one way a file is written so that no reader ever sees it half-written: the bytes go
// to a fresh temporary file in the destination's folder, are flushed to the disk, and the
// temporary then takes the destination's name in one step, over an existing file or never
// over anything. The profile's files, the model catalogue and every saved translation are
// written this way.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace appdata {

// Whether the finished file may take the place of an existing one.
enum class Placement : std::uint8_t {
  Replace,       // renamed over whatever file has the name
  NeverReplace,  // an exclusive rename (or a hard link) that fails with EEXIST when the name is taken
};

struct AtomicWrite {
  Placement placement = Placement::Replace;
  // The temporary's name in the destination's folder: this prefix and six letters or digits.
  std::string temporary_prefix;
  // The permission bits given to the file once written; none: 0600, as it was created.
  std::optional<mode_t> mode;
};

// The step of an atomic write that failed.
enum class WriteStep : std::uint8_t {
  Folder,     // opening the destination's folder
  Temporary,  // creating the temporary file; err is 0 when every name was taken
  Write,      // writing the bytes; err is 0 when a write accepted nothing
  Sync,       // flushing the file to the disk
  Mode,       // setting its permission bits
  Place,      // giving it the destination's name
};

struct AtomicWriteError {
  WriteStep step = WriteStep::Write;
  int err = 0;                 // the errno value; 0 as said at the step
  std::filesystem::path path;  // the folder (Folder, names exhausted) or the temporary file
};

// What went wrong after the file was in place; nothing of it undoes the write.
struct AtomicWritten {
  int folder_sync_error = 0;  // errno of flushing the folder's new entry, 0 when flushed
  int close_error = 0;        // errno of closing the file, 0 when closed
};

// Writes `bytes` to `destination` as told. The temporary is created exclusively with mode
// 0600, under a name drawn from a per-thread generator that is reseeded from the system's
// entropy source before the fourth attempt, at most 65,536 attempts in all. On every failure
// the temporary is removed and the destination stays as it was.
std::expected<AtomicWritten, AtomicWriteError> write_atomically(const std::filesystem::path& destination,
                                                                std::string_view bytes,
                                                                const AtomicWrite& how);

// Gives `from` the name `to` (names relative to the two folder descriptors, AT_FDCWD for the
// working folder) unless `to` exists: an exclusive rename, or where the file system has none a
// hard link and then the removal of `from`. Returns 0 or the errno value (EEXIST when taken).
int move_without_replacing(int from_folder, const char* from, int to_folder, const char* to);

struct WriteError {
  std::string text;  // the system's error text
};

// Replaces the file at path with bytes (Placement::Replace, mode 0600), the temporary named
// temporary_prefix (default: the file's name followed by ".tmp.") and six letters or digits;
// the folder is flushed afterwards. On failure the old file stays as it was.
std::expected<void, WriteError> replace_file(const std::filesystem::path& path, std::string_view bytes,
                                             std::string_view temporary_prefix = {});

}  // namespace appdata
