#pragma once

// What the recommendation reads of the main view: the user's first-run languages, the
// catalogue models on disk, the memory figure and the setup's flags.

#include <optional>
#include <string>
#include <vector>

#include "app/first_run/recommendation.hpp"
#include "app/view/translator_view.hpp"

namespace tolvane::first_run {

using view::TranslatorView;

struct OnDiskModels {
  std::vector<OnDiskModel> models;
  std::optional<std::string> interface_language;
  bool catalog_model_ready = false;
};

// The stored first-run languages (known codes, each once); else, while setup is pending
// and no automatic pair is stored, the first two system languages ("en" added to a single
// other one, "en" for none); else the codes of the automatic or default target. Never empty.
std::vector<std::string> initial_languages(const TranslatorView& view);
OnDiskModels installed_catalog_models(const TranslatorView& view);
// The memory figure: the view's stored value, else the first CPU device's, else 0.
std::uint64_t memory_figure(const TranslatorView& view);
RecommendationContext recommendation_context(const TranslatorView& view, std::vector<std::string> languages,
                                             const OnDiskModels& on_disk);
// The three above for the view's first-run languages.
RecommendationContext current_context(const TranslatorView& view);
// The recommended catalogue model of the main view; `file_view` when it is for the file tab.
const CatalogEntry* recommend_model(const TranslatorView& view, bool file_view);

}  // namespace tolvane::first_run
