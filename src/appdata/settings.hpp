#pragma once

// The user settings record, its JSON file and the profile paths.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "appdata/token_budgets.hpp"

namespace appdata::settings {

// ---------------------------------------------------------------------------
// Records

// Token budgets of long texts, counted in model tokens.
struct DocumentSettings {
  std::uint64_t chunk_tokens = kDefaultChunkTokens;
  std::uint64_t history_tokens = kDefaultHistoryTokens;
  bool operator==(const DocumentSettings&) const = default;
};

// The inference device the user chose: automatic, always the CPU, or a device by name.
struct DeviceSetting {
  enum class Kind { Auto, Cpu, Device };
  Kind kind = Kind::Auto;
  std::string name;  // only meaningful for Kind::Device

  static DeviceSetting automatic() { return {}; }
  static DeviceSetting cpu() { return {Kind::Cpu, {}}; }
  static DeviceSetting device(std::string device_name) { return {Kind::Device, std::move(device_name)}; }

  bool is_auto() const { return kind == Kind::Auto; }
  bool is_cpu() const { return kind == Kind::Cpu; }
  bool is_device() const { return kind == Kind::Device; }

  // Equal when both are automatic, both CPU only, or both name the same device byte for byte.
  friend bool operator==(const DeviceSetting& a, const DeviceSetting& b) {
    if (a.kind != b.kind) return false;
    return a.kind != Kind::Device || a.name == b.name;
  }
};

// One device's measured generation speed ("CPU" for the CPU).
struct MeasuredDevice {
  std::string name;
  std::optional<double> tokens_per_second;  // none when that device's run failed
  bool operator==(const MeasuredDevice&) const = default;
};

// One finished device measurement on one set of hardware.
struct MeasuredChoice {
  std::string hardware;                 // hardware key at measuring time
  std::optional<std::string> device;    // winner's name; none when the CPU won
  std::vector<MeasuredDevice> results;  // in measuring order
  bool operator==(const MeasuredChoice&) const = default;
};

struct BackendSettings {
  DeviceSetting device;
  std::optional<MeasuredChoice> measured;
  bool operator==(const BackendSettings&) const = default;
};

// Interface language. The numbers are the members' fixed order.
enum class UiLanguage : std::uint8_t {
  System = 0,
  English = 1,
  Japanese = 2,
  SimplifiedChinese = 3,
  TraditionalChinese = 4,
  Korean = 5,
  Spanish = 6,
  French = 7,
  German = 8,
  BrazilianPortuguese = 9,
  Indonesian = 10,
};

enum class ThemeSetting : std::uint8_t { System = 0, Light = 1, Dark = 2 };

// Translation style: default, polite (desu/masu) or plain (da/dearu) for Japanese output.
enum class StyleChoice : std::uint8_t { Default = 0, Polite = 1, Plain = 2 };

// A fixed target: everything is translated into this code.
struct FixedTarget {
  std::string code;
  bool operator==(const FixedTarget&) const = default;
};

// A target pair: the two codes are translated into each other; `first` is the user's language.
struct TargetPair {
  std::string first;
  std::string second;
  bool operator==(const TargetPair&) const = default;
};

// The target-language setting; equal when the same variant holds the same codes in order.
using TargetLanguage = std::variant<FixedTarget, TargetPair>;

struct LanguagePair {
  std::string source;
  std::string target;
  bool operator==(const LanguagePair&) const = default;
};

struct AutoPair {
  std::string user;
  std::optional<std::string> other;
  bool operator==(const AutoPair&) const = default;
};

// State of the first-run language step.
struct FirstLanguages {
  std::vector<std::string> languages;
  bool direct = false;
  bool light = false;
  bool later = false;
  bool shown = false;
  bool operator==(const FirstLanguages&) const = default;
};

// Last placement of the main window.
struct WindowPlacement {
  std::optional<std::string> display;  // UUID of the display that showed the window
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
  bool operator==(const WindowPlacement&) const = default;
};

// The settings record of settings.json. Declaration order is the key order of the file.
// A value-initialised record holds the defaults used when there is no settings file, except
// that its target is the fixed "en": `default_settings()` computes the system's default target.
struct Settings {
  bool first_run_setup_pending = true;
  std::optional<std::string> model;
  bool model_fixed = false;
  bool model_high_quality = false;
  std::optional<std::filesystem::path> models_dir;
  bool license_accepted = false;
  BackendSettings backend;
  std::string glossary;
  UiLanguage ui_language = UiLanguage::System;
  ThemeSetting theme = ThemeSetting::System;
  std::uint16_t ui_scale = 100;
  DocumentSettings document;
  bool sync_scroll = true;
  bool check_updates = true;
  bool double_copy = false;
  bool resident = false;
  bool window_maximized = false;
  std::optional<WindowPlacement> window_placement;
  bool pdf_layout = false;
  std::optional<std::filesystem::path> babeldoc_engine;
  bool pdf_babeldoc = false;
  TargetLanguage target_language = FixedTarget{"en"};
  std::optional<bool> target_auto;
  StyleChoice translation_style = StyleChoice::Default;
  std::optional<LanguagePair> external_languages;
  std::vector<std::string> plamo_upgrade_dismissed;
  std::optional<AutoPair> auto_pair;
  std::vector<std::string> recent_targets;
  std::vector<LanguagePair> source_targets;
  std::optional<FirstLanguages> first_languages;
  bool quick_translation = false;

  bool operator==(const Settings&) const = default;
};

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
// a failure is logged and returned (the file then stays as it was).
std::expected<void, SettingsError> save(const Settings& record);

// Opens the path for writing (created 0600, truncated), makes its mode private and writes all
// bytes.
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
std::expected<std::string, std::string> path_to_json_string(const std::filesystem::path& path);

}  // namespace appdata::settings
