/*
 * Wraps PCRE2 so that a pattern is compiled once and then searched many times. The constructor
 * rewrites "\s", compiles and tries JIT; find, find_all and matches_whole all go through search,
 * which turns PCRE2's offset pairs into a Match. Each call has its own match data and each thread
 * its own match context and JIT stack, while the compiled code is only read after construction. A
 * failed compile leaves code_ null, and searches then return no match.
 */
#include "files/regex.hpp"

// Has to come before the include of pcre2.h, where it makes the unsuffixed names stand for the
// 8-bit functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>

#include <fmt/format.h>

#include "appdata/applog.hpp"
#include "appdata/utf8.hpp"

namespace files::regex {

namespace {

// Generous for the program's fixed patterns on texts of a few MiB, small
// enough that a pathological input cannot hang a worker.
constexpr std::uint32_t kMatchLimit = 5'000'000;
// Bounds nested backtracking in the interpreter; JIT code is bounded by the match limit and its
// stack instead.
constexpr std::uint32_t kDepthLimit = 50'000;
constexpr std::size_t kJitStackMax = 1024 * 1024;

// Match settings reused by every search on a thread. If the context cannot be created it stays
// null, and pcre2_match then runs with PCRE2's default limits.
struct Scratch {
  pcre2_match_context* context = nullptr;
  pcre2_jit_stack* jit_stack = nullptr;

  Scratch() {
    context = pcre2_match_context_create(nullptr);
    if (context != nullptr) {
      pcre2_set_match_limit(context, kMatchLimit);
      pcre2_set_depth_limit(context, kDepthLimit);
      jit_stack = pcre2_jit_stack_create(32 * 1024, kJitStackMax, nullptr);
      if (jit_stack != nullptr) pcre2_jit_stack_assign(context, nullptr, jit_stack);
    }
  }
  ~Scratch() {
    if (jit_stack != nullptr) pcre2_jit_stack_free(jit_stack);
    if (context != nullptr) pcre2_match_context_free(context);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
};

// Per thread, because a JIT stack must not serve two matches at the same time.
Scratch& scratch() {
  thread_local Scratch s;
  return s;
}

std::string error_text(int code) {
  PCRE2_UCHAR buffer[256];
  if (pcre2_get_error_message(code, buffer, sizeof buffer) < 0) return fmt::format("error {}", code);
  return std::string(reinterpret_cast<const char*>(buffer));
}

bool is_limit_error(int rc) {
  return rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT ||
         rc == PCRE2_ERROR_JIT_STACKLIMIT;
}

struct MatchDataDeleter {
  void operator()(pcre2_match_data* d) const { pcre2_match_data_free(d); }
};

}  // namespace

// Copies the pattern in one pass while tracking whether it is inside a character class. Outside
// one, "\s" needs brackets of its own; inside, as in "[^\s,]", brackets would nest, so only the
// members are inserted.
std::string with_unicode_white_space(std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size() + 64);
  bool in_class = false;
  bool class_start = false;  // just after "[" or "[^": a "]" here is literal
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\' && i + 1 < pattern.size()) {
      const char next = pattern[i + 1];
      // Both characters of an escape are consumed together, so "\\s" stays an escaped backslash
      // followed by a plain "s", and "\[" opens no class.
      ++i;
      class_start = false;
      if (next == 's') {
        if (in_class) {
          out += kWhiteSpaceClass;
        } else {
          out += '[';
          out += kWhiteSpaceClass;
          out += ']';
        }
      } else {
        out += c;
        out += next;
      }
      continue;
    }
    if (!in_class && c == '[') {
      in_class = true;
      class_start = true;
      out += c;
      if (i + 1 < pattern.size() && pattern[i + 1] == '^') {
        out += '^';
        ++i;
      }
      continue;
    }
    // In "[]a]" the first "]" is a member and only the second closes the class.
    if (in_class && c == ']' && !class_start) in_class = false;
    class_start = false;
    out += c;
  }
  return out;
}

Pattern::Pattern(std::string_view pattern, std::uint32_t options)
    : source_(with_unicode_white_space(pattern)) {
  // UTF makes matching work on whole characters; UCP makes classes such as "\w" and "\d" follow
  // Unicode properties.
  std::uint32_t flags = PCRE2_UTF | PCRE2_UCP;
  if ((options & Caseless) != 0) flags |= PCRE2_CASELESS;
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source_.data()), source_.size(), flags,
                                   &error, &offset, nullptr);
  if (code == nullptr) {
    appdata::applog::write_line(
        fmt::format("regex: pattern does not compile at offset {}: {}", offset, error_text(error)));
    return;
  }
  // Without JIT (a hardened system may refuse it) the interpreter serves.
  (void)pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  // Set only after a successful compile, since a null pointer is what marks the pattern as
  // invalid.
  code_ = code;
}

