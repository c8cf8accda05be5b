// RC4 and the MD5 object key of the standard security handler.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace folivar::encryption {

// The MD5 digest of the bytes, cut to file_key_length + 5 bytes (at most 16).
std::string object_key_md5(std::string_view bytes, std::size_t file_key_length);

namespace rc4 {

// The data combined with the RC4 keystream of the key. Keys outside 1 to 256
// bytes leave the data unchanged (no caller passes one).
std::string apply(std::string_view key, std::string_view data);

}  // namespace rc4

}  // namespace folivar::encryption
