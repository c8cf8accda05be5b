// Helpers shared by the folivar test folders: running the command-line tools
// (qpdf, pdfinfo, pdftotext), temporary folders, fixtures, hex text and
// objects written in PDF syntax.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "build_info.hpp"
#include "folivar/parser.hpp"
#include "support/temp_dir.hpp"

namespace folivar_test {

namespace fs = std::filesystem;

struct Command {
  int status = -1;
  std::string out;
};

// Runs a shell command; stderr is dropped unless with_stderr.
inline Command run(const std::string& cmd, bool with_stderr = false) {
  Command r;
  FILE* p = popen((cmd + (with_stderr ? " 2>&1" : " 2>/dev/null")).c_str(), "r");
  if (!p) return r;
  char buf[65536];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// Single-quotes a shell argument.
inline std::string q(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out.push_back(c);
  }
  return out + "'";
}
inline std::string q(const std::string& s) { return q(std::string_view(s)); }
inline std::string q(const char* s) { return q(std::string_view(s)); }
inline std::string q(const fs::path& p) { return q(std::string_view(p.native())); }

// A direct object written in PDF syntax; text that does not parse fails the test.
inline folivar::Object parse(std::string_view text) {
  auto o = folivar::parser::direct_object(text, 100);
  EXPECT_TRUE(o) << text;
  return o ? o->first : folivar::Object();
}

inline std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

inline void spit(const fs::path& p, std::string_view data) {
  std::ofstream(p, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}

inline std::string hex(std::string_view s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out.push_back(d[c >> 4]);
    out.push_back(d[c & 15]);
  }
  return out;
}

inline std::string unhex(std::string_view h) {
  std::string out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  return out;
}

using tolvane_test::TempDir;

inline fs::path fixtures() { return fs::path(tolvane::build::source_dir) / "tests" / "fixtures" / "pdf"; }
inline fs::path fixture(std::string_view name) { return fixtures() / name; }

}  // namespace folivar_test
