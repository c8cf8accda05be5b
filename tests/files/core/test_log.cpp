// The real application log, opened in a temporary folder, read back so that tests can see
// what was logged.

#include "test_log.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "appdata/applog.hpp"

namespace files_test {

namespace {

struct LogFile {
  std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("files-core-log-" + std::to_string(::getpid()));
  std::filesystem::path path = folder / "app.log";
  std::streamoff read_up_to = 0;

  LogFile() { appdata::applog::open_log_file(path); }
  ~LogFile() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

LogFile& log_file() {
  static LogFile file;
  return file;
}

}  // namespace

std::vector<std::string> take_log_lines() {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  LogFile& file = log_file();
  std::ifstream in(file.path, std::ios::binary);
  in.seekg(file.read_up_to);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    // "[YYYY-MM-DD HH:MM:SS.mmm] message"
    auto end = line.find("] ");
    lines.push_back(end == std::string::npos ? line : line.substr(end + 2));
  }
  in.clear();
  in.seekg(0, std::ios::end);
  file.read_up_to = in.tellg();
  return lines;
}

}  // namespace files_test
