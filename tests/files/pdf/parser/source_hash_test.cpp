#include <gtest/gtest.h>

#include <string>

#include "files/pdf/page_pass/source_hash.hpp"

namespace files::pdf::parser {
namespace {

// The reference vectors of SipHash-1-3: key bytes 0..15, message bytes 0..n-1.
TEST(SourceHash, MatchesTheReferenceVectors) {
  const std::uint64_t k0 = 0x0706050403020100ull, k1 = 0x0f0e0d0c0b0a0908ull;
  const struct {
    std::size_t length;
    std::uint64_t hash;
  } cases[] = {{0, 0xabac0158050fc4dcull},  {1, 0xc9f49bf37d57ca93ull}, {2, 0x82cb9b024dc7d44dull},
               {8, 0x369095118d299a8eull},  {15, 0xd320d86d2a519956ull}, {16, 0xcc4fdd1a7d908b66ull}};
  for (const auto& c : cases) {
    std::string message;
    for (std::size_t i = 0; i < c.length; ++i) message.push_back(static_cast<char>(i));
    EXPECT_EQ(siphash13(k0, k1, message), c.hash) << c.length;
  }
}

// The source hash is SipHash-1-3 under zero keys of the length (8 bytes,
// little-endian) and the bytes, fed in pieces that need not align.
TEST(SourceHash, HashesTheLengthThenTheBytes) {
  for (const std::size_t n : {0u, 1u, 7u, 8u, 13u, 64u, 1000u}) {
    std::string source;
    for (std::size_t i = 0; i < n; ++i) source.push_back(static_cast<char>(i * 31 + 7));
    std::string fed;
    for (int i = 0; i < 8; ++i) fed.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
    fed += source;
    EXPECT_EQ(source_hash(source), siphash13(0, 0, fed)) << n;
  }
  EXPECT_NE(source_hash("%PDF-1.7 a"), source_hash("%PDF-1.7 b"));
}

}  // namespace
}  // namespace files::pdf::parser
