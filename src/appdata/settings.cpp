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

template <typename T>
using Result = std::expected<T, std::string>;

constexpr std::array<std::string_view, 31> kKeys = {
    "first_run_setup_pending",
    "model",
    "model_fixed",
    "model_high_quality",
    "models_dir",
    "license_accepted",
    "backend",
    "glossary",
    "ui_language",
    "theme",
    "ui_scale",
    "document",
    "sync_scroll",
    "check_updates",
    "double_copy",
    "resident",
    "window_maximized",
    "window_placement",
    "pdf_layout",
    "babeldoc_engine",
    "pdf_babeldoc",
    "target_language",
    "target_auto",
    "translation_style",
    "external_languages",
    "plamo_upgrade_dismissed",
    "auto_pair",
    "recent_targets",
    "source_targets",
    "first_languages",
    "quick_translation",
};

std::string invalid_type(const Value& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", json_tree::describe(v), expected);
}

// Walks the fields of a record in object form (members by name, unknown names skipped, a
// repeated known name an error) or in positional array form. Returns which fields were seen.
template <std::size_t N>
Result<std::bitset<N>> read_record(const Value& v, std::string_view record_name,
                                   const std::array<std::string_view, N>& fields, bool allow_array,
                                   const std::function<Result<void>(std::size_t, const Value&)>& on_field) {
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
      if (index == N) continue;
      if (seen[index]) return std::unexpected(fmt::format("duplicate field `{}`", member.key));
      seen[index] = true;
      if (auto r = on_field(index, member.value); !r) return std::unexpected(r.error());
    }
    return seen;
  }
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

Result<std::optional<std::string>> read_optional_string(const Value& v) {
  if (v.is_null()) return std::optional<std::string>{};
  if (v.is_string()) return std::optional<std::string>{v.text};
  return std::unexpected(invalid_type(v, "a string"));
}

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

std::optional<double> number_of(const Value& v) {
  if (v.type != Value::Type::Number) return std::nullopt;
  return v.float_value;
}

// Saturating double to float conversion: out-of-range values become infinities.
float to_float(double d) {
  if (std::isnan(d)) return std::numeric_limits<float>::quiet_NaN();
  // Above the largest float by at least half a unit in the last place: infinity; between it
  // and the largest float: rounded to the largest float.
  constexpr double largest = static_cast<double>(std::numeric_limits<float>::max());
  const double overflow = std::ldexp(1.0, 128) - std::ldexp(1.0, 103);
  if (std::fabs(d) >= overflow)
    return d > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
  if (d > largest) return std::numeric_limits<float>::max();
  if (d < -largest) return -std::numeric_limits<float>::max();
  return static_cast<float>(d);
}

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

Result<DocumentSettings> read_document(const Value& v) {
  static constexpr std::array<std::string_view, 2> fields = {"chunk_tokens", "history_tokens"};
  DocumentSettings d;
  auto seen = read_record(v, "struct DocumentSettings", fields, true,
                          [&](std::size_t i, const Value& f) -> Result<void> {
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
  if (kind == "auto") return DeviceSetting::automatic();
  if (kind == "cpu") return DeviceSetting::cpu();
  if (kind == "device") {
    if (!(*seen)[1]) return std::unexpected(std::string("missing field `name`"));
    return DeviceSetting::device(std::move(name));
  }
  std::string quoted;
  json_tree::append_string(quoted, kind);
  return std::unexpected(fmt::format("unknown variant {}, expected one of `auto`, `cpu`, `device`", quoted));
}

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
                            auto n = number_of(f);
                            if (!n) return std::unexpected(invalid_type(f, "f64"));
                            d.tokens_per_second = *n;
                            return {};
                          });
  if (!seen) return std::unexpected(seen.error());
  if (!(*seen)[0]) return std::unexpected(std::string("missing field `name`"));
  return d;
}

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
  if (!v.is_string()) return UiLanguage::System;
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

StyleChoice read_style(const Value& v) {
  if (v.is_string() && v.text == "polite") return StyleChoice::Polite;
  if (v.is_string() && v.text == "plain") return StyleChoice::Plain;
  return StyleChoice::Default;
}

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
  for (std::size_t i = 1; i < 5; ++i) {
    if (!(*seen)[i]) return std::nullopt;
  }
  return p;
}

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

std::vector<std::string> read_string_list(const Value& v) {
  if (!v.is_array()) return {};
  std::vector<std::string> out;
  for (const Value& item : v.items) {
    if (!item.is_string()) return {};
    out.push_back(item.text);
  }
  return out;
}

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
        bool* slots[] = {nullptr, &first.direct, &first.light, &first.later, &first.shown};
        *slots[i] = *b;
        return {};
      });
  if (!seen) return std::nullopt;
  return first;
}

TargetLanguage read_target_language(const Value& v) {
  if (v.is_string()) {
    if (auto code = languages::known_code(v.text)) return FixedTarget{std::string(*code)};
  } else if (v.is_null()) {
    return TargetPair{"ja", "en"};
  } else if (v.is_array() && v.items.size() == 2 && v.items[0].is_string() && v.items[1].is_string()) {
    auto a = languages::known_code(v.items[0].text);
    auto b = languages::known_code(v.items[1].text);
    if (a && b && *a != languages::kJapaneseEasy && *b != languages::kJapaneseEasy &&
        languages::pair_is_supported(*a, *b)) {
      return TargetPair{std::string(*a), std::string(*b)};
    }
  }
  return languages::default_target_language();
}

