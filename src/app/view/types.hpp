#pragma once

// The values the translator view keeps: the status line's state, the model choice (the
// models area's, named here too), a typed-text request and what the window asks before it can
// translate, the records of the streamed output, and the select states the window draws.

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

// ---- Status line ----------------------------------------------------------------------

enum class QuickWaitReason : std::uint8_t { Model = 0, Glossary = 1, Pair = 2, Source = 3, File = 4 };

namespace status {
struct NoModel {};
struct Unloaded {};
struct LicenseRequired {};
struct Loading {
  float progress = 0;
};
struct Measuring {
  bool first = false;  // the first measurement of this machine's devices
  std::uint64_t step = 0, count = 0;
};
struct Ready {};
struct Translating {
  std::string target;
  bool multi_chunk = false;
  std::uint64_t step = 0, count = 0;
};
struct Done {
  std::uint64_t tokens = 0;
  double speed = 0;  // tokens per second
  std::uint64_t cut_count = 0;
  engine::Duration elapsed;
};
struct Cached {
  std::uint64_t cut_count = 0;
};
struct Stopped {};
struct Truncated {};
struct Error {
  std::string message;
};
struct QuickWaiting {
  QuickWaitReason reason = QuickWaitReason::Model;
};
struct QuickDone {};
}  // namespace status

// The state of the status line; the variant index is its tag, 0 to 13.
using StatusKind =
    std::variant<status::NoModel, status::Unloaded, status::LicenseRequired, status::Loading,
                 status::Measuring, status::Ready, status::Translating, status::Done, status::Cached,
                 status::Stopped, status::Truncated, status::Error, status::QuickWaiting, status::QuickDone>;

// Loading or Measuring: the model is being prepared.
inline bool is_preparing(const StatusKind& s) {
  return std::holds_alternative<status::Loading>(s) || std::holds_alternative<status::Measuring>(s);
}

// ---- Typed-text request ---------------------------------------------------------------

struct TextRequest {
  std::string target;
  std::optional<std::string> source;
  std::string context;
  std::vector<appdata::glossary::GlossaryEntry> glossary;
  std::optional<bool> politeness;  // true polite, false plain, none the default style
  std::uint64_t chunk_tokens = appdata::kDefaultChunkTokens;
  std::uint64_t history_tokens = appdata::kDefaultHistoryTokens;
  std::string text;
  // The model the request is translated with: an equal text for another model is a new
  // request, so a switch of model never shows the other model's output.
  std::optional<ModelChoice> model;

  // The part that travels to the worker.
  engine::RequestOptions options() const;
  bool operator==(const TextRequest&) const = default;
};

// What the language prompts ask or say before the typed text can be translated.
namespace requirement {
struct AskTarget {
  std::string language;
};
struct AskSource {
  TargetLanguage pair;
};
struct PlamoUnsupported {
  std::string language;
};
struct PairUnsupported {
  std::optional<std::string> source;
  std::string target;
};
struct PairNeedsMemory {
  std::string source, target;
};
}  // namespace requirement
using TextRequirement =
    std::variant<requirement::AskTarget, requirement::AskSource, requirement::PlamoUnsupported,
                 requirement::PairUnsupported, requirement::PairNeedsMemory>;

// ---- Streamed output ------------------------------------------------------------------

struct ChunkRange {
  std::uint64_t source_start = 0, source_end = 0, output_start = 0;
  bool operator==(const ChunkRange&) const = default;
};
struct CutPassage {
  std::uint64_t source_start = 0, source_end = 0, output_start = 0, output_end = 0;
  bool operator==(const CutPassage&) const = default;
};
struct CurrentChunk {
  std::uint64_t source_start = 0, source_end = 0, pieces_before = 0;
};
// One finished translation of the cache.
struct CacheEntry {
  TextRequest request;
  std::string output;
  std::vector<ChunkRange> chunk_ranges;
  std::vector<CutPassage> cut_passages;
};
inline constexpr std::size_t kCacheCapacity = 64;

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

// ---- Devices --------------------------------------------------------------------------

// A device measurement the worker runs: one the user asked for, the first one of this
// machine's devices, or none.
enum class MeasuringState : std::uint8_t { Requested, FirstMeasurement, None };

}  // namespace tolvane::view
