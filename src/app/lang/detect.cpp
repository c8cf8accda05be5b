// Source-language detection: the identifier's tables, the rules that check and prefer its
// answers, and the program's identifier behind them.

#include <cstdio>  // compact_lang_det.h needs FILE

#include <cld2/public/compact_lang_det.h>
#include <libexttextcat/fingerprint.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uscript.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/lang/detect.hpp"
#include "appdata/languages.hpp"
#include "appdata/languages_text.hpp"
#include "appdata/utf8.hpp"

namespace tolvane::lang {

namespace {

namespace text = appdata::languages::text;

constexpr std::size_t kDetectionLimit = 8192;

// ---------------------------------------------------------------------------
// Tables

struct IdentifierRow {
  DetectedLanguage language;
  std::string_view name;
  std::string_view code;
};

constexpr std::array<IdentifierRow, 52> kIdentifierTable{{
    {DetectedLanguage::English, "English", "en"},
    {DetectedLanguage::Russian, "Russian", "ru"},
    {DetectedLanguage::Spanish, "Spanish", "es"},
    {DetectedLanguage::Portuguese, "Portuguese", "pt"},
    {DetectedLanguage::Italian, "Italian", "it"},
    {DetectedLanguage::Bengali, "Bengali", "bn"},
    {DetectedLanguage::French, "French", "fr"},
    {DetectedLanguage::German, "German", "de"},
    {DetectedLanguage::Ukrainian, "Ukrainian", "uk"},
    {DetectedLanguage::Georgian, "Georgian", "ka"},
    {DetectedLanguage::Arabic, "Arabic", "ar"},
    {DetectedLanguage::Hindi, "Hindi", "hi"},
    {DetectedLanguage::Hebrew, "Hebrew", "he"},
    {DetectedLanguage::Polish, "Polish", "pl"},
    {DetectedLanguage::Javanese, "Javanese", "jv"},
    {DetectedLanguage::Turkish, "Turkish", "tr"},
    {DetectedLanguage::Dutch, "Dutch", "nl"},
    {DetectedLanguage::Hungarian, "Hungarian", "hu"},
    {DetectedLanguage::Czech, "Czech", "cs"},
    {DetectedLanguage::Bulgarian, "Bulgarian", "bg"},
    {DetectedLanguage::Belarusian, "Belarusian", "be"},
    {DetectedLanguage::Marathi, "Marathi", "mr"},
    {DetectedLanguage::Slovenian, "Slovenian", "sl"},
    {DetectedLanguage::Croatian, "Croatian", "hr"},
    {DetectedLanguage::Serbian, "Serbian", "sr"},
    {DetectedLanguage::Lithuanian, "Lithuanian", "lt"},
    {DetectedLanguage::Latvian, "Latvian", "lv"},
    {DetectedLanguage::Estonian, "Estonian", "et"},
    {DetectedLanguage::Tamil, "Tamil", "ta"},
    {DetectedLanguage::Vietnamese, "Vietnamese", "vi"},
    {DetectedLanguage::Urdu, "Urdu", "ur"},
    {DetectedLanguage::Thai, "Thai", "th"},
    {DetectedLanguage::Gujarati, "Gujarati", "gu"},
    {DetectedLanguage::Uzbek, "Uzbek", "uz"},
    {DetectedLanguage::Punjabi, "Punjabi", "pa"},
    {DetectedLanguage::Azerbaijani, "Azerbaijani", "az"},
    {DetectedLanguage::Indonesian, "Indonesian", "id"},
    {DetectedLanguage::Telugu, "Telugu", "te"},
    {DetectedLanguage::Persian, "Persian", "fa"},
    {DetectedLanguage::Malayalam, "Malayalam", "ml"},
    {DetectedLanguage::Burmese, "Burmese", "my"},
    {DetectedLanguage::Nepali, "Nepali", "ne"},
    {DetectedLanguage::Sinhala, "Sinhala", "si"},
    {DetectedLanguage::Khmer, "Khmer", "km"},
    {DetectedLanguage::Slovak, "Slovak", "sk"},
    {DetectedLanguage::Catalan, "Catalan", "ca"},
    {DetectedLanguage::Tagalog, "Tagalog", "tl"},
    {DetectedLanguage::Armenian, "Armenian", "hy"},
    {DetectedLanguage::Chinese, "Chinese", ""},
    {DetectedLanguage::Japanese, "Japanese", ""},
    {DetectedLanguage::Korean, "Korean", ""},
    {DetectedLanguage::Other, "Other", ""},
}};

constexpr std::array<std::string_view, 20> kEnglishCheckWords{
    "the", "you",   "your",  "for",   "to",     "will", "with", "from", "have",   "are",
    "how", "going", "would", "could", "should", "this", "that", "they", "please", "tomorrow"};

constexpr std::array<std::string_view, 13> kGalicianWords{
    "calquera", "dereito",  "dereitos", "ningunha", "ninguén", "ninguín", "nin",
    "persoa",   "relixión", "súa",      "súas",     "teñen",   "unha"};

constexpr std::array<std::string_view, 62> kStopEn{
    "the",    "a",        "an",    "is",   "are",   "was",   "i",    "you",  "your", "we",    "it",
    "to",     "of",       "and",   "in",   "on",    "for",   "with", "this", "that", "would", "could",
    "please", "thanks",   "thank", "what", "where", "when",  "how",  "see",  "can",  "do",    "my",
    "me",     "tomorrow", "as",    "no",   "not",   "have",  "has",  "be",   "at",   "but",   "if",
    "they",   "he",       "she",   "our",  "from",  "by",    "will", "all",  "open", "close", "later",
    "back",   "call",     "send",  "now",  "here",  "about", "there"};
constexpr std::array<std::string_view, 50> kStopNl{
    "de",   "het",   "een",    "en",   "in",     "is",      "was",  "we",   "of",      "me",
    "met",  "dat",   "dit",    "wij",  "zij",    "hij",     "niet", "op",   "van",     "voor",
    "door", "die",   "maar",   "naar", "om",     "ook",     "te",   "als",  "deze",    "wordt",
    "zijn", "heeft", "worden", "bij",  "aan",    "waar",    "mijn", "je",   "er",      "uit",
    "dan",  "kan",   "geen",   "nog",  "hebben", "bedankt", "dank", "goed", "vandaag", "morgen"};
constexpr std::array<std::string_view, 41> kStopIt{
    "il",  "lo",     "la",     "gli",    "le",     "un",     "uno",   "una",   "di",  "del",   "della",
    "che", "è",      "sono",   "in",     "a",      "i",      "con",   "non",   "al",  "per",   "come",
    "da",  "anche",  "se",     "si",     "ha",     "nel",    "nella", "alla",  "dei", "delle", "tra",
    "più", "quando", "questo", "questa", "essere", "grazie", "dove",  "domani"};
constexpr std::array<std::string_view, 34> kStopCs{
    "jsem",  "je",   "jste", "jsou", "se",     "na",   "že",    "to",   "pro",    "nebo",  "do",   "a",
    "od",    "i",    "ne",   "jako", "ale",    "byl",  "byla",  "bylo", "už",     "při",   "také", "za",
    "ještě", "když", "kde",  "jak",  "můžete", "bude", "který", "není", "děkuji", "prosím"};
constexpr std::array<std::string_view, 34> kStopTr{
    "ve",    "bir", "bu",  "için",   "ile",        "de",     "da",         "olarak", "olan",
    "daha",  "en",  "çok", "ancak",  "sonra",      "önce",   "gibi",       "şu",     "ne",
    "ben",   "siz", "ya",  "yok",    "tarafından", "içinde", "var",        "yeni",   "ilk",
    "kadar", "şey", "mi",  "nerede", "nasıl",      "lütfen", "teşekkürler"};
constexpr std::array<std::string_view, 30> kStopEs{
    "el",    "la",      "los",    "las", "un",    "una",  "es",  "está", "y",  "de",
    "en",    "por",     "que",    "qué", "dónde", "cómo", "nos", "me",   "mi", "quiero",
    "favor", "gracias", "mañana", "con", "para",  "hola", "a",   "no",   "se", "su"};
constexpr std::array<std::string_view, 29> kStopFr{
    "le",   "la",   "les", "un",   "une",     "est", "et",  "de",     "des",   "du",
    "en",   "je",   "tu",  "vous", "nous",    "où",  "à",   "demain", "merci", "voudrais",
    "pour", "avec", "que", "ce",   "bonjour", "on",  "son", "il",     "elle"};
constexpr std::array<std::string_view, 26> kStopDe{
    "der", "die",    "das", "ein", "eine", "ist",   "und",   "ich",   "du",  "wir", "sie", "wo",  "nicht",
    "bis", "morgen", "mit", "für", "gern", "bitte", "danke", "hallo", "war", "was", "in",  "zum", "im"};
constexpr std::array<std::string_view, 37> kStopPt{
    "o",    "a",    "os",  "as",    "um",       "uma",      "é",    "e",      "de",    "em",
    "onde", "fica", "por", "favor", "obrigado", "obrigada", "até",  "amanhã", "quero", "com",
    "para", "você", "não", "olá",   "no",       "na",       "do",   "da",     "me",    "se",
    "eu",   "ele",  "ela", "está",  "muito",    "meu",      "minha"};
constexpr std::array<std::string_view, 27> kStopId{
    "di",    "mana",   "yang",  "dan",   "ini",    "itu",   "saya",  "kamu", "mau",
    "apa",   "sampai", "jumpa", "besok", "terima", "kasih", "tidak", "ke",   "dari",
    "untuk", "dengan", "kami",  "kita",  "akan",   "sudah", "bisa",  "ada",  "air"};

// ---------------------------------------------------------------------------
// Character classes

bool in_hiragana(char32_t c) { return c >= 0x3040 && c <= 0x309F; }
bool in_kana(char32_t c) { return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF); }
bool in_hangul(char32_t c) {
  return (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3130 && c <= 0x318F) || (c >= 0xA960 && c <= 0xA97F) ||
         (c >= 0xAC00 && c <= 0xD7FF);
}
bool in_han(char32_t c) {
  return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0x20000 && c <= 0x2FA1F) || (c >= 0x30000 && c <= 0x323AF);
}

