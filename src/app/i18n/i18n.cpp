/*
 * Parses the embedded tables into hash maps of views, resolves a key through a chain of locales,
 * and replaces placeholders in the text found. The text functions read the current locale, pass it
 * to text_in, which looks the key up and hands the result to fill. The backend is built once and
 * is only read afterwards, so lookups take no lock of their own; the current locale is the one
 * mutable shared value and is guarded by a mutex.
 */
#include "app/i18n/i18n.hpp"

#include <mutex>

#include "app/i18n/placeholders.hpp"

namespace tolvane::i18n {

namespace {

// Reads decimal digits up to the terminator; none when there are no digits, the terminator is
// missing or the number does not fit.
std::optional<std::size_t> read_length(std::string_view data, std::size_t& pos, char terminator) {
  std::size_t value = 0;
  std::size_t start = pos;
  while (pos < data.size() && data[pos] >= '0' && data[pos] <= '9') {
    value = value * 10 + static_cast<std::size_t>(data[pos] - '0');
    // Checking after each digit stops a long run of digits before the value can grow far past the
    // data length and wrap around.
    if (value > data.size()) {
      return std::nullopt;  // longer than the data itself
    }
    ++pos;
  }
  if (pos == start || pos >= data.size() || data[pos] != terminator) {
    return std::nullopt;
  }
  ++pos;
  return value;
}

// The shorter code that the fallback tries after `locale`, or none when it holds no "-".
std::optional<std::string_view> parent_locale(std::string_view locale) {
  std::size_t cut = locale.rfind('-');
  if (cut == std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view parent = locale.substr(0, cut);
  // Dropping a dangling "-x" avoids a useless lookup: "pt-BR-x-a" is cut to "pt-BR-x", then
  // becomes "pt-BR". The result is always shorter than the input, so repeated calls come to an
  // end.
  while (parent.size() >= 2 && parent.substr(parent.size() - 2) == "-x") {
    parent.remove_suffix(2);
  }
  return parent;
}

std::mutex& locale_mutex() {
  static std::mutex mutex;
  return mutex;
}

// The reference may be used only while locale_mutex is held; callers outside this file get a copy
// instead.
std::string& locale_value() {
  static std::string value(kFallbackLocale);
  return value;
}

}  // namespace

TextTable parse_text_table(std::string_view packed, std::size_t* consumed) {
  TextTable table;
  std::size_t pos = 0;
  std::optional<std::size_t> count = read_length(packed, pos, ';');
  if (count) {
    // Each entry takes at least four bytes; never reserve more than the data can hold.
    table.reserve(std::min(*count, packed.size() / 4));
    for (std::size_t i = 0; i < *count; ++i) {
      std::size_t entry = pos;
      std::optional<std::size_t> key_len = read_length(packed, pos, ',');
      std::optional<std::size_t> text_len = key_len ? read_length(packed, pos, ';') : std::nullopt;
      // The lengths are compared by subtraction, not by adding them to pos, so that large values
      // cannot overflow. The second subtraction is reached only once the key is known to fit.
      if (!text_len || *key_len > packed.size() - pos || *text_len > packed.size() - pos - *key_len) {
        // Going back to the start of the entry makes the consumed count cover complete entries
        // only, not a half-read header.
        pos = entry;
        break;
      }
      std::string_view key = packed.substr(pos, *key_len);
      std::string_view text = packed.substr(pos + *key_len, *text_len);
      table.insert_or_assign(key, text);
      pos += *key_len + *text_len;
    }
  }
  if (consumed != nullptr) {
    *consumed = count ? pos : 0;
  }
  return table;
}

TextBackend::TextBackend(std::span<const PackedTable> tables) {
  tables_.reserve(tables.size());
  for (const PackedTable& t : tables) {
    tables_.emplace_back(t.locale, parse_text_table(t.packed));
  }
}

// Compares codes exactly, including case, and returns the first match. The pointer stays valid as
// long as the backend, because the tables are not changed after construction.
const TextTable* TextBackend::table(std::string_view locale) const {
  for (const auto& [code, table] : tables_) {
    if (code == locale) {
      return &table;
    }
  }
  return nullptr;
}

// Fallback works per key, not per table: a key missing from "pt-BR" is tried in "pt" and then in
// "en", even though the "pt-BR" table exists.
std::optional<std::string_view> TextBackend::lookup(std::string_view locale, std::string_view key) const {
  auto find_in = [&](std::string_view code) -> std::optional<std::string_view> {
    const TextTable* t = table(code);
    if (t == nullptr) {
      return std::nullopt;
    }
    auto it = t->find(key);
    if (it == t->end()) {
      return std::nullopt;
    }
    return it->second;
  };
  if (auto found = find_in(locale)) {
    return found;
  }
  for (std::optional<std::string_view> code = parent_locale(locale); code; code = parent_locale(*code)) {
    if (auto found = find_in(*code)) {
      return found;
    }
  }
  return find_in(kFallbackLocale);
}

std::vector<std::string_view> TextBackend::locales() const {
  std::vector<std::string_view> codes;
  codes.reserve(tables_.size());
  for (const auto& entry : tables_) {
    codes.push_back(entry.first);
  }
  return codes;
}

const TextBackend& init_backend() {
  // Initialisation of a local static is thread-safe, so simultaneous first lookups parse the
  // tables once and the others wait for the result.
  static const TextBackend backend(embedded_tables());
  return backend;
}

std::optional<std::string_view> translate(std::string_view locale, std::string_view key) {
  return init_backend().lookup(locale, key);
}

std::optional<std::string_view> translate_key(std::string_view locale, const std::string& key) {
  return translate(locale, std::string_view(key));
}

// Returns a copy made while the lock is held, so a later change of locale cannot alter a string
// that a caller is still reading.
std::string current_locale() {
  std::lock_guard lock(locale_mutex());
  return locale_value();
}

void set_current_locale(std::string_view locale) {
  std::lock_guard lock(locale_mutex());
  locale_value().assign(locale);
}

std::string fill(std::string_view text, std::span<const Arg> args) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t len = placeholder_length_at(text, pos);
    if (len != 0) {
      // The length counts the two opening characters and the closing brace: "%{path}" is 7 long,
      // so the name is the 4 characters from pos + 2.
      std::string_view name = text.substr(pos + 2, len - 3);
      const Arg* arg = nullptr;
      // When two arguments share a name, the first one wins.
      for (const Arg& a : args) {
        if (a.name() == name) {
          arg = &a;
          break;
        }
      }
      if (arg != nullptr) {
        out += arg->value();
        pos += len;
        continue;
      }
    }
    // An unmatched placeholder is copied from here one character at a time, starting with its "%",
    // which leaves it intact in the output.
    out += text[pos];
    ++pos;
  }
  return out;
}

std::string fill(std::string_view text, std::initializer_list<Arg> args) {
  return fill(text, std::span<const Arg>(args.begin(), args.size()));
}

std::string text_in(std::string_view locale, std::string_view key, std::span<const Arg> args) {
  std::optional<std::string_view> found = translate(locale, key);
  // A key without any text is itself used as the text, so a missing entry shows up as its dotted
  // key.
  return fill(found ? *found : key, args);
}

std::string text_in(std::string_view locale, std::string_view key, std::initializer_list<Arg> args) {
  return text_in(locale, key, std::span<const Arg>(args.begin(), args.size()));
}

std::string text(std::string_view key, std::span<const Arg> args) {
  // The temporary locale string lives until the whole call has finished, so the view passed on
  // remains valid.
  return text_in(current_locale(), key, args);
}

std::string text(std::string_view key, std::initializer_list<Arg> args) {
  return text(key, std::span<const Arg>(args.begin(), args.size()));
}

}  // namespace tolvane::i18n
