#pragma once

// Stand-in translations for looking at placements and for tests, never for
// users: every unit's text lengthened by a third (the usual growth of a
// translation out of English), Japanese text of about the same reading
// length, Arabic text (written right to left) or English text of about the
// source's length.

#include <string>
#include <string_view>

#include "appdata/utf8.hpp"
#include "files/pdf/inplace/rewrite_support.hpp"
#include "files/pdf/layout/text.hpp"

namespace pseudo_translation {

// The text followed by its first third again (cut at a character boundary).
inline std::string lengthened(std::string_view text) {
  std::size_t cut = text.size() / 3;
  while (cut > 0 && appdata::utf8::is_continuation(text[cut])) --cut;
  std::string_view extra = text.substr(0, cut);
  while (!extra.empty() && extra.back() == ' ') extra.remove_suffix(1);
  std::string out(text);
  if (!extra.empty()) out.append(" ").append(extra);
  return out;
}

// Japanese text with about half as many characters as the source has bytes of
// Latin text (at least three), cut from a fixed paragraph, ending in "。".
inline std::string japanese(std::string_view text) {
  static constexpr std::u32string_view kParagraph =
      U"当会は今年四回の会合を開き、庭園の新しい計画について合意しました。会員は川沿いに木を植え、"
      U"水車小屋の近くの古い橋を修理しました。日曜日には温室を一般に公開しています。";
  const std::size_t chars = files::pdf::layout::count_chars(text);
  const std::size_t want = std::max<std::size_t>(3, chars / 2);
  std::string out;
  for (std::size_t i = 0; i + 1 < want; ++i) files::pdf::layout::append_char(out, kParagraph[i % kParagraph.size()]);
  out += "。";
  return out;
}

// Arabic words from a fixed paragraph, about as many characters as the source
// (at least one word), ending in ".".
inline std::string arabic(std::string_view text) {
  static constexpr std::string_view kWords[] = {"اجتمعت", "الجمعية", "أربع", "مرات", "هذا", "العام", "واتفقت",
                                                "على", "خطة", "جديدة", "للحديقة", "وزرع", "الأعضاء", "أشجارا",
                                                "قرب", "النهر", "وأصلحوا", "الجسر", "القديم"};
  const std::size_t chars = files::pdf::layout::count_chars(text);
  std::string out;
  std::size_t out_chars = 0;
  for (std::size_t i = 0; out.empty() || out_chars < chars; ++i) {
    const std::string_view word = kWords[i % std::size(kWords)];
    if (!out.empty()) {
      out += ' ';
      ++out_chars;
    }
    out += word;
    out_chars += files::pdf::layout::count_chars(word);
  }
  out += ".";
  return out;
}

// English words from a fixed paragraph, about as many characters as the
// source (at least one word), ending in ".": a Latin stand-in for sources in
// other scripts, which shares no word with them.
inline std::string english(std::string_view text) {
  static constexpr std::string_view kWords[] = {"the", "society", "met", "four", "times", "this", "year", "and",
                                                "agreed", "on", "a", "new", "plan", "for", "the", "garden",
                                                "members", "planted", "trees", "near", "river", "mended", "bridge"};
  const std::size_t chars = files::pdf::layout::count_chars(text);
  std::string out;
  for (std::size_t i = 0; out.empty() || out.size() < chars; ++i) {
    if (!out.empty()) out += ' ';
    out += kWords[i % std::size(kWords)];
  }
  out += ".";
  return out;
}

enum class Kind { Longer, Japanese };

template <class Units>
files::pdf::inplace::TranslationMap translations_of(const Units& units, Kind kind) {
  files::pdf::inplace::TranslationMap out;
  for (const auto& u : units) out[u.id] = kind == Kind::Longer ? lengthened(u.source_text) : japanese(u.source_text);
  return out;
}

}  // namespace pseudo_translation
