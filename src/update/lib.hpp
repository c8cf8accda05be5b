#pragma once

// The update task: reads the release manifest of the download site, decides whether the
// newest release is newer than this copy, and downloads, verifies and stages its package
// beside the installed tree, in one pass.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update/data_error.hpp"
#include "update/error.hpp"
#include "update/site.hpp"
#include "update/staged.hpp"
#include "update/verify.hpp"

namespace update {

struct ManifestAsset {
  std::string name;
  std::string browser_download_url;
  std::uint64_t size = 0;
};

// releases/latest.json
struct Manifest {
  ReleaseVersion tag_name;
  std::vector<ManifestAsset> assets;
};

inline constexpr std::string_view kChecksumsName = "SHA256SUMS.txt";
// The Ed25519 signature of SHA256SUMS.txt by the release key, as 128 hexadecimal digits.
inline constexpr std::string_view kChecksumsSignatureName = "SHA256SUMS.txt.sig";

std::expected<Manifest, DataError> parse_manifest(std::string_view text);
// A safe name, downloaded from exactly the site's downloads/ folder.
bool check_asset(const Site& site, const ManifestAsset& asset);
// "tolvane-{version}-{kind}.{zip|dmg|tar.gz}"
std::string package_name(const ReleaseVersion& release, std::string_view kind);
// The digest for `name` in a SHA256SUMS.txt text, lower case.
std::optional<std::string> find_checksum(std::string_view sums, std::string_view name);

// This program's own version (the text --version prints).
ReleaseVersion current_version();

// The first half of the task: the manifest fetched and checked as a whole (every asset's
// address on the download site), with its newest release when that is newer than this program.
struct NewerRelease {
  Manifest manifest;
  ReleaseVersion release;
};
std::expected<NewerRelease, UpdateError> find_newer_release(const Site& site);

// The whole task; the staged version or the first failure. Blocks; run off the interface
// thread.
std::expected<ReleaseVersion, UpdateError> check_for_update(const Installation& installation,
                                                            const ProgressSink& progress);
std::expected<ReleaseVersion, UpdateError> check_for_update(const Installation& installation, const Site& site,
                                                            const ProgressSink& progress);

// Decides which download reports reach the interface: the first, every one that completes
// the download, and otherwise at most one per 100 ms since the last one let through.
class ProgressGate {
 public:
  using Clock = std::chrono::steady_clock;
  bool admit(std::uint64_t received, std::uint64_t total, Clock::time_point now = Clock::now());

 private:
  std::optional<Clock::time_point> last_;
};

// The status bar's percentage: received × 100 / total, truncated; 0 while the total is 0.
unsigned percent(std::uint64_t received, std::uint64_t total);

}  // namespace update
