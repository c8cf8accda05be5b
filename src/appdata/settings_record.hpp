#pragma once

// The records of the user settings, as settings.json holds them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "appdata/token_budgets.hpp"

namespace appdata::settings {

// Token budgets of long texts, counted in model tokens.
struct DocumentSettings {
  std::uint64_t chunk_tokens = kDefaultChunkTokens;
  std::uint64_t history_tokens = kDefaultHistoryTokens;
  bool operator==(const DocumentSettings&) const = default;
};

// The inference device the user chose: automatic, always the CPU, or a device by name.
struct DeviceSetting {
  enum class Kind { Auto, Cpu, Device };
  Kind kind = Kind::Auto;
  std::string name;  // only meaningful for Kind::Device

  static DeviceSetting automatic() { return {}; }
  static DeviceSetting cpu() { return {Kind::Cpu, {}}; }
  static DeviceSetting device(std::string device_name) { return {Kind::Device, std::move(device_name)}; }

  bool is_auto() const { return kind == Kind::Auto; }
  // Only tests call this: they read the stored device choice.
  bool is_cpu() const { return kind == Kind::Cpu; }

  // Equal when both are automatic, both CPU only, or both name the same device byte for byte.
  friend bool operator==(const DeviceSetting& a, const DeviceSetting& b) {
    if (a.kind != b.kind) return false;
    return a.kind != Kind::Device || a.name == b.name;
  }
};

// One device's measured generation speed ("CPU" for the CPU).
struct MeasuredDevice {
  std::string name;
  std::optional<double> tokens_per_second;  // none when that device's run failed
  bool operator==(const MeasuredDevice&) const = default;
};

// One finished device measurement on one set of hardware.
struct MeasuredChoice {
  std::string hardware;                 // hardware key at measuring time
  std::optional<std::string> device;    // winner's name; none when the CPU won
  std::vector<MeasuredDevice> results;  // in measuring order
  bool operator==(const MeasuredChoice&) const = default;
};

struct BackendSettings {
  DeviceSetting device;
  std::optional<MeasuredChoice> measured;
  bool operator==(const BackendSettings&) const = default;
};

// Interface language. The numbers are the members' fixed order.
enum class UiLanguage : std::uint8_t {
  System = 0,
  English = 1,
  Japanese = 2,
  SimplifiedChinese = 3,
  TraditionalChinese = 4,
  Korean = 5,
  Spanish = 6,
  French = 7,
  German = 8,
  BrazilianPortuguese = 9,
  Indonesian = 10,
};

enum class ThemeSetting : std::uint8_t { System = 0, Light = 1, Dark = 2 };

// Translation style: default, polite (desu/masu) or plain (da/dearu) for Japanese output.
enum class StyleChoice : std::uint8_t { Default = 0, Polite = 1, Plain = 2 };

// A fixed target: everything is translated into this code.
struct FixedTarget {
  std::string code;
  bool operator==(const FixedTarget&) const = default;
};

// A target pair: the two codes are translated into each other; `first` is the user's language.
struct TargetPair {
  std::string first;
  std::string second;
  bool operator==(const TargetPair&) const = default;
};

// The target-language setting; equal when the same variant holds the same codes in order.
using TargetLanguage = std::variant<FixedTarget, TargetPair>;

struct LanguagePair {
  std::string source;
  std::string target;
  bool operator==(const LanguagePair&) const = default;
};

struct AutoPair {
  std::string user;
  std::optional<std::string> other;
  bool operator==(const AutoPair&) const = default;
};

// State of the first-run language step.
struct FirstLanguages {
  std::vector<std::string> languages;
  bool direct = false;
  bool light = false;
  bool later = false;
  bool shown = false;
  bool operator==(const FirstLanguages&) const = default;
};

// Last placement of the main window.
struct WindowPlacement {
  std::optional<std::string> display;  // UUID of the display that showed the window
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
  bool operator==(const WindowPlacement&) const = default;
};

// The settings record of settings.json. Declaration order is the key order of the file.
// A value-initialised record holds the defaults used when there is no settings file, except
// that its target is the fixed "en": `default_settings()` computes the system's default target.
struct Settings {
  bool first_run_setup_pending = true;
  std::optional<std::string> model;
  bool model_fixed = false;
  bool model_high_quality = false;
  std::optional<std::filesystem::path> models_dir;
  bool license_accepted = false;
  BackendSettings backend;
  std::string glossary;
  UiLanguage ui_language = UiLanguage::System;
  ThemeSetting theme = ThemeSetting::System;
  std::uint16_t ui_scale = 100;
  DocumentSettings document;
  bool sync_scroll = true;
  bool check_updates = true;
  bool double_copy = false;
  bool resident = false;
  bool window_maximized = false;
  std::optional<WindowPlacement> window_placement;
  bool pdf_layout = false;
  std::optional<std::filesystem::path> babeldoc_engine;
  bool pdf_babeldoc = false;
  TargetLanguage target_language = FixedTarget{"en"};
  std::optional<bool> target_auto;
  StyleChoice translation_style = StyleChoice::Default;
  std::optional<LanguagePair> external_languages;
  std::vector<std::string> plamo_upgrade_dismissed;
  std::optional<AutoPair> auto_pair;
  std::vector<std::string> recent_targets;
  std::vector<LanguagePair> source_targets;
  std::optional<FirstLanguages> first_languages;
  bool quick_translation = false;

  bool operator==(const Settings&) const = default;
};

}  // namespace appdata::settings
