#include "appdata/applog.hpp"

#include <cstdio>
#include <string>

namespace appdata::applog {

void write_line(std::string_view message) {
  std::string line(message);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace appdata::applog
