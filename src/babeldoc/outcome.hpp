#pragma once

// How one engine run ended: the outcome, its log word and its written-out text.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "babeldoc/io_error.hpp"

namespace babeldoc {

// The engine's unit counters, in the order of its result line.
struct Units {
  std::uint64_t total = 0;
  std::uint64_t translated = 0;
  std::uint64_t failed = 0;
  std::uint64_t unparsed_requests = 0;
  std::uint64_t placeholder_mismatch = 0;
  std::uint64_t incomplete_answers = 0;
  std::uint64_t empty_answers = 0;
  std::uint64_t invalid_answers = 0;
  std::uint64_t skipped_no_letters = 0;
  std::uint64_t connection_errors = 0;

  friend bool operator==(const Units&, const Units&) = default;
};

// The fields of the engine's success result.
struct Saved {
  std::filesystem::path output;
  std::optional<std::uint32_t> pages;
  std::uint32_t input_pages = 0;
  Units units;
  double seconds = 0;
  bool nothing_to_translate = false;

  friend bool operator==(const Saved&, const Saved&) = default;
};

// Why a result line was not accepted.
enum class ResultProblem : std::uint8_t {
  Empty,
  SeveralLines,
  Malformed,
  TooLong,
  Schema,
  Mismatch,
  UnknownExit,
  MissingOutput,
  PipesOpen,
};
std::string_view result_problem_name(ResultProblem problem);

namespace outcome {
struct Ok { Saved saved; friend bool operator==(const Ok&, const Ok&) = default; };
struct Partial { Saved saved; friend bool operator==(const Partial&, const Partial&) = default; };
struct Refused { std::string code; friend bool operator==(const Refused&, const Refused&) = default; };
struct TranslatorFailed { std::string code; friend bool operator==(const TranslatorFailed&, const TranslatorFailed&) = default; };
struct AssetsMissing { friend bool operator==(const AssetsMissing&, const AssetsMissing&) = default; };
struct BabeldocFailed {
  std::string code;
  std::optional<std::filesystem::path> leftover_folder;
  friend bool operator==(const BabeldocFailed&, const BabeldocFailed&) = default;
};
struct Interrupted { friend bool operator==(const Interrupted&, const Interrupted&) = default; };
struct Crashed { std::optional<int> exit_code; friend bool operator==(const Crashed&, const Crashed&) = default; };
struct InvalidResult { ResultProblem problem; friend bool operator==(const InvalidResult&, const InvalidResult&) = default; };
struct SpawnFailed { IoErrorKind kind; friend bool operator==(const SpawnFailed&, const SpawnFailed&) = default; };
struct EndpointFailed { IoErrorKind kind; friend bool operator==(const EndpointFailed&, const EndpointFailed&) = default; };
struct WorkDirFailed { IoErrorKind kind; friend bool operator==(const WorkDirFailed&, const WorkDirFailed&) = default; };
struct WorkParentNotPrivate { friend bool operator==(const WorkParentNotPrivate&, const WorkParentNotPrivate&) = default; };
}  // namespace outcome

using RunOutcome =
    std::variant<outcome::Ok, outcome::Partial, outcome::Refused, outcome::TranslatorFailed, outcome::AssetsMissing,
                 outcome::BabeldocFailed, outcome::Interrupted, outcome::Crashed, outcome::InvalidResult,
                 outcome::SpawnFailed, outcome::EndpointFailed, outcome::WorkDirFailed,
                 outcome::WorkParentNotPrivate>;

// "ok", "partial", the code of Refused, TranslatorFailed and BabeldocFailed,
// "assets_missing", "interrupted", "crashed", "invalid_result", "spawn_failed",
// "endpoint_failed", "work_dir_failed" or "work_parent_not_private".
std::string outcome_word(const RunOutcome& outcome);

// The outcome written out with its variant name and fields, for example
// InvalidResult(Mismatch), SpawnFailed(NotFound) or
// BabeldocFailed { code: "output_failed", leftover_folder: None }.
std::string outcome_text(const RunOutcome& outcome);

// The Saved record of Ok and Partial, else none.
const Saved* saved_of(const RunOutcome& outcome);

// A duration with one decimal and a unit chosen by its size: 95.2s, 850.0ms, 12.0µs, 7.0ns.
std::string format_duration(std::chrono::nanoseconds duration);

}  // namespace babeldoc
