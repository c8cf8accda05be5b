#pragma once

// The script rules of the detection: the character classes of Han, kana and
// Hangul, the rules that check a Chinese, Japanese, Korean or Bulgarian
// answer, and the Cyrillic letters that rule out Russian or Ukrainian.

#include <cstddef>
#include <optional>
#include <string_view>

#include "appdata/languages_text.hpp"

namespace tolvane::lang::detection {

inline bool in_hiragana(char32_t c) { return c >= 0x3040 && c <= 0x309F; }
inline bool in_kana(char32_t c) { return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF); }
inline bool in_hangul(char32_t c) {
  return (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3130 && c <= 0x318F) || (c >= 0xA960 && c <= 0xA97F) ||
         (c >= 0xAC00 && c <= 0xD7FF);
}
inline bool in_han(char32_t c) {
  return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0x20000 && c <= 0x2FA1F) || (c >= 0x30000 && c <= 0x323AF);
}
inline bool is_alphabetic(char32_t c) { return appdata::languages::text::is_alphabetic(c); }

template <typename F>
void for_each_code_point(std::string_view s, F&& f) {
  for (std::size_t pos = 0; pos < s.size();) f(appdata::languages::text::next_code_point(s, pos));
}

std::size_t letter_count(std::string_view s);

// Whether the code's answer is dropped for the text's Cyrillic letters:
// Ukrainian with only Russian letters, Russian with only Ukrainian ones.
bool cyrillic_drops(std::string_view code, std::string_view s);

// The Chinese rule of an answer that met its limits.
std::optional<std::string_view> chinese_rule(std::string_view s);
std::optional<std::string_view> japanese_rule(std::string_view s);
std::optional<std::string_view> korean_rule(std::string_view s);

// The Bulgarian test of a text the identifier called Bulgarian while the pair is Russian/English.
bool bulgarian_letters(std::string_view s);

// Whether a word of at least two letters starts with a lower-case letter.
bool has_lowercase_initial_word(std::string_view s);

}  // namespace tolvane::lang::detection
