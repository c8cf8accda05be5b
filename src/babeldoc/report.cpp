/*
 * Judges what the engine printed against how it ended, and turns the pair into a run outcome or a
 * check status. read accepts a single JSON line and passes it through ordered checks: the process
 * end, the text, the schema and the exit code, then either the failure fields or the success
 * fields with their cross-checks. The first check that fails decides the result, so moving one
 * changes which problem is reported. read_check_result shares the line splitting but applies
 * looser rules and answers with a BabeldocStatus.
 */
#include "babeldoc/report.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

#include "appdata/utf8.hpp"
#include "babeldoc/workdir.hpp"

namespace babeldoc::report {

namespace {

using nlohmann::json;

// Covers Unicode white space and not just ASCII, so a line holding nothing but U+00A0 or U+3000
// counts as blank.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Whether a valid UTF-8 line holds only white space.
bool is_blank(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size()) {
    // Decoding relies on valid UTF-8; both public readers check the whole text before they split
    // it into lines.
    const appdata::utf8::Decoded d = appdata::utf8::decode(line, i);
    if (!is_white_space(d.value)) return false;
    i += d.length;
  }
  return true;
}

std::optional<json> parse_line(std::string_view line) {
  try {
    return json::parse(line.begin(), line.end());
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

// A JSON integer that fits a signed 64-bit value.
std::optional<std::int64_t> as_i64(const json& v) {
  // The JSON library stores a parsed non-negative integer as unsigned, and is_number_integer is
  // true for that kind as well, so the unsigned case must come first. 9223372036854775808 then
  // gives none instead of wrapping to a negative value.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::uint64_t> as_u64(const json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  // Reached for integers stored as signed: -1 gives none, and so does a fraction such as 1.0,
  // which is not an integer to the library.
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

std::optional<std::uint32_t> as_u32(const json& v) {
  auto u = as_u64(v);
  // 4294967295 is the largest value that passes; 4294967296 gives none rather than being cut to 0.
  if (!u || *u > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*u);
}

// Null means the key is absent; a key holding JSON null gives a pointer to that null, so callers
// test both where null is allowed. The pointer reaches into `object` and lives no longer than it.
const json* field(const json& object, std::string_view key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

struct Malformed {};

// The success fields, or Malformed for a missing field or one of the wrong type.
struct Success {
  std::string status;
  std::string profile, source, target;
  std::uint32_t input_pages = 0;
  // Empty when the key is absent or null; a value of the wrong type fails the whole read.
  std::optional<std::uint32_t> pages;
  std::string output;
  bool dual_output_set = false;
  double seconds = 0;
  Units units;
  bool nothing_to_translate = false;
};

std::optional<Success> read_success(const json& o) {
  Success s;
  // Returns false for an absent key as well as a non-string, so the five texts are mandatory,
  // though an empty string passes.
  auto text = [&](std::string_view key, std::string& out) {
    const json* v = field(o, key);
    if (v == nullptr || !v->is_string()) return false;
    out = v->get<std::string>();
    return true;
  };
  if (!text("status", s.status) || !text("profile", s.profile) || !text("source", s.source) ||
      !text("target", s.target) || !text("output", s.output)) {
    return std::nullopt;
  }
  const json* input_pages = field(o, "input_pages");
  if (input_pages == nullptr) return std::nullopt;
  auto ip = as_u32(*input_pages);
  if (!ip) return std::nullopt;
  s.input_pages = *ip;
  if (const json* pages = field(o, "pages"); pages != nullptr && !pages->is_null()) {
    auto p = as_u32(*pages);
    if (!p) return std::nullopt;
    s.pages = *p;
  }
  // Any value but null sets the flag, whatever its type; read later turns such a report down as a
  // mismatch.
  if (const json* dual = field(o, "dual_output"); dual != nullptr && !dual->is_null()) s.dual_output_set = true;
  const json* seconds = field(o, "seconds");
  if (seconds == nullptr || !seconds->is_number()) return std::nullopt;
  s.seconds = seconds->get<double>();
  const json* units = field(o, "units");
  if (units == nullptr || !units->is_object()) return std::nullopt;
  // Pairs each JSON key with the member it fills, by pointers into `s`. All ten are required, so
  // one absent, negative or fractional counter voids the report; a new counter also needs the
  // array size raised.
  const std::array<std::pair<std::string_view, std::uint64_t*>, 10> counters = {{
      {"total", &s.units.total},
      {"translated", &s.units.translated},
      {"failed", &s.units.failed},
      {"unparsed_requests", &s.units.unparsed_requests},
      {"placeholder_mismatch", &s.units.placeholder_mismatch},
      {"incomplete_answers", &s.units.incomplete_answers},
      {"empty_answers", &s.units.empty_answers},
      {"invalid_answers", &s.units.invalid_answers},
      {"skipped_no_letters", &s.units.skipped_no_letters},
      {"connection_errors", &s.units.connection_errors},
  }};
  for (const auto& [key, target] : counters) {
    const json* v = field(*units, key);
    if (v == nullptr) return std::nullopt;
    auto u = as_u64(*v);
    if (!u) return std::nullopt;
    *target = *u;
  }
  const json* nothing = field(o, "nothing_to_translate");
  if (nothing == nullptr || !nothing->is_boolean()) return std::nullopt;
  s.nothing_to_translate = nothing->get<bool>();
  return s;
}

// An empty member stands for an absent key and for JSON null alike.
struct Failure {
  std::optional<std::string> leftover_folder;
  std::optional<std::string> refusal_code;
  std::optional<std::string> error_code;
};

// A `Code` object or null: the code when it is a string.
bool read_code(const json* v, std::optional<std::string>& out) {
  // True with `out` untouched means there is no code, false means a wrong shape. So null and
  // {"code": null} pass, while {"code": 7} and a bare string fail.
  if (v == nullptr || v->is_null()) return true;
  if (!v->is_object()) return false;
  const json* code = field(*v, "code");
  if (code == nullptr || code->is_null()) return true;
  if (!code->is_string()) return false;
  out = code->get<std::string>();
  return true;
}

std::optional<Failure> read_failure(const json& o) {
  Failure f;
  if (const json* left = field(o, "leftover_folder"); left != nullptr && !left->is_null()) {
    if (!left->is_string()) return std::nullopt;
    f.leftover_folder = left->get<std::string>();
  }
  // Both objects are read whatever the exit status was, so a misshapen "error" also voids a report
  // of a refusal.
  if (!read_code(field(o, "refusal"), f.refusal_code) || !read_code(field(o, "error"), f.error_code)) {
    return std::nullopt;
  }
  return f;
}

constexpr std::array<std::string_view, 17> kRefusalCodes = {
    "not_pdf",        "encrypted",     "editing_restricted", "protected",         "signed",
    "interactive_form", "too_many_pages", "too_large",        "unreadable",        "already_translated",
    "scanned_pdf",    "output_exists", "output_conflict",    "output_not_folder", "report_folder_missing",
    "invalid_pages",  "invalid_arguments"};
constexpr std::array<std::string_view, 4> kTranslatorCodes = {"endpoint_not_local", "endpoint_unreachable",
                                                              "translation_failed", "nothing_translated"};
constexpr std::array<std::string_view, 6> kEngineCodes = {"babeldoc_version", "babeldoc_failed", "output_failed",
                                                          "report_failed",    "cleanup_failed",  "internal_error"};

// Keeps arbitrary text from the report out of the outcome: a code passes only if its own list has
// it. "not_pdf" is a known refusal, but given as a translator error it becomes "unknown", as does
// a missing code.
template <std::size_t N>
std::string in_vocabulary(const std::optional<std::string>& code, const std::array<std::string_view, N>& words) {
  if (code && std::find(words.begin(), words.end(), *code) != words.end()) return *code;
  return "unknown";
}

std::string_view status_word_of_exit(int exit_status) {
  // An empty word means that the exit status has no failure report of its own; read then tells 0,
  // a success, from the rest, such as 1.
  switch (exit_status) {
    case 2: return "refused";
    case 3: return "translator_error";
    case 4: return "babeldoc_error";
    case 5: return "assets_missing";
    case 130: return "interrupted";
    default: return {};
  }
}

outcome::InvalidResult invalid(ResultProblem problem) { return {problem}; }

}  // namespace

// The views point into `bytes`, which must outlive them. "a\r\n\n  \nb" gives "a" and "b".
std::vector<std::string_view> non_blank_lines(std::string_view bytes) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // `start` may equal the size after a final newline; that round sees an empty line, drops it and
  // ends the loop.
  while (start <= bytes.size()) {
    const auto end = bytes.find('\n', start);
    std::string_view line = bytes.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // One carriage return is removed, and just when a newline followed it; a last line without a
    // newline keeps its own.
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (!line.empty() && !is_blank(line)) lines.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

RunOutcome read(std::string_view captured, bool cut, ChildEnd end, const Asked& asked, const workdir::RunFolder* run) {
  // Comes first because a child killed by a signal has no exit status to compare with, whatever it
  // printed.
  if (end.signalled) return outcome::Crashed{std::nullopt};
  // A shortened capture may end inside a character or the JSON text, so it is reported as too long
  // before either is examined.
  if (cut) return invalid(ResultProblem::TooLong);
  if (!appdata::utf8::is_valid(captured)) return invalid(ResultProblem::Malformed);
  const auto lines = non_blank_lines(captured);
  if (lines.empty()) {
    // Silence with a non-zero status is a crash that carries that status; silence with status 0 is
    // an invalid result.
    if (end.exit_status != 0) return outcome::Crashed{end.exit_status};
    return invalid(ResultProblem::Empty);
  }
  if (lines.size() > 1) return invalid(ResultProblem::SeveralLines);
  auto value = parse_line(lines.front());
  if (!value) return invalid(ResultProblem::Malformed);
  if (!value->is_object()) return invalid(ResultProblem::Malformed);
  const json& o = *value;
  const json* schema = field(o, "schema_version");
  // The version must be the integer 1; 1.0 is refused, as is "1".
  if (schema == nullptr || !schema->is_number_integer() || as_i64(*schema) != 1) return invalid(ResultProblem::Schema);
  const json* status = field(o, "status");
  const json* exit_code = field(o, "exit_code");
  if (status == nullptr || !status->is_string() || exit_code == nullptr) return invalid(ResultProblem::Malformed);
  std::optional<std::int64_t> reported;
  if (exit_code->is_number_integer()) reported = as_i64(*exit_code);
  if (!reported) return invalid(ResultProblem::Malformed);
  // The report has to repeat the status the process really ended with, so a line printed before a
  // later failure is not believed.
  if (*reported != end.exit_status) return invalid(ResultProblem::Mismatch);
  const std::string& word = status->get_ref<const std::string&>();

  const int exit_status = end.exit_status;
  if (const auto expected_word = status_word_of_exit(exit_status); !expected_word.empty()) {
    // The shape is checked before the word, so a report wrong in both ways counts as malformed,
    // not as a mismatch.
    auto failure = read_failure(o);
    if (!failure) return invalid(ResultProblem::Malformed);
    if (word != expected_word) return invalid(ResultProblem::Mismatch);
    switch (exit_status) {
      case 2: return outcome::Refused{in_vocabulary(failure->refusal_code, kRefusalCodes)};
      case 3: return outcome::TranslatorFailed{in_vocabulary(failure->error_code, kTranslatorCodes)};
      case 4: {
        outcome::BabeldocFailed failed{in_vocabulary(failure->error_code, kEngineCodes), std::nullopt};
        // The leftover folder is passed on for exit 4 alone; with the other failure statuses it is
        // checked for its type and then dropped.
        if (failure->leftover_folder) failed.leftover_folder = std::filesystem::path(*failure->leftover_folder);
        return failed;
      }
      case 5: return outcome::AssetsMissing{};
      // Stands for 130, the one status left that status_word_of_exit gives a word for.
      default: return outcome::Interrupted{};
    }
  }
  if (exit_status != 0) return invalid(ResultProblem::UnknownExit);

  // The exit status is 0 from here on. Missing fields are found before the status word is judged,
  // so "refused" with status 0 is malformed unless it carries all the success fields.
  auto s = read_success(o);
  if (!s) return invalid(ResultProblem::Malformed);
  const Units& u = s->units;
  // "ok" and "partial" must agree with the failed counter: zero for the first, at least one for
  // the second.
  if (s->status == "ok" && u.failed > 0) return invalid(ResultProblem::Mismatch);
  if (s->status == "partial" && u.failed == 0) return invalid(ResultProblem::Mismatch);
  if (s->status != "ok" && s->status != "partial") return invalid(ResultProblem::Mismatch);
  std::uint64_t sum = 0;
  // The units must add up: 7 translated, 2 failed and 1 skipped need a total of 10. The additions
  // are checked because huge counters could wrap round to a matching total; the other six counters
  // take no part.
  if (__builtin_add_overflow(u.translated, u.failed, &sum) ||
      __builtin_add_overflow(sum, u.skipped_no_letters, &sum) || sum != u.total) {
    return invalid(ResultProblem::Mismatch);
  }
  // The report must name the profile and languages that were asked for, or it does not describe
  // this run.
  if (s->profile != asked.profile || s->source != asked.source || s->target != asked.target) {
    return invalid(ResultProblem::Mismatch);
  }
  if (s->dual_output_set) return invalid(ResultProblem::Mismatch);
  if (!std::isfinite(s->seconds) || s->seconds < 0) return invalid(ResultProblem::Mismatch);
  if (s->input_pages == 0 || (s->pages && *s->pages == 0)) return invalid(ResultProblem::MissingOutput);
  // Without a run folder the output path cannot be checked, so a null `run` can never lead to Ok
  // or Partial.
  if (run == nullptr || !workdir::output_file_ok(s->output, *run)) return invalid(ResultProblem::MissingOutput);

  Saved saved{s->output, s->pages, s->input_pages, s->units, s->seconds, s->nothing_to_translate};
  if (s->status == "ok") return outcome::Ok{std::move(saved)};
  return outcome::Partial{std::move(saved)};
}

}  // namespace babeldoc::report

namespace babeldoc::process {

BabeldocStatus read_check_result(std::string_view captured, int exit_status) {
  if (!appdata::utf8::is_valid(captured)) return BabeldocStatus::failed("no_result");
  const auto lines = report::non_blank_lines(captured);
  if (lines.empty()) return BabeldocStatus::failed("no_result");
  nlohmann::json value;
  try {
    // Just the first non-blank line is parsed and later ones are ignored, whereas read refuses
    // several lines.
    value = nlohmann::json::parse(lines.front().begin(), lines.front().end());
  } catch (const nlohmann::json::exception&) {
    return BabeldocStatus::failed("malformed");
  }
  if (!value.is_object()) return BabeldocStatus::failed("mismatch");
  const auto exit_code = value.find("exit_code");
  // The getter follows the way the number is stored, as a large unsigned value read as signed
  // could turn negative.
  if (exit_code == value.end() || !exit_code->is_number_integer() ||
      (exit_code->is_number_unsigned() ? exit_code->get<std::uint64_t>() != static_cast<std::uint64_t>(exit_status)
                                       : exit_code->get<std::int64_t>() != exit_status)) {
    return BabeldocStatus::failed("mismatch");
  }
  const auto status = value.find("status");
  if (status == value.end() || !status->is_string()) return BabeldocStatus::failed("unexpected");
  const auto& word = status->get_ref<const std::string&>();
  // Status word and exit status must fit together. "ok" with `ready` absent or false enters this
  // branch, returns nothing and falls through to "unexpected" at the end.
  if (exit_status == 0 && word == "ok") {
    const auto ready = value.find("ready");
    if (ready != value.end() && ready->is_boolean() && ready->get<bool>()) return {BabeldocStatus::Ready, {}};
  } else if (exit_status == 5 && word == "assets_missing") {
    return {BabeldocStatus::AssetsMissing, {}};
  } else if (exit_status == 4 && word == "babeldoc_error") {
    // Of the engine errors just the version code has a status of its own; any other code ends as
    // "unexpected".
    const auto error = value.find("error");
    if (error != value.end() && error->is_object()) {
      const auto code = error->find("code");
      if (code != error->end() && code->is_string() && code->get_ref<const std::string&>() == "babeldoc_version") {
        return {BabeldocStatus::WrongVersion, {}};
      }
    }
  }
  return BabeldocStatus::failed("unexpected");
}

}  // namespace babeldoc::process
