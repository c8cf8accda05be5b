// The profile folder and the paths inside it.

#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <random>
#include <system_error>
#include <vector>

#include "appdata/applog.hpp"
#include "appdata/settings.hpp"

namespace appdata::settings {

namespace {

// An unset variable and an empty one look the same to callers. The view points into the
// environment, so it must be used or copied before the variable changes.
std::string_view env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string_view(value) : std::string_view();
}

// The isolated-profile slot: unset, set to none, or set to a folder. Set at most once.
struct Slot {
  std::mutex mutex;
  // `set` with no `folder` means the normal profile was chosen; that differs from `set` being
  // false, where nothing has been chosen yet.
  bool set = false;
  std::optional<std::filesystem::path> folder;
};

Slot& slot() {
  static Slot s;
  return s;
}

[[noreturn]] void stop(std::string message) {
  applog::write_panic(applog::PanicInfo::at(std::move(message)));
  std::abort();
}

// The folder under which the profile folders lie: $XDG_DATA_HOME when absolute, else
// ~/.local/share.
std::optional<std::filesystem::path> data_home() {
  std::string_view xdg = env("XDG_DATA_HOME");
  if (!xdg.empty() && xdg.front() == '/') return std::filesystem::path(xdg);
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / ".local/share";
}

std::filesystem::path system_temp_dir() {
  std::string_view tmp = env("TMPDIR");
  if (!tmp.empty()) return std::filesystem::path(tmp);
  return "/tmp";
}

}  // namespace

bool preview_mode() { return env("TOLVANE_LOCAL_PREVIEW") == "1"; }

std::string_view profile_name() { return preview_mode() ? "tolvane-preview" : "tolvane"; }

void init_profile_paths() {
  Slot& s = slot();
  {
    // The inner block releases the mutex before `stop`, which never returns and would otherwise
    // hold it while the panic is written.
    std::lock_guard lock(s.mutex);
    if (!s.set) {
      s.set = true;
      s.folder.reset();
      return;
    }
  }
  stop("profile paths were already initialized");
}

void use_normal_profile() { init_profile_paths(); }

std::filesystem::path new_isolated_profile() {
  static constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::filesystem::path parent = system_temp_dir();
  std::random_device device;
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  int last_error = 0;
  for (int attempt = 0; attempt < 65536; ++attempt) {
    std::string name = "tolvane-test-";
    for (int i = 0; i < 6; ++i) name += alphabet[pick(device)];
    std::filesystem::path folder = parent / name;
    // `mkdir` either creates the folder or fails, so two processes drawing the same name cannot
    // both get it. A taken name leads to another draw; a different error ends the loop, since a
    // new name would not help.
    if (::mkdir(folder.c_str(), 0777) == 0) return folder;
    last_error = errno;
    if (last_error != EEXIST) break;
  }
  stop("could not create an isolated profile in " + parent.string() + ": " +
       std::error_code(last_error, std::generic_category()).message());
}

// The first call with no choice made creates a temporary folder and fixes it for the process.
// `init_profile_paths` must therefore run before the first path query: a later call finds `set`
// true and aborts.
std::optional<std::filesystem::path> isolated_profile() {
  Slot& s = slot();
  std::lock_guard lock(s.mutex);
  if (!s.set) {
    // Creating the folder under the lock gives concurrent first callers the same one.
    s.folder = new_isolated_profile();
    s.set = true;
  }
  return s.folder;
}

std::optional<std::filesystem::path> home_dir() {
  std::string_view home = env("HOME");
  if (!home.empty()) return std::filesystem::path(home);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // `sysconf` gives -1 when there is no fixed limit, hence the starting size of 16384. The loop
  // doubles it on ERANGE until it reaches 1 MiB.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  while (true) {
    int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    // `getpwuid_r` returns 0 with a null `found` when the user has no entry, so both are tested.
    if (rc != 0 || found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0')
      return std::nullopt;
    return std::filesystem::path(found->pw_dir);
  }
}

std::optional<std::filesystem::path> preview_data_dir() {
  if (!preview_mode()) return std::nullopt;
  std::string_view dir = env("TOLVANE_PREVIEW_DATA_DIR");
  if (dir.empty() || dir.front() != '/') return std::nullopt;
  return std::filesystem::path(dir);
}

// An isolated profile wins over the preview folder, which wins over the folder under `data_home`.
std::optional<std::filesystem::path> data_dir() {
  if (auto isolated = isolated_profile()) return isolated;
  if (auto preview = preview_data_dir()) return preview;
  auto base = data_home();
  if (!base) return std::nullopt;
  return *base / std::string(profile_name());
}

std::optional<std::filesystem::path> settings_path() {
  auto folder = data_dir();
  if (!folder) return std::nullopt;
  return *folder / "settings.json";
}

// With no data folder the bare name is returned, which resolves against the working directory.
// `name` should be relative: joining an absolute path drops the folder.
std::filesystem::path data_file_path(std::string_view name) {
  auto folder = data_dir();
  if (!folder) return std::filesystem::path(name);
  return *folder / std::filesystem::path(name);
}

std::filesystem::path models_dir() { return data_file_path("models"); }

std::expected<void, SettingsError> create_private_dir(const std::filesystem::path& folder) {
  if (folder.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(folder.parent_path(), ec);
    if (ec) return std::unexpected(SettingsError{ec.message()});
  }
  // Only the last folder gets mode 0700; missing parents are made with default permissions, and a
  // folder that already exists keeps its mode.
  if (::mkdir(folder.c_str(), 0700) == 0) return {};
  // Saved at once, because the `stat` call below can overwrite `errno`.
  int err = errno;
  if (err == EEXIST) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  }
  return std::unexpected(SettingsError{std::error_code(err, std::generic_category()).message()});
}

std::filesystem::path with_json_extension(const std::filesystem::path& path, std::string_view extension) {
  std::filesystem::path out = path;
  out.replace_extension(std::filesystem::path(extension));
  return out;
}

// The candidates follow the order of `names`, and nothing here checks that they exist.
std::vector<LegacyCandidate> legacy_settings_candidates(const std::vector<std::string>& names) {
  std::vector<LegacyCandidate> out;
  auto base = data_home();
  if (!base) return out;
  for (const std::string& name : names) {
    std::filesystem::path folder = *base / name;
    out.push_back(LegacyCandidate{folder / "settings.json", folder / "models"});
  }
  return out;
}

}  // namespace appdata::settings
