#pragma once

// The updater's one failure type. Each kind has one fixed English text, composed when the
// error is made; that text is the only form a failure takes outside the updater.

#include <filesystem>
#include <string>
#include <system_error>

namespace update {

struct ReleaseVersion;

enum class UpdateErrorKind {
  SiteUnreachable,
  UnexpectedData,
  NotFromPackage,
  DownloadPageOnly,
  MissingAsset,
  ChecksumMismatch,
  UnsignedCopy,
  NotReplaceable,
  ChecksumSignature,  // the signed checksum list does not verify with this copy's release key
  UnsafePackage,      // the archive holds an entry that cannot be unpacked inside the staging folder
  AppDescription,     // the new tree's package.json is missing or does not read
  KeyMismatch,
  AppIdMismatch,
  VersionMismatch,
  NotNewer,
  CannotWrite,
  Failed,
};

// Why the install location refuses an update.
enum class LocationReason { ReadOnlyVolume, FolderNotWritable };

class UpdateError {
 public:
  static UpdateError site_unreachable(std::string detail);
  static UpdateError unexpected_data(std::string detail);
  static UpdateError not_from_package(std::string detail);
  static UpdateError download_page_only();
  static UpdateError missing_asset(std::string name);
  static UpdateError checksum_mismatch(std::string name);
  static UpdateError unsigned_copy();
  static UpdateError not_replaceable(std::filesystem::path folder, LocationReason reason);
  static UpdateError checksum_signature();
  static UpdateError unsafe_package(std::string detail);
  static UpdateError app_description();
  static UpdateError key_mismatch();
  static UpdateError app_id_mismatch();
  static UpdateError version_mismatch();
  static UpdateError not_newer(const ReleaseVersion& offered, const ReleaseVersion& installed);
  static UpdateError cannot_write(std::string detail);
  static UpdateError failed(std::string text);

  UpdateErrorKind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  // For NotReplaceable: the install folder and the reason (for the interface).
  const std::filesystem::path& folder() const { return folder_; }
  LocationReason reason() const { return reason_; }

  bool operator==(const UpdateError&) const = default;

 private:
  UpdateError(UpdateErrorKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  UpdateErrorKind kind_;
  std::string text_;
  std::filesystem::path folder_;
  LocationReason reason_ = LocationReason::FolderNotWritable;
};

// The error's display form.
const std::string& describe_error(const UpdateError& error);

// Failed with the path, ": " and the system's error text.
UpdateError io_failure(const std::filesystem::path& path, const std::error_code& error);
// The system's text for an errno value.
std::string system_text(int errnum);

}  // namespace update