Pattern::~Pattern() {
  if (code_ != nullptr) pcre2_code_free(static_cast<pcre2_code*>(code_));
}

int Pattern::group_number(std::string_view name) const {
  if (code_ == nullptr) return -1;
  // The PCRE2 call expects a terminated string, which a string_view does not promise.
  const std::string n(name);
  const int rc = pcre2_substring_number_from_name(static_cast<pcre2_code*>(code_),
                                                  reinterpret_cast<PCRE2_SPTR>(n.c_str()));
  return rc < 0 ? -1 : rc;
}

// Pass utf_checked only for a text that an earlier search has already validated: with the check
// off, PCRE2's behaviour on malformed UTF-8 is undefined. A start equal to the text's size is
// allowed, so an empty match at the end can be found.
std::optional<Match> Pattern::search(std::string_view text, std::size_t start, bool anchored_whole,
                                     bool utf_checked) const {
  if (code_ == nullptr || start > text.size()) return std::nullopt;
  auto* code = static_cast<pcre2_code*>(code_);
  std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(
      pcre2_match_data_create_from_pattern(code, nullptr));
  if (!data) return std::nullopt;
  std::uint32_t flags = 0;
  // Both ends are fixed inside the engine, so it backtracks until the end is reached: "a|ab" on
  // "ab" matches whole, though a plain search would stop at "a".
  if (anchored_whole) flags |= PCRE2_ANCHORED | PCRE2_ENDANCHORED;
  if (utf_checked) flags |= PCRE2_NO_UTF_CHECK;
  // pcre2_match runs the JIT code when there is one, after checking the text.
  const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), start, flags,
                             data.get(), scratch().context);
  if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
  if (rc < 0) {
    if (is_limit_error(rc)) {
      appdata::applog::write_line(
          fmt::format("regex: match limit reached on a text of {} bytes; treated as no match", text.size()));
    } else {
      appdata::applog::write_line(
          fmt::format("regex: search failed ({}); treated as no match", error_text(rc)));
    }
    return std::nullopt;
  }
  const std::uint32_t pairs = pcre2_get_ovector_count(data.get());
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data.get());
  std::uint32_t groups = 0;
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &groups);
  Match m;
  // One entry per group of the pattern plus the whole match, so groups[0] exists in every returned
  // Match.
  m.groups.resize(groups + 1);
  for (std::uint32_t i = 0; i <= groups && i < pairs; ++i) {
    // A group that took no part keeps npos: "(a)|(b)" on "b" leaves group 1 unmatched and sets
    // group 2 to 0..1.
    if (ov[2 * i] == PCRE2_UNSET) continue;
    m.groups[i] = Span{ov[2 * i], ov[2 * i + 1]};
  }
  return m;
}

std::optional<Match> Pattern::find(std::string_view text, std::size_t start) const {
  return search(text, start, false, false);
}

// On "axb" the pattern "x*" gives the spans 0..0, 1..2, 2..2 and 3..3; the last is found because
// the loop also runs at the end of the text.
std::vector<Match> Pattern::find_all(std::string_view text) const {
  std::vector<Match> out;
  std::size_t pos = 0;
  bool checked = false;
  while (pos <= text.size()) {
    auto m = search(text, pos, false, checked);
    if (!m) break;
    checked = true;  // the first search checked the whole text
    // Copied out before the match is moved into the list, since the position step below still
    // needs it.
    const Span whole = m->whole();
    out.push_back(std::move(*m));
    if (whole.size() != 0) {
      pos = whole.end;
      continue;
    }
    // An empty match: step over one character.
    if (whole.end >= text.size()) break;
    // One byte may land inside a character, so the loop below skips continuation bytes; a search
    // must start on a character boundary.
    pos = whole.end + 1;
    while (pos < text.size() && appdata::utf8::is_continuation(text[pos])) ++pos;
  }
  return out;
}

bool Pattern::matches_whole(std::string_view text) const { return search(text, 0, true, false).has_value(); }

}  // namespace files::regex
