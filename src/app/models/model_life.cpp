/*
 * Matches the worker's answers to the loads sent, so that the last one counts, and clears loads
 * and measurement when the engine fails.
 */
#include "app/models/model_life.hpp"

namespace tolvane::models {

ModelLife::Answer ModelLife::load_answered() {
  if (measuring_ != MeasuringState::None) {
    if (pending_loads_ > 0) --pending_loads_;
    return Answer::Measurement;
  }
  // With two loads sent, the first answer lowers 2 to 1; the second is current.
  if (pending_loads_ > 1) {
    --pending_loads_;
    return Answer::Superseded;
  }
  pending_loads_ = 0;
  return Answer::Current;
}

void ModelLife::engine_lost() {
  engine_failed_ = true;
  pending_loads_ = 0;
  measuring_ = MeasuringState::None;
  unload();
}

void ModelLife::start_measuring(MeasuringState kind) {
  if (kind == MeasuringState::Requested) remeasure_requested_ = false;
  measuring_ = kind;
}

}  // namespace tolvane::models
