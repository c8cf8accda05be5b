#pragma once

// Helpers of the diagnostic forms (`debug()`) of the area's errors.

#include <string>
#include <string_view>


namespace files {

// The text in double quotes with quotes, backslashes, control characters and
// bytes that are not UTF-8 escaped.
std::string quote_escaped(std::string_view text);

// Appends `name(inner)`.
void append_debug_text(std::string& sink, std::string_view name, std::string_view inner);

}  // namespace files
