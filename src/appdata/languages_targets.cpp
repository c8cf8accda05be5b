// Target and pair rules, remembered targets and the interface language.

#include "appdata/languages.hpp"
#include "appdata/languages_text.hpp"
#include "appdata/utf8.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace appdata::languages {

namespace {

// Codes that pair only with English. pair_is_supported tests both sides with this, so "cs" with
// "en" passes in either order and "cs" with "tr" does not.
bool is_pair_limited(std::string_view code) { return code == "cs" || code == "tr" || code == "uk"; }

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

struct RegionLanguage {
  std::string_view region;
  std::string_view code;
};

// Regions are compared exactly, so rows must be in upper case, as region_from_preferred returns
// them. Keep the array size equal to the row count: a size that is too large compiles and leaves
// blank rows, which would match an empty region.
constexpr std::array<RegionLanguage, 45> kRegionTable{{
    {"JP", "ja"}, {"CN", "zh-hans"}, {"TW", "zh-hant"}, {"HK", "zh-hant"}, {"MO", "zh-hant"}, {"KR", "ko"},
    {"DE", "de"}, {"AT", "de"},      {"LI", "de"},      {"ES", "es"},      {"MX", "es"},      {"AR", "es"},
    {"CO", "es"}, {"CL", "es"},      {"PE", "es"},      {"VE", "es"},      {"EC", "es"},      {"GT", "es"},
    {"CU", "es"}, {"BO", "es"},      {"DO", "es"},      {"HN", "es"},      {"PY", "es"},      {"SV", "es"},
    {"NI", "es"}, {"CR", "es"},      {"PA", "es"},      {"UY", "es"},      {"FR", "fr"},      {"MC", "fr"},
    {"BR", "pt"}, {"PT", "pt"},      {"AO", "pt"},      {"MZ", "pt"},      {"ID", "id"},      {"SA", "ar"},
    {"AE", "ar"}, {"EG", "ar"},      {"QA", "ar"},      {"KW", "ar"},      {"BH", "ar"},      {"OM", "ar"},
    {"JO", "ar"}, {"TN", "ar"},      {"LB", "ar"},
}};

std::optional<std::string_view> region_language(std::string_view region) {
  for (const auto& row : kRegionTable) {
    if (row.region == region) return row.code;
  }
  return std::nullopt;
}

// The first piece of exactly two ASCII letters after an entry's first separator.
std::optional<std::string> region_from_preferred(const std::vector<std::string>& preferred) {
  constexpr std::string_view kSeparators = "-._@";
  for (const auto& entry : preferred) {
    std::string_view e = entry;
    auto sep = e.find_first_of(kSeparators);
    if (sep == std::string_view::npos) continue;
    // The piece before the first separator is the language and must not be taken for a region. In
    // "zh-Hans_cn", "zh" is skipped, "Hans" is too long, and "cn" is returned as "CN".
    std::string_view rest = e.substr(sep + 1);
    while (true) {
      auto end = rest.find_first_of(kSeparators);
      auto piece = rest.substr(0, end);
      if (piece.size() == 2 && is_ascii_letter(piece[0]) && is_ascii_letter(piece[1])) {
        std::string region(piece);
        for (auto& c : region) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        return region;
      }
      // This must come before the next step: npos + 1 wraps to 0, so rest would stay the same and
      // the loop would never end.
      if (end == std::string_view::npos) break;
      rest = rest.substr(end + 1);
    }
  }
  return std::nullopt;
}

bool in_kana(char32_t c) {
  return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF) || (c >= 0xFF66 && c <= 0xFF9D);
}

// Ideographs outside these two blocks are not counted as Han; looks_japanese then passes them to
// its letter test.
bool in_han(char32_t c) { return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF); }

TargetLanguage pair_of(std::string_view a, std::string_view b) {
  return TargetPair{std::string(a), std::string(b)};
}

TargetLanguage fixed_of(std::string_view code) { return FixedTarget{std::string(code)}; }

}  // namespace

// ---------------------------------------------------------------------------
// Targets and pairs

bool pair_is_supported(std::string_view a, std::string_view b) {
  if (a == b) return false;
  if (is_pair_limited(a)) return b == "en";
  if (is_pair_limited(b)) return a == "en";
  return true;
}

