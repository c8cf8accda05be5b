#pragma once

// A stop reason's text form in log lines and failure details ("Repetition { kept: 12 }").

#include <string>

#include "engine/types.hpp"

namespace tolvane::view {

std::string stop_reason_text(const engine::StopReason& reason);

}  // namespace tolvane::view
