// Reading settings.json into a record and writing a record back.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "appdata/applog.hpp"
#include "appdata/settings.hpp"
#include "appdata/settings_detail.hpp"

namespace appdata::settings {

namespace {

std::mutex& settings_lock() {
  static std::mutex mutex;
  return mutex;
}

// Writes the text through a unique temporary file that is flushed to the disk, then moved over
// the settings file; the folder is flushed after the move. A failed save leaves no temporary.
std::optional<std::string> replace_settings_file(const std::filesystem::path& path, std::string_view text) {
  // A fresh "<settings>.tmp.XXXXXX" beside the settings file.
  auto created = create_exclusive_temporary(with_json_extension(path, "json.tmp") += ".");
  if (!created) return created.error().text;
  auto [fd, temporary] = *created;
  auto fail = [&, fd = fd, temporary = temporary](std::string error) {
    if (fd >= 0) ::close(fd);
    ::unlink(temporary.c_str());
    return std::optional<std::string>(std::move(error));
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(error_text(errno));
  if ((st.st_mode & 077) != 0) {
    while (::fchmod(fd, 0600) != 0) {
      if (errno != EINTR) return fail(error_text(errno));
    }
  }
  if (auto error = write_all(fd, text)) return fail(*error);
  if (::fsync(fd) != 0) return fail(error_text(errno));
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(temporary.c_str());
    return error_text(err);
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(temporary.c_str());
    return error_text(err);
  }
  std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> write_private_file(const std::filesystem::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return error_text(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return error_text(err);
  }
  if ((st.st_mode & 077) != 0) {
    while (::fchmod(fd, 0600) != 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return error_text(err);
    }
  }
  auto error = write_all(fd, bytes);
  if (::close(fd) != 0 && !error) return error_text(errno);
  return error;
}

Settings load() {
  auto path = settings_path();
  if (!path) return default_settings();
  auto content = read_whole_file(*path, kMaxSettingsBytes);
  if (!content && content.error() != EFBIG) {
    if (content.error() != ENOENT) {
      applog::write_line(
          fmt::format("cannot read the settings in {}: {}", path->string(), error_text(content.error())));
    }
    return default_settings();
  }
  std::string_view text = content ? std::string_view(*content) : std::string_view();
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::string problem;
  if (!content) {
    problem = fmt::format("the file is larger than {} bytes", kMaxSettingsBytes);
  } else if (auto bad = utf8_problem(text)) {
    problem = "not UTF-8: " + *bad;
  } else {
    auto record = read_settings(text);
    if (record) return std::move(*record);
    problem = record.error();
  }
  std::filesystem::path aside = with_json_extension(*path, "json.invalid");
  std::string kept;
  if (::rename(path->c_str(), aside.c_str()) == 0) kept = fmt::format("; kept as {}", aside.string());
  applog::write_line(fmt::format("ignoring invalid settings in {}: {}{}", path->string(), problem, kept));
  return default_settings();
}

void apply_preview_mode(Settings& record) {
  if (!preview_mode()) return;
  record.check_updates = false;
  record.double_copy = false;
  record.resident = false;
}

void save(const Settings& record) {
  std::unique_lock<std::mutex> lock;
  if (isolated_profile()) lock = std::unique_lock(settings_lock());
  auto path = settings_path();
  if (!path) return;
  auto fail = [&](const std::string& error) {
    applog::write_line(fmt::format("failed to save settings to {}: {}", path->string(), error));
  };
  if (path->has_parent_path()) {
    if (auto error = create_private_dir(path->parent_path())) return fail(*error);
  }
  auto text = settings_json(record);
  if (!text) return fail(text.error());
  if (auto error = replace_settings_file(*path, *text)) return fail(*error);
}

}  // namespace appdata::settings
