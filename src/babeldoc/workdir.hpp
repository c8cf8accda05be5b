#pragma once

// The private run folder of one engine run, inside the profile's work folder.
//
// A run folder "babeldoc-run-<16 hex digits>" holds the engine's copy of the
// input ("engine"), the engine's output ("out") and, while its lock is held, the
// marker ".tolvane-run". Every operation works relative to open directory
// descriptors and never follows a symbolic link below the work folder, so a path
// that is swapped during a run is noticed instead of followed. The folder lock
// (flock on the run folder's descriptor) is inherited by the engine, so a folder
// stays in use until the engine and everything it started have ended; the
// start-up clean-up removes only folders whose lock it can take.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "appdata/unique_fd.hpp"
#include "babeldoc/io_error.hpp"
#include "files/pdf/reading/page_reading.hpp"

namespace babeldoc::workdir {

inline constexpr std::string_view kRunPrefix = "babeldoc-run-";
inline constexpr std::string_view kMarker = ".tolvane-run";

// n bytes of /dev/urandom as 2n lowercase hexadecimal digits.
std::expected<std::string, IoErrorKind> random_hex(std::size_t n);

enum class Privacy { Private, NotPrivate };

// A directory owned by the effective user, without group or other write
// permission and without an extended access-control entry: none in its access ACL
// beyond the entries its mode mirrors, and no default ACL (whose entries every
// folder and file made in it would carry).
std::expected<Privacy, IoErrorKind> check_parent_private(int dir_fd);

// A created run folder: its path, the open work folder, its name and identity,
// its open descriptor, the open "out" folder and its identity.
struct RunFolder {
  RunFolder() = default;
  RunFolder(RunFolder&&) noexcept = default;
  RunFolder& operator=(RunFolder&& other) noexcept;
  RunFolder(const RunFolder&) = delete;
  RunFolder& operator=(const RunFolder&) = delete;
  // Removes the folder unless it was removed already (errors ignored), then closes it.
  ~RunFolder();

  std::filesystem::path out_path() const { return path / "out"; }
  std::filesystem::path engine_path() const { return path / "engine"; }

  std::filesystem::path path;
  appdata::UniqueFd parent;
  std::string name;
  dev_t dev = 0;
  ino_t ino = 0;
  appdata::UniqueFd dir;
  appdata::UniqueFd out;
  dev_t out_dev = 0;
  ino_t out_ino = 0;
  bool locked = false;
  bool removed = true;
};

// A new run folder, "not private" when the work folder fails the privacy test,
// or the kind of the failing call.
struct NotPrivate {};
using CreateResult = std::expected<RunFolder, std::variant<NotPrivate, IoErrorKind>>;
CreateResult create_run_folder(const std::filesystem::path& work_folder);

// Copies (a reflink where the file system can, else byte by byte) the open input
// to engine/input.pdf, mode 0600; the input is closed in every case.
std::expected<std::filesystem::path, IoErrorKind> stage_input(const RunFolder& run, appdata::UniqueFd input);

// The largest output read: the largest PDF the application opens.
inline constexpr std::uint64_t kMaxOutputBytes = files::pdf::kMaxPdfBytes;

// Opens the file of the reported path's last component inside "out": a regular
// file of the effective user with no other name (one link), read-only, without
// following a link; FileTooLarge past kMaxOutputBytes.
std::expected<appdata::UniqueFd, IoErrorKind> open_output(const RunFolder& run,
                                                          const std::filesystem::path& reported);

// Whether the engine's reported output is a "*.pdf" regular file of the user
// directly inside this run folder's "out", with the folder still in place.
bool output_file_ok(const std::filesystem::path& reported, const RunFolder& run);

std::expected<void, IoErrorKind> remove_run_folder(RunFolder& run);

// Removes the run folders earlier runs left behind and no live run uses.
std::expected<void, IoErrorKind> remove_stale_runs(const std::filesystem::path& work_folder);

// Whether `name` is "babeldoc-run-" and 16 lowercase hexadecimal digits.
bool is_run_folder_name(std::string_view name);

// The system's boot time in seconds since the epoch ("btime" of /proc/stat).
std::optional<long long> boot_time();

}  // namespace babeldoc::workdir
