#pragma once

// The user's agreement to the licence terms of the models that ask for one (the PLaMo
// models). The settings record stores it under "license_accepted" (read and written with the
// file by that key's row of the settings table); these functions are the only ones of the
// application that read or write it there. The view records it (`accept_model_license`), the
// Models window asks the view, the model rules ask here, and a reset of the settings keeps it.

#include <utility>

#include "appdata/settings.hpp"

namespace tolvane::lang {

inline bool licence_agreed(const appdata::settings::Settings& settings) { return settings.license_accepted; }
// Records the agreement; false when it had been given before.
inline bool record_licence_agreement(appdata::settings::Settings& settings) {
  return !std::exchange(settings.license_accepted, true);
}
// A reset of the settings keeps the agreement: `reset` gets the one `current` holds.
inline void keep_licence_agreement(const appdata::settings::Settings& current,
                                   appdata::settings::Settings& reset) {
  reset.license_accepted = current.license_accepted;
}

}  // namespace tolvane::lang
