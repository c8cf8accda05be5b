/*
 * Makes catalogue entries whose size and checksum match content that the test supplies, so that
 * checks can run on small made-up files. The entry builders hash the content, then store each
 * computed string through keep, because the entry fields are views and own nothing. The store
 * behind keep is shared by the whole test program.
 */
#include "engine/catalog/test_support.hpp"

#include <deque>
#include <mutex>

#include <nettle/sha2.h>

namespace catalog_test {

std::string sha256_hex(std::string_view bytes) {
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()));
  std::uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(&ctx, sizeof digest, digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // Writes the high four bits first, so the byte 0xa3 becomes "a3"; 32 bytes give 64 lower-case
  // digits.
  for (auto b : digest) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

std::string synthetic_bytes(std::size_t length, std::uint32_t seed) {
  std::string out(length, '\0');
  // The shifts below would leave a zero state at zero for good, so the added 1 lets seed 0 start
  // from 1. Overflow wraps, as the type is unsigned.
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x & 0xff);
  }
  return out;
}

std::string_view keep(std::string text) {
  static std::mutex lock;
  // A deque does not move its elements when it grows at the end, so views handed out earlier stay
  // valid. A vector could move short strings and leave their views dangling.
  static std::deque<std::string> store;
  std::lock_guard guard(lock);
  return store.emplace_back(std::move(text));
}

// Literals can be assigned directly because they last for the whole program; strings built here
// must go through keep.
engine::models::CatalogEntry id_entry(std::string_view file_name, std::string_view content) {
  engine::models::CatalogEntry e;
  e.family = "hy-mt2";
  e.size = "1.8b";
  e.quant = "Q4_K_M";
  e.repo = "tencent/Hy-MT2-Test-GGUF";
  e.revision = "a0c709d9fac510f2c807aa3af52872340dc37a4a";
  e.file_name = keep(std::string(file_name));
  e.sha256 = keep(sha256_hex(content));
  e.title = "Hy-MT2 Test";
  e.id = keep("tencent/test/" + std::string(file_name));
  e.bytes = content.size();
  e.format = engine::models::PromptFormat::HyMt2;
  return e;
}

// Sets neither id nor title, and the missing id is what makes verification treat this entry
// differently from one made by id_entry.
engine::models::CatalogEntry plamo_entry(std::string_view file_name, std::string_view content,
                                         std::string_view size, std::string_view quant) {
  engine::models::CatalogEntry e;
  e.family = "plamo-3-translate";
  e.size = keep(std::string(size));
  e.quant = keep(std::string(quant));
  e.repo = keep("pfnet/plamo-3-translate-" + std::string(size) + "-GGUF");
  e.revision = "228a27cc0bb4f111219963848d50a3127c16ca73";
  e.file_name = keep(std::string(file_name));
  e.sha256 = keep(sha256_hex(content));
  e.bytes = content.size();
  e.format = engine::models::PromptFormat::PlamoPfml;
  return e;
}

engine::discovery::DiscoveredEntry discovered_entry(std::string size, std::string quant, std::string sha,
                                                    std::optional<std::string> published) {
  // These fields own their strings, so keep is not needed. The size of 42 and the checksum belong
  // to no real content, and change is filled in only together with published.
  return engine::discovery::DiscoveredEntry{
      .family = "plamo-3-translate",
      .size = size,
      .quant = quant,
      .repo = "pfnet/plamo-3-translate-" + size + "-GGUF",
      .revision = std::string(40, 'c'),
      .file_name = "plamo-3-translate-" + size + "-" + quant + ".gguf",
      .bytes = 42,
      .sha256 = sha,
      .published = published,
      .change = published ? std::optional<std::string>("change") : std::nullopt};
}

}  // namespace catalog_test
