// The crypt filter methods Identity, V2 (RC4), AESV2 and AESV3, and the
// reading of an encryption dictionary's CF entry.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "folivar/document.hpp"
#include "folivar/encryption.hpp"

namespace folivar {

class IdentityCryptFilter final : public CryptFilter {
 public:
  std::string_view name() const override { return "IdentityCryptFilter"; }
  std::string_view method() const override { return "Identity"; }
  std::expected<std::string, error::DecryptionError> compute_key(std::string_view file_key,
                                                                 ObjectId) const override;
  std::expected<std::string, error::DecryptionError> encrypt(std::string_view key,
                                                             std::string_view plain) const override;
  std::expected<std::string, error::DecryptionError> decrypt(std::string_view key,
                                                             std::string_view data) const override;
};

class Rc4CryptFilter final : public CryptFilter {
 public:
  std::string_view name() const override { return "Rc4CryptFilter"; }
  std::string_view method() const override { return "V2"; }
  std::expected<std::string, error::DecryptionError> compute_key(std::string_view file_key,
                                                                 ObjectId id) const override;
  std::expected<std::string, error::DecryptionError> encrypt(std::string_view key,
                                                             std::string_view plain) const override;
  std::expected<std::string, error::DecryptionError> decrypt(std::string_view key,
                                                             std::string_view data) const override;
};

class Aes128CryptFilter final : public CryptFilter {
 public:
  std::string_view name() const override { return "Aes128CryptFilter"; }
  std::string_view method() const override { return "AESV2"; }
  std::expected<std::string, error::DecryptionError> compute_key(std::string_view file_key,
                                                                 ObjectId id) const override;
  std::expected<std::string, error::DecryptionError> encrypt(std::string_view key,
                                                             std::string_view plain) const override;
  std::expected<std::string, error::DecryptionError> decrypt(std::string_view key,
                                                             std::string_view data) const override;
};

class Aes256CryptFilter final : public CryptFilter {
 public:
  std::string_view name() const override { return "Aes256CryptFilter"; }
  std::string_view method() const override { return "AESV3"; }
  std::expected<std::string, error::DecryptionError> compute_key(std::string_view file_key,
                                                                 ObjectId) const override;
  std::expected<std::string, error::DecryptionError> encrypt(std::string_view key,
                                                             std::string_view plain) const override;
  std::expected<std::string, error::DecryptionError> decrypt(std::string_view key,
                                                             std::string_view data) const override;
};

namespace encryption {

// AES in CBC mode with PKCS#7 padding and the initialisation vector in
// front. The key has 16 (AES-128) or 32 (AES-256) bytes.
std::expected<std::string, error::DecryptionError> aes_cbc_decrypt(std::string_view key,
                                                                   std::string_view data);
std::expected<std::string, error::DecryptionError> aes_cbc_encrypt(std::string_view key,
                                                                   std::string_view plain);
// Raw AES-CBC without padding over whole blocks (the password algorithms).
std::string aes_cbc_raw(std::string_view key, std::string_view iv, std::string_view data,
                        CryptDirection direction);
// Bytes from the calling thread's ChaCha-based generator seeded by the kernel.
std::string random_bytes(std::size_t n);

namespace crypt_filters {

// The filters of the encryption dictionary's CF entry; never fails, unusable
// entries are left out. The names of entries left out because their CFM names
// a method other than the four known ones go to unknown_methods when given.
CryptFilterMap read_crypt_filters(const Document& doc, std::set<std::string>* unknown_methods = nullptr);

}  // namespace crypt_filters

using crypt_filters::read_crypt_filters;

}  // namespace encryption

}  // namespace folivar
