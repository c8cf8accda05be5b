#include "app/view/backend_events.hpp"

#include "app/models/model_control.hpp"
#include "app/view/quick_path.hpp"

namespace tolvane::view {

void handle_backend_event(TranslatorView& view, const backend::BackendPanelEvent& event) {
  // While a document, batch or external run holds the worker nothing changes: the select goes
  // back to the stored device.
  if (view.files_context().run.document_busy()) {
    view.backend_panel.set_backend_settings(view.settings.backend);
    view.notify();
    return;
  }
  if (const auto* chosen = std::get_if<backend::DeviceChosen>(&event)) {
    if (view.settings.backend.device == chosen->device) return;
    view.settings.backend.device = chosen->device;
    view.ports.settings_store.save(view.settings);
    view.backend_panel.set_backend_settings(view.settings.backend);
    view.model_life.forget_loaded_choice();  // loaded on the old device
    sync_models_panel(view);
  } else {
    view.model_life.request_remeasure();
  }
  if (view.model_choice.chosen() && !view.typed_job.running() &&
      view.model_life.measuring() == MeasuringState::None)
    models::start_engine_for_model(view.model_context());
  view.notify();
}

}  // namespace tolvane::view
