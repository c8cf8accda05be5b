#pragma once

// What the model operations ask of the view that holds them. The model choice and the
// language selects are built on the model operations (they ask which models are installed and
// loadable), so a model operation that ends by applying a choice or by rebuilding the selects
// for the model in force asks through this interface; the view answers it (see
// view/construction.cpp).

#include "app/models/choice.hpp"

namespace tolvane::models {

class ModelHost {
 public:
  virtual ~ModelHost() = default;
  // Applies a choice and starts its load (`view::select_model`).
  virtual void select_model(ModelChoice choice) = 0;
  // Rebuilds the target select for the model in force (`view::refresh_target_for_model`).
  virtual void refresh_target_for_model() = 0;
  // Rebuilds the source select, and with it the target select (`view::rebuild_source_select`).
  virtual void rebuild_source_select() = 0;
};

}  // namespace tolvane::models