template <typename F>
void for_each_code_point(std::string_view s, F&& f) {
  for (std::size_t pos = 0; pos < s.size();) f(text::next_code_point(s, pos));
}

std::size_t letter_count(std::string_view s) {
  std::size_t n = 0;
  for_each_code_point(s, [&](char32_t c) { n += text::is_letter(c) ? 1 : 0; });
  return n;
}

// The members of a character set, each as its own UTF-8 text.
std::vector<std::string_view> set_members(std::string_view set) {
  std::vector<std::string_view> out;
  for (std::size_t pos = 0; pos < set.size();) {
    const std::size_t start = pos;
    text::next_code_point(set, pos);
    out.push_back(set.substr(start, pos - start));
  }
  return out;
}

std::size_t distinct_members_in(std::string_view text_, std::string_view set) {
  std::size_t n = 0;
  for (auto member : set_members(set)) n += text_.find(member) != std::string_view::npos ? 1 : 0;
  return n;
}

// The words of a text (maximal runs of letters), lower-cased.
std::vector<std::string> lowered_words(std::string_view s) {
  std::vector<std::string> words;
  std::size_t start = std::string_view::npos;
  for (std::size_t pos = 0; pos < s.size();) {
    const std::size_t at = pos;
    const char32_t c = text::next_code_point(s, pos);
    if (text::is_letter(c)) {
      if (start == std::string_view::npos) start = at;
    } else if (start != std::string_view::npos) {
      words.push_back(text::lower(s.substr(start, at - start)));
      start = std::string_view::npos;
    }
  }
  if (start != std::string_view::npos) words.push_back(text::lower(s.substr(start)));
  return words;
}

