// Source-language detection: the identifier's answer checked against the
// script rules and the word tables, preferring the two languages of the pair
// in force.

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "app/lang/detect.hpp"
#include "app/lang/identifier_table.hpp"
#include "app/lang/script_rules.hpp"
#include "appdata/languages_text.hpp"
#include "appdata/utf8.hpp"

namespace tolvane::lang {

namespace {

namespace text = appdata::languages::text;

using detection::bulgarian_letters;
using detection::chinese_rule;
using detection::cyrillic_drops;
using detection::for_each_code_point;
using detection::has_lowercase_initial_word;
using detection::in_han;
using detection::in_hangul;
using detection::in_hiragana;
using detection::in_kana;
using detection::is_alphabetic;
using detection::japanese_rule;
using detection::korean_rule;
using detection::letter_count;

// Counted in bytes: a kana letter takes three in UTF-8, so kana text is cut at 2730 letters. Only
// detect_language applies the limit; confidently_detected_as prepares its text whole.
constexpr std::size_t kDetectionLimit = 8192;

// What a step of the detection decides, when it decides: the answer, which
// may be that there is none.
using Decision = std::optional<std::optional<std::string_view>>;

// An answer that is one of the pair's sides wins (a Javanese answer stands
// for Indonesian when that is a side).
Decision side_answer(std::optional<std::string_view> v, std::string_view a, std::string_view b) {
  if (v && (*v == a || *v == b)) return *v == a ? a : b;
  if (v == std::optional<std::string_view>("jv") && (a == "id" || b == "id")) return "id";
  return std::nullopt;
}

// Bulgarian text while translating between Russian and English: the
// unconfirmed answer Bulgarian, its letters Bulgarian.
bool bulgarian_between_russian_and_english(std::string_view s, std::optional<std::string_view> v,
                                           const std::optional<IdentifierAnswer>& first, std::string_view a,
                                           std::string_view b) {
  // confirm_detection wants 24 letters and 0.85 for a non-Latin answer, so Bulgarian at 0.6 leaves
  // v empty. Without this step such a text would go on to restricted_answer, which could give only
  // Russian, English or nothing.
  return !v && ((a == "ru" && b == "en") || (a == "en" && b == "ru")) && first &&
         first->language == DetectedLanguage::Bulgarian && first->confidence >= 0.5 && bulgarian_letters(s);
}

// The scripts: kana, hangul and Han letters choose among Japanese, Korean and
// Chinese sides; `v` is the confirmed answer outside the pair, if any.
Decision script_side(std::string_view s, std::optional<std::string_view> v, std::string_view a,
                     std::string_view b) {
  // The two levels of the result differ: an empty Decision means that the scripts do not decide
  // and detection goes on, while a Decision holding an empty answer ends detection with no
  // language.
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
  // Equal counts fall through. With none of either the scripts stay undecided, but with two kana
  // and two Hangul the next test answers Japanese.
  if (j && k && kana != hangul) return kana > hangul ? *j : *k;
  if (j && kana > 0) {
    // Kana without hiragana may be some katakana inside Chinese text, so a chinese_evidence of 2
    // turns the answer to Chinese; a single hiragana letter rules that out.
    if (z && hiragana == 0 && chinese_evidence(s) >= 2) return *z;
    return *j;
  }
  if (k && hangul > 0) return *k;
  if (z && han > 0 && kana == 0 && hangul == 0) {
    // Japanese and Chinese share Han, so when both are sides the length counts: nine letters or
    // more are Chinese, two to eight need a chinese_evidence of at least 1, and one is too little.
    // In that last case, or without evidence, v is returned as a decision, so an empty v ends
    // detection here.
    if (!j) return *z;
    if (han > 8) return *z;
    if (han < 2) return Decision(v);
    return chinese_evidence(s) >= 1 ? *z : v;
  }
  return std::nullopt;
}

// The languages of the pair's sides the identifier may be restricted to: not
// Ukrainian for a text with only Russian letters, nor Russian for one with
// only Ukrainian letters.
std::vector<DetectedLanguage> pair_allowlist(std::string_view s, std::string_view a, std::string_view b) {
  // A text with letters of both lists, or of neither, excludes no side. For Ukrainian and English,
  // a text with Russian letters only leaves just English to choose.
  const bool russian = contains_any_of(s, RUSSIAN_LETTERS);
  const bool ukrainian = contains_any_of(s, UKRAINIAN_LETTERS);
  std::vector<DetectedLanguage> allow;
  for (const auto& row : detection::identifier_rows()) {
    if (row.code.empty() || (row.code != a && row.code != b)) continue;
    if (row.language == DetectedLanguage::Ukrainian && russian && !ukrainian) continue;
    if (row.language == DetectedLanguage::Russian && ukrainian && !russian) continue;
    allow.push_back(row.language);
  }
  return allow;
}

// Last, the identifier restricted to the pair's languages, weighed against
// the sides' stop words; `first` is the unrestricted answer.
std::optional<std::string_view> restricted_answer(std::string_view s, LanguagePairCodes pair,
                                                  const std::optional<IdentifierAnswer>& first,
                                                  const LanguageIdentifier& identifier) {
  const auto [a, b] = pair;
  const auto is_side = [&](std::string_view c) { return c == a || c == b; };
  const std::vector<DetectedLanguage> allow = pair_allowlist(s, a, b);
  // An empty list must not reach the identifier: Cld2Identifier takes it as no restriction and
  // could answer with a language outside the pair.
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
  if (restricted) p = detected_code_in_pair(pair, restricted->language, restricted->confidence);
  const std::size_t s1 = stop_word_score(s, a, b);
  const std::size_t s2 = stop_word_score(s, b, a);
  std::optional<std::string_view> w;
  if (s1 > s2) w = a;
  if (s2 > s1) w = b;
  const std::size_t d = s1 > s2 ? s1 - s2 : s2 - s1;
  // O: a Latin-script answer outside the pair.
  bool o_present = false;
  std::size_t e = 0;
  // detect_language returns a confirmed answer before this step, so the one looked at here is
  // unconfirmed. A language without a code counts as outside too, but leaves e at 0.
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
  // A lead of two stop words decides alone; a lead of one needs the restricted identifier to name
  // the same side, at whatever confidence. Scores of 4 for Dutch and 3 for English give Dutch only
  // if p is Dutch too.
  if (w && (d > 1 || (p && p->first == *w))) {
    // For the English pairs in f, an outside language with e of 2 or more cancels the result. With
    // such an e, a lead of 3 gives no answer for English and Italian, but stands for English and
    // German.
    if (f && e > 1) return std::nullopt;
    return *w;
  }
  const std::size_t n = letter_count(s);
  // When stop words have not decided, p may still name a side for a short text. From 48 letters
  // on, or with e of 2 or more, the outside answer weighs more and the result is no language.
  if (o_present && (n > 47 || e > 1)) return std::nullopt;
  if (english_side && (is_any(a, {"ru", "uk"}) || is_any(b, {"ru", "uk"}))) {
    if (!p) return std::nullopt;
    // English beside Russian or Ukrainian needs more than the identifier's word: "://" or "@" in
    // the text gives no answer whatever the confidence, and a digit does so unless
    // has_lowercase_initial_word holds.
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

}  // namespace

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
        // Tested before the wider range that contains it, or half-width katakana would become
        // spaces and no longer count as kana. "ﾃｽﾄ" becomes "カカカ", while a full-width "Ａ" becomes
        // a space.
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
  // ICU functions do nothing when called with a failure status, so one left by quickCheck has to
  // be cleared before normalize.
  status = U_ZERO_ERROR;
  icu::UnicodeString normalized = nfc->normalize(u, status);
  if (U_FAILURE(status)) return changed ? PreparedText(std::move(replaced)) : PreparedText(s);
  std::string out;
  normalized.toUTF8String(out);
  return PreparedText(std::move(out));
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
  // These starting limits hold for scripts other than Latin. Chinese, Japanese and Korean drop the
  // length but keep 0.85. An answer for 15 letters at 0.7 passes the limits when it is Latin and
  // fails them when it is Cyrillic.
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
    // English alone may fall below the confidence limit, when has_stop_words accepts the text; the
    // letter minimum above still applies.
    if (lang != DetectedLanguage::English || !has_stop_words(s, english_check_words(), 4))
      return std::nullopt;
    rules = false;
  }
  if (rules) {
    switch (lang) {
      case DetectedLanguage::Spanish:
      case DetectedLanguage::Portuguese:
        if (has_stop_words(s, galician_words(), 2)) return std::nullopt;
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
  const PreparedText prepared = prepare_for_detection(appdata::utf8::prefix(original, kDetectionLimit));
  const std::string_view s = prepared.view();
  // The identifier's answer among all languages, kept only when confirmed.
  const auto first = identifier.detect(s, {});
  const auto v = confirm_detection(s, first);
  // Without a pair that is the answer. With one, an answer that is one of its sides wins.
  if (!pair) return v;
  const auto [a, b] = *pair;
  if (const Decision side = side_answer(v, a, b)) return *side;
  // Then Bulgarian text while translating between Russian and English.
  if (bulgarian_between_russian_and_english(s, v, first, a, b)) return "bg";
  // Then the scripts.
  if (const Decision script = script_side(s, v, a, b)) return *script;
  // Then a confirmed answer outside the pair.
  if (v) return v;
  return restricted_answer(s, *pair, first, identifier);
}

bool confidently_detected_as(std::string_view code, std::string_view s) {
  return confidently_detected_as(code, s, default_identifier());
}

bool confidently_detected_as(std::string_view code, std::string_view s,
                             const LanguageIdentifier& identifier) {
  const PreparedText prepared = prepare_for_detection(s);
  const auto answer = identifier.detect(prepared.view(), {});
  // Stricter than confirm_detection, which takes Latin text from 0.5. With the CLD2 identifier's
  // length factor this needs at least 17 letters, as 0.5 + 17 / 48 is 0.854 and 16 letters give
  // 0.833; text decided by script has confidence 1 at any length.
  if (!answer || answer->confidence < 0.85) return false;
  return confirm_detection(prepared.view(), answer) == std::optional<std::string_view>(code);
}

bool samples_confirm_language(std::string_view code, std::string_view first, std::string_view second,
                              std::string_view third) {
  return samples_confirm_language(code, first, second, third, default_identifier());
}

bool samples_confirm_language(std::string_view code, std::string_view first, std::string_view second,
                              std::string_view third, const LanguageIdentifier& identifier) {
  // The letter Ə belongs to the Azerbaijani alphabet and not to the Turkish one, so finding it in
  // the first sample rules Turkish out before the identifier runs.
  if (code == "tr" &&
      (first.find("Ə") != std::string_view::npos || first.find("ə") != std::string_view::npos)) {
    return false;
  }
  // Russian and Ukrainian are also told apart by their letters: the third sample has to hold some
  // of the wanted list and none of the other, so a sample with neither fails.
  if (code == "ru" &&
      (!contains_any_of(third, RUSSIAN_LETTERS) || contains_any_of(third, UKRAINIAN_LETTERS))) {
    return false;
  }
  if (code == "uk" &&
      (!contains_any_of(third, UKRAINIAN_LETTERS) || contains_any_of(third, RUSSIAN_LETTERS))) {
    return false;
  }
  // Each sample has to pass by itself, and the first failure ends the loop. An empty sample fails
  // with the default identifier, which gives no answer for a text without letters.
  for (std::string_view sample : {second, third, first}) {
    if (!confidently_detected_as(code, sample, identifier)) return false;
  }
  return true;
}

}  // namespace tolvane::lang
