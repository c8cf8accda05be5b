// Stands in for the application log in the core files tests: lines are kept
// in memory so that tests can see what was logged.

#include "test_log.hpp"

#include <mutex>
#include <string_view>

#include "appdata/applog.hpp"

namespace {

std::mutex& log_mutex() {
  static std::mutex m;
  return m;
}

std::vector<std::string>& log_lines() {
  static std::vector<std::string> lines;
  return lines;
}

}  // namespace

namespace appdata::applog {

void write_line(std::string_view message) {
  std::lock_guard lock(log_mutex());
  log_lines().emplace_back(message);
}

}  // namespace appdata::applog

namespace files_test {

std::vector<std::string> take_log_lines() {
  std::lock_guard lock(log_mutex());
  std::vector<std::string> out;
  out.swap(log_lines());
  return out;
}

}  // namespace files_test