bool in_table(std::span<const std::string_view> table, std::string_view word) {
  return std::find(table.begin(), table.end(), word) != table.end();
}

bool cyrillic_drops(std::string_view code, std::string_view s) {
  const bool russian = contains_any_of(s, RUSSIAN_LETTERS);
  const bool ukrainian = contains_any_of(s, UKRAINIAN_LETTERS);
  if (code == "uk") return russian && !ukrainian;
  if (code == "ru") return ukrainian && !russian;
  return false;
}

std::string_view cut_at_boundary(std::string_view s, std::size_t limit) {
  if (s.size() <= limit) return s;
  std::size_t end = limit;
  while (end > 0 && appdata::utf8::is_continuation(s[end])) --end;
  return s.substr(0, end);
}

bool is_alphabetic(char32_t c) { return text::is_alphabetic(c); }

// The Chinese rule of an answer that met its limits.
std::optional<std::string_view> chinese_rule(std::string_view s) {
  if (appdata::languages::looks_japanese(s)) return std::nullopt;
  if (contains_any_of(s, TRADITIONAL_ONLY) || contains_any_of(s, TRADITIONAL_EXTRA)) {
    if (contains_any_of(s, SIMPLIFIED_ONLY)) return std::nullopt;
    if (contains_any_of(s, TRADITIONAL_STRONG)) return "zh-hant";
    return std::nullopt;
  }
  const std::size_t simplified = distinct_members_in(s, SIMPLIFIED_ONLY);
  if (simplified >= 2) return "zh-hans";
  if (simplified == 1) return std::nullopt;
  if (s.find("帶") != std::string_view::npos) return "zh-hant";
  return std::nullopt;
}

std::optional<std::string_view> japanese_rule(std::string_view s) {
  const std::size_t simplified = distinct_members_in(s, SIMPLIFIED_ONLY);
  if (simplified < 2) return "ja";
  std::size_t depth = 0;
  std::size_t hiragana = 0;
  std::size_t han = 0;
  for_each_code_point(s, [&](char32_t c) {
    if (c == U'“' || c == U'「' || c == U'『') {
      ++depth;
    } else if (c == U'”' || c == U'」' || c == U'』') {
      if (depth > 0) --depth;
    } else if (is_alphabetic(c)) {
      if (depth == 0 && in_hiragana(c)) ++hiragana;
      if (in_han(c)) ++han;
    }
  });
  if (hiragana >= 2 * simplified && 2 * hiragana >= han) return "ja";
  return std::nullopt;
}

std::optional<std::string_view> korean_rule(std::string_view s) {
  std::size_t hangul = 0;
  std::size_t kana = 0;
  std::size_t han = 0;
  for_each_code_point(s, [&](char32_t c) {
    if (!text::is_letter(c)) return;
    if (in_hangul(c)) ++hangul;
    if (in_kana(c)) ++kana;
    if (in_han(c)) ++han;
  });
  if (hangul == 0) return std::nullopt;
  if (kana == 0 || hangul >= 2 * (kana + han)) return "ko";
  return std::nullopt;
}

// The Bulgarian test of a text the identifier called Bulgarian while the pair is Russian/English.
bool bulgarian_letters(std::string_view s) {
  if (s.find("ъ") == std::string_view::npos && s.find("Ъ") == std::string_view::npos) return false;
  if (letter_count(s) < 24) return false;
  const std::string lowered = text::lower(s);
  std::string_view l = lowered;
  bool ok = true;
  bool hard_before_consonant = false;
  bool after_hard = false;
  for_each_code_point(l, [&](char32_t c) {
    const bool letter = text::is_letter(c);
    if (letter && (c < 0x0430 || c > 0x044F || c == U'ы' || c == U'э')) ok = false;
    if (after_hard && letter && c != U'е' && c != U'ё' && c != U'ю' && c != U'я')
      hard_before_consonant = true;
    after_hard = c == U'ъ';
  });
  return ok && hard_before_consonant;
}

