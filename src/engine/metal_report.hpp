#pragma once

// The GPU shader-library report. This build runs on the CPU back end only, so no
// shader library is ever set up and the report stays empty.

#include <optional>
#include <string>

extern "C" const char* tolvane_metal_shader_selection();

namespace tolvane::backend {

// The report as text; none while no GPU shader library has been set up.
std::optional<std::string> metal_shader_selection_text();

}  // namespace tolvane::backend
