#pragma once

// The user's agreement to the licence terms of the models that ask for one (the PLaMo
// models). The settings record stores it under "license_accepted"; these two functions are
// the only ones that read or write it there. The view records it (`accept_model_license`),
// the Models window asks the view, and the model rules ask here.

#include <utility>

#include "appdata/settings.hpp"

namespace tolvane::lang {

inline bool licence_agreed(const appdata::settings::Settings& settings) { return settings.license_accepted; }
// Records the agreement; false when it had been given before.
inline bool record_licence_agreement(appdata::settings::Settings& settings) {
  return !std::exchange(settings.license_accepted, true);
}

}  // namespace tolvane::lang
