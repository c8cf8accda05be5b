// Encryption state of a document read from an encrypted file. The crypt
// filters (crypt_filters.hpp), the password algorithms (password.hpp) and the
// security handler (security_handler.hpp) live beside this header.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "folivar/error.hpp"

namespace folivar {

struct Object;

enum class CryptDirection : std::uint8_t { Decrypt, Encrypt };

// One crypt filter method (Identity, V2, AESV2, AESV3). Filter objects carry
// no data, are immutable and are shared between copies of a document.
class CryptFilter {
 public:
  virtual ~CryptFilter() = default;
  // The diagnostic name of the kind ("Rc4CryptFilter").
  virtual std::string_view name() const = 0;
  // The crypt filter method as PDF spells it ("V2").
  virtual std::string_view method() const = 0;
  virtual std::expected<std::string, error::DecryptionError> compute_key(std::string_view file_key,
                                                                         ObjectId id) const = 0;
  virtual std::expected<std::string, error::DecryptionError> encrypt(std::string_view key,
                                                                     std::string_view plain) const = 0;
  virtual std::expected<std::string, error::DecryptionError> decrypt(std::string_view key,
                                                                     std::string_view data) const = 0;
};

// Crypt filters by name (the CF key without the slash), byte-wise ordered.
using CryptFilterMap = std::map<std::string, std::shared_ptr<const CryptFilter>>;

struct EncryptionState {
  std::optional<std::uint32_t> key_length;  // bits, as read
  std::string file_key;
  CryptFilterMap crypt_filters;
  std::string stream_filter;      // StmF, empty when none
  std::string string_filter;      // StrF, empty when none
  std::string owner_value;        // O
  std::string owner_encrypted;    // OE
  std::string user_value;         // U
  std::string user_encrypted;     // UE
  std::string permissions_value;  // Perms
  std::int64_t version = 0;       // V
  std::int64_t revision = 0;      // R
  std::int64_t permissions = 0;   // P
  bool encrypt_metadata = true;
  std::optional<ObjectId> encrypt_object_id;
};

namespace encryption {

// The field-by-field copy: byte fields duplicated, filters shared.
inline EncryptionState clone_encryption_state(const EncryptionState& s) { return s; }

}  // namespace encryption

}  // namespace folivar
