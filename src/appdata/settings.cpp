// The settings record and its JSON form in both directions.

#include "appdata/settings.hpp"

#include <array>
#include <bitset>
#include <cmath>
#include <functional>
#include <limits>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "appdata/json_tree.hpp"
#include "appdata/languages.hpp"
#include "appdata/settings_detail.hpp"
#include "appdata/utf8.hpp"

namespace appdata::settings {

using json_tree::Value;

namespace {

// The error is message text. The readers pass it up unchanged, and `read_settings_value` adds the
// name of the settings key at the end.
template <typename T>
using Result = std::expected<T, std::string>;

std::string invalid_type(const Value& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", json_tree::describe(v), expected);
}

// Walks the fields of a record in object form (members by name, unknown names skipped, a
// repeated known name an error) or in positional array form. Returns which fields were seen.
template <std::size_t N>
Result<std::bitset<N>> read_record(const Value& v, std::string_view record_name,
                                   const std::array<std::string_view, N>& fields, bool allow_array,
                                   const std::function<Result<void>(std::size_t, const Value&)>& on_field) {
  // Bit i stands for `fields[i]`. Callers use the bits to tell a missing field from one that was
  // given, which is how required fields are enforced; this function itself never complains about a
  // missing one.
  std::bitset<N> seen;
  if (v.is_object()) {
    for (const json_tree::Member& member : v.members) {
      std::size_t index = N;
      for (std::size_t i = 0; i < N; ++i) {
        if (fields[i] == member.key) {
          index = i;
          break;
        }
      }
      // The value of an unknown member is not looked at, so a file with extra keys still reads.
      // Those keys are lost when the settings are written again.
      if (index == N) continue;
      // Tested before the value is read, so a second member with the same name fails even when
      // both values are equal.
      if (seen[index]) return std::unexpected(fmt::format("duplicate field `{}`", member.key));
      seen[index] = true;
      if (auto r = on_field(index, member.value); !r) return std::unexpected(r.error());
    }
    return seen;
  }
  // An array may be shorter than the record: with five fields and three items, bits 0 to 2 are set
  // and the last two fields count as missing. A longer array is an error, since the extra items
  // have no field to go to.
  if (allow_array && v.is_array()) {
    if (v.items.size() > N) {
      return std::unexpected(
          fmt::format("invalid length {}, expected {} with {} elements", v.items.size(), record_name, N));
    }
    for (std::size_t i = 0; i < v.items.size(); ++i) {
      seen[i] = true;
      if (auto r = on_field(i, v.items[i]); !r) return std::unexpected(r.error());
    }
    return seen;
  }
  return std::unexpected(invalid_type(v, record_name));
}

Result<bool> read_bool(const Value& v) {
  if (v.type == Value::Type::Bool) return v.boolean;
  return std::unexpected(invalid_type(v, "a boolean"));
}

Result<std::string> read_string(const Value& v) {
  if (v.is_string()) return v.text;
  return std::unexpected(invalid_type(v, "a string"));
}

// Null gives a successful result that holds no string, while a wrong type gives an error. Callers
// therefore have two levels to unwrap: first the result, then the optional.
Result<std::optional<std::string>> read_optional_string(const Value& v) {
  if (v.is_null()) return std::optional<std::string>{};
  if (v.is_string()) return std::optional<std::string>{v.text};
  return std::unexpected(invalid_type(v, "a string"));
}

// An integer that is negative or above `max` is reported as an invalid value, and everything else,
// including a number of another kind, as an invalid type. With `max` 65535, 70000 gives "invalid
// value: integer `70000`, expected u16".
Result<std::uint64_t> read_unsigned(const Value& v, std::string_view type_name, std::uint64_t max) {
  if (v.type == Value::Type::Number) {
    if (v.number_kind == Value::NumberKind::Unsigned) {
      if (v.unsigned_value <= max) return v.unsigned_value;
      return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", v.text, type_name));
    }
    if (v.number_kind == Value::NumberKind::Negative) {
      return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", v.text, type_name));
    }
  }
  return std::unexpected(invalid_type(v, type_name));
}

// `number_kind` is not consulted, so integers and fractions are accepted alike. Callers that need
// a whole number use `read_unsigned` instead.
std::optional<double> number_of(const Value& v) {
  if (v.type != Value::Type::Number) return std::nullopt;
  return v.float_value;
}

// Saturating double to float conversion: out-of-range values become infinities.
float to_float(double d) {
  // NaN makes each comparison below false, so it is settled first.
  if (std::isnan(d)) return std::numeric_limits<float>::quiet_NaN();
  // Above the largest float by at least half a unit in the last place: infinity; between it
  // and the largest float: rounded to the largest float.
  constexpr double largest = static_cast<double>(std::numeric_limits<float>::max());
  // The largest float is 2^128 - 2^104 and the next step would be 2^128. Their midpoint is 2^128 -
  // 2^103, and from there on rounding to nearest gives infinity.
  const double overflow = std::ldexp(1.0, 128) - std::ldexp(1.0, 103);
  if (std::fabs(d) >= overflow)
    return d > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
  // Values here lie between the largest float and the midpoint. They are clamped by hand because
  // C++ leaves the cast undefined for a double beyond the range of float.
  if (d > largest) return std::numeric_limits<float>::max();
  if (d < -largest) return -std::numeric_limits<float>::max();
  return static_cast<float>(d);
}

// Two forms are accepted: the plain string "dark", and an object with that name as its single key
// and null as its value. Unlike `read_style`, an unknown name is an error, and as the key is
// Strict that error rejects the whole file.
Result<ThemeSetting> read_theme(const Value& v) {
  auto by_name = [](std::string_view name) -> std::optional<ThemeSetting> {
    if (name == "system") return ThemeSetting::System;
    if (name == "light") return ThemeSetting::Light;
    if (name == "dark") return ThemeSetting::Dark;
    return std::nullopt;
  };
  auto unknown = [](std::string_view name) {
    std::string quoted;
    json_tree::append_string(quoted, name);
    return fmt::format("unknown variant {}, expected one of `system`, `light`, `dark`", quoted);
  };
  if (v.is_string()) {
    if (auto t = by_name(v.text)) return *t;
    return std::unexpected(unknown(v.text));
  }
  if (v.is_object()) {
    // Exactly one member is required, which also makes the `front` call below valid.
    if (v.members.size() != 1)
      return std::unexpected(std::string("invalid type: map, expected map with a single key"));
    const json_tree::Member& only = v.members.front();
    auto t = by_name(only.key);
    if (!t) return std::unexpected(unknown(only.key));
    if (!only.value.is_null()) return std::unexpected(invalid_type(only.value, "unit variant"));
    return *t;
  }
  return std::unexpected(invalid_type(v, "enum ThemeSetting"));
}

// Neither field is required. One that is missing keeps the value the record starts with, so
// `{"chunk_tokens": 500}` changes that field and leaves `history_tokens` at its default. The array
// form lists them in the order of `fields`.
Result<DocumentSettings> read_document(const Value& v) {
  static constexpr std::array<std::string_view, 2> fields = {"chunk_tokens", "history_tokens"};
  DocumentSettings d;
  auto seen = read_record(v, "struct DocumentSettings", fields, true,
                          [&](std::size_t i, const Value& f) -> Result<void> {
                            // The limit is the whole range of the type, so what this rejects is
                            // negative numbers and values that are not unsigned integers.
                            auto n = read_unsigned(f, "u64", std::numeric_limits<std::uint64_t>::max());
                            if (!n) return std::unexpected(n.error());
                            (i == 0 ? d.chunk_tokens : d.history_tokens) = *n;
                            return {};
                          });
  if (!seen) return std::unexpected(seen.error());
  return d;
}

Result<DeviceSetting> read_device_setting(const Value& v) {
  static constexpr std::array<std::string_view, 2> fields = {"kind", "name"};
  if (!v.is_object()) return std::unexpected(invalid_type(v, "internally tagged enum DeviceSetting"));
  // The members may come in either order, so both strings are collected first and `kind` is
  // interpreted after the walk.
  std::string kind;
  std::string name;
  auto seen =
      read_record(v, "enum DeviceSetting", fields, false, [&](std::size_t i, const Value& f) -> Result<void> {
        auto s = read_string(f);
        if (!s) return std::unexpected(s.error());
        (i == 0 ? kind : name) = std::move(*s);
        return {};
      });
  if (!seen) return std::unexpected(seen.error());
  if (!(*seen)[0]) return std::unexpected(std::string("missing field `kind`"));
  // For "auto" and "cpu" a `name` that is present is dropped, though it must still be a string:
  // the walk above has already failed on another type.
  if (kind == "auto") return DeviceSetting::automatic();
  if (kind == "cpu") return DeviceSetting::cpu();
  if (kind == "device") {
    // `name` is required for this kind alone, so it is checked here and not next to `kind`.
    if (!(*seen)[1]) return std::unexpected(std::string("missing field `name`"));
    return DeviceSetting::device(std::move(name));
  }
  std::string quoted;
  json_tree::append_string(quoted, kind);
  return std::unexpected(fmt::format("unknown variant {}, expected one of `auto`, `cpu`, `device`", quoted));
}

// `name` is required. Null is accepted for `tokens_per_second` and clears it, matching what
// `backend_value` writes for a device without a figure.
Result<MeasuredDevice> read_measured_device(const Value& v) {
  static constexpr std::array<std::string_view, 2> fields = {"name", "tokens_per_second"};
  MeasuredDevice d;
  auto seen = read_record(v, "struct MeasuredDevice", fields, false,
                          [&](std::size_t i, const Value& f) -> Result<void> {
                            if (i == 0) {
                              auto s = read_string(f);
                              if (!s) return std::unexpected(s.error());
                              d.name = std::move(*s);
                              return {};
                            }
                            if (f.is_null()) {
                              d.tokens_per_second.reset();
                              return {};
                            }
                            // A number of any size or sign passes; no range is enforced on the
                            // speed.
                            auto n = number_of(f);
                            if (!n) return std::unexpected(invalid_type(f, "f64"));
                            d.tokens_per_second = *n;
                            return {};
                          });
  if (!seen) return std::unexpected(seen.error());
  if (!(*seen)[0]) return std::unexpected(std::string("missing field `name`"));
  return d;
}

// `hardware` and `results` must be present, while `device` may be missing or null. An empty
// `results` list is accepted, because the check looks at the presence of the field and not at its
// length.
Result<MeasuredChoice> read_measured_choice(const Value& v) {
  static constexpr std::array<std::string_view, 3> fields = {"hardware", "device", "results"};
  MeasuredChoice c;
  auto seen = read_record(v, "struct MeasuredChoice", fields, false,
                          [&](std::size_t i, const Value& f) -> Result<void> {
                            if (i == 0) {
                              auto s = read_string(f);
                              if (!s) return std::unexpected(s.error());
                              c.hardware = std::move(*s);
                            } else if (i == 1) {
                              auto s = read_optional_string(f);
                              if (!s) return std::unexpected(s.error());
                              c.device = std::move(*s);
                            } else {
                              if (!f.is_array()) return std::unexpected(invalid_type(f, "a sequence"));
                              // The items keep their order. A single bad item fails the whole
                              // choice, then the backend key, and with it the file, since
                              // `backend` is read strictly.
                              for (const Value& item : f.items) {
                                auto d = read_measured_device(item);
                                if (!d) return std::unexpected(d.error());
                                c.results.push_back(std::move(*d));
                              }
                            }
                            return {};
                          });
  if (!seen) return std::unexpected(seen.error());
  if (!(*seen)[0]) return std::unexpected(std::string("missing field `hardware`"));
  if (!(*seen)[2]) return std::unexpected(std::string("missing field `results`"));
  return c;
}

// Both members may be missing. A null `measured` leaves the choice empty, which is the form
// `backend_value` writes when nothing was measured.
Result<BackendSettings> read_backend(const Value& v) {
  static constexpr std::array<std::string_view, 2> fields = {"device", "measured"};
  if (!v.is_object()) return std::unexpected(invalid_type(v, "struct BackendSettings"));
  BackendSettings b;
  auto seen = read_record(v, "struct BackendSettings", fields, false,
                          [&](std::size_t i, const Value& f) -> Result<void> {
                            if (i == 0) {
                              auto d = read_device_setting(f);
                              if (!d) return std::unexpected(d.error());
                              b.device = std::move(*d);
                            } else if (f.is_null()) {
                              b.measured.reset();
                            } else {
                              auto m = read_measured_choice(f);
                              if (!m) return std::unexpected(m.error());
                              b.measured = std::move(*m);
                            }
                            return {};
                          });
  if (!seen) return std::unexpected(seen.error());
  return b;
}

// --- tolerant keys: they read a copy whose repeated members keep their last value -------------

UiLanguage read_ui_language(const Value& v) {
  // The return type carries no error, so although this key is listed as Strict, a wrong type or an
  // unknown name becomes System instead of rejecting the file.
  if (!v.is_string()) return UiLanguage::System;
  // English and Japanese have two spellings each. Both are read, but `ui_language_json_name`
  // writes the long one, so "en" becomes "english" on the next save. "system" needs no entry
  // because the fallback below already gives it. A new language needs a line here and one in that
  // function.
  static constexpr std::pair<std::string_view, UiLanguage> names[] = {
      {"english", UiLanguage::English},
      {"en", UiLanguage::English},
      {"japanese", UiLanguage::Japanese},
      {"ja", UiLanguage::Japanese},
      {"zh-Hans", UiLanguage::SimplifiedChinese},
      {"zh-Hant", UiLanguage::TraditionalChinese},
      {"ko", UiLanguage::Korean},
      {"es", UiLanguage::Spanish},
      {"fr", UiLanguage::French},
      {"de", UiLanguage::German},
      {"pt-BR", UiLanguage::BrazilianPortuguese},
      {"id", UiLanguage::Indonesian},
  };
  for (const auto& [name, language] : names) {
    if (v.text == name) return language;
  }
  return UiLanguage::System;
}

// The word "default" needs no branch: it falls through with unknown names and wrong types to the
// same result.
StyleChoice read_style(const Value& v) {
  if (v.is_string() && v.text == "polite") return StyleChoice::Polite;
  if (v.is_string() && v.text == "plain") return StyleChoice::Plain;
  return StyleChoice::Default;
}

// Accepts the object or the array form. Any failure inside discards the placement as a whole, so a
// window never gets a mix of stored and default coordinates. The error texts are dropped here and
// never reach the user.
std::optional<WindowPlacement> read_placement(const Value& v) {
  static constexpr std::array<std::string_view, 5> fields = {"display", "x", "y", "width", "height"};
  WindowPlacement p;
  auto seen = read_record(v, "struct WindowPlacement", fields, true,
                          [&](std::size_t i, const Value& f) -> Result<void> {
                            if (i == 0) {
                              auto s = read_optional_string(f);
                              if (!s) return std::unexpected(s.error());
                              p.display = std::move(*s);
                              return {};
                            }
                            auto n = number_of(f);
                            if (!n) return std::unexpected(std::string("not a number"));
                            // The file's number is a double and the record holds floats, so 1e300
                            // arrives as infinity rather than as an undefined conversion.
                            float value = to_float(*n);
                            switch (i) {
                              case 1: p.x = value; break;
                              case 2: p.y = value; break;
                              case 3: p.width = value; break;
                              default: p.height = value; break;
                            }
                            return {};
                          });
  if (!seen) return std::nullopt;
  // Starts at 1 because `display`, field 0, may be missing; the position and the size may not.
  for (std::size_t i = 1; i < 5; ++i) {
    if (!(*seen)[i]) return std::nullopt;
  }
  return p;
}

// Both languages are required, as strings. The codes are not checked against the known languages
// here, in contrast to `read_target_language`. An array such as ["en", "ja"] reads as source, then
// target.
std::optional<LanguagePair> read_language_pair(const Value& v) {
  static constexpr std::array<std::string_view, 2> fields = {"source", "target"};
  LanguagePair pair;
  auto seen =
      read_record(v, "struct LanguagePair", fields, true, [&](std::size_t i, const Value& f) -> Result<void> {
        auto s = read_string(f);
        if (!s) return std::unexpected(s.error());
        (i == 0 ? pair.source : pair.target) = std::move(*s);
        return {};
      });
  if (!seen || !seen->all()) return std::nullopt;
  return pair;
}

// One item that is not a string empties the list: ["fr", 3] gives no entries, not just "fr".
std::vector<std::string> read_string_list(const Value& v) {
  if (!v.is_array()) return {};
  std::vector<std::string> out;
  for (const Value& item : v.items) {
    if (!item.is_string()) return {};
    out.push_back(item.text);
  }
  return out;
}

// `user` is required. `other` may be missing or null, and both leave it empty.
std::optional<AutoPair> read_auto_pair(const Value& v) {
  static constexpr std::array<std::string_view, 2> fields = {"user", "other"};
  AutoPair pair;
  auto seen =
      read_record(v, "struct AutoPair", fields, true, [&](std::size_t i, const Value& f) -> Result<void> {
        if (i == 0) {
          auto s = read_string(f);
          if (!s) return std::unexpected(s.error());
          pair.user = std::move(*s);
          return {};
        }
        auto s = read_optional_string(f);
        if (!s) return std::unexpected(s.error());
        pair.other = std::move(*s);
        return {};
      });
  if (!seen || !(*seen)[0]) return std::nullopt;
  return pair;
}

// As with the string lists, one pair that cannot be read discards those already collected, so the
// result is the complete list or an empty one.
std::vector<LanguagePair> read_source_targets(const Value& v) {
  if (!v.is_array()) return {};
  std::vector<LanguagePair> out;
  for (const Value& item : v.items) {
    auto pair = read_language_pair(item);
    if (!pair) return {};
    out.push_back(std::move(*pair));
  }
  return out;
}

// No field is required, so an empty object gives a record with default members and not an empty
// optional. The difference matters when saving: `present_key` writes the key whenever the optional
// holds a record, whatever its members are.
std::optional<FirstLanguages> read_first_languages(const Value& v) {
  static constexpr std::array<std::string_view, 5> fields = {"languages", "direct", "light", "later",
                                                             "shown"};
  FirstLanguages first;
  auto seen = read_record(
      v, "struct FirstLanguages", fields, true, [&](std::size_t i, const Value& f) -> Result<void> {
        if (i == 0) {
          if (!f.is_array()) return std::unexpected(std::string("not a list"));
          for (const Value& item : f.items) {
            if (!item.is_string()) return std::unexpected(std::string("not a string"));
            first.languages.push_back(item.text);
          }
          return {};
        }
        auto b = read_bool(f);
        if (!b) return std::unexpected(b.error());
        // The null entry keeps the indices equal to those in `fields`. It is never followed,
        // because index 0 has returned above.
        bool* slots[] = {nullptr, &first.direct, &first.light, &first.later, &first.shown};
        *slots[i] = *b;
        return {};
      });
  if (!seen) return std::nullopt;
  return first;
}

// A string is a fixed target, null stands for the pair of "ja" and "en", and an array of two
// strings is another pair. Anything else, including an unknown code, gives the default target.
// Null and a missing key therefore differ: a missing key takes the default through `when_absent`.
TargetLanguage read_target_language(const Value& v) {
  if (v.is_string()) {
    // The code that `known_code` returns is stored, not the text from the file.
    if (auto code = languages::known_code(v.text)) return FixedTarget{std::string(*code)};
  } else if (v.is_null()) {
    return TargetPair{"ja", "en"};
  } else if (v.is_array() && v.items.size() == 2 && v.items[0].is_string() && v.items[1].is_string()) {
    auto a = languages::known_code(v.items[0].text);
    auto b = languages::known_code(v.items[1].text);
    // Both codes must be known before they are dereferenced, so the order of these tests matters.
    // A pair with the easy Japanese variant is refused, though the same code is accepted as a
    // fixed target above.
    if (a && b && *a != languages::kJapaneseEasy && *b != languages::kJapaneseEasy &&
        languages::pair_is_supported(*a, *b)) {
      return TargetPair{std::string(*a), std::string(*b)};
    }
  }
  return languages::default_target_language();
}

// --- the keys of settings.json -----------------------------------------------------------

Result<std::optional<std::filesystem::path>> as_path(Result<std::optional<std::string>> r) {
  // Taking the reader's result lets `path_key` chain the two calls; a type error from the reader
  // passes through unchanged.
  if (!r) return std::unexpected(r.error());
  if (!*r) return std::optional<std::filesystem::path>{};
  // No file-system path holds a NUL byte; the system would see a shorter, different path.
  if ((*r)->find('\0') != std::string::npos) return std::unexpected(std::string(kNulInPath));
  return std::optional<std::filesystem::path>{std::filesystem::path(**r)};
}

template <typename Field, typename Read>
Result<void> assign(Field& field, Read result) {
  // On an error the field is left as it was; it is written after the check has passed.
  if (!result) return std::unexpected(result.error());
  field = std::move(*result);
  return {};
}

// Null stands for no path. A Linux path can hold arbitrary bytes but JSON text must be UTF-8, so a
// path that is not valid UTF-8 is refused instead of being altered. The error travels through
// `write_path_field` and makes `settings_json` fail as a whole.
Result<Value> path_value(const std::optional<std::filesystem::path>& path) {
  if (!path) return Value::null();
  if (utf8_problem(path->native())) return std::unexpected(std::string(kInvalidUtf8Path));
  if (path->native().find('\0') != std::string::npos) return std::unexpected(std::string(kNulInPath));
  return Value::of_string(path->native());
}

Value optional_string_value(const std::optional<std::string>& text) {
  return text ? Value::of_string(*text) : Value::null();
}

// The member names must match the `fields` of `read_language_pair`, or the pair would be discarded
// on the next read. The same holds for the other writers in this group and their readers.
Value language_pair_value(const LanguagePair& pair) {
  Value v = Value::object();
  v.add("source", Value::of_string(pair.source));
  v.add("target", Value::of_string(pair.target));
  return v;
}

Value string_list_value(const std::vector<std::string>& list) {
  Value v = Value::array();
  for (const std::string& s : list) v.items.push_back(Value::of_string(s));
  return v;
}

// Writes the form that `read_backend` takes back. `name` is added for the Device kind alone, where
// the reader demands it. `measured` is always present, as null when there is no measurement, and
// so is the speed of each device.
Value backend_value(const BackendSettings& backend) {
  Value device = Value::object();
  switch (backend.device.kind) {
    case DeviceSetting::Kind::Auto: device.add("kind", Value::of_string("auto")); break;
    case DeviceSetting::Kind::Cpu: device.add("kind", Value::of_string("cpu")); break;
    case DeviceSetting::Kind::Device:
      device.add("kind", Value::of_string("device"));
      device.add("name", Value::of_string(backend.device.name));
      break;
  }
  Value v = Value::object();
  v.add("device", std::move(device));
  if (!backend.measured) {
    v.add("measured", Value::null());
    return v;
  }
  const MeasuredChoice& m = *backend.measured;
  Value measured = Value::object();
  measured.add("hardware", Value::of_string(m.hardware));
  measured.add("device", optional_string_value(m.device));
  Value results = Value::array();
  for (const MeasuredDevice& d : m.results) {
    Value r = Value::object();
    r.add("name", Value::of_string(d.name));
    r.add("tokens_per_second", d.tokens_per_second ? Value::of_double(*d.tokens_per_second) : Value::null());
    results.items.push_back(std::move(r));
  }
  measured.add("results", std::move(results));
  v.add("measured", std::move(measured));
  return v;
}

Value document_value(const DocumentSettings& document) {
  Value v = Value::object();
  v.add("chunk_tokens", Value::of_unsigned(document.chunk_tokens));
  v.add("history_tokens", Value::of_unsigned(document.history_tokens));
  return v;
}

Value placement_value(const WindowPlacement& p) {
  Value v = Value::object();
  v.add("display", optional_string_value(p.display));
  v.add("x", Value::of_float(p.x));
  v.add("y", Value::of_float(p.y));
  v.add("width", Value::of_float(p.width));
  v.add("height", Value::of_float(p.height));
  return v;
}

// The inverse of `read_target_language`. The pair "ja", "en" in this order becomes null, which the
// reader turns back into the same pair. The reversed pair, "en" then "ja", is written as an array
// and so keeps its order.
Value target_value(const TargetLanguage& target) {
  if (const auto* fixed = std::get_if<FixedTarget>(&target)) return Value::of_string(fixed->code);
  const auto& pair = std::get<TargetPair>(target);
  // The null form has to stay in step with the codes in the null branch of `read_target_language`;
  // changing one alone would swap the user's pair for another on the next start.
  if (pair.first == "ja" && pair.second == "en") return Value::null();
  Value v = Value::array();
  v.items.push_back(Value::of_string(pair.first));
  v.items.push_back(Value::of_string(pair.second));
  return v;
}

Value auto_pair_value(const AutoPair& pair) {
  Value v = Value::object();
  v.add("user", Value::of_string(pair.user));
  v.add("other", optional_string_value(pair.other));
  return v;
}

Value first_languages_value(const FirstLanguages& f) {
  Value v = Value::object();
  v.add("languages", string_list_value(f.languages));
  v.add("direct", Value::of_bool(f.direct));
  v.add("light", Value::of_bool(f.light));
  v.add("later", Value::of_bool(f.later));
  v.add("shown", Value::of_bool(f.shown));
  return v;
}

Value source_targets_value(const std::vector<LanguagePair>& pairs) {
  Value v = Value::array();
  for (const LanguagePair& pair : pairs) v.items.push_back(language_pair_value(pair));
  return v;
}

// How a key's value is read.
enum class Reading : std::uint8_t {
  Strict,    // a value of the wrong type is an error of the whole file
  Tolerant,  // read from a copy whose repeated members keep their last value; a bad value is
             // the field's default, never an error
};

// One key of settings.json: its name, how it is read, the value a file without it gives,
// and its reader and writer. The writer adds the member to the object, or nothing for the
// keys that are written only when they hold something.
struct SettingsKey {
  // The view must refer to text that lives as long as the table; the string literals used below
  // do.
  std::string_view name;
  Reading reading;
  // The field's value when a file lacks the key; null: the record's own default.
  void (*when_absent)(Settings&);
  // Plain function pointers allow the table to be constexpr, so the lambdas given for them cannot
  // capture anything. What they need, such as the field, comes in as a template argument.
  Result<void> (*read)(Settings&, const Value&);
  Result<void> (*write)(const Settings&, std::string_view name, Value& object);
};

// With the member pointer as a template argument, each field gets an ordinary function of its own
// whose address fits the `read` pointer.
template <bool Settings::*Field>
Result<void> read_bool_field(Settings& s, const Value& v) {
  return assign(s.*Field, read_bool(v));
}

template <bool Settings::*Field>
Result<void> write_bool_field(const Settings& s, std::string_view key, Value& out) {
  out.add(std::string(key), Value::of_bool(s.*Field));
  return {};
}

template <std::optional<std::filesystem::path> Settings::*Field>
Result<void> write_path_field(const Settings& s, std::string_view key, Value& out) {
  // Checked before `add`, so a path that cannot be written leaves the object without a half-made
  // member.
  auto path = path_value(s.*Field);
  if (!path) return std::unexpected(path.error());
  out.add(std::string(key), std::move(*path));
  return {};
}

// A boolean field written always.
template <bool Settings::*Field>
constexpr SettingsKey bool_key(std::string_view name) {
  return {name, Reading::Strict, nullptr, read_bool_field<Field>, write_bool_field<Field>};
}

// A path that the file holds as a string or null; a NUL byte is an error.
template <std::optional<std::filesystem::path> Settings::*Field>
constexpr SettingsKey path_key(std::string_view name) {
  return {name, Reading::Strict, nullptr,
          [](Settings& s, const Value& v) { return assign(s.*Field, as_path(read_optional_string(v))); },
          write_path_field<Field>};
}

template <std::vector<std::string> Settings::*Field>
constexpr SettingsKey string_list_key(std::string_view name) {
  // The list is written even when it is empty, unlike `source_targets`, which goes through
  // `present_key` and is then left out.
  return {name, Reading::Tolerant, nullptr,
          [](Settings& s, const Value& v) -> Result<void> {
            s.*Field = read_string_list(v);
            return {};
          },
          [](const Settings& s, std::string_view key, Value& out) -> Result<void> {
            out.add(std::string(key), string_list_value(s.*Field));
            return {};
          }};
}

// Any other field: its reader gives the field's value, its writer the member's value.
template <auto Field, auto read, auto value>
constexpr SettingsKey value_key(std::string_view name, Reading reading) {
  // The null entry means that a file without the key leaves the field at the record's own default.
  return {name, reading, nullptr,
          [](Settings& s, const Value& v) -> Result<void> {
            // Decided at compile time by what the reader returns. One that gives a `Result` has
            // `error()` and can fail; one that gives a plain value or an optional has not, and its
            // value is assigned directly. A reader that can fail therefore has to return a
            // `Result`, or its failure would never reach the caller.
            if constexpr (requires { read(v).error(); }) {
              return assign(s.*Field, read(v));
            } else {
              s.*Field = read(v);
              return {};
            }
          },
          [](const Settings& s, std::string_view key, Value& out) -> Result<void> {
            out.add(std::string(key), value(s.*Field));
            return {};
          }};
}

// A field that is written only when it holds a value (or, for a list, when not empty).
template <auto Field, auto read, auto value>
constexpr SettingsKey present_key(std::string_view name) {
  // Leaving the key out is enough to restore an empty field later, because there is no
  // `when_absent` and the read starts from a fresh record. All such keys are tolerant.
  return {name, Reading::Tolerant, nullptr,
          [](Settings& s, const Value& v) -> Result<void> {
            s.*Field = read(v);
            return {};
          },
          [](const Settings& s, std::string_view key, Value& out) -> Result<void> {
            const auto& field = s.*Field;
            // A list has `empty()` and is passed to the writer whole. An optional has not, so it
            // is tested as a condition and its content is passed. A field type with both would
            // take the first branch.
            if constexpr (requires { field.empty(); }) {
              if (!field.empty()) out.add(std::string(key), value(field));
            } else {
              if (field) out.add(std::string(key), value(*field));
            }
            return {};
          }};
}

// These small adapters give `value_key` a named function for each field type, since it takes its
// writer as a template argument.
Value string_value(const std::string& text) { return Value::of_string(text); }
Value ui_language_value(UiLanguage language) {
  return Value::of_string(std::string(ui_language_json_name(language)));
}
Value theme_value(ThemeSetting theme) { return Value::of_string(std::string(theme_json_name(theme))); }
Value style_value(StyleChoice style) { return Value::of_string(std::string(style_json_name(style))); }
Value ui_scale_value(std::uint16_t scale) { return Value::of_unsigned(scale); }
// Null is written for an empty pair. On reading, null is not an object or an array, so
// `read_language_pair` turns it back into an empty optional.
Value optional_pair_value(const std::optional<LanguagePair>& pair) {
  return pair ? language_pair_value(*pair) : Value::null();
}
Value optional_auto_pair_value(const std::optional<AutoPair>& pair) {
  return pair ? auto_pair_value(*pair) : Value::null();
}
Result<std::uint16_t> read_ui_scale(const Value& v) {
  auto n = read_unsigned(v, "u16", 65535);
  if (!n) return std::unexpected(n.error());
  // The cast loses nothing, as `read_unsigned` has already refused values above 65535. No narrower
  // range is enforced for the scale.
  return static_cast<std::uint16_t>(*n);
}
// A NUL byte or a wrong type reads as no engine path, where `models_dir` would reject the file.
// The writer is shared with `models_dir` and stays strict, so a bad path put into the record by
// other means still makes saving fail.
std::optional<std::filesystem::path> read_engine_path(const Value& v) {
  if (v.is_string() && v.text.find('\0') == std::string::npos) return std::filesystem::path(v.text);
  return std::nullopt;
}
// An empty result means the file gave no usable answer; the writer of `target_auto` then works one
// out with `target_is_default`.
std::optional<bool> read_optional_bool(const Value& v) {
  return v.type == Value::Type::Bool ? std::optional<bool>(v.boolean) : std::nullopt;
}

// The keys in the order the file writes them; a file in array form lists the values in
// this order too.
constexpr std::array<SettingsKey, 31> kSettingsKeys = {
    SettingsKey{"first_run_setup_pending", Reading::Strict,
                // A file written before the setup step existed: the setup is behind the user.
                [](Settings& s) { s.first_run_setup_pending = false; },
                read_bool_field<&Settings::first_run_setup_pending>,
                write_bool_field<&Settings::first_run_setup_pending>},
    value_key<&Settings::model, read_optional_string, optional_string_value>("model", Reading::Strict),
    bool_key<&Settings::model_fixed>("model_fixed"),
    bool_key<&Settings::model_high_quality>("model_high_quality"),
    path_key<&Settings::models_dir>("models_dir"),
    // The licence agreement's stored form; the application reads and records it through
    // app/lang/licence.hpp alone.
    bool_key<&Settings::license_accepted>("license_accepted"),
    value_key<&Settings::backend, read_backend, backend_value>("backend", Reading::Strict),
    value_key<&Settings::glossary, read_string, string_value>("glossary", Reading::Strict),
    value_key<&Settings::ui_language, read_ui_language, ui_language_value>("ui_language", Reading::Strict),
    value_key<&Settings::theme, read_theme, theme_value>("theme", Reading::Strict),
    value_key<&Settings::ui_scale, read_ui_scale, ui_scale_value>("ui_scale", Reading::Strict),
    value_key<&Settings::document, read_document, document_value>("document", Reading::Strict),
    bool_key<&Settings::sync_scroll>("sync_scroll"),
    bool_key<&Settings::check_updates>("check_updates"),
    bool_key<&Settings::double_copy>("double_copy"),
    bool_key<&Settings::resident>("resident"),
    bool_key<&Settings::window_maximized>("window_maximized"),
    present_key<&Settings::window_placement, read_placement, placement_value>("window_placement"),
    bool_key<&Settings::pdf_layout>("pdf_layout"),
    SettingsKey{"babeldoc_engine", Reading::Tolerant, nullptr,
                [](Settings& s, const Value& v) -> Result<void> {
                  // Cannot fail: a value that cannot be used clears the field, and the rest of the
                  // file is still read.
                  s.babeldoc_engine = read_engine_path(v);
                  return {};
                },
                write_path_field<&Settings::babeldoc_engine>},
    bool_key<&Settings::pdf_babeldoc>("pdf_babeldoc"),
    SettingsKey{"target_language", Reading::Tolerant,
                [](Settings& s) { s.target_language = languages::default_target_language(); },
                [](Settings& s, const Value& v) -> Result<void> {
                  s.target_language = read_target_language(v);
                  return {};
                },
                [](const Settings& s, std::string_view key, Value& out) -> Result<void> {
                  // Writes what `effective_target_language` gives for the whole record, not the
                  // raw field, so the file can differ from `s.target_language`.
                  out.add(std::string(key), target_value(languages::effective_target_language(s)));
                  return {};
                }},
    SettingsKey{"target_auto", Reading::Tolerant, nullptr,
                [](Settings& s, const Value& v) -> Result<void> {
                  // Null or another type leaves the field empty, which is a third state beside
                  // true and false.
                  s.target_auto = read_optional_bool(v);
                  return {};
                },
                [](const Settings& s, std::string_view key, Value& out) -> Result<void> {
                  // Written out always: the file says whether the target follows the default.
                  out.add(std::string(key),
                          Value::of_bool(s.target_auto ? *s.target_auto : languages::target_is_default(s)));
                  return {};
                }},
    value_key<&Settings::translation_style, read_style, style_value>("translation_style", Reading::Tolerant),
    value_key<&Settings::external_languages, read_language_pair, optional_pair_value>("external_languages",
                                                                                      Reading::Tolerant),
    string_list_key<&Settings::plamo_upgrade_dismissed>("plamo_upgrade_dismissed"),
    value_key<&Settings::auto_pair, read_auto_pair, optional_auto_pair_value>("auto_pair", Reading::Tolerant),
    string_list_key<&Settings::recent_targets>("recent_targets"),
    present_key<&Settings::source_targets, read_source_targets, source_targets_value>("source_targets"),
    present_key<&Settings::first_languages, read_first_languages, first_languages_value>("first_languages"),
    SettingsKey{"quick_translation", Reading::Strict, nullptr, read_bool_field<&Settings::quick_translation>,
                [](const Settings& s, std::string_view key, Value& out) -> Result<void> {
                  // Written only when switched on.
                  if (s.quick_translation) out.add(std::string(key), Value::of_bool(true));
                  return {};
                }},
};

// Derived from the table at compile time, so the index that `read_record` reports for a name is
// also the index of its entry in `kSettingsKeys`. Moving an entry changes the meaning of files in
// array form.
constexpr std::array<std::string_view, kSettingsKeys.size()> kSettingsKeyNames = [] {
  std::array<std::string_view, kSettingsKeys.size()> names{};
  for (std::size_t i = 0; i < kSettingsKeys.size(); ++i) names[i] = kSettingsKeys[i].name;
  return names;
}();

// Reads one key's value into the record.
Result<void> read_key(Settings& s, const SettingsKey& key, const Value& raw) {
  // Strict values are read as they stand, so a repeated member inside `backend` is still an error.
  if (key.reading == Reading::Strict) return key.read(s, raw);
  // Merging edits the tree in place and `raw` is const, so a copy is needed. A `window_placement`
  // with "x" given twice then reads with the later one. This covers members inside the value; a
  // tolerant key that itself appears twice in the file is still refused, by `read_record` on the
  // outer object.
  Value merged = raw;
  json_tree::merge_repeated_keys(merged);
  return key.read(s, merged);
}

}  // namespace

// These names are the stored format. Changing one makes existing files fall back to System unless
// `read_ui_language` keeps the old spelling as well.
std::string_view ui_language_json_name(UiLanguage language) {
  switch (language) {
    case UiLanguage::System: return "system";
    case UiLanguage::English: return "english";
    case UiLanguage::Japanese: return "japanese";
    case UiLanguage::SimplifiedChinese: return "zh-Hans";
    case UiLanguage::TraditionalChinese: return "zh-Hant";
    case UiLanguage::Korean: return "ko";
    case UiLanguage::Spanish: return "es";
    case UiLanguage::French: return "fr";
    case UiLanguage::German: return "de";
    case UiLanguage::BrazilianPortuguese: return "pt-BR";
    case UiLanguage::Indonesian: return "id";
  }
  // Reached for a number outside the enumerators. The switch has no default label, so compilers
  // can warn when a new language is not handled.
  return "system";
}

// System shares the return after the switch, which also covers a value outside the enumerators.
// `read_theme` accepts exactly these three names, so a new one has to be added in both places.
std::string_view theme_json_name(ThemeSetting theme) {
  switch (theme) {
    case ThemeSetting::Light: return "light";
    case ThemeSetting::Dark: return "dark";
    case ThemeSetting::System: break;
  }
  return "system";
}

std::string_view style_json_name(StyleChoice style) {
  switch (style) {
    case StyleChoice::Polite: return "polite";
    case StyleChoice::Plain: return "plain";
    case StyleChoice::Default: break;
  }
  return "default";
}

// An empty result means the bytes are valid. If 1 of 3 bytes is valid and `error_len` is 0, the
// message is "incomplete utf-8 byte sequence from index 1"; with `error_len` 2 it is "invalid
// utf-8 sequence of 2 bytes from index 1".
std::optional<std::string> utf8_problem(std::string_view bytes) {
  std::size_t error_len = 0;
  const std::size_t valid = utf8::valid_prefix(bytes, error_len);
  if (valid == bytes.size()) return std::nullopt;
  if (error_len == 0) return fmt::format("incomplete utf-8 byte sequence from index {}", valid);
  return fmt::format("invalid utf-8 sequence of {} bytes from index {}", error_len, valid);
}

// The default target comes from a function call, so a plain `Settings` object does not have it.
// Use this for a start without a file. It differs from reading an empty object, which also sets
// `first_run_setup_pending` to false.
Settings default_settings() {
  Settings s;
  s.target_language = languages::default_target_language();
  return s;
}

// Starts from the record's own defaults, overwrites each field whose key is present, then lets
// `when_absent` fill in the missing ones. The first error ends the walk, and the partly filled
// record is dropped with it.
std::expected<Settings, std::string> read_settings_value(const Value& document) {
  Settings s;
  auto seen = read_record(document, "struct Settings", kSettingsKeyNames, true,
                          [&](std::size_t i, const Value& v) -> Result<void> {
                            const SettingsKey& key = kSettingsKeys[i];
                            auto r = read_key(s, key, v);
                            // The key is added to errors from inside a value, as in "…, expected a
                            // boolean for key `resident`". Errors about the outer object, such as
                            // a repeated key, come from `read_record` itself and have no such
                            // ending.
                            if (!r)
                              return std::unexpected(fmt::format("{} for key `{}`", r.error(), key.name));
                            return {};
                          });
  if (!seen) return std::unexpected(seen.error());
  // Runs after the walk, when it is known which keys were given. In array form, the keys beyond
  // the end of a short array count as absent too. For an empty object this sets the setup flag and
  // the target language and leaves the other fields alone.
  for (std::size_t i = 0; i < kSettingsKeys.size(); ++i) {
    if (!(*seen)[i] && kSettingsKeys[i].when_absent) kSettingsKeys[i].when_absent(s);
  }
  return s;
}

// A syntax error keeps the parser's own message. Both kinds of failure reach the caller as text,
// with nothing to tell them apart by type.
std::expected<Settings, std::string> read_settings(std::string_view json_text) {
  auto document = json_tree::parse(json_text);
  if (!document) return std::unexpected(document.error());
  return read_settings_value(*document);
}

std::expected<std::string, std::string> settings_json(const Settings& s) {
  Value v = Value::object();
  // The order of the table is the order of the members in the output. One writer that fails
  // discards the text as a whole, so a caller never gets a settings file with keys silently left
  // out because of an error.
  for (const SettingsKey& key : kSettingsKeys) {
    if (auto written = key.write(s, key.name, v); !written) return std::unexpected(written.error());
  }
  return json_tree::pretty(v);
}

}  // namespace appdata::settings