bool has_lowercase_initial_word(std::string_view s) {
  bool found = false;
  for (const auto& word : [&] {
         // Original (not lowered) words of at least two letters.
         std::vector<std::string_view> words;
         std::size_t start = std::string_view::npos;
         std::size_t letters = 0;
         for (std::size_t pos = 0; pos <= s.size();) {
           const std::size_t at = pos;
           const bool end = pos == s.size();
           const char32_t c = end ? U' ' : text::next_code_point(s, pos);
           if (!end && text::is_letter(c)) {
             if (start == std::string_view::npos) start = at;
             ++letters;
           } else {
             if (start != std::string_view::npos && letters >= 2)
               words.push_back(s.substr(start, at - start));
             start = std::string_view::npos;
             letters = 0;
             if (end) break;
           }
         }
         return words;
       }()) {
    std::size_t pos = 0;
    const char32_t first = text::next_code_point(word, pos);
    if (u_hasBinaryProperty(static_cast<UChar32>(first), UCHAR_LOWERCASE)) found = true;
  }
  return found;
}

}  // namespace

// ---------------------------------------------------------------------------

std::span<const std::string_view> english_check_words() { return kEnglishCheckWords; }

std::span<const std::string_view> stop_words(std::string_view code) {
  if (code == "en") return kStopEn;
  if (code == "nl") return kStopNl;
  if (code == "it") return kStopIt;
  if (code == "cs") return kStopCs;
  if (code == "tr") return kStopTr;
  if (code == "es") return kStopEs;
  if (code == "fr") return kStopFr;
  if (code == "de") return kStopDe;
  if (code == "pt") return kStopPt;
  if (code == "id") return kStopId;
  return {};
}

std::optional<std::string_view> code_of_detected_language(DetectedLanguage language) {
  for (const auto& row : kIdentifierTable) {
    if (row.language == language) {
      if (row.code.empty()) return std::nullopt;
      return row.code;
    }
  }
  return std::nullopt;
}

PreparedText prepare_for_detection(std::string_view s) {
  std::string replaced;
  bool changed = false;
  {
    bool needs = false;
    for_each_code_point(s, [&](char32_t c) {
      if ((c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x3200 && c <= 0x32FF)) needs = true;
    });
    if (needs) {
      changed = true;
      replaced.reserve(s.size());
      for (std::size_t pos = 0; pos < s.size();) {
        const std::size_t at = pos;
        const char32_t c = text::next_code_point(s, pos);
        if (c >= 0xFF66 && c <= 0xFF9D) {
          replaced += "カ";
        } else if ((c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x3200 && c <= 0x32FF)) {
          replaced += ' ';
        } else {
          replaced.append(s.substr(at, pos - at));
        }
      }
    }
  }
  const std::string_view current = changed ? std::string_view(replaced) : s;
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status) || nfc == nullptr) {
    return changed ? PreparedText(std::move(replaced)) : PreparedText(s);
  }
  auto u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(current.data(), static_cast<std::int32_t>(current.size())));
  if (nfc->quickCheck(u, status) == UNORM_YES && U_SUCCESS(status)) {
    return changed ? PreparedText(std::move(replaced)) : PreparedText(s);
  }
  status = U_ZERO_ERROR;
  icu::UnicodeString normalized = nfc->normalize(u, status);
  if (U_FAILURE(status)) return changed ? PreparedText(std::move(replaced)) : PreparedText(s);
  std::string out;
  normalized.toUTF8String(out);
  return PreparedText(std::move(out));
}

bool contains_any_of(std::string_view s, std::string_view set) {
  for (auto member : set_members(set)) {
    if (s.find(member) != std::string_view::npos) return true;
  }
  return false;
}

bool has_stop_words(std::string_view s, std::span<const std::string_view> table, std::size_t n) {
  std::set<std::string> found;
  for (auto& word : lowered_words(s)) {
    if (in_table(table, word)) found.insert(std::move(word));
    if (found.size() >= n) return true;
  }
  return found.size() >= n;
}

std::size_t stop_word_score(std::string_view s, std::string_view x, std::string_view y) {
  const auto xs = stop_words(x);
  if (xs.empty()) return 0;
  const auto ys = stop_words(y);
  std::set<std::string> found;
  for (auto& word : lowered_words(s)) {
    if (in_table(xs, word) && !in_table(ys, word)) found.insert(std::move(word));
  }
  return found.size();
}

std::size_t chinese_evidence(std::string_view s) {
  return distinct_members_in(s, SIMPLIFIED_ONLY) + distinct_members_in(s, TRADITIONAL_STRONG) +
         distinct_members_in(s, CHINESE_ONLY);
}

std::optional<std::pair<std::string_view, double>> detected_code_in_pair(LanguagePairCodes pair,
                                                                         DetectedLanguage language,
                                                                         double confidence) {
  auto code = code_of_detected_language(language);
  if (!code || (*code != pair.first && *code != pair.second)) return std::nullopt;
  return std::pair{*code, confidence};
}

