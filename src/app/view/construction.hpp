#pragma once

// Building the translator view when the main window opens.

#include <filesystem>
#include <memory>
#include <optional>

#include "app/view/translator_view.hpp"

namespace tolvane::view {

// Builds the view: inputs, selects, language state and the initial model choice (a model
// file named at start, else the catalogue model the settings call for). The worker behind
// `ports.worker` must already report to the view's event pump (see event_pump.hpp).
std::unique_ptr<TranslatorView> new_translator_view(Ports ports,
                                                    std::optional<std::filesystem::path> initial_model,
                                                    appdata::settings::Settings settings);

}  // namespace tolvane::view
