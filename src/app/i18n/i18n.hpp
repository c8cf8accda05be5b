// Interface texts: ten built-in tables looked up by dotted key, with fallback towards English,
// the process-wide interface locale, and placeholder filling.
//
//   std::string title = tolvane::i18n::text("status.model_missing", {{"path", path}});
//
// Lookups may come from any thread. The tables are parsed once, at the first lookup, and
// never change afterwards; keys and texts point into the program's embedded data.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/i18n/embedded.hpp"

namespace tolvane::i18n {

// The interface locales in table order; "en" is the last fallback.
inline constexpr std::array<std::string_view, 10> kLocales = {"de", "en", "es",    "fr",      "id",
                                                              "ja", "ko", "pt-BR", "zh-Hans", "zh-Hant"};
inline constexpr std::string_view kFallbackLocale = "en";

// Key to text of one locale. Views point into the packed table that was parsed.
using TextTable = std::unordered_map<std::string_view, std::string_view>;

// Parses one packed table ("2;1,1;ab1,2;cde" gives a = b and c = de). A key that occurs again
// replaces the earlier text. Parsing stops at the first malformed entry, keeping what came
// before it; `consumed`, when given, receives the number of bytes read.
TextTable parse_text_table(std::string_view packed, std::size_t* consumed = nullptr);

// The parsed tables, each registered under its locale code.
class TextBackend {
 public:
  explicit TextBackend(std::span<const PackedTable> tables);

  // The table registered under exactly this code, or null.
  const TextTable* table(std::string_view locale) const;
  // The key in the locale with fallback (see translate).
  std::optional<std::string_view> lookup(std::string_view locale, std::string_view key) const;
  // The registered codes in registration order.
  // Only tests call this: they check the registered codes and their order.
  std::vector<std::string_view> locales() const;

 private:
  std::vector<std::pair<std::string_view, TextTable>> tables_;
};

// The process-wide backend, built from the embedded tables at the first call.
const TextBackend& init_backend();

// The text of the key in the locale: the exact locale, then the locale cut at its last "-"
// (trailing "-x" pieces dropped) while it holds one, then "en". None when no table has the key.
std::optional<std::string_view> translate(std::string_view locale, std::string_view key);
// The same lookup, for a key built or chosen at run time.
std::optional<std::string_view> translate_key(std::string_view locale, const std::string& key);

// The interface locale in force; "en" until set. Read at every lookup without a locale.
std::string current_locale();
void set_current_locale(std::string_view locale);

// One named value for a placeholder.
class Arg {
 public:
  Arg(std::string_view name, std::string_view value) : name_(name), value_(value) {}
  Arg(std::string_view name, const char* value) : name_(name), value_(value) {}
  Arg(std::string_view name, const std::string& value) : name_(name), value_(value) {}
  template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>) Arg(std::string_view name, T value)
      : name_(name), value_(std::to_string(value)) {}

  std::string_view name() const { return name_; }
  std::string_view value() const { return value_; }

 private:
  std::string_view name_;
  std::string value_;
};

// Replaces every "%{name}" of the text that has a value by that value, in one pass (a value is
// never scanned again). Placeholders without a value stay as they are.
std::string fill(std::string_view text, std::span<const Arg> args);
std::string fill(std::string_view text, std::initializer_list<Arg> args);

// The text shown for a key: its text in the locale (or the key itself when no table has it),
// placeholders filled.
std::string text_in(std::string_view locale, std::string_view key, std::span<const Arg> args);
std::string text_in(std::string_view locale, std::string_view key, std::initializer_list<Arg> args = {});
// The same in the interface locale in force.
std::string text(std::string_view key, std::span<const Arg> args);
std::string text(std::string_view key, std::initializer_list<Arg> args = {});

}  // namespace tolvane::i18n
