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

// ready.json
std::expected<ReleaseVersion, std::string> read_ready(std::string_view bytes);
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
std::expected<PackageInfo, std::string> parse_package_info(std::string_view bytes);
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
std::expected<Plan, std::string> parse_plan(std::string_view bytes);
// Fails when a path is not valid UTF-8 (it cannot be written as JSON text).
std::expected<std::string, std::string> write_plan_text(const Plan& plan);

// The entries of a folder that are folders themselves (not links) and may hold a tree:
// names that do not start with ".". Unreadable entries are skipped.
std::vector<std::filesystem::path> app_bundles_in(const std::filesystem::path& folder);

// The text of staging folder/failed.txt, left by an install that failed or was interrupted.
std::optional<std::string> last_failure(const Installation& installation);

// Reads a whole file; the path, ": " and the system's text on failure.
std::expected<std::string, UpdateError> read_file(const std::filesystem::path& path);
// Creates or truncates the file and writes the bytes in one go (not through a temporary).
std::expected<void, UpdateError> write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace update
