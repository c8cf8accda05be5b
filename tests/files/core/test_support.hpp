#pragma once

// Helpers shared by the core files tests: text in legacy encodings made by
// iconv, beside the shared temporary folder and file helpers.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace files_test {

using tolvane_test::read_file;
using tolvane_test::TempDir;
using tolvane_test::write_file;

// The UTF-8 text converted by iconv into `encoding` (an iconv name).
inline std::string iconv_to(const std::filesystem::path& dir, std::string_view utf8,
                            std::string_view encoding) {
  const auto in = dir / "iconv-in";
  const auto out = dir / "iconv-out";
  write_file(in, utf8);
  const std::string command =
      "iconv -f UTF-8 -t " + std::string(encoding) + " '" + in.string() + "' > '" + out.string() + "'";
  const int rc = std::system(command.c_str());
  EXPECT_EQ(rc, 0) << command;
  std::string bytes = read_file(out);
  std::filesystem::remove(in);
  std::filesystem::remove(out);
  return bytes;
}

}  // namespace files_test
