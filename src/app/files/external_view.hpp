#pragma once

// The file view's side of external engine runs: a loaded PDF read for the
// external engine is translated by it instead of the built-in PDF road. The run
// is held in the file view's `external_run_handle`; its events reach the view on
// the main thread, and the inference worker's reports for its endpoint requests
// are taken here before the file view sees them.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/files/external_run.hpp"
#include "app/files/context.hpp"
#include "app/typed/request.hpp"
#include "engine/worker.hpp"

namespace tolvane::files::external_pdf {

// What the run needs of the file view, handed over by it.
struct ViewHooks {
  // The run ended: the file job is over (a batch goes on with its next file).
  std::function<void(FilesContext&)> run_ended;
  // The file view's one-second refresh while a job runs.
  std::function<void(FilesContext&)> start_ticker;
  // A language code as the engine takes it, none when there is none.
  std::function<std::optional<std::string>(std::string_view)> language_code;
};

// Starts the run of the loaded PDF, or refuses it with a file view message.
// False when the file is not one for the external engine (its target language
// cannot have the engine's output): the caller takes the built-in road.
bool start_external_run(FilesContext& tab, const typed::TextRequest& request, ViewHooks hooks);

// The active run of the view, or null.
ActiveRun* active_run(FilesContext& tab);

// Applies one event of the active run on the main thread; null: the run's
// channel closed (a run without its final event is shown as "thread_lost").
void apply_run_event(FilesContext& tab, const std::shared_ptr<babeldoc::RunEvent>& event);

// The worker's reports for the waiting endpoint request; true when consumed.
bool handle_worker_event(FilesContext& tab, const engine::worker::WorkerEvent& event);

// The user's stop of the active run.
void stop_external_run(FilesContext& tab);

// Whether the external engine can translate into the language: a PDF output
// language, not written right to left, in one of the engine's scripts.
bool supports_language(std::string_view language);

}  // namespace tolvane::files::external_pdf
