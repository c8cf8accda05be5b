/*
 * Builds the updater's failures, pairing each kind with its English text, to which some add a
 * detail from the caller. The constructor is private, so code elsewhere makes a new error through
 * these functions. Equality compares the text, folder and reason as well as the kind, so two
 * errors of one kind can differ.
 */
#include "update/error.hpp"

#include <cstring>

#include <fmt/format.h>

#include "update/version.hpp"

namespace update {

UpdateError UpdateError::site_unreachable(std::string detail) {
  return {UpdateErrorKind::SiteUnreachable, "cannot reach the download site: " + detail};
}
// The detail often carries a DataError's text: a plan that lacks field `x` reads "unexpected data:
// plan: missing field `x`".
UpdateError UpdateError::unexpected_data(std::string detail) {
  return {UpdateErrorKind::UnexpectedData, "unexpected data: " + detail};
}
UpdateError UpdateError::not_from_package(std::string detail) {
  return {UpdateErrorKind::NotFromPackage, "not installed from a package: " + detail};
}
UpdateError UpdateError::download_page_only() {
  return {UpdateErrorKind::DownloadPageOnly, "updates on this system are installed from the download page"};
}
UpdateError UpdateError::missing_asset(std::string name) {
  return {UpdateErrorKind::MissingAsset, "the release has no " + name};
}
UpdateError UpdateError::checksum_mismatch(std::string name) {
  return {UpdateErrorKind::ChecksumMismatch, name + " does not match its checksum"};
}
UpdateError UpdateError::unsigned_copy() {
  return {UpdateErrorKind::UnsignedCopy,
          "this copy has no verified release signature; download updates from the download page"};
}
// The text does not name the folder, so the folder and reason travel beside it. Other kinds leave
// the folder empty and the reason at its default, FolderNotWritable, so check `kind()` before
// reading either.
UpdateError UpdateError::not_replaceable(std::filesystem::path folder, LocationReason reason) {
  UpdateError e{UpdateErrorKind::NotReplaceable, "the app cannot be replaced in its current location"};
  e.folder_ = std::move(folder);
  e.reason_ = reason;
  return e;
}
UpdateError UpdateError::checksum_signature() {
  return {UpdateErrorKind::ChecksumSignature,
          "the release's checksum list does not have a valid signature of this copy's release key"};
}
UpdateError UpdateError::unsafe_package(std::string detail) {
  return {UpdateErrorKind::UnsafePackage, "the downloaded package cannot be unpacked safely: " + detail};
}
UpdateError UpdateError::app_description() {
  return {UpdateErrorKind::AppDescription, "the downloaded app has no valid package description"};
}
UpdateError UpdateError::key_mismatch() {
  return {UpdateErrorKind::KeyMismatch, "the downloaded app names a different release key"};
}
UpdateError UpdateError::app_id_mismatch() {
  return {UpdateErrorKind::AppIdMismatch, "the downloaded app has a different application identifier"};
}
UpdateError UpdateError::version_mismatch() {
  return {UpdateErrorKind::VersionMismatch, "the signed app version does not match the release version"};
}
// Both arguments have the same type, so swapping them would compile and turn the message round:
// the offered version goes first.
UpdateError UpdateError::not_newer(const ReleaseVersion& offered, const ReleaseVersion& installed) {
  return {UpdateErrorKind::NotNewer, fmt::format("version {} is not newer than the installed version {}",
                                                 format_version(offered), format_version(installed))};
}
UpdateError UpdateError::cannot_write(std::string detail) {
  return {UpdateErrorKind::CannotWrite, "cannot write next to the app: " + detail};
}
// Adds no words of its own, so the caller passes the complete message.
UpdateError UpdateError::failed(std::string text) { return {UpdateErrorKind::Failed, std::move(text)}; }

// The reference points into `error` and must not be kept longer than that object.
const std::string& describe_error(const UpdateError& error) { return error.text(); }

// A missing /opt/app gives "/opt/app: No such file or directory".
UpdateError io_failure(const std::filesystem::path& path, const std::error_code& error) {
  return UpdateError::failed(fmt::format("{}: {}", path.string(), error.message()));
}

// The number is a parameter, not read from errno here, so it also serves the posix_spawn calls,
// which return their error. Callers that use errno have to save it before another call can change
// it.
std::string system_text(int errnum) { return std::error_code(errnum, std::generic_category()).message(); }

}  // namespace update
