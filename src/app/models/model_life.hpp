#pragma once

// The life of the model in the worker, as the view knows it: which choice is loaded, how many
// loads are on their way (only the answer to the last one counts), whether the engine failed
// (its message is the status's) and the device measurement that runs instead of a load. The state is private;
// the model control and the worker-event handlers change it through the operations below.

#include <cstdint>
#include <optional>
#include <utility>

#include "app/models/choice.hpp"

namespace tolvane::models {

// A device measurement the worker runs: one the user asked for, the first one of this
// machine's devices, or none.
enum class MeasuringState : std::uint8_t { Requested, FirstMeasurement, None };

class ModelLife {
 public:
  // ---- The loaded model ----
  bool loaded() const { return loaded_; }
  // The choice the worker reported loaded (none while nothing is loaded).
  const std::optional<ModelChoice>& loaded_model() const { return loaded_model_; }
  // The worker loaded `choice`.
  void ready(ModelChoice choice) {
    loaded_ = true;
    loaded_model_ = std::move(choice);
  }
  // Nothing is loaded (a release, a failed load, a load on its way).
  void unload() {
    loaded_ = false;
    loaded_model_.reset();
  }
  // The loaded model must load again (another device, another folder): it no longer counts
  // as the one loaded for its choice.
  void forget_loaded_choice() { loaded_model_.reset(); }

  // ---- Loads on their way ----
  std::uint64_t pending_loads() const { return pending_loads_; }
  // A load was sent: nothing counts as loaded until it is answered.
  void load_sent() {
    ++pending_loads_;
    unload();
  }
  // What a load's answer (loaded or failed) stands for.
  enum class Answer : std::uint8_t {
    Measurement,  // a device measurement's load, not the user's
    Superseded,   // a later load is on its way
    Current,      // the answer to the last load sent
  };
  Answer load_answered();

  // ---- The engine ----
  bool engine_failed() const { return engine_failed_; }
  // The inference runtime failed: nothing is loaded, loading or measured.
  void engine_lost();
  // The worker was restarted after a failure (or answered a load: it runs).
  void engine_restarted() { engine_failed_ = false; }

  // ---- Device measurement ----
  MeasuringState measuring() const { return measuring_; }
  // The user asked to measure the devices again at the next load.
  bool remeasure_requested() const { return remeasure_requested_; }
  void request_remeasure() { remeasure_requested_ = true; }
  // A measurement starts: one the user asked for (which takes the request) or the first one.
  void start_measuring(MeasuringState kind);
  // The measurement ended (or was cut short); returns the kind it was.
  MeasuringState end_measuring() { return std::exchange(measuring_, MeasuringState::None); }

 private:
  bool loaded_ = false;
  std::optional<ModelChoice> loaded_model_;
  std::uint64_t pending_loads_ = 0;
  bool engine_failed_ = false;
  MeasuringState measuring_ = MeasuringState::None;
  bool remeasure_requested_ = false;
};

}  // namespace tolvane::models
