/*
 * Settles which download site and public key are in force, and does the hexadecimal, SHA-256 and
 * Ed25519 work around that key. current_site starts from the built-in values, lets two environment
 * variables replace them, and parses the key at the end, so a key from either source passes the
 * same test. The state shared between calls is the mutex-guarded set of overrides already logged.
 */
#include "update/site.hpp"

#include <nettle/eddsa.h>
#include <nettle/sha2.h>

#include <cstdlib>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "appdata/applog.hpp"

namespace update {

namespace {

// Gives 0 to 15, or -1 for a character that is no digit; 'B' gives 1 + 10 = 11.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> parse_hex(std::string_view hex) {
  // The exact length makes both indexes below valid for each i. The text "4f" becomes 4 * 16 + 15
  // = 79.
  if (hex.size() != 2 * N) return std::nullopt;
  std::array<std::uint8_t, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    const int hi = hex_value(hex[2 * i]), lo = hex_value(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return out;
}

// The result is a view into the caller's text and must not outlive it.
std::string_view trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// Logs an override the first time it takes a value in this process.
void log_override(std::string_view variable, std::string_view value, std::string_view meaning) {
  static std::mutex lock;
  static std::set<std::string, std::less<>> logged;
  {
    std::lock_guard guard(lock);
    // The entry holds variable and value together, so a changed value is logged again. The block
    // ends before the log call, so the lock is not held while writing.
    if (!logged.insert(fmt::format("{}={}", variable, value)).second) return;
  }
  appdata::applog::write_line(fmt::format("{} is set: {}", variable, fmt::format(fmt::runtime(meaning), value)));
}

}  // namespace

// No slash is inserted, so base_url must already end in one.
std::string Site::download_url(std::string_view asset) const { return fmt::format("{}downloads/{}", base_url, asset); }

std::optional<PublicKey> parse_public_key(std::string_view hex) { return parse_hex<32>(trim(hex)); }

std::string to_hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

// The hash runs over the 64 characters of text, not the 32 raw bytes; its first 8 bytes give 16
// digits.
std::string key_id(const PublicKey& key) {
  const std::string text = to_hex(key);
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, text.size(), reinterpret_cast<const std::uint8_t*>(text.data()));
  std::array<std::uint8_t, SHA256_DIGEST_SIZE> digest{};
  sha256_digest(&ctx, digest.size(), digest.data());
  return to_hex(std::span(digest).first(8));
}

// Malformed signature text gives false, just like a signature that does not match.
bool verify_signature(const PublicKey& key, std::string_view message, std::string_view signature_text) {
  const auto signature = parse_hex<ED25519_SIGNATURE_SIZE>(trim(signature_text));
  if (!signature) return false;
  return ed25519_sha512_verify(key.data(), message.size(), reinterpret_cast<const std::uint8_t*>(message.data()),
                               signature->data()) == 1;
}

std::expected<Site, UpdateError> current_site() {
  Site site;
  site.base_url = std::string(kDefaultSiteUrl);
  // A variable that is set but empty counts as unset.
  if (const char* url = std::getenv("TOLVANE_UPDATE_URL"); url != nullptr && *url != '\0') {
    site.base_url = url;
    if (!site.base_url.ends_with('/')) site.base_url += '/';
    log_override("TOLVANE_UPDATE_URL", url, "the download site is {}");
  }
  std::string_view key_hex = kReleasePublicKeyHex;
  if (const char* key = std::getenv("TOLVANE_UPDATE_KEY"); key != nullptr && *key != '\0') {
    key_hex = key;
    log_override("TOLVANE_UPDATE_KEY", key, "releases are verified with the public key {}");
  }
  const auto key = parse_public_key(key_hex);
  if (!key) return std::unexpected(UpdateError::failed("TOLVANE_UPDATE_KEY: not a public key of 64 hexadecimal digits"));
  site.key = *key;
  return site;
}

}  // namespace update
