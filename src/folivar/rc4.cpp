/*
 * Wraps Nettle to cut an MD5 digest down to an object key and to run RC4 over a copy of the input,
 * so the caller's own bytes stay as they were.
 */
#include "folivar/rc4.hpp"

#include <nettle/arcfour.h>
#include <nettle/md5.h>

#include <algorithm>

namespace folivar::encryption {

std::string object_key_md5(std::string_view bytes, std::size_t file_key_length) {
  md5_ctx ctx;
  md5_init(&ctx);
  md5_update(&ctx, bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()));
  std::uint8_t digest[MD5_DIGEST_SIZE];
  md5_digest(&ctx, MD5_DIGEST_SIZE, digest);
  // A 5-byte file key gives 10 bytes of digest; a 16-byte one would ask for 21 and gets the 16
  // there are.
  std::size_t n = std::min<std::size_t>(file_key_length + 5, MD5_DIGEST_SIZE);
  return std::string(reinterpret_cast<const char*>(digest), n);
}

namespace rc4 {

std::string apply(std::string_view key, std::string_view data) {
  std::string out(data);
  if (key.empty() || key.size() > ARCFOUR_MAX_KEY_SIZE || data.empty()) return out;
  arcfour_ctx ctx;
  arcfour_set_key(&ctx, key.size(), reinterpret_cast<const std::uint8_t*>(key.data()));
  arcfour_crypt(&ctx, out.size(), reinterpret_cast<std::uint8_t*>(out.data()),
                reinterpret_cast<const std::uint8_t*>(data.data()));
  return out;
}

}  // namespace rc4

}  // namespace folivar::encryption
