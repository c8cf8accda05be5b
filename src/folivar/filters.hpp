// Stream filters: decoding a stream's content through its filter chain under
// the thread's decompression budget, and the predictors.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "folivar/object.hpp"

namespace folivar {

namespace object {

using Limit = std::optional<std::uint64_t>;

std::expected<std::string, Error> decompressed_content(const Stream& s, Limit per_call_cap);
std::expected<std::string, Error> decode_filter_chain(const Stream& s, Limit per_call_cap);
std::expected<std::string, Error> decode_filter(std::string_view filter, std::string_view input,
                                                const Dictionary* params, Limit limit);
std::expected<std::string, Error> apply_predictor(std::string data, const Dictionary* params);

std::expected<std::string, Error> flate_decode(std::string_view input, Limit limit);
std::expected<std::string, Error> lzw_decode(std::string_view input, const Dictionary* params, Limit limit);
std::expected<std::string, Error> brotli_decode(std::string_view input, Limit limit);
std::expected<std::string, Error> ascii85_decode(std::string_view input, Limit limit);
std::expected<std::string, Error> ascii_hex_decode(std::string_view input, Limit limit);
std::expected<std::string, Error> run_length_decode(std::string_view input, Limit limit);

// zlib at level 9, as compress_stream packs a stream.
// Only tests call this: they make compressed streams for their documents.
std::string flate_encode(std::string_view input);
// Compresses a stream that allows it and has no filter yet, when that saves
// more than 19 bytes; a compressor failure leaves it unchanged.
std::expected<void, Error> compress_stream(Stream& s);

}  // namespace object

namespace filters::png {

std::expected<std::string, Error> decode_rows(std::string_view data, std::size_t bytes_per_pixel,
                                              std::size_t bytes_per_row);

}  // namespace filters::png

}  // namespace folivar
