// Taking over the settings of the earlier preview edition into a profile that has none.

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "appdata/applog.hpp"
#include "appdata/atomic_write.hpp"
#include "appdata/settings.hpp"
#include "appdata/settings_detail.hpp"

namespace appdata::settings {

namespace {

using json_tree::Value;

// Copies a legacy settings file into a profile that has none. The first candidate that exists is
// read, parsed and put through the settings reader; then its JSON tree, not the record, is
// adjusted and written. The record only shows whether the document is acceptable and whether it
// names a models folder. Failures are logged and end the import, since the caller gets no result.
void log_failure(std::string_view error) {
  applog::write_line(fmt::format("could not import legacy settings: {}", error));
}

std::string at_path(std::string error, const std::filesystem::path& path) {
  std::string quoted;
  json_tree::append_string(quoted, path.native());
  return fmt::format("{} at path {}", error, quoted);
}

std::vector<LegacyCandidate> candidates() {
  if (preview_mode()) {
    const char* legacy = std::getenv("TOLVANE_PREVIEW_LEGACY_DIR");
    // Preview mode imports only when both the legacy folder and the preview data folder are given
    // as absolute paths; otherwise the empty list leaves nothing to import.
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
    // The last entry fills the gap, so the order changes: a, check_updates, b, c becomes a, c, b.
    // When the entry is itself the last, the move is skipped so that it is not moved onto itself.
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
  // This call can itself settle a profile that is still unset, so init_profile_paths must have run
  // before the import.
  if (isolated_profile()) return;
  auto target = settings_path();
  if (!target) return;
  std::vector<LegacyCandidate> list = candidates();

  struct stat st {};
  // lstat does not follow links, so even a dangling link named settings.json counts as present and
  // stops the import.
  if (::lstat(target->c_str(), &st) == 0) return;
  if (errno != ENOENT) return log_failure(error_text(errno));

  std::optional<std::string> content;
  const LegacyCandidate* source = nullptr;
  for (const LegacyCandidate& candidate : list) {
    auto read = read_whole_file(candidate.settings_file, kMaxSettingsBytes);
    if (!read) {
      // Only a missing file leads on to the next candidate; one that exists but cannot be read, or
      // is too large, ends the import.
      if (read.error() == ENOENT) continue;
      return log_failure(error_text(read.error()));
    }
    content = std::move(*read);
    // Points into `list`, which must stay unchanged until the models folder has been handled.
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
    // With no models folder of its own, the legacy record relied on the one beside its file. The
    // new file must name that folder, unless something already stands at the new default place.
    if (!record->models_dir && ::stat(source->models_folder.c_str(), &models) == 0 &&
        S_ISDIR(models.st_mode)) {
      std::filesystem::path default_models = models_dir();
      if (::lstat(default_models.c_str(), &new_models) != 0 && errno == ENOENT) {
        if (utf8_problem(source->models_folder.native())) return log_failure(kInvalidUtf8Path);
        Value folder = Value::of_string(source->models_folder.native());
        bool replaced = false;
        // An existing key is overwritten where it stands, as adding another would repeat it.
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
  // Unchanged settings keep their text byte for byte, apart from a leading byte order mark;
  // changed ones are formatted anew from the tree.
  std::string output = changed ? json_tree::pretty(legacy) : std::string(text);

  std::filesystem::path folder =
      target->has_parent_path() ? target->parent_path() : std::filesystem::path(".");
  if (target->has_parent_path()) {
    if (auto made = create_private_dir(folder); !made) return log_failure(made.error().text);
  }
  // Never over a settings.json that appeared meanwhile: that one is newer.
  AtomicWrite how;
  how.placement = Placement::NeverReplace;
  how.temporary_prefix = ".tmp";
  auto written = write_atomically(*target, output, how);
  if (written) return;
  const AtomicWriteError& error = written.error();
  // A zero `err` means that no system call reported the failure, so the text comes from the step
  // instead.
  const std::string problem = error.err != 0                       ? error_text(error.err)
                              : error.step == WriteStep::Temporary ? "too many temporary files exist"
                                                                   : "failed to write whole buffer";
  switch (error.step) {
    case WriteStep::Place:
      // Another settings.json arrived after the lstat check; it stays, and this is not logged as a
      // failure.
      if (error.err == EEXIST) return;
      [[fallthrough]];
    case WriteStep::Sync:
    case WriteStep::Mode: return log_failure(problem);
    default: return log_failure(at_path(problem, error.path));
  }
}

}  // namespace appdata::settings
