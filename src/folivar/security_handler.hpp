// The standard security handler: reading and checking the encryption
// dictionary, authenticating a password, building the EncryptionState, and
// transforming the strings and streams of one object.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "folivar/document.hpp"
#include "folivar/encryption.hpp"
#include "folivar/password.hpp"

namespace folivar::encryption {

// The dictionary behind the trailer's Encrypt reference (a direct dictionary
// is refused).
std::expected<const Dictionary*, Error> get_encryption_dictionary(const Document& doc);
std::expected<EncryptionDictionary, Error> read_encryption_dictionary(const Document& doc);
inline std::expected<EncryptionDictionary, Error> read_parameters(const Document& doc) {
  return read_encryption_dictionary(doc);
}

// Whether the password (text) opens the document as owner or user.
std::expected<void, Error> authenticate(const Document& doc, std::string_view password);

// Password preparation by revision.
inline std::string prepare_password_r2_r4(std::string_view text) {
  return algorithms::password_to_pdfdoc(text);
}
std::expected<std::string, Error> prepare_password_r5_r6(std::string_view text);
std::expected<std::string, Error> prepare_password(const EncryptionDictionary& d, std::string_view text);
std::expected<std::string, Error> normalize_password(const EncryptionDictionary& d, const Document& doc,
                                                     std::string_view prepared);
std::expected<std::string, Error> compute_file_key(const EncryptionDictionary& d, const Document& doc,
                                                   std::string_view password);

// The handler part of opening an encrypted document: the state, or nothing
// when no password opens it and none was given.
std::expected<std::optional<EncryptionState>, Error> open_document(const Document& doc,
                                                                   std::optional<std::string_view> password);

// Decrypts (or encrypts) the strings and stream data of one object in place,
// keyed with the id of the indirect object. Every value is processed; the
// result is the first failure met.
std::expected<void, error::DecryptionError> crypt_object(const EncryptionState& state, std::uint32_t number,
                                                         std::uint16_t generation, Object& object,
                                                         CryptDirection direction);

// Calls the visitor, in walk order, for every value crypt_object would
// transform, with the filter that would be used and the bytes.
using CryptVisitor = std::function<void(const CryptFilter& filter, std::string_view bytes)>;
void visit_crypt_values(const EncryptionState& state, const Object& object, const CryptVisitor& visit);

}  // namespace folivar::encryption
