/*
 * Takes the process from its bare environment to a loaded profile, in steps that build on each
 * other. The environment is set while there is a single thread, then the log is opened so that
 * later steps can report to it. The settings record loaded next is what the start-up log lines and
 * the choice of interface language are drawn from.
 */
#include "app/shell/startup.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "app/i18n/i18n.hpp"
#include "appdata/applog.hpp"
#include "build_info.hpp"
#include "engine/discovery.hpp"
#include "engine/llama.hpp"
#include "engine/models.hpp"

namespace tolvane::shell {

namespace fs = std::filesystem;
namespace settings = appdata::settings;
namespace applog = appdata::applog;

std::optional<fs::path> executable_path() {
  std::error_code error;
  // The kernel's link names the running file whatever the working directory or the command line's
  // first word.
  fs::path path = fs::read_symlink("/proc/self/exe", error);
  if (error || path.empty()) return std::nullopt;
  return path;
}

// setenv may not run while another thread reads the environment, so this has to come before
// threads start. With no known executable only the OpenVINO part is passed over.
void prepare_backend_environment(const std::optional<fs::path>& executable) {
  if (executable && executable->has_parent_path() && std::getenv("GGML_OPENVINO_CACHE_DIR") == nullptr) {
    std::error_code error;
    // A file that is missing or cannot be examined yields false here, and the variable then stays
    // unset.
    if (fs::is_regular_file(executable->parent_path() / "libggml-openvino.so", error)) {
      fs::path cache = settings::data_file_path("openvino-cache");
      fs::create_directories(cache, error);
      ::setenv("GGML_OPENVINO_CACHE_DIR", cache.c_str(), 0);
    }
  }
  ::setenv("GGML_METAL_BF16_DISABLE", "1", 0);
  engine::llama::prepare_cpu_environment();
}

void open_profile() {
  // Taken before anything else, so that a temporary file written by a save of this run counts as
  // newer and is kept by the cleaning below.
  auto started = fs::file_time_type::clock::now();
  // Opened before the cleaning, which writes its removals and failures to the log.
  applog::open_log_file(settings::data_file_path("app.log"));
  applog::restrict_profile_access();
  if (auto file = settings::settings_path()) clean_settings_temporaries(*file, started);
  applog::install_panic_hook();
  applog::install_fatal_signal_handlers();
}

void clean_settings_temporaries(const fs::path& settings_file, fs::file_time_type started) {
  if (!settings_file.has_parent_path()) return;
  // For "settings.json" the prefix is "settings.json.tmp."; the closing dot leaves only names with
  // a further part after it.
  std::string prefix = settings::with_json_extension(settings_file, "json.tmp").filename().string() + ".";
  std::error_code error;
  fs::directory_iterator entries(settings_file.parent_path(), error);
  if (error) return;
  for (const fs::directory_entry& entry : entries) {
    std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix) || name.size() == prefix.size()) continue;
    std::error_code kind_error;
    // is_regular_file follows links, so a link to a regular file would pass it; the second test
    // keeps the access change below from reaching a file elsewhere.
    if (!entry.is_regular_file(kind_error) || entry.is_symlink(kind_error)) continue;
    // Done before the age test, so that a temporary file too recent to remove is made private as
    // well. A failure is logged and the file still goes on to the age test.
    if (auto failure = applog::restrict_access(entry.path())) {
      applog::write_line(
          fmt::format("cannot restrict access to {}: {}", entry.path().string(), failure->message()));
    }
    std::error_code time_error;
    auto modified = entry.last_write_time(time_error);
    // A file whose time cannot be read is kept, as is one written exactly at `started`: with a
    // start at 10:00:05, one from 10:00:04 goes and one from 10:00:05 stays.
    if (time_error || modified >= started) continue;
    std::error_code remove_error;
    // remove also returns false when the file has already gone, so the line is logged only for a
    // file removed here.
    if (fs::remove(entry.path(), remove_error)) {
      applog::write_line(fmt::format("removed a settings file left by an unfinished save: {}", name));
    }
  }
}

settings::Settings load_start_settings() {
  // Has to precede load(), which would otherwise read the profile without the migrated settings.
  settings::migrate_legacy_preview();
  settings::Settings record = settings::load();
  // Applied after loading, so that the stored values cannot switch the features back on.
  if (settings::preview_mode()) settings::apply_preview_mode(record);
  return record;
}

// An empty list gives "[]"; the separator goes before each code but the first, so "ja" and "en"
// give ["ja", "en"].
std::string describe_codes(const std::vector<std::string>& codes) {
  std::string out = "[";
  for (std::size_t i = 0; i < codes.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("\"{}\"", codes[i]);
  }
  out += "]";
  return out;
}

std::string describe_region(const std::optional<std::string>& region) {
  return region ? fmt::format("Some(\"{}\")", *region) : std::string("None");
}

std::string describe_target(const appdata::languages::TargetLanguage& target) {
  if (const auto* fixed = std::get_if<settings::FixedTarget>(&target)) {
    return fmt::format("Lang(\"{}\")", fixed->code);
  }
  // Whatever is not a FixedTarget is read as a pair; std::get would throw for a third kind of
  // target, so a new one needs its own branch above.
  const auto& pair = std::get<settings::TargetPair>(target);
  return fmt::format("Auto {{ user: \"{}\", other: \"{}\" }}", pair.first, pair.second);
}

void log_start(const settings::Settings& record) {
  // A models folder stored in the settings takes precedence over the default one.
  fs::path models = record.models_dir ? *record.models_dir : settings::models_dir();
  applog::write_line(fmt::format("starting tolvane {}; models in {}", build::version, models.string()));
  // The pair logged is the default worked out from the system's languages, not the one stored in
  // the record.
  const auto& system = appdata::languages::system_languages();
  applog::write_line(fmt::format("languages {}, added {}, region {}: default pair {}",
                                 describe_codes(system.preferred), describe_codes(system.added),
                                 describe_region(system.region),
                                 describe_target(appdata::languages::default_target_language(system))));
}

// The catalogue's result is dropped on purpose: the start goes on to set the language whatever
// came of reading it.
void load_catalog_and_language(const settings::Settings& record) {
  (void)engine::discovery::load_saved_catalog(engine::models::application_catalogue(),
                                              settings::data_file_path("catalog.json"));
  i18n::set_current_locale(appdata::languages::ui_language_code(record.ui_language));
}

}  // namespace tolvane::shell
