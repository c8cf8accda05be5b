/*
 * Turns an environment override or the running executable's location into paths for font files and
 * folders. Candidate lists are built as plain paths first, and find_font_file then opens them one
 * by one until regular_file_at accepts one. noto_dirs starts from the same resource folders but
 * checks nothing on disk. The only state kept is the executable's path, fixed by the first call to
 * executable_path, so that call has to come while the process may still read links.
 */
#include "files/pdf/fonts/location.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace files::pdf::fonts {

namespace {

std::optional<std::string> env_bytes(std::string_view variable) {
  const char* value = std::getenv(std::string(variable).c_str());
  // Unset and empty differ: an empty variable gives an empty string, which still counts as an
  // override for the callers.
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool regular_file_at(const std::filesystem::path& path) {
  // Without waiting on a FIFO, and without making a terminal this process's.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  return regular;
}

std::filesystem::path read_executable_path() {
  std::string buffer(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  // readlink adds no terminator and cuts a long target without an error, so a result that fills
  // all 4096 bytes may be incomplete and counts as unknown; 4095 bytes is the longest accepted.
  if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return {};
  buffer.resize(static_cast<std::size_t>(n));
  return std::filesystem::path(buffer);
}

}  // namespace

std::filesystem::path executable_path() {
  static const std::filesystem::path path = read_executable_path();
  return path;
}

std::vector<std::filesystem::path> resource_dirs(const std::filesystem::path& executable) {
  std::vector<std::filesystem::path> dirs;
  if (executable.empty() || !executable.has_parent_path()) return dirs;
  const std::filesystem::path folder = executable.parent_path();
  dirs.push_back(folder / "resources");
  // For /opt/app/bin/tool the list becomes /opt/app/bin/resources, /opt/app/share/tolvane,
  // /opt/app/bin.
  if (folder.filename() == "bin" && folder.has_parent_path()) {
    dirs.push_back(folder.parent_path() / "share" / "tolvane");
  }
  dirs.push_back(folder);
  return dirs;
}

std::optional<std::filesystem::path> debian_font_path(std::string_view relative_name) {
  if (relative_name == "ipafont/ipag.ttf") return "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";
  if (relative_name == "ipafont/ipagp.ttf") return "/usr/share/fonts/opentype/ipafont-gothic/ipagp.ttf";
  return std::nullopt;
}

std::vector<std::filesystem::path> font_file_candidates(const std::filesystem::path& executable,
                                                        const std::vector<std::string_view>& names,
                                                        bool home_fallback) {
  std::vector<std::filesystem::path> candidates;
  // Folders are the outer loop, so a less preferred name in an earlier folder comes before the
  // preferred name in a later one.
  for (const auto& dir : resource_dirs(executable)) {
    for (std::string_view name : names) candidates.push_back(dir / name);
  }
  for (std::string_view name : names) {
    if (auto path = debian_font_path(name)) candidates.push_back(std::move(*path));
  }
  if (home_fallback) {
    if (auto home = env_bytes("HOME")) {
      candidates.push_back(std::filesystem::path(*home) / ".local/share/fonts/ipag.ttf");
    }
  }
  return candidates;
}

std::optional<std::filesystem::path> find_font_file(std::string_view variable,
                                                    const std::vector<std::string_view>& names,
                                                    bool home_fallback) {
  if (auto value = env_bytes(variable)) return std::filesystem::path(*value);
  for (auto& candidate : font_file_candidates(executable_path(), names, home_fallback)) {
    if (regular_file_at(candidate)) return candidate;
  }
  return std::nullopt;
}

std::vector<std::filesystem::path> noto_dirs() {
  if (auto value = env_bytes(kNotoDirVariable)) return {std::filesystem::path(*value)};
  std::vector<std::filesystem::path> dirs;
  for (const auto& dir : resource_dirs(executable_path())) dirs.push_back(dir / "notofont");
  dirs.emplace_back(kDebianNotoDir);
  return dirs;
}

}  // namespace files::pdf::fonts
