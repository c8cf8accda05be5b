#pragma once

// The vendor's download site and the release key that vouches for its checksum lists.
// Both are settings supplied with the build; TOLVANE_UPDATE_URL and TOLVANE_UPDATE_KEY
// replace them (for tests and previews), each logged while in force.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "update/error.hpp"

namespace update {

using PublicKey = std::array<std::uint8_t, 32>;

// The built-in values.
inline constexpr std::string_view kDefaultSiteUrl = "https://downloads.tolvane.app/";
// The release key's public half, from the build (src/update/CMakeLists.txt).
inline constexpr std::string_view kReleasePublicKeyHex = TOLVANE_RELEASE_PUBLIC_KEY;

struct Site {
  std::string base_url;  // scheme, host and a path ending in "/"
  PublicKey key{};

  std::string manifest_url() const { return base_url + "releases/latest.json"; }
  std::string download_url(std::string_view asset) const;
  // Only tests call this: they check the address the site gives.
  std::string changelog_url() const { return base_url + "changelog.html"; }
};

// The site in force: the built-in values with the environment's replacements; Failed when
// TOLVANE_UPDATE_KEY is not 64 hexadecimal digits.
std::expected<Site, UpdateError> current_site();

// 64 hexadecimal digits (either case) as a key.
std::optional<PublicKey> parse_public_key(std::string_view hex);
// The id that package.json names: the first 16 digits of the SHA-256 of the key written in
// lower-case hexadecimal (so that the build can compute it too).
std::string key_id(const PublicKey& key);

// An Ed25519 signature, as 128 hexadecimal digits with optional white space around them,
// of `message` by `key`.
bool verify_signature(const PublicKey& key, std::string_view message, std::string_view signature_text);

// Lower-case hexadecimal text of bytes.
std::string to_hex(std::span<const std::uint8_t> bytes);

}  // namespace update
