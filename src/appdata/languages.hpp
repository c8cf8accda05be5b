#pragma once

// Language codes and the rules built on them.
//
// A language code is plain ASCII text compared byte for byte: the 53 codes of the
// built-in table, the four further codes "pt", "cs", "tr", "uk", and the easy-reading
// Japanese variant "ja(easy)". Operations that accept a code from outside answer with
// the program's own constant copy of it, so a result can be kept as a string_view.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "appdata/settings_record.hpp"

namespace appdata::languages {

// One row of the built-in language table.
struct LanguageRow {
  std::string_view code;
  std::string_view english_name;
  std::string_view native_name;
};

inline constexpr std::string_view kJapaneseEasy = "ja(easy)";
inline constexpr std::size_t kTableSize = 53;
inline constexpr std::size_t kKnownCodeCount = 58;
inline constexpr std::size_t kFullListSize = 57;

// The 53 rows in their fixed order (ja, en, zh-hans, zh-hant, ko first).
std::span<const LanguageRow> language_table();

// The row of a code, exact match; none for "pt", "cs", "tr", "uk", "ja(easy)" and
// anything else that is no row.
const LanguageRow* table_row(std::string_view code);
bool is_table_code(std::string_view code);

// The four codes known everywhere a table code is known, without a table row.
bool is_further_code(std::string_view code);

// Resolves a text to the canonical copy of a known code (exact, case-sensitive).
// "ja(easy)" resolves to itself; each caller applies its own rule about it.
std::optional<std::string_view> known_code(std::string_view text);

// The known codes of a list, each once, in first-seen order, without "ja(easy)"
// and without texts that are no known code.
std::vector<std::string_view> unique_known_codes(std::span<const std::string> texts);
std::vector<std::string_view> unique_known_codes(std::span<const std::string_view> texts);

// The 57 known codes other than "ja(easy)": ja, en, zh-hans, zh-hant, ko, then every
// other code in ascending byte order.
std::span<const std::string_view> full_language_list();

// The 17 codes offered as an explicit source language, in full-list order.
// Only tests call this: they check the source codes and their order.
std::span<const std::string_view> source_language_codes();

// The interface-text key of a code's display name: "lang." + the code with every "-"
// written "_" and "(easy)" written "_easy".
std::string display_name_key(std::string_view code);

// The English text of a code's display name (the table's English name, with the
// exceptions for pt, cs, tr, uk and ja(easy)); none for a code that is not known.
// Only tests call this: they check the table's English names and their exceptions.
std::optional<std::string_view> english_display_name(std::string_view code);

// The names under which a code is found in a searchable list: the code, then the
// English and native names of a table row, or the extra names of pt, cs, tr, uk.
std::vector<std::string_view> search_names(std::string_view code);

// ---------------------------------------------------------------------------
// The user's languages from the system

// Read once per run from the desktop session, then kept unchanged.
struct SystemLanguages {
  // The preferred-languages list in its order, entries unchanged ("ja", "ja_JP.UTF-8").
  std::vector<std::string> preferred;
  // Codes derived from the enabled input sources, each once, in first-seen order. The values
  // are "ja", "ko", "zh-Hant", "zh-Hans", "vi", "de", "fr", "es" and "pt-BR" (locale forms).
  std::vector<std::string> added;
  // Two upper-case ASCII letters ("JP").
  std::optional<std::string> region;

  bool operator==(const SystemLanguages&) const = default;
};

// One enabled input source in the shape the derivation rules read: an input method's
// identifier and mode, or a keyboard layout's name. Desktop sources are mapped into it
// (see `input_source_for_engine` and `input_source_for_layout`).
struct InputSource {
  std::optional<std::string> bundle_id;
  std::optional<std::string> input_mode;
  std::optional<std::string> layout_name;