// Reads one of the 31 keys into the record.
Result<void> read_key(Settings& s, std::size_t index, const Value& raw) {
  auto assign = [](auto& field, auto result) -> Result<void> {
    if (!result) return std::unexpected(result.error());
    field = std::move(*result);
    return {};
  };
  auto as_path = [](Result<std::optional<std::string>> r) -> Result<std::optional<std::filesystem::path>> {
    if (!r) return std::unexpected(r.error());
    if (!*r) return std::optional<std::filesystem::path>{};
    // No file-system path holds a NUL byte; the system would see a shorter, different path.
    if ((*r)->find('\0') != std::string::npos) return std::unexpected(std::string(kNulInPath));
    return std::optional<std::filesystem::path>{std::filesystem::path(**r)};
  };
  // Tolerant keys read a copy in which a repeated member keeps its last value.
  Value merged;
  auto tolerant = [&]() -> const Value& {
    merged = raw;
    json_tree::merge_repeated_keys(merged);
    return merged;
  };
  switch (index) {
    case 0: return assign(s.first_run_setup_pending, read_bool(raw));
    case 1: return assign(s.model, read_optional_string(raw));
    case 2: return assign(s.model_fixed, read_bool(raw));
    case 3: return assign(s.model_high_quality, read_bool(raw));
    case 4: return assign(s.models_dir, as_path(read_optional_string(raw)));
    case 5: return assign(s.license_accepted, read_bool(raw));
    case 6: return assign(s.backend, read_backend(raw));
    case 7: return assign(s.glossary, read_string(raw));
    case 8: s.ui_language = read_ui_language(raw); return {};
    case 9: return assign(s.theme, read_theme(raw));
    case 10: {
      auto n = read_unsigned(raw, "u16", 65535);
      if (!n) return std::unexpected(n.error());
      s.ui_scale = static_cast<std::uint16_t>(*n);
      return {};
    }
    case 11: return assign(s.document, read_document(raw));
    case 12: return assign(s.sync_scroll, read_bool(raw));
    case 13: return assign(s.check_updates, read_bool(raw));
    case 14: return assign(s.double_copy, read_bool(raw));
    case 15: return assign(s.resident, read_bool(raw));
    case 16: return assign(s.window_maximized, read_bool(raw));
    case 17: s.window_placement = read_placement(tolerant()); return {};
    case 18: return assign(s.pdf_layout, read_bool(raw));
    case 19: {
      const Value& v = tolerant();
      bool usable = v.is_string() && v.text.find('\0') == std::string::npos;
      s.babeldoc_engine = usable ? std::optional<std::filesystem::path>(v.text) : std::nullopt;
      return {};
    }
    case 20: return assign(s.pdf_babeldoc, read_bool(raw));
    case 21: s.target_language = read_target_language(tolerant()); return {};
    case 22: {
      const Value& v = tolerant();
      s.target_auto = v.type == Value::Type::Bool ? std::optional<bool>(v.boolean) : std::nullopt;
      return {};
    }
    case 23: s.translation_style = read_style(tolerant()); return {};
    case 24: s.external_languages = read_language_pair(tolerant()); return {};
    case 25: s.plamo_upgrade_dismissed = read_string_list(tolerant()); return {};
    case 26: s.auto_pair = read_auto_pair(tolerant()); return {};
    case 27: s.recent_targets = read_string_list(tolerant()); return {};
    case 28: s.source_targets = read_source_targets(tolerant()); return {};
    case 29: s.first_languages = read_first_languages(tolerant()); return {};
    default: return assign(s.quick_translation, read_bool(raw));
  }
}

// --- writing -----------------------------------------------------------------------------

Result<Value> path_value(const std::optional<std::filesystem::path>& path) {
  if (!path) return Value::null();
  if (utf8_problem(path->native())) return std::unexpected(std::string(kInvalidUtf8Path));
  if (path->native().find('\0') != std::string::npos) return std::unexpected(std::string(kNulInPath));
  return Value::of_string(path->native());
}

Value optional_string_value(const std::optional<std::string>& text) {
  return text ? Value::of_string(*text) : Value::null();
}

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

Value target_value(const TargetLanguage& target) {
  if (const auto* fixed = std::get_if<FixedTarget>(&target)) return Value::of_string(fixed->code);
  const auto& pair = std::get<TargetPair>(target);
  if (pair.first == "ja" && pair.second == "en") return Value::null();
  Value v = Value::array();
  v.items.push_back(Value::of_string(pair.first));
  v.items.push_back(Value::of_string(pair.second));
  return v;
}

}  // namespace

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
  return "system";
}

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

