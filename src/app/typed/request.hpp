#pragma once

// One translation request of the typed text (a text file's run sends the same kind), the
// options it is built from, what the language prompts ask before the typed text can be
// translated, and the worker job a request becomes. Implemented with the job's state
// (job_state.hpp) in text_job.cpp.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/lang/state.hpp"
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

// The options of one translation as the window holds them.
struct TranslationOptions {
  std::string context;
  std::vector<appdata::glossary::GlossaryEntry> glossary;
  std::vector<lang::CodePair> automatic_pairs;
  std::optional<std::string_view> source;
  TargetLanguage pair;
  bool source_chosen = false;
  engine::Family prompt_format = engine::Family::Plamo;
  appdata::settings::StyleChoice style = appdata::settings::StyleChoice::Default;
  std::uint64_t chunk_tokens = appdata::kDefaultChunkTokens;
  std::uint64_t history_tokens = appdata::kDefaultHistoryTokens;
  std::optional<ModelChoice> model;
};

// The request for a text in the language `code` (none: not known): the target of the user's
// automatic pairs for it, else the pair's target for it, and the Japanese style for a PLaMo
// prompt into Japanese.
TextRequest build_text_request(const TranslationOptions& options, std::string text,
                               std::optional<std::string_view> code);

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
