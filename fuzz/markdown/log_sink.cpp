// The fuzz targets run without a profile: log lines go to standard error.

#include <cstdio>

#include "appdata/applog.hpp"

namespace appdata::applog {

void write_line(std::string_view message) { std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data()); }

}  // namespace appdata::applog
