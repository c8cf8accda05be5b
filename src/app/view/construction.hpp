#pragma once

// Building the translator view when the main window opens.
//
//   view::WorkerEventPump pump(main_thread);             // inference thread -> main thread
//   view::EngineWorker worker(pump.callback());          // starts the "inference" thread
//   auto v = view::new_translator_view(Ports{main_thread, worker, store, files, source,
//                                            output, context, glossary, ...},
//                                      model_path, settings);
//   view::connect_pump(pump, *v);                        // batches reach the view while it lives
//   auto redraw = v->subscribe([&] { window.apply(*v); });
//
// The pump keeps events that arrive before it is connected; once the view is gone, later
// batches are dropped.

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
