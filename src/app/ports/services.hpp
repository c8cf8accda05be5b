#pragma once

// The smaller ports of the views: the settings store, model-file probes, the system
// translator, dialogs and the platform requests of the shell.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "appdata/settings.hpp"
#include "engine/models.hpp"

namespace tolvane::ports {

// Writes the whole settings record (appdata::settings::save in the application).
class SettingsStore {
 public:
  virtual ~SettingsStore() = default;
  virtual void save(const appdata::settings::Settings& settings) = 0;
  // For a text typed key by key: saved once the typing pauses, off the interface thread where
  // the store can; a `save` meanwhile takes its place. Saved at once unless overridden.
  virtual void save_after_pause(const appdata::settings::Settings& settings) { save(settings); }
};

// What the views know of the disk. Answers come from a cache that the application refreshes
// in the background (the views never touch the disk while they render); `refresh` asks for
// a new reading and the owner notifies the views when it has one.
class ModelFiles {
 public:
  virtual ~ModelFiles() = default;
  virtual engine::models::ModelFileState file_state(const std::filesystem::path& folder,
                                                    const engine::models::CatalogEntry& entry) const = 0;
  // Size and modification time of a regular file; none for anything else or when they cannot
  // be read.
  struct Stamp {
    std::uint64_t size = 0;
    std::int64_t modified = 0;
    bool operator==(const Stamp&) const = default;
  };
  virtual std::optional<Stamp> stamp(const std::filesystem::path& path) const = 0;
  virtual bool is_directory(const std::filesystem::path& path) const = 0;
  virtual void refresh() = 0;
  // Free bytes of the volume that holds the folder (or would, for a folder not made yet);
  // none when they cannot be read.
  virtual std::optional<std::uint64_t> free_space(const std::filesystem::path& folder) const {
    return volume_free_space(folder);
  }
  static std::optional<std::uint64_t> volume_free_space(const std::filesystem::path& folder);
};

// The operating system's translator (a stub on Linux that reports "unavailable").
class SystemTranslator {
 public:
  virtual ~SystemTranslator() = default;
  // -1 no translator; 2 installed, 1 supported but not installed, 0 anything else. Blocks.
  virtual int status(std::string_view source, std::string_view target) = 0;
  // Blocks; called on a background thread with copies of the inputs.
  virtual std::expected<std::string, std::string> translate(std::string source, std::string target,
                                                            std::string text) = 0;
};

// The window's component root for dialogs.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual bool dialog_open() const = 0;
  virtual void close_top() = 0;
};

// Requests the views make to the shell and the desktop.
class Platform {
 public:
  virtual ~Platform() = default;
  virtual void write_clipboard(std::string_view text) = 0;
  virtual void open_url(std::string_view url) = 0;
  // The shell's tray labels follow the resident setting.
  // Nothing in the program calls this yet; the real platform does nothing and the tests' fake records it.
  virtual void update_dock_menu_labels(bool resident) = 0;
  // Starts or stops the clipboard watcher.
  virtual void set_double_copy_watch(bool on) = 0;
};

}  // namespace tolvane::ports
