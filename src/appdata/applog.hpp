#pragma once

#include <string_view>

namespace appdata::applog {

// Writes one time-stamped line to standard error and, once the log is open, to app.log.
// Callable from any thread; never fails towards the caller.
void write_line(std::string_view message);

}  // namespace appdata::applog