// Each result is either a pair with English on one side or English alone. A non-English code that
// is the first to map leads its pair; a language found in a later step comes second, after "en".
TargetLanguage default_target_language(const SystemLanguages& system) {
  const auto& preferred = system.preferred;
  // 1. The first preferred entry that maps to a code.
  std::size_t next = preferred.size();
  for (std::size_t i = 0; i < preferred.size(); ++i) {
    if (auto code = code_from_system_tag(preferred[i])) {
      if (*code != "en") return pair_of(*code, "en");
      // The next search starts just behind the English entry. If no entry maps at all, next keeps
      // the list's size and that search is skipped, since all entries have already failed.
      next = i + 1;
      break;
    }
  }
  // 2. Another language later in the preferred list, then among the input sources.
  for (std::size_t i = next; i < preferred.size(); ++i) {
    if (auto code = code_from_system_tag(preferred[i]); code && *code != "en") return pair_of("en", *code);
  }
  for (const auto& added : system.added) {
    if (auto code = code_from_system_tag(added); code && *code != "en") return pair_of("en", *code);
  }
  // 3. The language of the region.
  std::optional<std::string> region = system.region;
  // The preferred list is consulted only when the system gives no region. A given region without a
  // row in kRegionTable, such as "US", leads straight to plain English.
  if (!region) region = region_from_preferred(preferred);
  if (region) {
    if (auto code = region_language(*region)) return pair_of("en", *code);
  }
  return fixed_of("en");
}

// Turns a stored pair into a target, or none if a part is unusable. An unknown second code rejects
// the whole pair; it does not reduce it to the user's language alone. Equal codes are turned down
// by pair_is_supported.
std::optional<TargetLanguage> pair_from_auto_pair(const AutoPair& pair) {
  auto user = known_code(pair.user);
  if (!user || *user == kJapaneseEasy) return std::nullopt;
  if (!pair.other) return fixed_of(*user);
  auto other = known_code(*pair.other);
  if (!other || *other == kJapaneseEasy) return std::nullopt;
  if (!pair_is_supported(*user, *other)) return std::nullopt;
  return pair_of(*user, *other);
}

TargetLanguage auto_pair_target(const Settings& s, const SystemLanguages& system) {
  // A stored pair that fails the checks is passed over, and the system languages decide as if none
  // were stored.
  if (s.auto_pair) {
    if (auto target = pair_from_auto_pair(*s.auto_pair)) return *target;
  }
  return default_target_language(system);
}

bool target_is_default(const Settings& s, const SystemLanguages& system) {
  return s.target_language == auto_pair_target(s, system);
}

// target_auto has three states. When it is unset, the switch counts as on exactly when the saved
// target equals the automatic one.
bool target_auto_enabled(const Settings& s, const SystemLanguages& system) {
  if (s.target_auto) return *s.target_auto;
  return target_is_default(s, system);
}

// Only an explicit true recomputes the target. With the flag unset the saved target is returned,
// which is still consistent with target_auto_enabled: that reports on only when both are equal.
TargetLanguage effective_target_language(const Settings& s, const SystemLanguages& system) {
  if (s.target_auto == std::optional<bool>(true)) return auto_pair_target(s, system);
  return s.target_language;
}

// target is read and written: switching on overwrites it with the automatic target, switching off
// stores the caller's value. The result tells whether the effective target or the switch changed.
bool set_target_auto(Settings& s, TargetLanguage& target, bool on, const SystemLanguages& system) {
  // Both old values have to be read before s is written, or the comparison at the end would see
  // the new state.
  const TargetLanguage before = effective_target_language(s, system);
  const bool was_on = target_auto_enabled(s, system);
  if (on) target = auto_pair_target(s, system);
  s.target_language = target;
  s.target_auto = on;
  return before != target || was_on != on;
}

bool looks_japanese(std::string_view text) {
  std::size_t kana = 0;
  std::size_t han = 0;
  std::size_t other = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    // The loop has no step of its own and relies on this call to move pos forward.
    const char32_t c = text::next_code_point(text, pos);
    if (in_kana(c)) {
      ++kana;
    } else if (in_han(c)) {
      ++han;
    } else if (text::is_letter(c)) {
      ++other;
    }
  }
  // At least one kana is required, so text in Han alone, such as Chinese, is not taken for
  // Japanese. Beyond that, kana and Han must make up a tenth of the counted letters: 3 of them
  // allow 27 others, but not 28.
  return kana > 0 && 9 * (kana + han) >= other;
}

// The views point into target's own strings, so target must outlive the result.
std::vector<std::string_view> target_codes(const TargetLanguage& target) {
  if (const auto* f = std::get_if<FixedTarget>(&target)) return {f->code};
  const auto& p = std::get<TargetPair>(target);
  return {p.first, p.second};
}

std::string_view first_code(const TargetLanguage& target) {
  if (const auto* f = std::get_if<FixedTarget>(&target)) return f->code;
  return std::get<TargetPair>(target).first;
}

