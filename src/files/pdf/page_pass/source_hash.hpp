#pragma once

// The hash that tells one export's source from another's: the eraser's memo
// and the rewrite pass's decisions belong to the source they were made for.

#include <cstdint>
#include <string_view>

namespace files::pdf::parser {

// SipHash-1-3 with both keys 0 of the source's length (unsigned 64-bit,
// little-endian) followed by its bytes.
std::uint64_t source_hash(std::string_view source);

// SipHash-1-3 of `data` under the keys k0 and k1.
// Only tests call this: it checks the hash against SipHash's published vectors, under their keys.
std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::string_view data);

}  // namespace files::pdf::parser
