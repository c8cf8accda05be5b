// The password algorithms of the standard security handler, revisions 2 to 6:
// preparing a password, checking it against O and U, deriving the file key.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "folivar/document.hpp"

namespace folivar::encryption {

// The values read from one /Encrypt dictionary.
struct EncryptionDictionary {
  std::optional<std::uint32_t> key_length;  // bits
  std::string owner_value;                  // O
  std::string owner_encrypted;              // OE
  std::string user_value;                   // U
  std::string user_encrypted;               // UE
  std::string permissions_value;            // Perms
  std::int64_t version = 0;
  std::int64_t revision = 0;
  std::int64_t permissions = 0;
  bool encrypt_metadata = true;
};

// A SASLprep refusal: the text shown for the StringPrep kind.
struct StringPrepFailure {
  std::string text;
};

// SASLprep (RFC 4013) of UTF-8 text.
std::expected<std::string, StringPrepFailure> saslprep(std::string_view utf8);

namespace algorithms {

inline constexpr std::size_t kMaxPasswordR2R4 = 32;
inline constexpr std::size_t kMaxPasswordR5R6 = 127;

// The 32-byte padding string of Algorithm 2.
std::string_view padding();

std::string password_to_pdfdoc(std::string_view text);

std::expected<std::string, error::DecryptionError> first_file_id(const Document& doc);

// Revisions 2 to 4: the padded password's key (Algorithm 2).
std::expected<std::string, error::DecryptionError> compute_file_key_r2_r4(const EncryptionDictionary& d,
                                                                          const Document& doc,
                                                                          std::string_view password);
std::expected<void, error::DecryptionError> authenticate_user_password(const EncryptionDictionary& d,
                                                                       const Document& doc,
                                                                       std::string_view password);
// On success the padded user password recovered from O.
std::expected<std::string, error::DecryptionError> authenticate_owner_password(const EncryptionDictionary& d,
                                                                               const Document& doc,
                                                                               std::string_view password);

// Revisions 5 and 6.
std::expected<std::string, error::DecryptionError> revision_hash(std::int64_t revision,
                                                                 std::string_view password,
                                                                 std::string_view salt,
                                                                 std::optional<std::string_view> user_value);
std::expected<void, error::DecryptionError> validate_r5_r6_password(
    std::int64_t revision, std::string_view password, std::string_view stored,
    std::optional<std::string_view> user_value);

// The password bytes from which the file key is derived.
std::expected<std::string, error::DecryptionError> resolve_user_password(const EncryptionDictionary& d,
                                                                         const Document& doc,
                                                                         std::string_view password);
// The file encryption key (Algorithm 2 for revisions 2 to 4, 2.A for 5 and 6).
std::expected<std::string, error::DecryptionError> compute_file_key(const EncryptionDictionary& d,
                                                                    const Document& doc,
                                                                    std::string_view password);

}  // namespace algorithms

}  // namespace folivar::encryption
