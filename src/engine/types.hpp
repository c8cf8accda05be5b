/*
 * Holds mostly plain data whose members have defaults, so a value can be filled in step by step. A
 * request borrows its options and text but owns its history. The control tokens of a model sit in
 * one PromptFormat alternative, from which family_of derives the Family without a separate tag.
 * Errors come from EngineError's factories, which set the kind together with the fields that
 * message() reads for it.
 */
#pragma once

// Values shared by the translation engine's modules: requests, prompt families,
// generation results and the engine's error type.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "appdata/glossary.hpp"

namespace engine {

using Token = std::int32_t;

// One fixed term pair of the user's glossary.
using GlossaryEntry = appdata::glossary::GlossaryEntry;

enum class Style : std::uint8_t { Plain, Polite };

struct RequestOptions {
  std::string target;
  std::string context;
  std::vector<GlossaryEntry> glossary;
  // None means that no source language was named; UnsupportedPair is the error for a model that
  // requires an explicit pair.
  std::optional<std::string> source;
  std::optional<Style> style;
};

struct HistoryEntry {
  std::string source;
  std::string translation;
};

// options and text are not owned, so both must outlive the request; options is null until it is
// set.
struct TranslationRequest {
  const RequestOptions* options = nullptr;
  std::vector<HistoryEntry> history;
  std::string_view text;
};

// Token ids of the seven PLaMo control tokens: bos, tag, msg, key, val, index, item.
struct PlamoTokens {
  // The accessors read fixed places, so filling the ids in another order would make bos(), tag()
  // and msg() return the wrong tokens.
  Token ids[7] = {};
  Token bos() const { return ids[0]; }
  Token tag() const { return ids[1]; }
  Token msg() const { return ids[2]; }
};

// Ids start at -1, not 0, because 0 can be a real token id.
struct HyMt2Tokens {
  bool user_turn = false;
  Token user = -1;
  Token bos = -1;
  Token assistant = -1;
  Token end = -1;
};

struct IndexTokens {
  std::vector<Token> suffix;
  Token im_start = -1;
  Token im_end = -1;
  Token think = -1;
};

using PromptFormat = std::variant<PlamoTokens, HyMt2Tokens, IndexTokens>;

enum class Family : std::uint8_t { Plamo = 0, HyMt2 = 1, Index = 2 };

// family_of reads the family from the alternative's index: each alternative sits at the
// place its family's value gives.
static_assert(std::variant_size_v<PromptFormat> == 3);
static_assert(std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(Family::Plamo), PromptFormat>, PlamoTokens>);
static_assert(std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(Family::HyMt2), PromptFormat>, HyMt2Tokens>);
static_assert(std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(Family::Index), PromptFormat>, IndexTokens>);

inline Family family_of(const PromptFormat& f) { return static_cast<Family>(f.index()); }
// The variant name of a prompt family: "PlamoPfml", "HyMt2" or "IndexTranslate".
std::string_view format_name(Family family);

struct PromptField {
  enum class Kind : std::uint8_t {
    SourceText,
    HistorySource,
    HistoryTranslation,
    GlossarySource,
    GlossaryTarget
  };
  Kind kind = Kind::SourceText;
  // Counts only for history and glossary fields; the message for SourceText leaves it out.
  std::size_t position = 0;
};

struct PromptError {
  enum class Kind : std::uint8_t { EmptyField, StyleNeedsJapanese };
  Kind kind = Kind::EmptyField;
  // Read only for EmptyField; StyleNeedsJapanese leaves it at its default.
  PromptField field;
  std::string message() const;
};

// One struct serves all kinds, so check kind before reading a field: those of other kinds just
// keep their defaults.
struct EngineError {
  enum class Kind : std::uint8_t {
    Prompt,
    Llama,
    ModelLoad,
    Context,
    Decode,
    Batch,
    NotPlamoModel,
    MissingControlToken,
    UnsupportedPair,
    StyleUnsupported,
    RepeatedInstructions,
    PromptTooLong,
  };
  Kind kind = Kind::Llama;
  PromptError prompt;             // Prompt
  std::string text;               // Llama, ModelLoad, Context, Batch, NotPlamoModel, MissingControlToken
  // The raw number is kept for callers; message() prints text, which decode() fills as well.
  std::int64_t code = 0;          // Decode
  Family family = Family::Plamo;  // UnsupportedPair
  std::uint64_t tokens = 0, context = 0;  // PromptTooLong

  std::string message() const;

  // Suits kinds that need text or nothing more. Kinds with other fields have their own factories
  // below, since of() would leave those fields at their defaults.
  static EngineError of(Kind kind, std::string text = {}) {
    EngineError e;
    e.kind = kind;
    e.text = std::move(text);
    return e;
  }
  static EngineError decode(std::int32_t code);
  static EngineError prompt_error(PromptError p) {
    EngineError e;
    e.kind = Kind::Prompt;
    e.prompt = p;
    return e;
  }
  static EngineError unsupported_pair(Family f) {
    EngineError e;
    e.kind = Kind::UnsupportedPair;
    e.family = f;
    return e;
  }
  static EngineError too_long(std::uint64_t tokens, std::uint64_t context) {
    EngineError e;
    e.kind = Kind::PromptTooLong;
    e.tokens = tokens;
    e.context = context;
    return e;
  }
};

struct Duration {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;
  double seconds() const { return static_cast<double>(secs) + static_cast<double>(nanos) / 1e9; }
  Duration& operator+=(const Duration& o) {
    secs += o.secs;
    nanos += o.nanos;
    // One carry is enough as long as both sides keep nanos below 1,000,000,000: the sum is then at
    // most 1,999,999,998, which also fits 32 bits. Adding 1 s 600,000,000 ns to itself gives 2 s
    // 1,200,000,000 ns, carried to 3 s 200,000,000 ns.
    if (nanos >= 1'000'000'000u) {
      nanos -= 1'000'000'000u;
      secs += 1;
    }
    return *this;
  }
};

struct StopReason {
  enum class Kind : std::uint8_t { Finished, Cancelled, ContextFull, Repetition, LengthLimit, Incomplete };
  Kind kind = Kind::Finished;
  std::uint64_t kept = 0;  // Repetition: bytes of the emitted output worth keeping

  static StopReason of(Kind k, std::uint64_t kept = 0) { return StopReason{k, kept}; }
  // Tests the kind alone, whereas == also compares kept, so two Repetition stops with different
  // kept values are unequal.
  bool is(Kind k) const { return kind == k; }
  bool operator==(const StopReason&) const = default;
};

struct GenerationParams {
  std::uint64_t max_tokens = 0;
  bool retry = false;
  bool markers = false;
  bool self_closing = false;
};

// A default result already reads as Finished with zero counts, so any other ending must be written
// to stop.
struct GenerationResult {
  StopReason stop;
  Duration prompt_time;
  Duration generation_time;
  std::uint64_t prompt_tokens = 0;
  std::uint64_t generated_tokens = 0;
  std::uint64_t extra_attempts = 0;
  std::uint64_t pieces_given_up = 0;
  std::uint64_t echo_events = 0;
};

// Unclassified is zero, so a value-initialised kind claims no particular cause.
enum class LoadFailureKind : std::uint8_t { Unclassified = 0, InvalidFile = 1, OutOfMemory = 2 };

}  // namespace engine
