#pragma once

// The sentences of the model step that name language pairs and what a model translates.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "app/first_run/recommendation.hpp"

namespace tolvane::first_run {

// "Japanese, French, German, 2 more with English", or "Japanese with Korean, plus 1 more".
std::string language_pairs_text(std::span<const Pair> pairs);
// What the shown model translates of the user's languages (possibly empty).
std::string coverage_sentence(std::span<const Pair> covered, const CatalogEntry& shown,
                              std::span<const std::string> first_run_languages);
// The speed ratio label of the lighter model: "setup.lighter_size_speed" when the shown
// model is at least 1.5 times slower, else "setup.lighter_size".
std::string lighter_label(std::uint64_t size, std::optional<std::uint32_t> shown_speed,
                          std::optional<std::uint32_t> lighter_speed);

}  // namespace tolvane::first_run
