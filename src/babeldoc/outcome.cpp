/*
 * Turns the result of an engine run into text for people and logs. One visitor maps the outcome to
 * a short word, another writes it out with its fields, and both pick the branch by the variant's
 * active alternative. Text and paths from outside go through one quoting helper, so a line break
 * in them cannot split the written-out line. Nothing here keeps state between calls.
 */
#include "babeldoc/outcome.hpp"

#include <array>

#include <fmt/format.h>

namespace babeldoc {

namespace {

// Merges several lambdas into one callable, so std::visit picks the branch by overload resolution.
// The using line is needed because call operators from different bases would otherwise be
// ambiguous.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};

// A text in double quotes, with quotes, backslashes and control characters escaped.
std::string quote_text(std::string_view text) {
  std::string out = "\"";
  // The unsigned type matters: as a signed char, bytes from 0x80 up would be negative and pass the
  // test for control characters. This way UTF-8 sequences are copied unchanged.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\u{{{:x}}}", c);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
  return out;
}

std::string saved_text(std::string_view variant, const Saved& s) {
  return fmt::format("{}(Saved {{ output: {}, pages: {}, input_pages: {}, seconds: {}, nothing_to_translate: {} }})",
                     variant, quote_text(s.output.native()), s.pages ? fmt::format("Some({})", *s.pages) : "None",
                     s.input_pages, s.seconds, s.nothing_to_translate);
}

}  // namespace

std::string_view result_problem_name(ResultProblem problem) {
  // The order must match the enumerators of ResultProblem, since the value is the index: Mismatch
  // is 5 and picks the sixth name. A value past the end reads as "Malformed".
  static constexpr std::array<std::string_view, 9> kNames = {
      "Empty", "SeveralLines", "Malformed", "TooLong", "Schema", "Mismatch", "UnknownExit", "MissingOutput", "PipesOpen"};
  const auto index = static_cast<std::size_t>(problem);
  return index < kNames.size() ? kNames[index] : "Malformed";
}

std::string outcome_word(const RunOutcome& outcome) {
  using namespace outcome;
  // std::visit needs the same return type from every branch, so those that return a literal name
  // std::string explicitly. An alternative added to RunOutcome without a branch here does not
  // compile.
  return std::visit(Overload{
                        [](const Ok&) -> std::string { return "ok"; },
                        [](const Partial&) -> std::string { return "partial"; },
                        [](const Refused& r) { return r.code; },
                        [](const TranslatorFailed& t) { return t.code; },
                        [](const AssetsMissing&) -> std::string { return "assets_missing"; },
                        [](const BabeldocFailed& b) { return b.code; },
                        [](const Interrupted&) -> std::string { return "interrupted"; },
                        [](const Crashed&) -> std::string { return "crashed"; },
                        [](const InvalidResult&) -> std::string { return "invalid_result"; },
                        [](const SpawnFailed&) -> std::string { return "spawn_failed"; },
                        [](const EndpointFailed&) -> std::string { return "endpoint_failed"; },
                        [](const WorkDirFailed&) -> std::string { return "work_dir_failed"; },
                        [](const WorkParentNotPrivate&) -> std::string { return "work_parent_not_private"; },
                    },
                    outcome);
}

std::string outcome_text(const RunOutcome& outcome) {
  using namespace outcome;
  return std::visit(
      Overload{
          [](const Ok& o) { return saved_text("Ok", o.saved); },
          [](const Partial& p) { return saved_text("Partial", p.saved); },
          [](const Refused& r) { return fmt::format("Refused {{ code: {} }}", quote_text(r.code)); },
          [](const TranslatorFailed& t) { return fmt::format("TranslatorFailed {{ code: {} }}", quote_text(t.code)); },
          [](const AssetsMissing&) -> std::string { return "AssetsMissing"; },
          [](const BabeldocFailed& b) {
            return fmt::format("BabeldocFailed {{ code: {}, leftover_folder: {} }}", quote_text(b.code),
                               b.leftover_folder ? fmt::format("Some({})", quote_text(b.leftover_folder->native()))
                                                 : std::string("None"));
          },
          [](const Interrupted&) -> std::string { return "Interrupted"; },
          [](const Crashed& c) {
            return fmt::format("Crashed {{ exit_code: {} }}",
                               c.exit_code ? fmt::format("Some({})", *c.exit_code) : std::string("None"));
          },
          [](const InvalidResult& i) { return fmt::format("InvalidResult({})", result_problem_name(i.problem)); },
          [](const SpawnFailed& s) { return fmt::format("SpawnFailed({})", io_error_kind_name(s.kind)); },
          [](const EndpointFailed& e) { return fmt::format("EndpointFailed({})", io_error_kind_name(e.kind)); },
          [](const WorkDirFailed& w) { return fmt::format("WorkDirFailed({})", io_error_kind_name(w.kind)); },
          [](const WorkParentNotPrivate&) -> std::string { return "WorkParentNotPrivate"; },
      },
      outcome);
}

// The pointer refers into the given outcome, so it is valid only while that object lives and keeps
// its alternative.
const Saved* saved_of(const RunOutcome& outcome) {
  if (const auto* ok = std::get_if<outcome::Ok>(&outcome)) return &ok->saved;
  if (const auto* partial = std::get_if<outcome::Partial>(&outcome)) return &partial->saved;
  return nullptr;
}

std::string format_duration(std::chrono::nanoseconds duration) {
  // A negative duration counts as zero and prints as 0.0ns.
  const long long ns = std::max<long long>(0, duration.count());
  // Units are tried from the largest down, before rounding: 850,000,000 ns fails this test and
  // prints as 850.0ms, while 999,990,000 ns stays in milliseconds and prints as 1000.0ms.
  if (ns >= 1'000'000'000) return fmt::format("{:.1f}s", static_cast<double>(ns) / 1e9);
  if (ns >= 1'000'000) return fmt::format("{:.1f}ms", static_cast<double>(ns) / 1e6);
  if (ns >= 1'000) return fmt::format("{:.1f}µs", static_cast<double>(ns) / 1e3);
  return fmt::format("{:.1f}ns", static_cast<double>(ns));
}

}  // namespace babeldoc
