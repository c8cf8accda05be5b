#pragma once

// What the first-run setup works on: its own state, the models area's state and ports (the
// settings among them) and the host for what it asks of the window above it; and what the
// recommendation reads of them: the user's first-run languages, the catalogue models on disk,
// the memory figure and the setup's flags.

#include <optional>
#include <string>
#include <vector>

#include "app/first_run/host.hpp"
#include "app/first_run/recommendation.hpp"
#include "app/models/context.hpp"

namespace tolvane::first_run {

// The setup's own state between renders.
struct SetupState {
  // The catalogue model the setup downloads or prepares.
  const CatalogEntry* download_entry = nullptr;
  // The language picker is open.
  bool add_language_open = false;
};

// What the setup's page and the recommendation read.
struct FirstRunReads {
  const SetupState& setup;
  models::ModelReads models;
  const FirstRunHost& host;
};

// What the setup's buttons change.
struct FirstRunContext {
  SetupState& setup;
  models::ModelContext models;
  FirstRunHost& host;

  operator FirstRunReads() const { return {setup, models, host}; }
};

struct OnDiskModels {
  std::vector<OnDiskModel> models;
  std::optional<std::string> interface_language;
  bool catalog_model_ready = false;
};

// The stored first-run languages (known codes, each once); else, while setup is pending
// and no automatic pair is stored, the first two system languages ("en" added to a single
// other one, "en" for none); else the codes of the automatic or default target. Never empty.
std::vector<std::string> initial_languages(const FirstRunReads& ctx);
OnDiskModels installed_catalog_models(const FirstRunReads& ctx);
// The memory figure: the view's stored value, else the first CPU device's, else 0.
std::uint64_t memory_figure(const FirstRunReads& ctx);
RecommendationContext recommendation_context(const FirstRunReads& ctx, std::vector<std::string> languages,
                                             const OnDiskModels& on_disk);
// The three above for the view's first-run languages.
RecommendationContext current_context(const FirstRunReads& ctx);
// The recommended catalogue model of the main view; `file_view` when it is for the file tab.
const CatalogEntry* recommend_model(const FirstRunReads& ctx, bool file_view);

}  // namespace tolvane::first_run
