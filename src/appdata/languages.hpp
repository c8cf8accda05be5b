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
std::span<const std::string_view> source_language_codes();

// The interface-text key of a code's display name: "lang." + the code with every "-"
// written "_" and "(easy)" written "_easy".
std::string display_name_key(std::string_view code);

// The English text of a code's display name (the table's English name, with the
// exceptions for pt, cs, tr, uk and ja(easy)); none for a code that is not known.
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

// Builds a record from a probe (what `system_languages` does once with the live probe).
SystemLanguages read_system_languages(const SystemProbe& probe);

// The enabled input sources of the desktop: GNOME's input sources (IBus preload engines when
// GNOME lists none), the fcitx5 profile and KDE's keyboard layouts; the system keyboard
// defaults only when none of those lists anything.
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

}  // namespace appdata::languages