// These overloads fetch the system record on each call and pass it on. A caller that asks several
// questions can fetch it once and use the longer forms.
TargetLanguage default_target_language() { return default_target_language(system_languages()); }
TargetLanguage auto_pair_target(const Settings& s) { return auto_pair_target(s, system_languages()); }
bool target_is_default(const Settings& s) { return target_is_default(s, system_languages()); }
bool target_auto_enabled(const Settings& s) { return target_auto_enabled(s, system_languages()); }
TargetLanguage effective_target_language(const Settings& s) {
  return effective_target_language(s, system_languages());
}
bool set_target_auto(Settings& s, TargetLanguage& target, bool on) {
  return set_target_auto(s, target, on, system_languages());
}

// ---------------------------------------------------------------------------
// Remembered targets

bool remember_recent_target(Settings& s, const TargetLanguage& target) {
  // Pairs are not remembered, only single targets.
  const auto* fixed = std::get_if<FixedTarget>(&target);
  if (fixed == nullptr) return false;
  const std::string& c = fixed->code;
  auto& list = s.recent_targets;
  if (!list.empty() && list.front() == c) return false;
  // Removing the old entry first keeps the list free of duplicates: "de" added to fr, de, es gives
  // de, fr, es. Adding "ja" then drops "es".
  std::erase(list, c);
  list.insert(list.begin(), c);
  if (list.size() > 3) list.resize(3);
  return true;
}

std::vector<TargetLanguage> recent_target_choices(const Settings& s) {
  std::vector<TargetLanguage> out;
  for (const auto& entry : s.recent_targets) {
    // The limit counts accepted entries, so an unknown code in the settings does not use up one of
    // the three places.
    if (out.size() == 3) break;
    if (auto code = known_code(entry)) out.push_back(fixed_of(*code));
  }
  return out;
}

bool remember_source_target(Settings& s, std::string_view source, const TargetLanguage& target,
                            const PairSupport& supports) {
  const auto* fixed = std::get_if<FixedTarget>(&target);
  if (fixed == nullptr) return false;
  const std::string_view t = fixed->code;
  // Easy Japanese as a source is filed under "ja", so both share one remembered target. As a
  // target it is refused below.
  auto src = known_code(source == kJapaneseEasy ? std::string_view("ja") : source);
  if (!src) return false;
  // Nothing is remembered unless unique_known_codes leaves at least three of the first languages.
  if (!s.first_languages || unique_known_codes(s.first_languages->languages).size() < 3) return false;
  if (t == kJapaneseEasy || *src == t) return false;
  // An unset callback counts as no support, and testing it first avoids calling it.
  if (!supports || !supports(*src, t)) return false;
  auto& list = s.source_targets;
  if (!list.empty() && list.front().source == *src && list.front().target == t) return false;
  // Each source keeps one target, the latest. The new pair goes to the front, so the cut to 16
  // drops the sources that were set longest ago.
  std::erase_if(list, [&](const settings::LanguagePair& p) { return p.source == *src; });
  list.insert(list.begin(), settings::LanguagePair{std::string(*src), std::string(t)});
  if (list.size() > 16) list.resize(16);
  return true;
}

// Saved entries are checked again on reading, and unusable ones are left out without changing the
// settings. The order stays as stored.
std::vector<std::pair<std::string_view, std::string_view>> remembered_source_targets(const Settings& s) {
  std::vector<std::pair<std::string_view, std::string_view>> out;
  for (const auto& entry : s.source_targets) {
    auto src = known_code(entry.source);
    auto dst = known_code(entry.target);
    if (!src || !dst || *src == *dst || *src == kJapaneseEasy || *dst == kJapaneseEasy) continue;
    out.emplace_back(*src, *dst);
  }
  return out;
}

// ---------------------------------------------------------------------------
// Interface language

