#pragma once

// The language module of the interface: detection, select rows, the translator window's
// language state, suggested targets, the model in use, and number and time texts.

#include "app/lang/choices.hpp"       // IWYU pragma: export
#include "app/lang/detect.hpp"        // IWYU pragma: export
#include "app/lang/display_name.hpp"  // IWYU pragma: export
#include "app/lang/format.hpp"        // IWYU pragma: export
#include "app/lang/model_in_use.hpp"  // IWYU pragma: export
#include "app/lang/state.hpp"         // IWYU pragma: export
#include "app/lang/targets.hpp"       // IWYU pragma: export
