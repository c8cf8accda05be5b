/*
 * Computes a 64-bit SipHash-1-3 over data that may arrive in pieces. SipHasher13 gathers bytes
 * into 8-byte words, mixes each full word into SipState, and keeps the rest until more data or
 * finish() comes.
 */
#include "files/pdf/page_pass/source_hash.hpp"

#include <bit>

namespace files::pdf::parser {

namespace {

struct SipState {
  std::uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }

  void compress(std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

std::uint64_t load_le(const unsigned char* p, std::size_t n) {
  std::uint64_t m = 0;
  for (std::size_t i = 0; i < n; ++i) m |= std::uint64_t{p[i]} << (8 * i);
  return m;
}

// SipHash-1-3 over pieces fed one after the other, as if joined.
class SipHasher13 {
 public:
  SipHasher13(std::uint64_t k0, std::uint64_t k1)
      : s_{k0 ^ 0x736f6d6570736575ull, k1 ^ 0x646f72616e646f6dull, k0 ^ 0x6c7967656e657261ull,
           k1 ^ 0x7465646279746573ull} {}

  void write(std::string_view data) {
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    std::size_t n = data.size();
    length_ += n;
    // Fills a word left open by an earlier piece, or keeps a short rest. After pieces of 3 and 10
    // bytes, five bytes have completed the first word and five wait in tail_.
    while (n > 0 && (pending_ != 0 || n < 8)) {
      tail_ |= std::uint64_t{*p++} << (8 * pending_);
      --n;
      if (++pending_ == 8) {
        s_.compress(tail_);
        tail_ = 0;
        pending_ = 0;
      }
    }
    for (; n >= 8; n -= 8, p += 8) s_.compress(load_le(p, 8));
    for (; n > 0; --n) tail_ |= std::uint64_t{*p++} << (8 * pending_++);
  }

  std::uint64_t finish() {
    // At most seven bytes are pending, so the top byte is free for the total length modulo 256.
    s_.compress(tail_ | ((length_ & 0xff) << 56));
    s_.v2 ^= 0xff;
    for (int r = 0; r < 3; ++r) s_.round();
    return s_.v0 ^ s_.v1 ^ s_.v2 ^ s_.v3;
  }

 private:
  SipState s_;
  std::uint64_t tail_ = 0;
  std::size_t pending_ = 0;
  std::uint64_t length_ = 0;
};

}  // namespace

std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::string_view data) {
  SipHasher13 h(k0, k1);
  h.write(data);
  return h.finish();
}

std::uint64_t source_hash(std::string_view source) {
  // Taken out by shifts, the length bytes have the same order on every host. They fill one word,
  // so the source itself starts on a word boundary.
  char length[8];
  const std::uint64_t n = source.size();
  for (int i = 0; i < 8; ++i) length[i] = static_cast<char>((n >> (8 * i)) & 0xff);
  SipHasher13 h(0, 0);
  h.write(std::string_view(length, 8));
  h.write(source);
  return h.finish();
}

}  // namespace files::pdf::parser
