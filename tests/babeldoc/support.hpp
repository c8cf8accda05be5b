#pragma once

// Shared pieces of the external PDF engine tests: a private temporary folder,
// small file helpers and PDF fixtures made by ghostscript.

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace babeldoc_test {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline unsigned mode_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// A folder made with mkdtemp (mode 0700), removed at the end.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/tolvane-bd-XXXXXX";
    if (::mkdtemp(pattern) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    // Folders made read-only or immutable by a test are given back first.
    std::system(("chattr -R -i '" + path_.native() + "' 2>/dev/null; chmod -R u+rwx '" + path_.native() +
                 "' 2>/dev/null").c_str());
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Runs a shell command; its exit status.
inline int sh(const std::string& command) { return std::system(command.c_str()); }

// The standard output of a shell command.
inline std::string sh_output(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// A PDF of one page per text made by ghostscript from PostScript; paragraphs are
// separated by blank space large enough for pdftotext to keep them apart.
inline fs::path make_pdf(const fs::path& folder, const std::string& name, const std::vector<std::string>& pages) {
  const fs::path ps = folder / (name + ".ps");
  std::string program = "%!PS\n/Helvetica findfont 12 scalefont setfont\n";
  for (const auto& text : pages) {
    program += "72 720 moveto (" + text + ") show\n72 600 moveto (Second paragraph of the page.) show\nshowpage\n";
  }
  write_file(ps, program);
  const fs::path pdf = folder / (name + ".pdf");
  sh("gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=pdfwrite -o '" + pdf.native() + "' '" + ps.native() + "'");
  return pdf;
}

// Waits for a condition, checking every 10 ms, until the deadline.
template <class F>
bool wait_for(F&& condition, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

// The number of open descriptors of this process.
inline std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

inline fs::path stand_in(const std::string& variant) {
  return fs::path(STAND_IN_ENGINES) / ("babeldoc-engine-" + variant);
}

}  // namespace babeldoc_test
