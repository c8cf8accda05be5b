#pragma once

// What the update task does once it has chosen a package: whether this copy may be replaced
// where it is, the identity of an installation tree, the staging folder's clean-up, the
// package download with its hash, the secure unpacking of the archive, the checks of the new
// tree against the running one, and the ready marker.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "update/error.hpp"
#include "update/http.hpp"
#include "update/staged.hpp"

namespace update {

// The Linux form of a signed bundle's identity: what a tree's package.json names.
struct BundleIdentity {
  std::string key_id;  // 16 lower-case hexadecimal digits
  std::string app_id;  // not empty
  ReleaseVersion version;
  bool operator==(const BundleIdentity&) const = default;
};

inline constexpr std::string_view kAppId = "app.tolvane.Tolvane";

// (bytes received so far, bytes expected, the release being downloaded)
using ProgressSink = std::function<void(std::uint64_t, std::uint64_t, const ReleaseVersion&)>;

// Accepted, or NotReplaceable (the volume is read-only, or the install folder or the tree is
// not writable and searchable for the effective user); UnsignedCopy without a tree.
std::expected<void, UpdateError> check_location(const Installation& installation);

// The identity in tree/share/tolvane/package.json; nothing when it cannot be read or a value
// is malformed.
std::optional<BundleIdentity> read_identity(const std::filesystem::path& tree);

// Clears the staging folder before a download (every failure ignored); new/ and ready.json
// stay only when ready.json names a version newer than `release` and new/ holds one tree.
void clean_staging(const Installation& installation, const ReleaseVersion& release);
// Removes the folder with everything in it, not following links; a missing path is done.
std::expected<void, UpdateError> remove_folder(const std::filesystem::path& path);
// Best-effort removal of a file, link or folder tree.
void remove_tree(const std::filesystem::path& path);

// The largest package the updater downloads, whatever the manifest says.
inline constexpr std::uint64_t kMaxPackageBytes = std::uint64_t{1} << 30;

// Downloads exactly `size` bytes of `url` to `file`, hashing while writing; the SHA-256 as
// 64 lower-case hexadecimal digits. A size above kMaxPackageBytes is refused (UnexpectedData)
// and so is one the file's volume has no room for (CannotWrite), before anything is asked of
// the site; a transfer that stalls ends with the client's time-out (SiteUnreachable).
std::expected<std::string, UpdateError> download_package(const Client& client, const std::string& url,
                                                         std::uint64_t size, const std::filesystem::path& file,
                                                         const ReleaseVersion& release,
                                                         const ProgressSink& progress);

// The most an archive may unpack to, from its own size.
std::uint64_t unpack_limit(std::uint64_t package_size);

// Unpacks the tar.gz package into `new_folder` (created). Refuses, before anything of the
// entry is written, absolute paths, "..", links (symbolic or hard) that leave the tree, device
// files, FIFOs and sockets, and more than `limit` bytes in all; set-id bits are dropped. On
// any failure `new_folder` is removed again.
std::expected<void, UpdateError> unpack_package(const std::filesystem::path& archive,
                                                const std::filesystem::path& new_folder, std::uint64_t limit);

// The one installation tree in the folder.
std::expected<std::filesystem::path, UpdateError> find_app_bundle(const std::filesystem::path& folder);

// The new tree against the running copy's identity and the release version; on failure
// ready.json and new/ are withdrawn first.
std::expected<void, UpdateError> verify_new_bundle(const Installation& installation,
                                                   const BundleIdentity& reference,
                                                   const std::filesystem::path& new_tree,
                                                   const ReleaseVersion& release);

std::expected<void, UpdateError> write_ready(const std::filesystem::path& path, const ReleaseVersion& version);

}  // namespace update
