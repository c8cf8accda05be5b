/*
 * Encrypts and decrypts PDF strings and streams through interchangeable crypt filters.
 * read_crypt_filters picks a filter class for each named entry of the encryption dictionary. For
 * each object a caller first derives a key with compute_key and then passes that key to encrypt or
 * decrypt. The AES filters check the key length and share the CBC helpers, which put a random IV
 * before the ciphertext and handle the padding. The IV comes from a ChaCha generator kept per
 * thread.
 */
#include "folivar/crypt_filters.hpp"

#include <nettle/aes.h>
#include <nettle/cbc.h>
#include <nettle/chacha.h>
#include <sys/random.h>

#include <cstring>

#include "folivar/rc4.hpp"

namespace folivar {

using error::DecryptionError;

namespace encryption {

namespace {

std::uint8_t* bytes(std::string& s) { return reinterpret_cast<std::uint8_t*>(s.data()); }
const std::uint8_t* bytes(std::string_view s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

// Algorithm 1 of the standard security handler, with the AES salt for AESV2.
std::string md5_object_key(std::string_view file_key, ObjectId id, bool aes_salt) {
  // Extends the file key with the low three bytes of the object number and the low two of the
  // generation, lowest byte first. Object 300, generation 0 appends 2C 01 00 00 00.
  std::string in(file_key);
  in.push_back(static_cast<char>(id.number & 0xFF));
  in.push_back(static_cast<char>((id.number >> 8) & 0xFF));
  in.push_back(static_cast<char>((id.number >> 16) & 0xFF));
  in.push_back(static_cast<char>(id.generation & 0xFF));
  in.push_back(static_cast<char>((id.generation >> 8) & 0xFF));
  // The salt gives AES a different key from the one RC4 would use for the same object.
  if (aes_salt) in.append("sAlT");
  // The size passed is that of the file key alone, not of the extended input.
  return object_key_md5(in, file_key.size());
}

// A ChaCha state keyed once from the kernel's random source. The key then stays fixed, so the
// output varies through the nonce.
struct ThreadGenerator {
  chacha_ctx ctx;
  std::uint64_t nonce = 0;
  ThreadGenerator() {
    std::uint8_t key[CHACHA_KEY_SIZE];
    std::size_t got = 0;
    // getrandom may return fewer bytes than asked or be interrupted, so the loop goes on until the
    // key is full.
    while (got < sizeof key) {
      ssize_t r = getrandom(key + got, sizeof key - got, 0);
      if (r > 0) got += static_cast<std::size_t>(r);
    }
    chacha_set_key(&ctx, key);
    std::memset(key, 0, sizeof key);
  }
};

}  // namespace

std::string random_bytes(std::size_t n) {
  // One generator for each thread, so the counter and cipher state need no lock.
  thread_local ThreadGenerator gen;
  std::uint8_t nonce[CHACHA_NONCE_SIZE];
  // Each call takes a new nonce; the same key and nonce would produce the same bytes again.
  std::uint64_t v = gen.nonce++;
  for (std::size_t i = 0; i < sizeof nonce; ++i) nonce[i] = static_cast<std::uint8_t>(v >> (8 * i));
  chacha_set_nonce(&gen.ctx, nonce);
  std::string zero(n, '\0');
  std::string out(n, '\0');
  // Encrypting zeros yields the bare key stream, which is the random output.
  chacha_crypt(&gen.ctx, n, bytes(out), bytes(std::string_view(zero)));
  return out;
}

// The caller must pass an IV of at least 16 bytes and data in whole blocks; padding is not handled
// here. A key that is not 16 bytes long is read as 32 bytes, so its size must be checked before
// the call.
std::string aes_cbc_raw(std::string_view key, std::string_view iv, std::string_view data,
                        CryptDirection direction) {
  std::string out(data.size(), '\0');
  std::uint8_t chain[AES_BLOCK_SIZE];
  // nettle updates the IV buffer as it goes, so it works on a copy.
  std::memcpy(chain, iv.data(), AES_BLOCK_SIZE);
  if (key.size() == 16) {
    aes128_ctx ctx;
    if (direction == CryptDirection::Encrypt) {
      aes128_set_encrypt_key(&ctx, bytes(key));
      cbc_encrypt(&ctx, reinterpret_cast<nettle_cipher_func*>(aes128_encrypt), AES_BLOCK_SIZE, chain,
                  data.size(), bytes(out), bytes(data));
    } else {
      aes128_set_decrypt_key(&ctx, bytes(key));
      cbc_decrypt(&ctx, reinterpret_cast<nettle_cipher_func*>(aes128_decrypt), AES_BLOCK_SIZE, chain,
                  data.size(), bytes(out), bytes(data));
    }
  } else {
    aes256_ctx ctx;
    if (direction == CryptDirection::Encrypt) {
      aes256_set_encrypt_key(&ctx, bytes(key));
      cbc_encrypt(&ctx, reinterpret_cast<nettle_cipher_func*>(aes256_encrypt), AES_BLOCK_SIZE, chain,
                  data.size(), bytes(out), bytes(data));
    } else {
      aes256_set_decrypt_key(&ctx, bytes(key));
      cbc_decrypt(&ctx, reinterpret_cast<nettle_cipher_func*>(aes256_decrypt), AES_BLOCK_SIZE, chain,
                  data.size(), bytes(out), bytes(data));
    }
  }
  return out;
}

// Expects the IV as the first block, then the ciphertext.
std::expected<std::string, DecryptionError> aes_cbc_decrypt(std::string_view key, std::string_view data) {
  if (key.size() != 16 && key.size() != 32) return std::unexpected(DecryptionError::InvalidKeyLength);
  if (data.size() % AES_BLOCK_SIZE != 0) return std::unexpected(DecryptionError::InvalidCipherTextLength);
  // Empty input, or an IV with nothing after it, decrypts to an empty string without a padding
  // check.
  if (data.size() <= AES_BLOCK_SIZE) return std::string();
  std::string plain =
      aes_cbc_raw(key, data.substr(0, AES_BLOCK_SIZE), data.substr(AES_BLOCK_SIZE), CryptDirection::Decrypt);
  // At least one block was decrypted, so back() is valid.
  unsigned pad = static_cast<unsigned char>(plain.back());
  if (pad < 1 || pad > AES_BLOCK_SIZE) return std::unexpected(DecryptionError::Padding);
  // Every padding byte must hold the padding length: a last byte of 5 requires five bytes of value
  // 5.
  for (std::size_t i = plain.size() - pad; i < plain.size(); ++i)
    if (static_cast<unsigned char>(plain[i]) != pad) return std::unexpected(DecryptionError::Padding);
  plain.resize(plain.size() - pad);
  return plain;
}

std::expected<std::string, DecryptionError> aes_cbc_encrypt(std::string_view key, std::string_view plain) {
  if (key.size() != 16 && key.size() != 32) return std::unexpected(DecryptionError::InvalidKeyLength);
  // A new IV for each call makes equal plaintexts encrypt differently.
  std::string iv = random_bytes(AES_BLOCK_SIZE);
  std::string padded(plain);
  // The padding is 1 to 16 bytes, so there is always a last byte to read the length from. 20 bytes
  // get 12 more, and 16 bytes get a whole extra block; either way the result with its IV is 48
  // bytes.
  std::size_t pad = AES_BLOCK_SIZE - plain.size() % AES_BLOCK_SIZE;
  padded.append(pad, static_cast<char>(pad));
  return iv + aes_cbc_raw(key, iv, padded, CryptDirection::Encrypt);
}

namespace crypt_filters {

// Returns an empty map if there is no encryption dictionary or no CF dictionary in it. Entries
// that are not usable are skipped without failing the rest.
CryptFilterMap read_crypt_filters(const Document& doc, std::set<std::string>* unknown_methods) {
  CryptFilterMap map;
  auto dict = document::encrypt_dictionary(doc);
  if (!dict) return map;
  const Object* cf = (*dict)->find("CF");
  if (!cf || !cf->is_dictionary()) return map;
  for (const DictEntry& e : cf->if_dictionary()->entries()) {
    const Dictionary* fd = e.value.if_dictionary();
    if (!fd) continue;
    // Type may be absent, but if present it must be the name CryptFilter.
    if (const Object* t = fd->find("Type"); t) {
      const Name* tn = t->if_name();
      if (!tn || tn->bytes != "CryptFilter") continue;
    }
    const Object* cfm = fd->find("CFM");
    if (!cfm || !cfm->is_name()) continue;
    const std::string& m = cfm->if_name()->bytes;
    std::shared_ptr<const CryptFilter> f;
    if (m == "V2") f = std::make_shared<Rc4CryptFilter>();
    else if (m == "AESV2") f = std::make_shared<Aes128CryptFilter>();
    else if (m == "AESV3") f = std::make_shared<Aes256CryptFilter>();
    else if (m == "Identity") f = std::make_shared<IdentityCryptFilter>();
    else {
      // Records the name of the filter entry, not the method it asked for; the pointer may be null
      // if the caller does not need this.
      if (unknown_methods) unknown_methods->insert(e.key);
      continue;
    }
    map.insert_or_assign(e.key, std::move(f));
  }
  return map;
}

}  // namespace crypt_filters

}  // namespace encryption

// Identity leaves data as it is, so its key has no effect and the object id is ignored.
std::expected<std::string, DecryptionError> IdentityCryptFilter::compute_key(std::string_view file_key,
                                                                             ObjectId) const {
  return std::string(file_key);
}
std::expected<std::string, DecryptionError> IdentityCryptFilter::encrypt(std::string_view,
                                                                         std::string_view plain) const {
  return std::string(plain);
}
std::expected<std::string, DecryptionError> IdentityCryptFilter::decrypt(std::string_view,
                                                                         std::string_view data) const {
  return std::string(data);
}

std::expected<std::string, DecryptionError> Rc4CryptFilter::compute_key(std::string_view file_key,
                                                                        ObjectId id) const {
  return encryption::md5_object_key(file_key, id, false);
}
std::expected<std::string, DecryptionError> Rc4CryptFilter::encrypt(std::string_view key,
                                                                    std::string_view plain) const {
  // RC4 combines the data with a key stream by XOR, so the same call encrypts and decrypts.
  return encryption::rc4::apply(key, plain);
}
std::expected<std::string, DecryptionError> Rc4CryptFilter::decrypt(std::string_view key,
                                                                    std::string_view data) const {
  return encryption::rc4::apply(key, data);
}

std::expected<std::string, DecryptionError> Aes128CryptFilter::compute_key(std::string_view file_key,
                                                                           ObjectId id) const {
  return encryption::md5_object_key(file_key, id, true);
}
std::expected<std::string, DecryptionError> Aes128CryptFilter::encrypt(std::string_view key,
                                                                       std::string_view plain) const {
  // The shared helper would also accept 32 bytes and switch to AES-256, so the length is fixed
  // here.
  if (key.size() != 16) return std::unexpected(DecryptionError::InvalidKeyLength);
  return encryption::aes_cbc_encrypt(key, plain);
}
std::expected<std::string, DecryptionError> Aes128CryptFilter::decrypt(std::string_view key,
                                                                       std::string_view data) const {
  if (key.size() != 16) return std::unexpected(DecryptionError::InvalidKeyLength);
  return encryption::aes_cbc_decrypt(key, data);
}

// AESV3 uses the file key for all objects, with no derivation from the object id.
std::expected<std::string, DecryptionError> Aes256CryptFilter::compute_key(std::string_view file_key,
                                                                           ObjectId) const {
  return std::string(file_key);
}
std::expected<std::string, DecryptionError> Aes256CryptFilter::encrypt(std::string_view key,
                                                                       std::string_view plain) const {
  if (key.size() != 32) return std::unexpected(DecryptionError::InvalidKeyLength);
  return encryption::aes_cbc_encrypt(key, plain);
}
std::expected<std::string, DecryptionError> Aes256CryptFilter::decrypt(std::string_view key,
                                                                       std::string_view data) const {
  // Keeps a 16-byte key from selecting AES-128 in the shared helper.
  if (key.size() != 32) return std::unexpected(DecryptionError::InvalidKeyLength);
  return encryption::aes_cbc_decrypt(key, data);
}

}  // namespace folivar
