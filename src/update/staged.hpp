#pragma once

// The files of an update: versions, the record of the running installation, the staging
// folder beside it and the JSON files that travel through it (ready.json, plan.json,
// failed.txt) or inside every installation tree (share/tolvane/package.json).

#include <compare>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "appdata/unique_fd.hpp"
#include "update/data_error.hpp"
#include "update/error.hpp"
#include "update/version.hpp"

namespace update {

// Where the running copy lives. On Linux the replaceable "bundle" is a self-contained
// installation tree that its user owns (bin/, lib/, share/), made by `cmake --install` or by
// unpacking a release archive; root is the folder that holds it.
struct Installation {
  std::string kind;                            // "linux-x86_64"
  std::filesystem::path root;                  // the folder holding the tree
  std::filesystem::path executable;            // the running executable
  std::optional<std::filesystem::path> bundle;  // the tree; none when not replaceable
};

// The platform word of this build, also written into its package.json.
std::string own_kind();

// Inside an installation tree: the package description, the folder of executables.
inline constexpr std::string_view kPackageInfoPath = "share/tolvane/package.json";
inline constexpr std::string_view kExecutableFolder = "bin";

// root/".{stem}-update".
std::filesystem::path staging_folder(const Installation& installation);

// The staging folder, opened relative to the install folder without following a link.
struct StagingFolder {
  appdata::UniqueFd fd;
  std::filesystem::path path;
};
// The folder as it is: nothing when it is missing, a symbolic link, not a folder, or not the
// effective user's.
std::optional<StagingFolder> open_staging(const Installation& installation);
// The folder, made (mode 0777 before the file-creation mask) when it is missing. A symbolic
// link, an entry that is not a folder, or a folder of another user is refused with
// CannotWrite and the system's text (ELOOP, ENOTDIR, EPERM); nothing behind it is touched.
std::expected<StagingFolder, UpdateError> make_staging(const Installation& installation);

// The failure note and the prefix of the temporary it is written through.
inline constexpr std::string_view kFailedNote = "failed.txt";
inline constexpr std::string_view kFailedNoteTemporary = "failed.txt.tmp.";
// The note of a second run that could not reopen the app ("{program}: {system text}"), and the
// prefix of its temporary; the app's next start takes it.
inline constexpr std::string_view kReopenFailedNote = "reopen-failed.txt";
inline constexpr std::string_view kReopenFailedNoteTemporary = "reopen-failed.txt.tmp.";
// Whether an entry of the staging folder is one the updater writes there: new, ready.json,
// plan.json, failed.txt and reopen-failed.txt (and their temporaries), old-<seconds> and
// downloaded packages.
bool is_staging_entry(std::string_view name);

// ready.json
std::expected<ReleaseVersion, DataError> read_ready(std::string_view bytes);
std::string write_ready_text(const ReleaseVersion& version);

// package.json of an installation tree. The Linux form names, besides the platform and the
// top-level entries, the version of the tree, the id of the release key that vouches for it
// and the application id (in place of a code signature's team, bundle id and version).
struct PackageInfo {
  std::string kind;
  std::vector<std::string> entries;
  std::string version;
  std::string key_id;
  std::string app_id;
};
std::expected<PackageInfo, UpdateError> read_package_info(const std::filesystem::path& path);
std::expected<PackageInfo, DataError> parse_package_info(std::string_view bytes);
// Only tests call this: they write the package info of the releases they make.
std::string write_package_info_text(const PackageInfo& info);
bool is_plain_name(std::string_view name);

// plan.json
struct Plan {
  std::vector<std::filesystem::path> remove;
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> place;
  std::filesystem::path old;
  std::vector<std::string> launch;
  std::filesystem::path failed;
  std::vector<std::filesystem::path> done;
  bool operator==(const Plan&) const = default;
};
std::expected<Plan, DataError> parse_plan(std::string_view bytes);
// Fails with NotUtf8 when a path is not valid UTF-8 (it cannot be written as JSON text).
std::expected<std::string, DataError> write_plan_text(const Plan& plan);

// The entries of a folder that are folders themselves (not links) and may hold a tree:
// names that do not start with ".". Unreadable entries are skipped.
std::vector<std::filesystem::path> app_bundles_in(const std::filesystem::path& folder);

// The text of staging folder/failed.txt, left by an install that failed or was interrupted.
std::optional<std::string> last_failure(const Installation& installation);
// The text of staging folder/reopen-failed.txt, left by a second run that could not reopen
// the app; the note is removed, so that it is told once.
std::optional<std::string> take_reopen_failure(const Installation& installation);

// Reads a whole file; the path, ": " and the system's text on failure.
std::expected<std::string, UpdateError> read_file(const std::filesystem::path& path);
// Reads the file `name` of an open folder, not through a symbolic link; nothing on failure.
std::optional<std::string> read_file_at(int dir_fd, const char* name);
// Creates or truncates the file and writes the bytes in one go (not through a temporary).
std::expected<void, UpdateError> write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace update