std::optional<std::string_view> confirm_detection(std::string_view s,
                                                  const std::optional<IdentifierAnswer>& answer) {
  if (!answer) return std::nullopt;
  const auto lang = answer->language;
  const bool cjk = lang == DetectedLanguage::Chinese || lang == DetectedLanguage::Japanese ||
                   lang == DetectedLanguage::Korean;
  std::size_t min_letters = 24;
  double min_confidence = 0.85;
  if (answer->latin) {
    min_letters = 12;
    min_confidence = 0.5;
  } else if (cjk) {
    min_letters = 0;
  }
  if (min_letters > 0 && letter_count(s) < min_letters) return std::nullopt;
  bool rules = true;
  if (answer->confidence < min_confidence) {
    if (lang != DetectedLanguage::English || !has_stop_words(s, kEnglishCheckWords, 4)) return std::nullopt;
    rules = false;
  }
  if (rules) {
    switch (lang) {
      case DetectedLanguage::Spanish:
      case DetectedLanguage::Portuguese:
        if (has_stop_words(s, kGalicianWords, 2)) return std::nullopt;
        break;
      case DetectedLanguage::Chinese: return chinese_rule(s);
      case DetectedLanguage::Japanese: return japanese_rule(s);
      case DetectedLanguage::Korean: return korean_rule(s);
      default: break;
    }
  }
  auto code = code_of_detected_language(lang);
  if (!code) return std::nullopt;
  if (cyrillic_drops(*code, s)) return std::nullopt;
  return code;
}

std::optional<std::string_view> detect_language(std::string_view original,
                                                std::optional<LanguagePairCodes> pair) {
  return detect_language(original, pair, default_identifier());
}

std::optional<std::string_view> detect_language(std::string_view original,
                                                std::optional<LanguagePairCodes> pair,
                                                const LanguageIdentifier& identifier) {
  // At most 8192 bytes, cut at a character boundary and prepared.
  const PreparedText prepared = prepare_for_detection(cut_at_boundary(original, kDetectionLimit));
  const std::string_view s = prepared.view();
  // The identifier's answer among all languages, kept only when confirmed.
  const auto first = identifier.detect(s, {});
  const auto v = confirm_detection(s, first);
  if (!pair) return v;
  const auto [a, b] = *pair;
  const auto is_side = [&](std::string_view c) { return c == a || c == b; };
  // Without a pair that is the answer. With one, an answer that is one of its sides wins.
  if (v && is_side(*v)) return *v == a ? a : b;
  if (v == std::optional<std::string_view>("jv") && (a == "id" || b == "id")) return "id";
  // Then Bulgarian text while translating between Russian and English.
  if (!v && ((a == "ru" && b == "en") || (a == "en" && b == "ru")) && first &&
      first->language == DetectedLanguage::Bulgarian && first->confidence >= 0.5 && bulgarian_letters(s)) {
    return "bg";
  }
  // Then the scripts: kana, hangul and Han letters choose among Japanese, Korean and Chinese sides.
  std::size_t hiragana = 0, kana = 0, hangul = 0, han = 0;
  for_each_code_point(s, [&](char32_t c) {
    if (in_hangul(c)) ++hangul;
    if (!is_alphabetic(c)) return;
    if (in_hiragana(c)) ++hiragana;
    if (in_kana(c)) ++kana;
    if (in_han(c)) ++han;
  });
  const auto side = [&](auto pred) -> std::optional<std::string_view> {
    if (pred(a)) return a;
    if (pred(b)) return b;
    return std::nullopt;
  };
  const auto j = side([](std::string_view c) { return c == "ja"; });
  const auto k = side([](std::string_view c) { return c == "ko"; });
  const auto z = side([](std::string_view c) { return c == "zh-hans" || c == "zh-hant"; });
  if (j && k && kana != hangul) return kana > hangul ? *j : *k;
  if (j && kana > 0) {
    if (z && hiragana == 0 && chinese_evidence(s) >= 2) return *z;
    return *j;
  }
  if (k && hangul > 0) return *k;
  if (z && han > 0 && kana == 0 && hangul == 0) {
    if (!j) return *z;
    if (han > 8) return *z;
    if (han < 2) return v;
    return chinese_evidence(s) >= 1 ? *z : v;
  }
  // Then a confirmed answer outside the pair.
  if (v) return v;
  // Last, the identifier restricted to the pair's languages, weighed against the sides' stop words.
  const bool russian = contains_any_of(s, RUSSIAN_LETTERS);
  const bool ukrainian = contains_any_of(s, UKRAINIAN_LETTERS);
  std::vector<DetectedLanguage> allow;
  for (const auto& row : kIdentifierTable) {
    if (row.code.empty() || !is_side(row.code)) continue;
    if (row.language == DetectedLanguage::Ukrainian && russian && !ukrainian) continue;
    if (row.language == DetectedLanguage::Russian && ukrainian && !russian) continue;
    allow.push_back(row.language);
  }
  if (allow.empty() || s.empty()) return std::nullopt;
  bool has_non_upper_letter = false;
  for_each_code_point(s, [&](char32_t c) {
    if (text::is_letter(c) && !u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE)) {
      has_non_upper_letter = true;
    }
  });
  if (!has_non_upper_letter) return std::nullopt;
  const auto restricted = identifier.detect(s, allow);
  std::optional<std::pair<std::string_view, double>> p;
  if (restricted) p = detected_code_in_pair(*pair, restricted->language, restricted->confidence);
  const std::size_t s1 = stop_word_score(s, a, b);
  const std::size_t s2 = stop_word_score(s, b, a);
  std::optional<std::string_view> w;
  if (s1 > s2) w = a;
  if (s2 > s1) w = b;
  const std::size_t d = s1 > s2 ? s1 - s2 : s2 - s1;
  // O: a Latin-script answer outside the pair.
  bool o_present = false;
  std::size_t e = 0;
  if (first && first->latin) {
    auto o_code = code_of_detected_language(first->language);
    if (!o_code || !is_side(*o_code)) {
      o_present = true;
      if (o_code) e = stop_word_score(s, *o_code, "en");
    }
  }
  const auto is_any = [](std::string_view c, std::initializer_list<std::string_view> set) {
    return std::find(set.begin(), set.end(), c) != set.end();
  };
  const bool english_side = a == "en" || b == "en";
  const bool f =
      english_side &&
      (is_any(a, {"it", "nl", "ru", "tr", "cs", "uk"}) || is_any(b, {"it", "nl", "ru", "tr", "cs", "uk"})) &&
      o_present;
  if (w && (d > 1 || (p && p->first == *w))) {
    if (f && e > 1) return std::nullopt;
    return *w;
  }
  const std::size_t n = letter_count(s);
  if (o_present && (n > 47 || e > 1)) return std::nullopt;
  if (english_side && (is_any(a, {"ru", "uk"}) || is_any(b, {"ru", "uk"}))) {
    if (!p) return std::nullopt;
    if (p->first == "en") {
      if (s.find("://") != std::string_view::npos || s.find('@') != std::string_view::npos)
        return std::nullopt;
      const bool digit = std::any_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
      if (digit && !has_lowercase_initial_word(s)) return std::nullopt;
    }
  }
  if (p && p->second >= 0.5) return p->first;
  return std::nullopt;
}

