#pragma once

// The desktop start-up up to the hand-over to the interface: the environment of the
// inference back end, the profile, log and settings, the saved catalogue and the interface
// language, each with the log lines the start writes.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "appdata/languages.hpp"
#include "appdata/settings.hpp"

namespace tolvane::shell {

// The running executable, from /proc/self/exe; none when it cannot be read.
std::optional<std::filesystem::path> executable_path();

// Sets GGML_OPENVINO_CACHE_DIR (to "openvino-cache" in the data folder, created) when
// "libggml-openvino.so" lies beside the executable and the variable is unset, and
// GGML_METAL_BF16_DISABLE to "1" when it is unset. Existing values are never changed.
// Runs before any thread is started.
void prepare_backend_environment(const std::optional<std::filesystem::path>& executable);

// Opens app.log, runs the permission pass over the profile (and removes the settings
// temporary files a crashed save left behind), and installs the panic handlers.
void open_profile();

// Makes each "settings.json.tmp.*" beside the settings file private and removes those last
// written before `started` (left by a save that never finished).
void clean_settings_temporaries(const std::filesystem::path& settings_file,
                                std::filesystem::file_time_type started);

// Migrates the earlier preview edition's settings, loads settings.json and, in preview
// mode, switches check_updates, double_copy and resident off for this run.
appdata::settings::Settings load_start_settings();

// Diagnostic forms of the start-up log: ["ja", "en"], Some("JP") / None,
// Auto { user: "ja", other: "en" } / Lang("en").
std::string describe_codes(const std::vector<std::string>& codes);
std::string describe_region(const std::optional<std::string>& region);
std::string describe_target(const appdata::languages::TargetLanguage& target);

// "starting tolvane 0.0.1; models in {}" and "languages {}, added {}, region {}: default pair {}".
void log_start(const appdata::settings::Settings& settings);

// Reads catalog.json of the profile into the running catalogue (logging how many entries
// it added) and makes the settings' interface language the one in force.
void load_catalog_and_language(const appdata::settings::Settings& settings);

}  // namespace tolvane::shell
