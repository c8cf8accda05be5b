/*
 * Turns the download site's release manifest into a verified, unpacked package in the staging
 * folder, or into the first error met. find_newer_release fetches the manifest, checks its assets
 * and compares its version with this program's; check_for_update builds on that, picks three
 * assets by name, downloads them and unpacks the archive. Trust passes along a chain: the site key
 * vouches for the checksum list, and the list vouches for the archive, so those steps must keep
 * their order. ready.json is written last, after the other checks have passed.
 */
#include "update/lib.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "appdata/applog.hpp"
#include "appdata/folder_at.hpp"
#include "appdata/json_tree.hpp"
#include "build_info.hpp"

namespace update {

namespace fs = std::filesystem;
using appdata::json_tree::Value;

namespace {

// The allowed characters include no slash, percent sign or white space, so an accepted name is a
// single path component both in the URL and in the staging folder. "." and ".." consist of allowed
// characters and therefore need their own test.
bool asset_name_ok(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
          c == '_'))
      return false;
  return true;
}

// Compares directly, so the result does not depend on the locale, and bytes above 0x7F, which may
// be negative as char, simply count as not blank.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The pointer refers into m.assets, so it holds only while the manifest lives and its vector is
// unchanged. With duplicate names the first one wins; nullptr means no match.
const ManifestAsset* find_asset(const Manifest& m, std::string_view name) {
  for (const auto& a : m.assets)
    if (a.name == name) return &a;
  return nullptr;
}

}  // namespace

std::expected<Manifest, DataError> parse_manifest(std::string_view text) {
  auto doc = json_read::document(text);
  if (!doc) return std::unexpected(doc.error());
  // Results are read by position in the order listed here, so reordering these names means
  // changing the indexes below as well.
  auto top = json_read::fields(*doc, {{"tag_name"}, {"assets"}});
  if (!top) return std::unexpected(top.error());
  auto tag = json_read::string_of(*(*top)[0], "tag_name");
  if (!tag) return std::unexpected(tag.error());
  auto version = parse_version(*tag);
  if (!version) return std::unexpected(version.error());
  Manifest m{*version, {}};
  const Value& assets = *(*top)[1];
  if (!assets.is_array()) return std::unexpected(DataError::wrong_type(assets, "a sequence", "assets"));
  // One malformed asset fails the whole manifest; none is skipped.
  for (const Value& item : assets.items) {
    auto f = json_read::fields(item, {{"name"}, {"browser_download_url"}, {"size"}});
    if (!f) return std::unexpected(f.error());
    auto name = json_read::string_of(*(*f)[0], "name");
    if (!name) return std::unexpected(name.error());
    auto url = json_read::string_of(*(*f)[1], "browser_download_url");
    if (!url) return std::unexpected(url.error());
    const Value& size = *(*f)[2];
    // Only the unsigned kind is let through, because unsigned_value is the member read below.
    if (size.type != Value::Type::Number || size.number_kind != Value::NumberKind::Unsigned)
      return std::unexpected(DataError::wrong_type(size, "an unsigned integer", "size"));
    m.assets.push_back({std::move(*name), std::move(*url), size.unsigned_value});
  }
  return m;
}

// Rebuilds the address from the name and wants an exact match, so another host, an extra path or
// an added query is refused.
bool check_asset(const Site& site, const ManifestAsset& asset) {
  return asset_name_ok(asset.name) && asset.browser_download_url == site.download_url(asset.name);
}

// The result must equal both the asset name in the manifest and the file name in the checksum
// list. For the kind "linux-x86_64" neither prefix matches, so the name ends in
// "-linux-x86_64.tar.gz".
std::string package_name(const ReleaseVersion& release, std::string_view kind) {
  const std::string_view ext = kind.starts_with("windows") ? "zip" : kind.starts_with("macos") ? "dmg" : "tar.gz";
  return fmt::format("tolvane-{}-{}.{}", format_version(release), kind, ext);
}