bool confidently_detected_as(std::string_view code, std::string_view s) {
  return confidently_detected_as(code, s, default_identifier());
}

bool confidently_detected_as(std::string_view code, std::string_view s,
                             const LanguageIdentifier& identifier) {
  const PreparedText prepared = prepare_for_detection(s);
  const auto answer = identifier.detect(prepared.view(), {});
  if (!answer || answer->confidence < 0.85) return false;
  return confirm_detection(prepared.view(), answer) == std::optional<std::string_view>(code);
}

bool samples_confirm_language(std::string_view code, std::string_view first, std::string_view second,
                              std::string_view third) {
  return samples_confirm_language(code, first, second, third, default_identifier());
}

bool samples_confirm_language(std::string_view code, std::string_view first, std::string_view second,
                              std::string_view third, const LanguageIdentifier& identifier) {
  if (code == "tr" &&
      (first.find("Ə") != std::string_view::npos || first.find("ə") != std::string_view::npos)) {
    return false;
  }
  if (code == "ru" &&
      (!contains_any_of(third, RUSSIAN_LETTERS) || contains_any_of(third, UKRAINIAN_LETTERS))) {
    return false;
  }
  if (code == "uk" &&
      (!contains_any_of(third, UKRAINIAN_LETTERS) || contains_any_of(third, RUSSIAN_LETTERS))) {
    return false;
  }
  for (std::string_view sample : {second, third, first}) {
    if (!confidently_detected_as(code, sample, identifier)) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// The program's language identifier: CLD2 for the unrestricted answer, with our own script
// detection deciding Chinese, Japanese and Korean and giving the answer's script, and
// exttextcat fingerprints ranking the languages of an allowlist.
//
// Confidence. The detection rules expect a confidence on the scale of a trigram identifier:
// high for a clear, long enough text, lower for a short one or an unclear one. CLD2's
// best-effort answer comes with the share of the text in that language and a reliability flag;
// the confidence is share x reliability factor (1, or 0.6 when CLD2 calls the answer
// unreliable) x length factor (0.5 + letters / 48, at most 1, so full from 24 letters on).
// Text whose letters are mostly Han, kana or Hangul is decided by script with confidence 1.
// An allowlisted answer ranked by exttextcat takes its confidence from how far the best
// fingerprint distance lies below the next one (or below the distance of an empty
// fingerprint): a 10 % margin or more gives 1, textcat's own 3 % ambiguity margin about 0.3.

namespace {

constexpr const char* kFingerprintDir = "/usr/share/libexttextcat/";
constexpr int kMaxNgrams = 400;

struct Cld2Name {
  std::string_view cld2_code;
  DetectedLanguage language;
};

// CLD2 codes of the identifier's languages. Malay and Bosnian, which the rules' identifier
// does not tell apart from Indonesian and Croatian, are read as those.
constexpr std::array<Cld2Name, 55> kCld2Codes{{
    {"en", DetectedLanguage::English},     {"ru", DetectedLanguage::Russian},
    {"es", DetectedLanguage::Spanish},     {"pt", DetectedLanguage::Portuguese},
    {"it", DetectedLanguage::Italian},     {"bn", DetectedLanguage::Bengali},
    {"fr", DetectedLanguage::French},      {"de", DetectedLanguage::German},
    {"uk", DetectedLanguage::Ukrainian},   {"ka", DetectedLanguage::Georgian},
    {"ar", DetectedLanguage::Arabic},      {"hi", DetectedLanguage::Hindi},
    {"iw", DetectedLanguage::Hebrew},      {"he", DetectedLanguage::Hebrew},
    {"pl", DetectedLanguage::Polish},      {"jw", DetectedLanguage::Javanese},
    {"jv", DetectedLanguage::Javanese},    {"tr", DetectedLanguage::Turkish},
    {"nl", DetectedLanguage::Dutch},       {"hu", DetectedLanguage::Hungarian},
    {"cs", DetectedLanguage::Czech},       {"bg", DetectedLanguage::Bulgarian},
    {"be", DetectedLanguage::Belarusian},  {"mr", DetectedLanguage::Marathi},
    {"sl", DetectedLanguage::Slovenian},   {"hr", DetectedLanguage::Croatian},
    {"bs", DetectedLanguage::Croatian},    {"sr", DetectedLanguage::Serbian},
    {"lt", DetectedLanguage::Lithuanian},  {"lv", DetectedLanguage::Latvian},
    {"et", DetectedLanguage::Estonian},    {"ta", DetectedLanguage::Tamil},
    {"vi", DetectedLanguage::Vietnamese},  {"ur", DetectedLanguage::Urdu},
    {"th", DetectedLanguage::Thai},        {"gu", DetectedLanguage::Gujarati},
    {"uz", DetectedLanguage::Uzbek},       {"pa", DetectedLanguage::Punjabi},
    {"az", DetectedLanguage::Azerbaijani}, {"id", DetectedLanguage::Indonesian},
    {"ms", DetectedLanguage::Indonesian},  {"te", DetectedLanguage::Telugu},
    {"fa", DetectedLanguage::Persian},     {"ml", DetectedLanguage::Malayalam},
    {"my", DetectedLanguage::Burmese},     {"ne", DetectedLanguage::Nepali},
    {"si", DetectedLanguage::Sinhala},     {"km", DetectedLanguage::Khmer},
    {"sk", DetectedLanguage::Slovak},      {"ca", DetectedLanguage::Catalan},
    {"tl", DetectedLanguage::Tagalog},     {"hy", DetectedLanguage::Armenian},
    {"zh", DetectedLanguage::Chinese},     {"zh-Hant", DetectedLanguage::Chinese},
    {"ja", DetectedLanguage::Japanese},
}};

DetectedLanguage from_cld2(CLD2::Language language) {
  if (language == CLD2::KOREAN) return DetectedLanguage::Korean;
  const std::string_view code = CLD2::LanguageCode(language);
  for (const auto& row : kCld2Codes) {
    if (row.cld2_code == code) return row.language;
  }
  return DetectedLanguage::Other;
}

// exttextcat fingerprint files of the identifier's languages.
std::vector<std::string_view> fingerprint_names(DetectedLanguage language) {
  switch (language) {
    case DetectedLanguage::Serbian: return {"sr-Cyrl", "sr-Latn"};
    case DetectedLanguage::Javanese: return {};  // no model
    case DetectedLanguage::Chinese: return {"zh-Hans", "zh-Hant"};
    case DetectedLanguage::Japanese: return {"ja"};
    case DetectedLanguage::Korean: return {"ko"};
    case DetectedLanguage::Other: return {};
    default: break;
  }
  auto code = code_of_detected_language(language);
  if (!code) return {};
  return {*code};
}

struct ScriptCounts {
  std::size_t letters = 0;
  std::size_t latin = 0;
  std::size_t han_kana = 0;
  std::size_t kana = 0;
  std::size_t hangul = 0;
  std::size_t other_max = 0;  // letters of the largest other script
};

ScriptCounts count_scripts(std::string_view s) {
  ScriptCounts counts;
  std::map<UScriptCode, std::size_t> others;
  for (std::size_t pos = 0; pos < s.size();) {
    const char32_t c = text::next_code_point(s, pos);
    if (!text::is_letter(c)) continue;
    ++counts.letters;
    UErrorCode status = U_ZERO_ERROR;
    const UScriptCode script = uscript_getScript(static_cast<UChar32>(c), &status);
    switch (script) {
      case USCRIPT_LATIN: ++counts.latin; break;
      case USCRIPT_HAN: ++counts.han_kana; break;
      case USCRIPT_HIRAGANA:
      case USCRIPT_KATAKANA:
        ++counts.han_kana;
        ++counts.kana;
        break;
      case USCRIPT_HANGUL: ++counts.hangul; break;
      default: {
        auto& n = others[script];
        ++n;
        counts.other_max = std::max(counts.other_max, n);
      }
    }
  }
  return counts;
}

class FingerprintSet {
 public:
  FingerprintSet() = default;
  FingerprintSet(const FingerprintSet&) = delete;
  FingerprintSet& operator=(const FingerprintSet&) = delete;
  ~FingerprintSet() {
    for (auto& [name, handle] : loaded_) {
      if (handle != nullptr) fp_Done(handle);
    }
    if (empty_ != nullptr) fp_Done(empty_);
  }

  // The best (language, confidence) among the allowlist, by fingerprint distance.
  std::optional<std::pair<DetectedLanguage, double>> rank(std::string_view s,
                                                          std::span<const DetectedLanguage> allowlist) {
    std::lock_guard lock(mutex_);
    void* unknown = fp_Init("unknown");
    if (unknown == nullptr) return std::nullopt;
    fp_SetProperty(unknown, TCPROP_UTF8AWARE, TC_TRUE);
    fp_SetProperty(unknown, TCPROP_MINIMUM_DOCUMENT_SIZE, 1);
    std::optional<std::pair<DetectedLanguage, double>> result;
    if (fp_Create(unknown, s.data(), static_cast<uint4>(s.size()), kMaxNgrams) != 0) {
      std::vector<std::pair<sint4, DetectedLanguage>> distances;
      for (auto language : allowlist) {
        sint4 best = std::numeric_limits<sint4>::max();
        bool any = false;
        for (auto name : fingerprint_names(language)) {
          if (void* fp = load(name)) {
            best = std::min(best, fp_Compare(fp, unknown, std::numeric_limits<sint4>::max()));
            any = true;
          }
        }
        if (any) distances.emplace_back(best, language);
      }
      if (!distances.empty()) {
        std::stable_sort(distances.begin(), distances.end(),
                         [](const auto& x, const auto& y) { return x.first < y.first; });
        if (empty_ == nullptr) empty_ = fp_Init("empty");
        double reference = empty_ != nullptr ? fp_Compare(empty_, unknown, std::numeric_limits<sint4>::max())
                                             : std::numeric_limits<double>::max();
        if (distances.size() > 1) reference = std::min(reference, static_cast<double>(distances[1].first));
        const double best = distances[0].first;
        double confidence = 0;
        if (reference > 0 && reference > best)
          confidence = std::clamp((reference - best) / reference / 0.1, 0.0, 1.0);
        result = std::pair{distances[0].second, confidence};
      }
    }
    fp_Done(unknown);
    return result;
  }

 private:
  void* load(std::string_view name) {
    auto it = loaded_.find(std::string(name));
    if (it != loaded_.end()) return it->second;
    void* handle = fp_Init(std::string(name).c_str());
    if (handle != nullptr) {
      fp_SetProperty(handle, TCPROP_UTF8AWARE, TC_TRUE);
      const std::string path = std::string(kFingerprintDir) + std::string(name) + ".lm";
      if (fp_Read(handle, path.c_str(), kMaxNgrams) == 0) {
        fp_Done(handle);
        handle = nullptr;
      }
    }
    loaded_.emplace(std::string(name), handle);
    return handle;
  }

  std::mutex mutex_;
  std::map<std::string, void*> loaded_;
  void* empty_ = nullptr;
};

class Cld2Identifier final : public LanguageIdentifier {
 public:
  std::optional<IdentifierAnswer> detect(std::string_view s,
                                         std::span<const DetectedLanguage> allowlist) const override {
    const ScriptCounts counts = count_scripts(s);
    if (counts.letters == 0) return std::nullopt;
    const bool latin =
        counts.latin >= counts.han_kana && counts.latin >= counts.hangul && counts.latin >= counts.other_max;
    auto answer = unrestricted(s, counts, latin);
    if (allowlist.empty()) return answer;
    if (answer && std::find(allowlist.begin(), allowlist.end(), answer->language) != allowlist.end())
      return answer;
    auto ranked = fingerprints_.rank(s, allowlist);
    if (!ranked) return std::nullopt;
    return IdentifierAnswer{ranked->first, latin, ranked->second};
  }

 private:
  static std::optional<IdentifierAnswer> unrestricted(std::string_view s, const ScriptCounts& counts,
                                                      bool latin) {
    // Han, kana and Hangul decide by script.
    if (counts.han_kana > counts.latin && counts.han_kana >= counts.hangul &&
        counts.han_kana >= counts.other_max) {
      return IdentifierAnswer{counts.kana > 0 ? DetectedLanguage::Japanese : DetectedLanguage::Chinese, false,
                              1.0};
    }
    if (counts.hangul > counts.latin && counts.hangul > counts.han_kana &&
        counts.hangul >= counts.other_max) {
      return IdentifierAnswer{DetectedLanguage::Korean, false, 1.0};
    }
    CLD2::Language language3[3];
    int percent3[3];
    double scores3[3];
    int text_bytes = 0;
    bool reliable = false;
    int valid_prefix = 0;
    const CLD2::CLDHints hints{nullptr, nullptr, 0, CLD2::UNKNOWN_LANGUAGE};
    const int length = static_cast<int>(std::min<std::size_t>(s.size(), std::numeric_limits<int>::max()));
    const CLD2::Language top = CLD2::ExtDetectLanguageSummaryCheckUTF8(
        s.data(), length, true, &hints, CLD2::kCLDFlagBestEffort, language3, percent3, scores3, nullptr,
        &text_bytes, &reliable, &valid_prefix);
    if (top == CLD2::UNKNOWN_LANGUAGE || top == CLD2::TG_UNKNOWN_LANGUAGE) return std::nullopt;
    const double share = std::clamp(percent3[0] / 100.0, 0.0, 1.0);
    const double reliability = reliable ? 1.0 : 0.6;
    const double length_factor = std::min(1.0, 0.5 + static_cast<double>(counts.letters) / 48.0);
    return IdentifierAnswer{from_cld2(top), latin, share * reliability * length_factor};
  }

  mutable FingerprintSet fingerprints_;
};

}  // namespace

const LanguageIdentifier& default_identifier() {
  static const Cld2Identifier identifier;
  return identifier;
}

}  // namespace tolvane::lang
