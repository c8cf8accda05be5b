#pragma once

// One translation request of the typed text (a text file's run sends the same kind), what the
// language prompts ask before the typed text can be translated, and the worker job a request
// becomes.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/models/choice.hpp"
#include "appdata/glossary.hpp"
#include "appdata/settings.hpp"
#include "appdata/token_budgets.hpp"
#include "engine/types.hpp"
#include "engine/worker.hpp"

namespace tolvane::typed {

using appdata::settings::TargetLanguage;
using models::ModelChoice;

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

// The worker job of a typed-text request, or of a text file's run (`from_file`): its
// options, history and text, and its chunk budget raised to the 64 tokens a chunk holds
// at least.
engine::worker::TranslateText text_job(const TextRequest& request, std::string failure_text, bool from_file);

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

}  // namespace tolvane::typed
