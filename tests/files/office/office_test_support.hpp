#pragma once

// Helpers of the Office package tests: a private temporary folder, files,
// and running the real tools (Debian's python3, unzip, LibreOffice).

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "files/core/test_support.hpp"

namespace office_test {

using files_test::read_file;
using files_test::TempDir;
using files_test::write_file;

struct CommandResult {
  int status = -1;     // exit status, -1 when it did not exit normally
  std::string output;  // standard output and standard error
};

// Runs a shell command line (arguments quoted by the caller).
inline CommandResult run(const std::string& command) {
  CommandResult result;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 4096> buffer;
  std::size_t got = 0;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
    result.output.append(buffer.data(), got);
  const int status = ::pclose(pipe);
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  return result;
}

// Single quotes for the shell.
inline std::string shell_quoted(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  out += "'";
  return out;
}

inline std::string shell_quoted(const std::filesystem::path& path) {
  return shell_quoted(std::string_view(path.native()));
}

// Debian's Python, which has python-docx and openpyxl.
inline constexpr const char* kPython = "/usr/bin/python3";

// Runs a Python script given as text with arguments.
inline CommandResult run_python(const TempDir& dir, std::string_view script, const std::string& args = {}) {
  static int counter = 0;
  const auto path = dir / ("script" + std::to_string(counter++) + ".py");
  write_file(path, script);
  return run(std::string(kPython) + " " + shell_quoted(path) + " " + args);
}

}  // namespace office_test
