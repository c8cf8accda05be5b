// Taking over the settings of the earlier preview edition into a profile that has none.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "appdata/applog.hpp"
#include "appdata/settings.hpp"
#include "appdata/settings_detail.hpp"

namespace appdata::settings {

namespace {

using json_tree::Value;

void log_failure(std::string_view error) {
  applog::write_line(fmt::format("could not import legacy settings: {}", error));
}

std::string at_path(std::string error, const std::filesystem::path& path) {
  std::string quoted;
  json_tree::append_string(quoted, path.native());
  return fmt::format("{} at path {}", error, quoted);
}

// Moves `from` to `to` without replacing anything; EEXIST when `to` exists.
int move_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int err = errno;
  if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return err;
  // The file system refuses that kind of rename: a hard link, then the temporary name goes.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

std::vector<LegacyCandidate> candidates() {
  if (preview_mode()) {
    const char* legacy = std::getenv("TOLVANE_PREVIEW_LEGACY_DIR");
    if (legacy == nullptr || legacy[0] != '/' || !preview_data_dir()) return {};
    std::filesystem::path folder(legacy);
    return {LegacyCandidate{folder / "settings.json", folder / "models"}};
  }
  return legacy_settings_candidates({"tolvane-desktop-preview"});
}

}  // namespace

std::optional<Value> remove_check_updates(Value& object) {
  for (std::size_t i = 0; i < object.members.size(); ++i) {
    if (object.members[i].key != "check_updates") continue;
    Value removed = std::move(object.members[i].value);
    if (i + 1 != object.members.size()) object.members[i] = std::move(object.members.back());
    object.members.pop_back();
    return removed;
  }
  return std::nullopt;
}

std::expected<std::string, std::string> path_to_json_string(const std::filesystem::path& path) {
  if (utf8_problem(path.native())) return std::unexpected(std::string(kInvalidUtf8Path));
  std::string out;
  json_tree::append_string(out, path.native());
  return out;
}

void migrate_legacy_preview() {
  if (isolated_profile()) return;
  auto target = settings_path();
  if (!target) return;
  std::vector<LegacyCandidate> list = candidates();

  struct stat st {};
  if (::lstat(target->c_str(), &st) == 0) return;
  if (errno != ENOENT) return log_failure(error_text(errno));

  std::optional<std::string> content;
  const LegacyCandidate* source = nullptr;
  for (const LegacyCandidate& candidate : list) {
    auto read = read_whole_file(candidate.settings_file, kMaxSettingsBytes);
    if (!read) {
      if (read.error() == ENOENT) continue;
      return log_failure(error_text(read.error()));
    }
    content = std::move(*read);
    source = &candidate;
    break;
  }
  if (!content) return;

  std::string_view text = *content;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  auto parsed = json_tree::parse(text, 128);
  if (!parsed) return log_failure(parsed.error());
  // A generic JSON object holds each key once: the later value counts, at the first place.
  Value legacy = std::move(*parsed);
  json_tree::merge_repeated_keys(legacy);
  auto record = read_settings_value(legacy);
  if (!record) return log_failure(record.error());

  bool changed = false;
  if (legacy.is_object()) {
    if (remove_check_updates(legacy)) changed = true;
    struct stat models {};
    struct stat new_models {};
    if (!record->models_dir && ::stat(source->models_folder.c_str(), &models) == 0 &&
        S_ISDIR(models.st_mode)) {
      std::filesystem::path default_models = models_dir();
      if (::lstat(default_models.c_str(), &new_models) != 0 && errno == ENOENT) {
        if (utf8_problem(source->models_folder.native())) return log_failure(kInvalidUtf8Path);
        Value folder = Value::of_string(source->models_folder.native());
        bool replaced = false;
        for (json_tree::Member& member : legacy.members) {
          if (member.key == "models_dir") {
            member.value = folder;
            replaced = true;
            break;
          }
        }
        if (!replaced) legacy.add("models_dir", std::move(folder));
        changed = true;
      }
    }
  }
  std::string output = changed ? json_tree::pretty(legacy) : std::string(text);

  std::filesystem::path folder =
      target->has_parent_path() ? target->parent_path() : std::filesystem::path(".");
  if (target->has_parent_path()) {
    if (auto made = create_private_dir(folder); !made) return log_failure(made.error().text);
  }
  auto created = create_exclusive_temporary(folder / ".tmp");
  if (!created) {
    const TemporaryError& error = created.error();
    return log_failure(at_path(error.text, error.path.empty() ? folder : error.path));
  }
  auto [fd, temporary] = *created;

  auto give_up = [&](const std::string& error) {
    ::close(fd);
    ::unlink(temporary.c_str());
    log_failure(error);
  };
  if (auto error = write_all(fd, output)) return give_up(at_path(*error, temporary));
  int moved = move_without_replacing(temporary, *target);
  if (moved == EEXIST) {
    ::close(fd);
    ::unlink(temporary.c_str());
    return;
  }
  if (moved != 0) return give_up(error_text(moved));
  ::close(fd);
}

}  // namespace appdata::settings
