#pragma once

// The script rules of the detection: the character classes of Han, kana and
// Hangul, the rules that check a Chinese, Japanese, Korean or Bulgarian
// answer, and the Cyrillic letters that rule out Russian or Ukrainian.

#include <cstddef>
#include <optional>
#include <string_view>

#include "appdata/languages_text.hpp"

namespace tolvane::lang {

// Character sets of the rules.
inline constexpr std::string_view SIMPLIFIED_ONLY =
    "严为们关办发变吗图头实应权标检汉测种简级线统经维网联药补观视认让诉试说请读谢购转还进边连递达难电韩页须领"
    "风飞饭馆验马鸟齿赋业书问隶气园么这爱习";
inline constexpr std::string_view TRADITIONAL_ONLY =
    "嚴為們關辦發變嗎圖頭實應權標檢漢測種簡級線統經維網聯藥補觀視認讓訴試說請讀謝購轉還進邊連遞達難電韓頁須領"
    "風飛飯館驗馬鳥齒賦業書問隸氣園麼這愛習";
inline constexpr std::string_view TRADITIONAL_EXTRA = "國學體臺灣裡門開見車長東廣點過對會來";
inline constexpr std::string_view TRADITIONAL_STRONG =
    "嚴們關辦發變嗎圖實應權檢經聯藥觀讓說讀轉邊遞驗齒隸氣麼這國學體臺灣裡點對會來帶";
inline constexpr std::string_view CHINESE_ONLY = "你她呢哪沒站";
inline constexpr std::string_view UKRAINIAN_LETTERS = "іїєґІЇЄҐ";
inline constexpr std::string_view RUSSIAN_LETTERS = "ыэъёЫЭЪЁ";

// Any character of the set occurs in the text.
bool contains_any_of(std::string_view text, std::string_view set);
// Distinct characters of the Simplified-only, Traditional-strong and Chinese-only sets.
std::size_t chinese_evidence(std::string_view text);

namespace detection {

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

}  // namespace detection

}  // namespace tolvane::lang
