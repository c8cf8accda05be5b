// The crypt filters and the RC4 and AES primitives.
#include <gtest/gtest.h>

#include "../support/test_support.hpp"
#include "folivar/crypt_filters.hpp"
#include "folivar/rc4.hpp"

using namespace folivar;
using error::DecryptionError;

using folivar_test::hex;
using folivar_test::unhex;

TEST(FolivarCryptFilters, Rc4KnownVectors) {
  // The published test vectors of RC4.
  EXPECT_EQ(hex(encryption::rc4::apply("Key", "Plaintext")), "bbf316e8d940af0ad3");
  EXPECT_EQ(hex(encryption::rc4::apply("Wiki", "pedia")), "1021bf0420");
  // RC4 combines the data with a key stream by XOR, so applying it twice with the same key gives
  // the data back.
  EXPECT_EQ(encryption::rc4::apply("Key", encryption::rc4::apply("Key", "round trip")), "round trip");
}

TEST(FolivarCryptFilters, Rc4ObjectKeyTakesLowBytesOfNumberAndGeneration) {
  Rc4CryptFilter f;
  const std::string key5 = "\x01\x02\x03\x04\x05";
  // Object 12 generation 0: MD5 of the key and 0C 00 00 00 00, cut to 10 bytes.
  auto k = f.compute_key(key5, ObjectId{12, 0});
  ASSERT_TRUE(k);
  // The explicit length 5 is needed because the literal holds zero bytes and would otherwise end
  // after 0C. The last argument is the length of the file key: 5 + 5 gives the 10 bytes checked
  // next.
  EXPECT_EQ(*k, encryption::object_key_md5(key5 + std::string("\x0C\x00\x00\x00\x00", 5), 5));
  EXPECT_EQ(k->size(), 10u);
  // Only the three low bytes of the number go in, then the generation, lowest first.
  auto big = f.compute_key(key5, ObjectId{0x11223344, 0x5566});
  // Number 0x11223344 contributes 44 33 22 and loses its top byte 11; generation 0x5566
  // contributes 66 55.
  ASSERT_TRUE(big);
  EXPECT_EQ(*big, encryption::object_key_md5(key5 + std::string("\x44\x33\x22\x66\x55", 5), 5));
  // File keys of 11 bytes or more give 16-byte object keys.
  EXPECT_EQ(f.compute_key(std::string(11, 'k'), ObjectId{1, 0})->size(), 16u);
  // 16 + 5 would be 21, but an MD5 hash has only 16 bytes to give.
  EXPECT_EQ(f.compute_key(std::string(16, 'k'), ObjectId{1, 0})->size(), 16u);
  // AESV2 salts the hash.
  Aes128CryptFilter a;
  // The four salt bytes go into the hash but not into the length, which still follows from the
  // 5-byte file key.
  EXPECT_EQ(*a.compute_key(key5, ObjectId{12, 0}),
            encryption::object_key_md5(key5 + std::string("\x0C\x00\x00\x00\x00sAlT", 9), 5));
  EXPECT_EQ(a.compute_key(std::string(32, 'k'), ObjectId{1, 0})->size(), 16u);
}

TEST(FolivarCryptFilters, NamesAndMethods) {
  struct Row {
    std::shared_ptr<const CryptFilter> f;
    std::string_view name, method;
  } rows[] = {{std::make_shared<IdentityCryptFilter>(), "IdentityCryptFilter", "Identity"},
              {std::make_shared<Rc4CryptFilter>(), "Rc4CryptFilter", "V2"},
              {std::make_shared<Aes128CryptFilter>(), "Aes128CryptFilter", "AESV2"},
              {std::make_shared<Aes256CryptFilter>(), "Aes256CryptFilter", "AESV3"}};
  for (auto& r : rows) {
    EXPECT_EQ(r.f->name(), r.name);
    EXPECT_EQ(r.f->method(), r.method);
  }
  IdentityCryptFilter id;
  // The object id plays no part here, nor in the 256-bit filter below: both hand back the file key
  // unchanged.
  EXPECT_EQ(*id.compute_key("file key", ObjectId{3, 0}), "file key");
  EXPECT_EQ(*id.encrypt("k", ""), "");
  EXPECT_EQ(*id.decrypt("k", "abc"), "abc");
  Aes256CryptFilter a256;
  EXPECT_EQ(*a256.compute_key(std::string(32, 'z'), ObjectId{9, 1}), std::string(32, 'z'));
}

