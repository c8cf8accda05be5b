#pragma once

// The one-line status text at the bottom of the main window.

#include <string>

#include "app/view/translator_view.hpp"

namespace tolvane::view {

std::string render_status_line(const TranslatorView& view);

}  // namespace tolvane::view