namespace {

// The locale spellings must agree with those in kNotices and those returned by ui_locale_for_tag,
// because lookups are case-sensitive. A setting without a row here leaves the choice to the system
// languages.
constexpr std::array<UiLanguageRow, 10> kUiLanguages{{
    {UiLanguage::English, "en", "English"},
    {UiLanguage::Japanese, "ja", "日本語"},
    {UiLanguage::SimplifiedChinese, "zh-Hans", "简体中文"},
    {UiLanguage::TraditionalChinese, "zh-Hant", "繁體中文"},
    {UiLanguage::Korean, "ko", "한국어"},
    {UiLanguage::Spanish, "es", "Español"},
    {UiLanguage::French, "fr", "Français"},
    {UiLanguage::German, "de", "Deutsch"},
    {UiLanguage::BrazilianPortuguese, "pt-BR", "Português (Brasil)"},
    {UiLanguage::Indonesian, "id", "Bahasa Indonesia"},
}};

struct Notice {
  std::string_view locale;
  std::string_view text;
};

constexpr std::string_view kEnglishNotice = " [translation cut off here: it kept repeating]";

// English has no row; repetition_notice falls back to kEnglishNotice for it and for any locale not
// listed.
constexpr std::array<Notice, 9> kNotices{{
    {"ja", "〔繰り返しが止まらなかったため、この文の訳を打ち切りました〕"},
    {"ko", " [번역이 계속 반복되어 여기서 중단했습니다]"},
    {"es", " [traducción interrumpida aquí por repetición]"},
    {"fr", " [traduction interrompue ici en raison de répétitions]"},
    {"de", " [Übersetzung hier wegen Wiederholungen abgebrochen]"},
    {"id", " [terjemahan dihentikan di sini karena terus berulang]"},
    {"pt-BR", " [tradução interrompida aqui devido a repetições]"},
    {"zh-Hans", "〔译文持续重复，已在此截断〕"},
    {"zh-Hant", "〔譯文持續重複，已在此截斷〕"},
}};

}  // namespace

std::span<const UiLanguageRow> ui_language_table() { return kUiLanguages; }

std::string_view ui_locale_native_name(std::string_view locale) {
  for (const auto& row : kUiLanguages) {
    if (row.locale == locale) return row.native_name;
  }
  return "English";
}

std::optional<std::string_view> ui_locale_for_tag(std::string_view tag) {
  auto [language, subtag] = split_language_tag(tag);
  const std::string part = text::ascii_lower(language);
  if (part.size() == 2) {
    // Plain "zh" without a subtag becomes Simplified, whereas "yue" below becomes Traditional
    // unless its subtag is "hans".
    if (part == "zh") return (subtag && is_traditional_subtag(*subtag)) ? "zh-Hant" : "zh-Hans";
    // Every Portuguese tag gets the Brazilian texts, "pt-PT" included.
    if (part == "pt") return "pt-BR";
    for (std::string_view l : {"en", "ja", "ko", "es", "fr", "de", "id"}) {
      if (part == l) return l;
    }
    return std::nullopt;
  }
  if (part == "yue") {
    const bool hans = subtag && subtag->size() == 4 && text::equals_ignoring_ascii_case(*subtag, "hans");
    return hans ? "zh-Hans" : "zh-Hant";
  }
  return std::nullopt;
}

std::string_view system_ui_locale(const SystemLanguages& system) {
  for (const auto& entry : system.preferred) {
    // An empty entry ends the search instead of being skipped, so later entries are not considered
    // and the result is "en".
    if (entry.empty()) break;
    if (auto locale = ui_locale_for_tag(entry)) return *locale;
  }
  return "en";
}

namespace {

// The locale when the override or the setting decides; none when the system has to.
std::optional<std::string_view> override_or_setting(UiLanguage setting,
                                                    const std::optional<std::string>& tolvane_lang) {
  // The override comes before the setting, but only if it is valid UTF-8 and maps to a locale;
  // otherwise the setting decides.
  if (tolvane_lang && utf8::is_valid(*tolvane_lang)) {
    if (auto locale = ui_locale_for_tag(*tolvane_lang)) return locale;
  }
  for (const auto& row : kUiLanguages) {
    if (row.language == setting) return row.locale;
  }
  return std::nullopt;
}

std::optional<std::string> tolvane_lang_variable() {
  // The value is copied because later changes to the environment can invalidate the pointer from
  // getenv.
  if (const char* value = std::getenv("TOLVANE_LANG")) return std::string(value);
  return std::nullopt;
}

}  // namespace

std::string_view system_ui_locale() { return system_ui_locale(system_languages()); }

std::string_view ui_language_code(UiLanguage setting, const std::optional<std::string>& tolvane_lang,
                                  const SystemLanguages& system) {
  if (auto locale = override_or_setting(setting, tolvane_lang)) return *locale;
  return system_ui_locale(system);
}

std::string_view ui_language_code(UiLanguage setting) {
  // The system record is only built when neither the override nor the setting decides.
  if (auto locale = override_or_setting(setting, tolvane_lang_variable())) return *locale;
  return system_ui_locale(system_languages());
}

std::string_view repetition_notice(std::string_view locale) {
  for (const auto& n : kNotices) {
    if (n.locale == locale) return n.text;
  }
  return kEnglishNotice;
}

}  // namespace appdata::languages
