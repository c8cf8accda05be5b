#pragma once

// The values the translator view keeps: the alignment of the typed text with its translation
// and the select states the window draws; and, named here too, the status line's state, the
// model choice and the device measurement (the models area's), and a typed-text request, what
// the window asks before it can translate and the records of the streamed output (the
// typed-text job's).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/lang/choices.hpp"
#include "app/lang/state.hpp"
#include "app/models/choice.hpp"
#include "app/models/model_life.hpp"
#include "app/models/status.hpp"
#include "app/typed/stream.hpp"
#include "appdata/glossary.hpp"
#include "appdata/settings.hpp"
#include "appdata/token_budgets.hpp"
#include "engine/models.hpp"
#include "engine/types.hpp"

namespace tolvane::view {

using appdata::settings::TargetLanguage;
using engine::models::CatalogEntry;

// ---- Model choice (the models area's) ------------------------------------------------

using models::LoadFailure;
using models::ModelChoice;
using models::model_choice_eq;

// ---- Status line (the models area's) ------------------------------------------------

using models::is_preparing;
using models::QuickWaitReason;
using models::StatusKind;
namespace status = models::status;

// ---- Typed-text request and its streamed output (the typed-text job's) -----------------

using typed::CacheEntry;
using typed::ChunkRange;
using typed::CurrentChunk;
using typed::CutPassage;
using typed::kCacheCapacity;
using typed::TextRequest;
using typed::TextRequirement;
namespace requirement = typed::requirement;

// ---- Source/translation alignment -----------------------------------------------------

// One entry of the source/translation alignment: byte ranges of the request text and of
// the output.
struct AlignEntry {
  std::uint64_t source_start = 0, source_end = 0, output_start = 0, output_end = 0;
  bool operator==(const AlignEntry&) const = default;
};
struct AlignmentCache {
  std::uint64_t output_len = 0;
  std::size_t chunks = 0;
  bool running = false;
  std::vector<AlignEntry> table;
};

// ---- Selects ------------------------------------------------------------------------

// A searchable select as the window draws it: its rows and the chosen row.
template <typename V>
struct SelectState {
  std::vector<lang::Choice<V>> items;
  std::optional<std::size_t> selected;

  void set_items(std::vector<lang::Choice<V>> rows, const V& value) {
    items = std::move(rows);
    select(value);
  }
  void select(const V& value) {
    selected.reset();
    for (std::size_t i = 0; i < items.size(); ++i)
      if (items[i].value == value) {
        selected = i;
        return;
      }
  }
  const V* selected_value() const { return selected ? &items[*selected].value : nullptr; }
};

// The target select: its sectioned list and the chosen entry.
struct TargetSelectState {
  lang::TargetList list;
  std::optional<TargetLanguage> selected;
  // The first entry is the automatic target; `follows_settings` is whether the target
  // currently follows the settings automatically.
  std::optional<bool> automatic_item;
};

// ---- Devices (the models area's) -----------------------------------------------------

using models::MeasuringState;

}  // namespace tolvane::view