std::optional<std::string> utf8_problem(std::string_view bytes) {
  std::size_t error_len = 0;
  const std::size_t valid = utf8::valid_prefix(bytes, error_len);
  if (valid == bytes.size()) return std::nullopt;
  if (error_len == 0) return fmt::format("incomplete utf-8 byte sequence from index {}", valid);
  return fmt::format("invalid utf-8 sequence of {} bytes from index {}", error_len, valid);
}

Settings default_settings() {
  Settings s;
  s.target_language = languages::default_target_language();
  return s;
}

std::expected<Settings, std::string> read_settings_value(const Value& document) {
  Settings s;
  s.first_run_setup_pending = false;
  bool target_seen = false;
  auto seen = read_record(document, "struct Settings", kKeys, true,
                          [&](std::size_t i, const Value& v) -> Result<void> {
                            if (i == 21) target_seen = true;
                            auto r = read_key(s, i, v);
                            if (!r)
                              return std::unexpected(fmt::format("{} for key `{}`", r.error(), kKeys[i]));
                            return {};
                          });
  if (!seen) return std::unexpected(seen.error());
  if (!target_seen) s.target_language = languages::default_target_language();
  return s;
}

std::expected<Settings, std::string> read_settings(std::string_view json_text) {
  auto document = json_tree::parse(json_text);
  if (!document) return std::unexpected(document.error());
  return read_settings_value(*document);
}

std::expected<std::string, std::string> settings_json(const Settings& s) {
  Value v = Value::object();
  v.add("first_run_setup_pending", Value::of_bool(s.first_run_setup_pending));
  v.add("model", optional_string_value(s.model));
  v.add("model_fixed", Value::of_bool(s.model_fixed));
  v.add("model_high_quality", Value::of_bool(s.model_high_quality));
  auto models = path_value(s.models_dir);
  if (!models) return std::unexpected(models.error());
  v.add("models_dir", std::move(*models));
  v.add("license_accepted", Value::of_bool(s.license_accepted));
  v.add("backend", backend_value(s.backend));
  v.add("glossary", Value::of_string(s.glossary));
  v.add("ui_language", Value::of_string(std::string(ui_language_json_name(s.ui_language))));
  v.add("theme", Value::of_string(std::string(theme_json_name(s.theme))));
  v.add("ui_scale", Value::of_unsigned(s.ui_scale));
  Value document = Value::object();
  document.add("chunk_tokens", Value::of_unsigned(s.document.chunk_tokens));
  document.add("history_tokens", Value::of_unsigned(s.document.history_tokens));
  v.add("document", std::move(document));
  v.add("sync_scroll", Value::of_bool(s.sync_scroll));
  v.add("check_updates", Value::of_bool(s.check_updates));
  v.add("double_copy", Value::of_bool(s.double_copy));
  v.add("resident", Value::of_bool(s.resident));
  v.add("window_maximized", Value::of_bool(s.window_maximized));
  if (s.window_placement) {
    const WindowPlacement& p = *s.window_placement;
    Value placement = Value::object();
    placement.add("display", optional_string_value(p.display));
    placement.add("x", Value::of_float(p.x));
    placement.add("y", Value::of_float(p.y));
    placement.add("width", Value::of_float(p.width));
    placement.add("height", Value::of_float(p.height));
    v.add("window_placement", std::move(placement));
  }
  v.add("pdf_layout", Value::of_bool(s.pdf_layout));
  auto engine = path_value(s.babeldoc_engine);
  if (!engine) return std::unexpected(engine.error());
  v.add("babeldoc_engine", std::move(*engine));
  v.add("pdf_babeldoc", Value::of_bool(s.pdf_babeldoc));
  v.add("target_language", target_value(languages::effective_target_language(s)));
  v.add("target_auto", Value::of_bool(s.target_auto ? *s.target_auto : languages::target_is_default(s)));
  v.add("translation_style", Value::of_string(std::string(style_json_name(s.translation_style))));
  v.add("external_languages",
        s.external_languages ? language_pair_value(*s.external_languages) : Value::null());
  v.add("plamo_upgrade_dismissed", string_list_value(s.plamo_upgrade_dismissed));
  if (s.auto_pair) {
    Value pair = Value::object();
    pair.add("user", Value::of_string(s.auto_pair->user));
    pair.add("other", optional_string_value(s.auto_pair->other));
    v.add("auto_pair", std::move(pair));
  } else {
    v.add("auto_pair", Value::null());
  }
  v.add("recent_targets", string_list_value(s.recent_targets));
  if (!s.source_targets.empty()) {
    Value list = Value::array();
    for (const LanguagePair& pair : s.source_targets) list.items.push_back(language_pair_value(pair));
    v.add("source_targets", std::move(list));
  }
  if (s.first_languages) {
    const FirstLanguages& f = *s.first_languages;
    Value first = Value::object();
    first.add("languages", string_list_value(f.languages));
    first.add("direct", Value::of_bool(f.direct));
    first.add("light", Value::of_bool(f.light));
    first.add("later", Value::of_bool(f.later));
    first.add("shown", Value::of_bool(f.shown));
    v.add("first_languages", std::move(first));
  }
  if (s.quick_translation) v.add("quick_translation", Value::of_bool(true));
  return json_tree::pretty(v);
}

}  // namespace appdata::settings
