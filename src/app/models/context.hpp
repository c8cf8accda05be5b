#pragma once

// What the model operations work on. `ModelContext` holds references to the models area's own
// state, which the operations change (the model's life and choice, the status line, the
// records, the last failure and the Models window's panel), to the settings and language state
// they update, to the ports they use, and to the host for what they ask of the window above
// them. `ModelReads` is the same seen read-only, for the queries.

#include <optional>
#include <vector>

#include "app/lang/state.hpp"
#include "app/models/choice.hpp"
#include "app/models/choice_state.hpp"
#include "app/models/model_host.hpp"
#include "app/models/model_life.hpp"
#include "app/models/panel.hpp"
#include "app/models/records.hpp"
#include "app/models/status.hpp"
#include "app/ports/services.hpp"
#include "app/ports/worker.hpp"
#include "appdata/settings.hpp"
#include "engine/llama.hpp"

namespace tolvane::models {

using Devices = std::optional<std::vector<engine::llama::InferenceDevice>>;

struct ModelReads {
  const ModelLife& life;
  const ModelChoiceState& choice;
  const StatusKind& status;
  const ModelRecords& records;
  const std::optional<LoadFailure>& load_failure;
  const ModelsPanel& panel;
  const appdata::settings::Settings& settings;
  const lang::LanguageState& languages;
  // The worker's devices, once it reported them.
  const Devices& devices;
  // The disk, asked about model files.
  ports::ModelFiles& files;
  const ModelHost& host;
};

struct ModelContext {
  ModelLife& life;
  ModelChoiceState& choice;
  StatusKind& status;
  ModelRecords& records;
  std::optional<LoadFailure>& load_failure;
  ModelsPanel& panel;
  appdata::settings::Settings& settings;
  lang::LanguageState& languages;
  const Devices& devices;
  ports::Worker& worker;
  ports::ModelFiles& files;
  ports::SettingsStore& settings_store;
  ModelHost& host;

  operator ModelReads() const {
    return {life, choice, status, records, load_failure, panel, settings, languages, devices, files, host};
  }
};

}  // namespace tolvane::models
