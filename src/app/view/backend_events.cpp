#include "app/view/backend_events.hpp"

#include "app/files/external_view.hpp"
#include "app/models/model_control.hpp"
#include "app/view/quick_path.hpp"

namespace tolvane::view {

namespace {

// A document, batch or external run holds the worker.
bool runs_files(TranslatorView& view) {
  return view.files_context().run.document_busy() || files::external_pdf::active_run(view.files_context());
}

}  // namespace

void handle_backend_event(TranslatorView& view, const backend::BackendPanelEvent& event) {
  // While files are translated nothing changes: the select goes back to the stored device.
  if (runs_files(view)) {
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
