// Reading settings.json into a record and writing a record back.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "appdata/applog.hpp"
#include "appdata/atomic_write.hpp"
#include "appdata/settings.hpp"
#include "appdata/settings_detail.hpp"
#include "appdata/unique_fd.hpp"

namespace appdata::settings {

namespace {

std::mutex& settings_lock() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

std::expected<void, SettingsError> write_private_file(const std::filesystem::path& path,
                                                      std::string_view bytes) {
  auto fail = [](int err) { return std::unexpected(SettingsError{error_text(err)}); };
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd) return fail(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(errno);
  if ((st.st_mode & 077) != 0) {
    while (::fchmod(fd.get(), 0600) != 0) {
      if (errno != EINTR) return fail(errno);
    }
  }
  if (auto error = write_all(fd.get(), bytes)) return std::unexpected(SettingsError{*error});
  if (fd.close() != 0) return fail(errno);
  return {};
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
  if (::rename(path->c_str(), aside.c_str()) == 0) {
    // The file keeps the mode it was found with; what it holds is as private as the settings.
    (void)applog::restrict_access(aside);
    kept = fmt::format("; kept as {}", aside.string());
  }
  applog::write_line(fmt::format("ignoring invalid settings in {}: {}{}", path->string(), problem, kept));
  return default_settings();
}

bool fits_settings_file(const Settings& record) {
  auto text = settings_json(record);
  return !text || text->size() <= kMaxSettingsBytes;
}

void apply_preview_mode(Settings& record) {
  if (!preview_mode()) return;
  record.check_updates = false;
  record.double_copy = false;
  record.resident = false;
}

std::expected<void, SettingsError> save(const Settings& record) {
  // One save at a time, whatever the profile: two windows saving at once must not interleave.
  std::lock_guard lock(settings_lock());
  auto path = settings_path();
  if (!path) return std::unexpected(SettingsError{"no profile folder is known"});
  auto fail = [&](std::string error) -> std::expected<void, SettingsError> {
    applog::write_line(fmt::format("failed to save settings to {}: {}", path->string(), error));
    return std::unexpected(SettingsError{std::move(error)});
  };
  if (path->has_parent_path()) {
    if (auto made = create_private_dir(path->parent_path()); !made) return fail(made.error().text);
    // A profile folder found open to others is made private before the settings go into it.
    (void)applog::restrict_access(path->parent_path());
  }
  auto text = settings_json(record);
  if (!text) return fail(text.error());
  // The file would be refused at the next start, and every setting with it.
  if (text->size() > kMaxSettingsBytes)
    return fail(fmt::format("the settings take {} bytes, more than the {} bytes that are read back", text->size(),
                            kMaxSettingsBytes));
  // A fresh "<settings>.tmp.XXXXXX" beside the settings file.
  const std::string temporary_prefix = with_json_extension(*path, "json.tmp").filename().native() + ".";
  if (auto replaced = replace_file(*path, *text, temporary_prefix); !replaced)
    return fail(replaced.error().text);
  return {};
}

}  // namespace appdata::settings
