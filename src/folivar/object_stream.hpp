// Object streams: objects packed into the data of one ObjStm stream.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "folivar/object.hpp"

namespace folivar {

struct ObjectStream {
  std::map<ObjectId, Object> objects;
};

namespace object_stream {

std::expected<ObjectStream, Error> decode(const Stream& stream, std::optional<std::uint64_t> per_call_cap);
std::vector<std::optional<std::uint32_t>> index_numbers(std::string_view index_text);
std::map<ObjectId, Object> parse_members(const std::vector<std::optional<std::uint32_t>>& tokens,
                                         std::size_t first, std::string_view data);
Error negative_first_error();
Error utf8_error(std::string_view text);

}  // namespace object_stream

}  // namespace folivar
