#pragma once

// The one pattern that finds web addresses and e-mail addresses in a text, so
// that they can be kept left to right inside right-to-left translations.

#include <string_view>

#include "files/regex.hpp"

namespace files::direction {

// The pattern's text: a scheme and "://" or a lower-case "www." followed by
// everything up to white space, or an e-mail address with an ASCII domain.
inline constexpr std::string_view kWebAddressPattern =
    R"((?:[A-Za-z][A-Za-z0-9+.-]*://|www\.)[^\s]+|[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,})";

// The compiled pattern, shared by all threads for the life of the process.
// The first call compiles it; concurrent first calls wait for that.
// Case-sensitive; "\s" is Unicode White_Space; offsets are bytes of UTF-8.
const regex::Pattern& web_address_pattern();

}  // namespace files::direction
