#pragma once

// Compiled-once regular expressions on UTF-8 text (PCRE2 with UTF and Unicode
// properties, JIT where the system allows it, match limits set).
//
// Semantics are those of a backtracking engine: leftmost-first alternation and
// greedy repetition. Offsets are byte offsets and always lie on character
// boundaries. A search that hits a match limit, or text that is not UTF-8,
// counts as no match and is written to the application log.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace files::regex {

// The Unicode White_Space characters, as the inside of a character class.
inline constexpr std::string_view kWhiteSpaceClass =
    "\\x{09}-\\x{0D}\\x{20}\\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{"
    "3000}";

// Rewrites every "\s" of a pattern as the explicit White_Space class (inside a
// class, its members; outside, a class of its own), so that "\s" means exactly
// Unicode White_Space whatever the engine's own idea of space is.
std::string with_unicode_white_space(std::string_view pattern);

struct Span {
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  std::size_t start = npos;
  std::size_t end = npos;
  bool matched() const { return start != npos; }
  std::size_t size() const { return matched() ? end - start : 0; }
};

struct Match {
  std::vector<Span> groups;  // groups[0] is the whole match

  Span whole() const { return groups[0]; }
  std::size_t start() const { return groups[0].start; }
  std::size_t end() const { return groups[0].end; }
  bool matched(std::size_t group) const { return group < groups.size() && groups[group].matched(); }
  std::string_view str(std::string_view text, std::size_t group = 0) const {
    if (!matched(group)) return {};
    return text.substr(groups[group].start, groups[group].size());
  }
};

class Pattern {
 public:
  enum Option : std::uint32_t { None = 0, Caseless = 1 };

  // Compiles the pattern (after with_unicode_white_space). A fixed pattern of
  // the program that fails to compile is a programming error: the failure is
  // logged and the pattern then never matches.
  explicit Pattern(std::string_view pattern, std::uint32_t options = None);
  ~Pattern();
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  bool valid() const { return code_ != nullptr; }

  // The first match that starts at or after `start`.
  std::optional<Match> find(std::string_view text, std::size_t start = 0) const;
  // All non-overlapping matches from left to right; the next search starts
  // where the previous match ended.
  std::vector<Match> find_all(std::string_view text) const;
  // Whether the whole of `text` matches.
  bool matches_whole(std::string_view text) const;

  // The number of a named group, or -1.
  int group_number(std::string_view name) const;

  const std::string& source() const { return source_; }

 private:
  std::optional<Match> search(std::string_view text, std::size_t start, bool anchored_whole,
                              bool utf_checked) const;

  std::string source_;
  void* code_ = nullptr;  // pcre2_code_8*
};

}  // namespace files::regex