// Reads lines made of a digest, blanks, optional asterisks and a file name. The first line with a
// matching name and a well-formed digest wins; nullopt means there is none.
std::optional<std::string> find_checksum(std::string_view sums, std::string_view name) {
  while (!sums.empty()) {
    const std::size_t nl = sums.find('\n');
    std::string_view line = sums.substr(0, nl);
    // Without a further newline, the line above has taken all the remaining text, and emptying
    // sums ends the loop.
    sums = nl == std::string_view::npos ? std::string_view{} : sums.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    while (!line.empty() && is_blank(line.front())) line.remove_prefix(1);
    while (!line.empty() && is_blank(line.back())) line.remove_suffix(1);
    std::size_t cut = 0;
    while (cut < line.size() && !is_blank(line[cut])) ++cut;
    const std::string_view digest = line.substr(0, cut);
    std::string_view file = line.substr(cut);
    while (!file.empty() && is_blank(file.front())) file.remove_prefix(1);
    while (!file.empty() && file.front() == '*') file.remove_prefix(1);
    // A line that names the file but has a digest of the wrong length is passed over, not
    // reported, so a later line can still match.
    if (file != name || digest.size() != 64) continue;
    bool hex = true;
    for (char c : digest) hex = hex && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
    if (!hex) continue;
    // Lower case matters because check_for_update compares digests as plain strings.
    std::string lower(digest);
    for (char& c : lower)
      if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    return lower;
  }
  return std::nullopt;
}

ReleaseVersion current_version() {
  static const ReleaseVersion own = [] {
    auto v = parse_version(tolvane::build::version);
    return v ? *v : ReleaseVersion{};  // a build whose version does not read is caught by the tests
  }();
  return own;
}

// A single asset with a wrong name or address rejects the whole manifest, even if this platform
// never needs that asset. An equal version is an error too, not an empty success.
std::expected<NewerRelease, UpdateError> find_newer_release(const Site& site) {
  const Client client;
  auto body = client.get_text(site.manifest_url());
  if (!body) return std::unexpected(body.error());
  auto manifest = parse_manifest(*body);
  if (!manifest) return std::unexpected(UpdateError::unexpected_data(manifest.error().text()));
  for (const auto& asset : manifest->assets)
    if (!check_asset(site, asset))
      return std::unexpected(UpdateError::unexpected_data("invalid download URL for " + asset.name));
  // Copied out before the manifest is moved into the result.
  const ReleaseVersion release = manifest->tag_name, own = current_version();
  if (!(release > own))
    return std::unexpected(UpdateError::unexpected_data(fmt::format(
        "the newest release, {}, is not newer than {}", format_version(release), format_version(own))));
  return NewerRelease{std::move(*manifest), release};
}

std::expected<ReleaseVersion, UpdateError> check_for_update(const Installation& installation,
                                                            const ProgressSink& progress) {
  auto site = current_site();
  if (!site) return std::unexpected(site.error());
  return check_for_update(installation, *site, progress);
}

