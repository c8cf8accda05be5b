/*
 * Checks a detected language against the characters of the text. The Chinese, Japanese and Korean
 * rules count telling characters and answer a code, or nothing when the evidence is mixed; the
 * Cyrillic and Bulgarian tests answer yes or no. They share the character sets of the header,
 * whose members are looked up as UTF-8 substrings, and keep no state between calls.
 */
#include "app/lang/script_rules.hpp"

#include <unicode/uchar.h>

#include <string>
#include <vector>

#include "appdata/languages.hpp"

namespace tolvane::lang {

namespace detection {

namespace text = appdata::languages::text;

namespace {

// The members of a character set, each as its own UTF-8 text.
std::vector<std::string_view> set_members(std::string_view set) {
  // The views point into `set`, so they live as long as its storage; the sets of the header are
  // constants.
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
  // Counts members, not occurrences: "这这" holds one Simplified-only character, "这吗" two.
  for (auto member : set_members(set)) n += text_.find(member) != std::string_view::npos ? 1 : 0;
  return n;
}

}  // namespace

std::size_t letter_count(std::string_view s) {
  std::size_t n = 0;
  for_each_code_point(s, [&](char32_t c) { n += text::is_letter(c) ? 1 : 0; });
  return n;
}

bool cyrillic_drops(std::string_view code, std::string_view s) {
  const bool russian = contains_any_of(s, RUSSIAN_LETTERS);
  const bool ukrainian = contains_any_of(s, UKRAINIAN_LETTERS);
  // A text with letters of both alphabets, or of neither, keeps its answer.
  if (code == "uk") return russian && !ukrainian;
  if (code == "ru") return ukrainian && !russian;
  return false;
}

std::optional<std::string_view> chinese_rule(std::string_view s) {
  if (appdata::languages::looks_japanese(s)) return std::nullopt;
  if (contains_any_of(s, TRADITIONAL_ONLY) || contains_any_of(s, TRADITIONAL_EXTRA)) {
    // Traditional and Simplified-only characters together leave the variant open. Without a strong
    // character it stays open too: "車" alone gives no answer, "車" with "國" gives "zh-hant".
    if (contains_any_of(s, SIMPLIFIED_ONLY)) return std::nullopt;
    if (contains_any_of(s, TRADITIONAL_STRONG)) return "zh-hant";
    return std::nullopt;
  }
  const std::size_t simplified = distinct_members_in(s, SIMPLIFIED_ONLY);
  if (simplified >= 2) return "zh-hans";
  if (simplified == 1) return std::nullopt;
  // This character is in the strong set but in neither set tested above, so a text with no other
  // Traditional sign is caught only here, and only when no Simplified-only character occurs.
  if (s.find("帶") != std::string_view::npos) return "zh-hant";
  return std::nullopt;
}

std::optional<std::string_view> japanese_rule(std::string_view s) {
  const std::size_t simplified = distinct_members_in(s, SIMPLIFIED_ONLY);
  // A single Simplified-only character does not shake the answer; from two on, the hiragana must
  // outweigh them.
  if (simplified < 2) return "ja";
  std::size_t depth = 0;
  std::size_t hiragana = 0;
  std::size_t han = 0;
  for_each_code_point(s, [&](char32_t c) {
    if (c == U'“' || c == U'「' || c == U'『') {
      ++depth;
    } else if (c == U'”' || c == U'」' || c == U'』') {
      // A closing mark without an opening one must not take the unsigned depth below zero, which
      // would wrap and make the rest of the text count as quoted.
      if (depth > 0) --depth;
    } else if (is_alphabetic(c)) {
      // Quoted hiragana is no evidence for the language of the text around it, while Han
      // characters count inside quotes as well.
      if (depth == 0 && in_hiragana(c)) ++hiragana;
      if (in_han(c)) ++han;
    }
  });
  // With 2 Simplified-only characters and 10 Han, 4 hiragana pass the first test but not the
  // second (8 < 10); 5 pass both.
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
  // Without kana, Han characters never matter. With kana, 1 kana and 1 Han need at least 4 Hangul.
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
    // After lowering, a letter outside а to я, a Latin one included, rules the text out, as do ы
    // and э, which Bulgarian does not use.
    if (letter && (c < 0x0430 || c > 0x044F || c == U'ы' || c == U'э')) ok = false;
    // Russian writes ъ before е, ё, ю or я, so another letter after it, as in "ъгъл", speaks for
    // Bulgarian. A ъ at the end of a word proves nothing, since the next character is no letter.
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
         // Runs one step past the end, where a made-up space closes a word that reaches the end of
         // the text.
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

}  // namespace detection

using detection::distinct_members_in;
using detection::set_members;

bool contains_any_of(std::string_view s, std::string_view set) {
  for (auto member : set_members(set)) {
    // A whole UTF-8 character can't match in the middle of another one, so a byte search is
    // enough.
    if (s.find(member) != std::string_view::npos) return true;
  }
  return false;
}

// The three counts are added: "你说" gives 2, one from the Chinese-only set and one from the
// Simplified-only set.
std::size_t chinese_evidence(std::string_view s) {
  return distinct_members_in(s, SIMPLIFIED_ONLY) + distinct_members_in(s, TRADITIONAL_STRONG) +
         distinct_members_in(s, CHINESE_ONLY);
}

}  // namespace tolvane::lang
