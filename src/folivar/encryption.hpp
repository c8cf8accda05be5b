// Encryption state of a document read from an encrypted file. The crypt
// filters themselves and the security handler live beside this header.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "folivar/error.hpp"

namespace folivar {

struct Object;

enum class CryptDirection : std::uint8_t { Decrypt, Encrypt };

// One crypt filter method (Identity, RC4, AES). Immutable once built and
// shared between copies of a document.
class CryptFilter {
public:
    virtual ~CryptFilter() = default;
    virtual std::expected<std::string, error::DecryptionError> apply(
        CryptDirection direction, std::string_view key, ObjectId id, std::string_view data) const = 0;
};

struct EncryptionState {
    std::string file_key;
    std::map<std::string, std::shared_ptr<const CryptFilter>> crypt_filters;
    std::string stream_filter;
    std::string string_filter;
    bool encrypt_metadata = true;
    std::optional<ObjectId> encrypt_object_id;
};

}  // namespace folivar
