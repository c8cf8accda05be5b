#pragma once

#include "appdata/settings.hpp"

namespace external_pdf_test {

// The profile follows the test's XDG_DATA_HOME; it can be chosen once per process.
inline void use_normal_profile_once() {
  static const bool chosen = (appdata::settings::use_normal_profile(), true);
  (void)chosen;
}

}  // namespace external_pdf_test