  bool operator==(const InputSource&) const = default;
};

// Where the desktop's facts are read from; every field can be replaced in tests.
struct SystemProbe {
  // Value of an environment variable, none when unset.
  std::function<std::optional<std::string>(const std::string&)> getenv;
  // Standard output of a command (argv[0] looked up on PATH), none when it cannot run or fails.
  std::function<std::optional<std::string>(const std::vector<std::string>&)> run;
  // The user's configuration folder ($XDG_CONFIG_HOME or ~/.config); empty when unknown.
  std::filesystem::path config_home;
  // The system keyboard defaults (/etc/default/keyboard).
  std::filesystem::path keyboard_defaults;
};

// The probe of the running session: the process environment, real commands and files.
SystemProbe live_system_probe();

// The record of the running session, built on first use under a one-time guard.
const SystemLanguages& system_languages();
// Builds that record from `probe` in place of the live one, for a program that runs this code
// in a setting of its own; false when the record was built already.
// Only tests call this: they run the language code on a probe of their own.
bool use_system_probe(const SystemProbe& probe);

// Builds a record from a probe (what `system_languages` does once with the live probe).
SystemLanguages read_system_languages(const SystemProbe& probe);

// The enabled input sources of the desktop: GNOME's input sources (IBus preload engines when
// GNOME lists none; both only inside a desktop session, XDG_CURRENT_DESKTOP set), the fcitx5
// profile and KDE's keyboard layouts; the system keyboard defaults only when none of those
// lists anything.
std::vector<InputSource> desktop_input_sources(const SystemProbe& probe);

// An input-method engine of a desktop framework ("ibus", "fcitx5") as an input source.
InputSource input_source_for_engine(std::string_view framework, std::string_view engine);
// An XKB layout and variant ("de", "nodeadkeys") as an input source.
InputSource input_source_for_layout(std::string_view layout, std::string_view variant);

// The code one input source gives, if any ("ja", "zh-Hant", "pt-BR", ...).
std::optional<std::string_view> input_source_code(const InputSource& source);

// The preferred-languages list from LANGUAGE, LC_ALL, LC_MESSAGES and LANG.
std::vector<std::string> preferred_from_environment(const SystemProbe& probe);
// The locale identifier the region is read from (LC_ALL, LC_TIME, then LANG).
std::optional<std::string> locale_identifier(const SystemProbe& probe);
// The region of a locale identifier ("en_JP" gives "JP", "ja_JP@rg=uszzzz" gives "US").
std::optional<std::string> region_from_locale_identifier(std::string_view identifier);

// Splits a system tag at its first "-", ".", "_" or "@": (language part, first subtag).
std::pair<std::string_view, std::optional<std::string_view>> split_language_tag(std::string_view tag);
// "hant", "tw", "hk" or "mo", ignoring ASCII case.
bool is_traditional_subtag(std::string_view subtag);
// The known code of a system tag ("zh_TW" gives "zh-hant", "pt-BR" gives "pt"); never "ja(easy)".
std::optional<std::string_view> code_from_system_tag(std::string_view tag);

// The codes of the preferred list, each once, in order.
std::vector<std::string_view> system_language_codes(const SystemLanguages& languages);
std::vector<std::string_view> system_language_codes();

// ---------------------------------------------------------------------------
// Targets and pairs
//
// Each operation that reads the user's languages has a form that takes the record and one
// that uses the record of the running session (`system_languages`).

using settings::AutoPair;
using settings::FixedTarget;
using settings::Settings;
using settings::TargetLanguage;
using settings::TargetPair;
using settings::UiLanguage;

// The pair rule: different codes, and "cs", "tr" or "uk" only together with "en".
bool pair_is_supported(std::string_view a, std::string_view b);

// The default target from the user's languages: (first non-English preferred language, en),
// else (en, another language of the preferred list or the input sources), else (en, the
// language of the region), else the fixed "en".
TargetLanguage default_target_language(const SystemLanguages& system);
TargetLanguage default_target_language();

// The target of a stored automatic pair, none when its codes are unusable.
std::optional<TargetLanguage> pair_from_auto_pair(const AutoPair& pair);

// The automatic target: from `auto_pair` when it gives one, else the default target.
TargetLanguage auto_pair_target(const Settings& s, const SystemLanguages& system);
TargetLanguage auto_pair_target(const Settings& s);
// The stored target equals the automatic target.
bool target_is_default(const Settings& s, const SystemLanguages& system);
bool target_is_default(const Settings& s);
// `target_auto` when recorded, otherwise `target_is_default`.
bool target_auto_enabled(const Settings& s, const SystemLanguages& system);
bool target_auto_enabled(const Settings& s);
// The target in force.
TargetLanguage effective_target_language(const Settings& s, const SystemLanguages& system);
TargetLanguage effective_target_language(const Settings& s);
// Switches the automatic target on or off; with `on` the caller's target is replaced by the
// automatic one. True when the target in force or the switch changed.
bool set_target_auto(Settings& s, TargetLanguage& target, bool on, const SystemLanguages& system);
bool set_target_auto(Settings& s, TargetLanguage& target, bool on);

// A text with kana whose kana and Han characters outweigh the other letters nine to one.
bool looks_japanese(std::string_view text);

// The codes of a target: the fixed code, or the first then the second code of a pair.
std::vector<std::string_view> target_codes(const TargetLanguage& target);
// The fixed code or the first code of a pair.
std::string_view first_code(const TargetLanguage& target);

// ---------------------------------------------------------------------------
// Remembered targets

// Whether some model family translates the first code into the second. The caller supplies
// it (the catalogue lives above this library).
using PairSupport = std::function<bool(std::string_view source, std::string_view target)>;

// Puts a fixed target first in `recent_targets` (at most 3); a pair is not remembered.
bool remember_recent_target(Settings& s, const TargetLanguage& target);
// The first three known codes of `recent_targets` ("ja(easy)" kept) as fixed targets.
std::vector<TargetLanguage> recent_target_choices(const Settings& s);
// Records the target last chosen for a source, for users with at least three first-run
// languages and a pair some model family supports. True when the settings changed.
bool remember_source_target(Settings& s, std::string_view source, const TargetLanguage& target,
                            const PairSupport& supports);
// The usable entries of `source_targets` as canonical (source, target) codes, in order.
std::vector<std::pair<std::string_view, std::string_view>> remembered_source_targets(const Settings& s);

// ---------------------------------------------------------------------------
// Interface language

struct UiLanguageRow {
  UiLanguage language;
  std::string_view locale;
  std::string_view native_name;
};

// The ten interface languages in their table order (English first).
std::span<const UiLanguageRow> ui_language_table();
// The native name of an interface locale ("English" when the locale has no row).
std::string_view ui_locale_native_name(std::string_view locale);

// The interface locale of a tag: "zh-Hant"/"zh-Hans" for Chinese, "pt-BR" for Portuguese,
// Cantonese as Traditional unless written Hans, the other eight by their two letters.
std::optional<std::string_view> ui_locale_for_tag(std::string_view tag);
// The first preferred language that maps to an interface locale, else "en".
std::string_view system_ui_locale(const SystemLanguages& system);
std::string_view system_ui_locale();
// The interface locale in force for a setting: TOLVANE_LANG, the setting, the system.
std::string_view ui_language_code(UiLanguage setting);
// The same with the override and the system languages given.
std::string_view ui_language_code(UiLanguage setting, const std::optional<std::string>& tolvane_lang,
                                  const SystemLanguages& system);

// The notice appended where a translation was cut for repetition, in an interface locale.
std::string_view repetition_notice(std::string_view locale);

}  // namespace appdata::languages
