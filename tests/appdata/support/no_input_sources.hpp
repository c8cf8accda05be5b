#pragma once

// Has the session's language record read from this process's environment alone, with no
// desktop input sources, no command run and no system keyboard defaults, whatever the
// machine the tests run on holds. Call it before anything asks for the system languages.

#include <optional>
#include <string>
#include <vector>

#include "appdata/languages.hpp"

namespace tolvane_test {

inline bool use_no_input_sources() {
  auto probe = appdata::languages::live_system_probe();
  probe.run = [](const std::vector<std::string>&) -> std::optional<std::string> { return std::nullopt; };
  probe.config_home.clear();
  probe.keyboard_defaults.clear();
  return appdata::languages::use_system_probe(probe);
}

}  // namespace tolvane_test
