#pragma once

// Documents handed to the running application as addresses (a desktop's "open with", a
// drop of file addresses): local file addresses become paths, everything else is dropped,
// and the paths go to the event channel as one open request.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/app_event.hpp"

namespace tolvane::shell {

inline constexpr std::size_t kMaxAddressBytes = 24592;

// The local path of a file address: an absolute URL (WHATWG rules as far as file addresses
// need them: surrounding spaces and controls trimmed, tabs and line feeds removed, the
// scheme compared in lower case, backslashes read as slashes, "." and ".." segments
// resolved) with the scheme "file" and an empty or "localhost" host; each segment
// percent-decoded. None for anything else, for a path longer than 8192 bytes or holding a
// NUL byte, and for an address text above 24,592 bytes.
std::optional<std::string> file_address_to_path(std::string_view address);

// The paths of the addresses in order, at most 200 (later addresses are not examined).
std::vector<std::string> paths_of_addresses(std::span<const std::string> addresses);

// Posts one open request with those paths; nothing when none was accepted.
void open_urls(const EventSender& events, std::span<const std::string> addresses);

}  // namespace tolvane::shell