std::expected<ReleaseVersion, UpdateError> check_for_update(const Installation& installation, const Site& site,
                                                            const ProgressSink& progress) {
  auto newer = find_newer_release(site);
  if (!newer) return std::unexpected(newer.error());
  // The asset pointers found below refer into newer, which therefore has to stay alive and unmoved
  // to the end of the function.
  const Manifest* manifest = &newer->manifest;
  const ReleaseVersion release = newer->release;
  const std::string package = package_name(release, installation.kind);
  appdata::applog::write_line(fmt::format("downloading {} for the update to {}", package, format_version(release)));

  if (!installation.bundle) return std::unexpected(UpdateError::download_page_only());
  if (auto where = check_location(installation); !where) return std::unexpected(where.error());
  const auto identity = read_identity(*installation.bundle);
  // The installed copy has to name the same key that will verify the download; a replaced site key
  // with another id stops here.
  if (!identity || identity->key_id != key_id(site.key)) return std::unexpected(UpdateError::unsigned_copy());
  // find_newer_release compared with the running program; this compares with the version recorded
  // in the installed bundle, which may differ.
  if (!(release > identity->version)) return std::unexpected(UpdateError::not_newer(release, identity->version));

  const ManifestAsset* archive = find_asset(*manifest, package);
  if (!archive) return std::unexpected(UpdateError::missing_asset(package));
  const ManifestAsset* sums_asset = find_asset(*manifest, kChecksumsName);
  if (!sums_asset) return std::unexpected(UpdateError::missing_asset(std::string(kChecksumsName)));
  const ManifestAsset* signature_asset = find_asset(*manifest, kChecksumsSignatureName);
  if (!signature_asset) return std::unexpected(UpdateError::missing_asset(std::string(kChecksumsSignatureName)));
  for (const ManifestAsset* a : {archive, sums_asset, signature_asset})
    if (!check_asset(site, *a)) return std::unexpected(UpdateError::unexpected_data("invalid download URL for " + a->name));

  clean_staging(installation, release);
  auto folder = make_staging(installation);
  if (!folder) return std::unexpected(folder.error());
  const fs::path staging = folder->path;
  if (const int err = appdata::remove_at(folder->fd.get(), "new"); err != 0)
    return std::unexpected(io_failure(staging / "new", std::error_code(err, std::generic_category())));

  const Client fresh;
  auto sums = fresh.get_text(sums_asset->browser_download_url);
  if (!sums) return std::unexpected(sums.error());
  auto signature = fresh.get_text(signature_asset->browser_download_url);
  if (!signature) return std::unexpected(signature.error());
  // The signature covers the exact text received, so it is checked before any digest is taken from
  // that text.
  if (!verify_signature(site.key, *sums, *signature)) return std::unexpected(UpdateError::checksum_signature());
  const auto expected_digest = find_checksum(*sums, package);
  if (!expected_digest)
    return std::unexpected(UpdateError::unexpected_data(fmt::format("{} has no line for {}", kChecksumsName, package)));

  const fs::path file = staging / package;
  auto digest = download_package(fresh, archive->browser_download_url, archive->size, file, release, progress);
  if (!digest) return std::unexpected(digest.error());
  // A package that fails the comparison is deleted and never reaches the unpacking step.
  if (*digest != *expected_digest) {
    ::unlink(file.c_str());
    return std::unexpected(UpdateError::checksum_mismatch(package));
  }
  // The result is tested only after the archive is unlinked, so the archive goes whether or not
  // unpacking succeeded.
  auto unpacked = unpack_package(file, staging / "new", unpack_limit(archive->size));
  ::unlink(file.c_str());
  if (!unpacked) return std::unexpected(unpacked.error());
  auto tree = find_app_bundle(staging / "new");
  if (!tree) return std::unexpected(tree.error());
  if (auto verified = verify_new_bundle(installation, *identity, *tree, release); !verified)
    return std::unexpected(verified.error());
  auto info = read_package_info(*tree / kPackageInfoPath);
  if (!info) return std::unexpected(info.error());
  // The asset's name only promised the kind; here the unpacked package's own information has to
  // agree.
  if (info->kind != installation.kind)
    return std::unexpected(UpdateError::unexpected_data(
        fmt::format("the new package is for {}, not {}", info->kind, installation.kind)));
  if (auto ready = write_ready(staging / "ready.json", release); !ready) return std::unexpected(ready.error());
  return release;
}

// A refused report leaves last_ alone, so steady reports cannot postpone the next one: after one
// admitted at 0 ms, 60 ms is refused and 110 ms is admitted. The object does no locking of its
// own.
bool ProgressGate::admit(std::uint64_t received, std::uint64_t total, Clock::time_point now) {
  using namespace std::chrono_literals;
  if (!last_ || received == total || now - *last_ >= 100ms) {
    last_ = now;
    return true;
  }
  return false;
}

// The product is formed in 128 bits because received * 100 would overflow 64 bits from about
// 1.8e17. For 2 of 3 the result is 200 / 3 = 66; received above total gives more than 100.
unsigned percent(std::uint64_t received, std::uint64_t total) {
  if (total == 0) return 0;
  return static_cast<unsigned>(static_cast<unsigned __int128>(received) * 100 / total);
}

}  // namespace update
