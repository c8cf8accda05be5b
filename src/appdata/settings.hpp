#pragma once

// The user settings: the record's JSON file and the profile paths.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "appdata/settings_record.hpp"

namespace appdata::settings {

// JSON names of the enumerations, as settings.json writes them.
std::string_view ui_language_json_name(UiLanguage language);
std::string_view theme_json_name(ThemeSetting theme);
std::string_view style_json_name(StyleChoice style);

// The record used when there is no settings file, with the default target computed now.
Settings default_settings();

// Reads a whole settings document. Errors carry the reader's description of the first problem.
std::expected<Settings, std::string> read_settings(std::string_view json_text);

// The exact text that `save` writes for the record, or "path contains invalid UTF-8 characters".
std::expected<std::string, std::string> settings_json(const Settings& record);

// The largest settings file that `load` reads: a larger one is refused before it is parsed, so
// `save` never writes one.
inline constexpr std::size_t kMaxSettingsBytes = std::size_t{1} << 20;

// Whether the record's settings.json is within kMaxSettingsBytes (a record that cannot be
// written at all, with a path that is not UTF-8, counts as fitting: its save fails for that).
bool fits_settings_file(const Settings& record);

// ---------------------------------------------------------------------------
// Loading and saving

// Reads settings.json; never fails: an unreadable file gives the defaults, an invalid one is
// moved to settings.json.invalid. Problems are written to the application log.
Settings load();

// In preview mode, switches off check_updates, double_copy and resident in a record just
// loaded at start-up (the file is not rewritten).
void apply_preview_mode(Settings& record);

// A failure of the settings' files: the system's error text, or the settings' own
// ("path contains invalid UTF-8 characters", ...).
struct SettingsError {
  std::string text;
  const std::string& message() const { return text; }
  friend bool operator==(const SettingsError&, const SettingsError&) = default;
};

// Writes the whole record to settings.json atomically under the process-wide settings lock;
// a failure is logged and returned (the file then stays as it was). A record whose text would
// be larger than kMaxSettingsBytes is not written.
std::expected<void, SettingsError> save(const Settings& record);

// Opens the path for writing (created 0600, truncated), makes its mode private and writes all
// bytes.
// Only tests call this: they check the mode and the bytes of a private file.
std::expected<void, SettingsError> write_private_file(const std::filesystem::path& path,
                                                      std::string_view bytes);

// ---------------------------------------------------------------------------
// Profile folder and paths

// True when TOLVANE_LOCAL_PREVIEW is exactly "1"; read afresh at every call.
bool preview_mode();

// "tolvane", or "tolvane-preview" in preview mode.
std::string_view profile_name();

// Fixes the process-wide profile choice to the normal rules. The entry point calls it first;
// a second call (or a call after a profile path was already asked for) stops the process.
void init_profile_paths();
// The same operation under the name the start-up uses.
void use_normal_profile();

// The isolated profile folder when one is in force (profile paths asked for before
// `init_profile_paths`); fills the slot with a new isolated profile when it is still unset.
std::optional<std::filesystem::path> isolated_profile();

// Creates a fresh "tolvane-test-XXXXXX" folder in the system's temporary folder.
std::filesystem::path new_isolated_profile();

// The user's home folder: HOME when set and not empty, else the user database.
std::optional<std::filesystem::path> home_dir();

// The preview override TOLVANE_PREVIEW_DATA_DIR, when preview mode is on and it is absolute.
std::optional<std::filesystem::path> preview_data_dir();

// The profile folder, or none when no home folder is known.
std::optional<std::filesystem::path> data_dir();

// The settings file in the profile folder.
std::optional<std::filesystem::path> settings_path();

// A file or folder of the profile; the bare name (relative) when there is no profile folder.
std::filesystem::path data_file_path(std::string_view name);

// The default models folder ("models" in the profile, or the relative "models").
std::filesystem::path models_dir();

// Makes sure the folder exists: ancestors with default permissions, the folder itself 0700.
// An existing folder is accepted unchanged.
std::expected<void, SettingsError> create_private_dir(const std::filesystem::path& folder);

// The settings path with its extension "json" replaced by `extension` ("json.tmp", "json.invalid").
std::filesystem::path with_json_extension(const std::filesystem::path& path, std::string_view extension);

// ---------------------------------------------------------------------------
// Legacy preview import

struct LegacyCandidate {
  std::filesystem::path settings_file;
  std::filesystem::path models_folder;
};

// Imports the settings of the earlier preview edition when the profile has no settings.json.
void migrate_legacy_preview();

// For each folder name: (data home / name / "settings.json", data home / name / "models").
std::vector<LegacyCandidate> legacy_settings_candidates(const std::vector<std::string>& names);

// The path's text as a JSON string literal, or "path contains invalid UTF-8 characters".
// Only tests call this: they check how a path is written into settings.
std::expected<std::string, std::string> path_to_json_string(const std::filesystem::path& path);

}  // namespace appdata::settings
