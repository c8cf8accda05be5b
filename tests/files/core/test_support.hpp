#pragma once

// Helpers shared by the core files tests: a private temporary folder and
// text in legacy encodings made by iconv.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace files_test {

class TempDir {
 public:
  TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "files-core-XXXXXX").string();
    char* made = ::mkdtemp(templ.data());
    if (made != nullptr) path_ = made;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  operator const std::filesystem::path&() const { return path_; }  // NOLINT
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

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
