#pragma once

// What the model operations ask of the window that holds them. The model choice and the
// language selects are built on the model operations (they ask which models are installed and
// loadable), so a model operation that ends by applying a choice or by rebuilding the selects
// for the model in force asks through this interface; so does one that must know whether the
// file runs hold the worker, or must tell the typed-text job and the device panel what became
// of the model. The view answers it (see view/construction.cpp).

#include <cstdint>
#include <optional>

#include "app/models/choice.hpp"
#include "engine/models.hpp"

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
  // A file or batch run holds the worker: no model is loaded or switched meanwhile.
  virtual bool busy_with_files() const = 0;
  // The kind of the document loaded on the file tab while the file tab is shown.
  virtual std::optional<engine::models::DocumentKind> file_tab_document() const = 0;
  // The device measurement starts (the device panel shows it).
  virtual void measuring_started() = 0;
  // The engine starts on a model file of this size (none when it cannot be read): the device
  // panel measures and warns about memory against it.
  virtual void model_file_size(std::optional<std::uint64_t> bytes) = 0;
  // The model was released: the typed text waits for no model and its job is dropped, and the
  // device panel has no model file any more.
  virtual void model_released() = 0;
  // The load failed: the typed text no longer waits for the model to be ready.
  virtual void model_load_failed() = 0;
  // Asks the window to redraw.
  virtual void notify() = 0;
};

}  // namespace tolvane::models
