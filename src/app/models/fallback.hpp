#pragma once

// The smaller model the recovery card offers after a model ran out of memory: one that is
// installed and may be used at once, else one that can be downloaded, that fits this
// computer's memory and translates the pair in force.

#include <cstdint>
#include <optional>
#include <string>

#include "app/models/context.hpp"
#include "engine/models.hpp"

namespace tolvane::models {

using engine::models::CatalogEntry;

// What one search reads; the free space of the models folder is asked at most once.
struct FallbackSearch {
  const ModelReads* reads = nullptr;
  std::uint64_t memory = 0;
  std::optional<std::string> source;
  std::string target;
  std::optional<engine::models::DocumentKind> kind;  // the loaded file's kind on the file tab
  bool both_directions = false;                      // an automatic pair: the reverse direction must work too
  bool installed = true;                             // wanted: usable now (true) or to be downloaded (false)
  // The free-space slot: empty until the first test that needs it.
  mutable std::optional<std::optional<std::uint64_t>> free_space;
};

// A search context for the pair in force, this computer's memory and the models folder
// (wanted: installed); `m` must outlive it.
FallbackSearch fallback_search(const ModelReads& m);

// Whether `candidate` may stand in for `failed`: smaller, not another quantisation of the same
// PLaMo size, fits half the memory, translates the pair, and is installed and loadable (or
// can be downloaded with 1 GB to spare), as the search wants.
bool is_smaller_fallback(const CatalogEntry& failed, const FallbackSearch& search,
                         const CatalogEntry& candidate);

struct SmallerModel {
  const CatalogEntry* entry = nullptr;
  bool download = false;  // must be downloaded first
};
// The smaller model for a failed catalogue model: installed ones first, then downloads. Among
// the candidates of a pass: the best of those whose format lists checked pairs into the target,
// else the automatic choice by language, else the largest PLaMo size for the target.
std::optional<SmallerModel> find_smaller_model(const ModelReads& m, const CatalogEntry& failed);

}  // namespace tolvane::models