TEST(FolivarCryptFilters, AesDecryptEdges) {
  Aes128CryptFilter a;
  const std::string key(16, 'K');
  EXPECT_EQ(*a.decrypt(key, ""), "");
  // The first 16 bytes are the IV, so this input has no cipher text at all and decrypts to nothing
  // rather than failing.
  EXPECT_EQ(*a.decrypt(key, std::string(16, 'i')), "");
  EXPECT_EQ(a.decrypt(key, std::string(17, 'i')).error(), DecryptionError::InvalidCipherTextLength);
  // The data is a valid two blocks long, so only the key can be at fault: this filter takes 16
  // bytes, not 32.
  EXPECT_EQ(a.decrypt(std::string(32, 'K'), std::string(32, 'i')).error(), DecryptionError::InvalidKeyLength);
  EXPECT_EQ(a.encrypt(std::string(32, 'K'), "x").error(), DecryptionError::InvalidKeyLength);
  // Padding bytes that do not match: a last byte of 0, of 17, or a run that differs.
  const std::string iv(16, '\x07');
  struct Case {
    std::string block;
  } cases[] = {{std::string(15, 'a') + '\0'},
               {std::string(15, 'a') + '\x11'},
               {std::string(13, 'a') + "\x03\x02\x03"}};
  for (auto& c : cases) {
    // The raw routine adds no padding of its own, which is what allows a block with a wrong ending
    // to be encrypted. The IV goes in front, where decrypt expects it.
    std::string data = iv + encryption::aes_cbc_raw(key, iv, c.block, CryptDirection::Encrypt);
    EXPECT_EQ(a.decrypt(key, data).error(), DecryptionError::Padding) << hex(c.block);
  }
  // The counterpart of the cases above: three bytes of value 3 are valid padding, so 13 of the 16
  // bytes remain.
  std::string good =
      iv + encryption::aes_cbc_raw(key, iv, std::string(13, 'a') + "\x03\x03\x03", CryptDirection::Encrypt);
  EXPECT_EQ(*a.decrypt(key, good), std::string(13, 'a'));
}

TEST(FolivarCryptFilters, AesEncryptFreshIvEachTime) {
  for (std::size_t keylen : {16u, 32u}) {
    const std::string key(keylen, 'Q');
    std::shared_ptr<const CryptFilter> f;
    if (keylen == 16) f = std::make_shared<Aes128CryptFilter>();
    else f = std::make_shared<Aes256CryptFilter>();
    // Padding is always added, a whole block if the data already fills one. Empty data gives 16
    // bytes of IV and 16 of padding; 16 bytes of data give 16 + 16 + 16 = 48.
    EXPECT_EQ(f->encrypt(key, "")->size(), 32u);
    EXPECT_EQ(f->encrypt(key, std::string(16, 'p'))->size(), 48u);
    auto one = *f->encrypt(key, "same data");
    auto two = *f->encrypt(key, "same data");
    // The leading 16 bytes are the IV. They must differ between calls, or equal data under one key
    // would give equal output.
    EXPECT_NE(one.substr(0, 16), two.substr(0, 16));
    EXPECT_NE(one, two);
    EXPECT_EQ(*f->decrypt(key, one), "same data");
    EXPECT_EQ(*f->decrypt(key, two), "same data");
  }
}

TEST(FolivarCryptFilters, AesKnownAnswer) {
  // FIPS-197 appendix C.1 through the CBC routine with a zero IV (one block).
  std::string key = unhex("000102030405060708090a0b0c0d0e0f");
  std::string plain = unhex("00112233445566778899aabbccddeeff");
  // XOR with a zero IV changes nothing, so one CBC block equals the bare cipher. A single block
  // comes out because no padding is added.
  EXPECT_EQ(hex(encryption::aes_cbc_raw(key, std::string(16, '\0'), plain, CryptDirection::Encrypt)),
            "69c4e0d86a7b0430d8cdb78070b4c55a");
}
