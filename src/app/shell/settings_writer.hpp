#pragma once

// The shell's writes of settings.json: at once, or on a thread of their own where the write
// (the file and its folder flushed to the disk) must not hold up the interface, as for the
// glossary written once its typing pauses. The file ends as the last record asked for holds it:
// a background write still waiting when another write is asked for is dropped, since the later
// record holds everything it held.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "appdata/settings_record.hpp"

namespace tolvane::shell {

class SettingsWriter {
 public:
  using Write = std::function<void(const appdata::settings::Settings&)>;
  // `write` does one write (appdata::settings::save when none is given).
  explicit SettingsWriter(Write write = {});
  // A background write still waiting is done before the writer goes.
  ~SettingsWriter();
  SettingsWriter(const SettingsWriter&) = delete;
  SettingsWriter& operator=(const SettingsWriter&) = delete;

  // Writes the record on the calling thread, after a background write under way.
  void write_now(const appdata::settings::Settings& record);
  // Writes a copy of the record on the writer's thread.
  void write_in_background(appdata::settings::Settings record);
  // Returns once no write is under way or waiting (a waiting one is done on the calling thread).
  void finish();

 private:
  void run();

  Write write_;
  std::mutex writing_;  // held through each write, so that writes land in the order asked for
  std::mutex lock_;
  std::condition_variable wake_;
  std::optional<appdata::settings::Settings> waiting_;
  bool stopping_ = false;
  std::thread thread_;  // started by the first background write
};

}  // namespace tolvane::shell
