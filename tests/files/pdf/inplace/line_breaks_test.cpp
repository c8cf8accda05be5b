// Translated text cut into atoms, as a table: each row's atoms are written
// joined by " | ", an atom with white space before it marked with a leading "^".

#include <gtest/gtest.h>

#include <string>

#include "files/pdf/inplace/line_breaks.hpp"

namespace files::pdf::inplace {
namespace {

// Writes a break_lines result in the notation of the table's last column, so that one string
// comparison checks the number of atoms, their texts and their space_before flags together. Atoms
// "Hello" and "world", the second with space_before set, give "Hello | ^world"; no atoms give "".
std::string show(const std::vector<TextAtom>& atoms) {
  std::string out;
  for (const TextAtom& a : atoms) {
    if (!out.empty()) out += " | ";
    if (a.space_before) out += "^";
    out += a.text;
  }
  return out;
}

// `text` goes into break_lines and `atoms` is what show must make of the result; `name` appears
// only in a failure message.
struct Row {
  const char* name;
  std::string text;
  std::string atoms;
};

TEST(LineBreaks, Table) {
  const Row rows[] = {
      // White space.
      {"empty", "", ""},
      {"only spaces", "   ", ""},
      {"leading space", " a", "^a"},
      {"trailing space", "a ", "a"},
      {"runs of white space", "Hello  \n world", "Hello | ^world"},
      // Latin words and hyphens.
      {"two words", "Hello world", "Hello | ^world"},
      {"comma after a space", "Hello , world", "Hello , | ^world"},
      {"percent after a space", "price 100 %", "price | ^100 %"},
      {"hyphenated word stays whole", "state-of-the-art design", "state-of-the-art | ^design"},
      {"spaced hyphen starts a word", "yes - no", "yes | ^- | ^no"},
      {"spaced en dash keeps to the word", "1990 \u2013 2000", "1990 \u2013 | ^2000"},
      {"opening bracket then a space", "( x", "( x"},
      {"closing bracket", "word )", "word )"},
      {"question mark", "Why ?", "Why ?"},
      {"no-break space binds", "A\u00A0B", "A\u00A0B"},
      {"narrow no-break space breaks", "A\u202FB", "A | ^B"},
      {"figure space breaks", "A\u2007B", "A | ^B"},
      {"ideographic space breaks", "A\u3000B", "A | ^B"},
      {"ASCII braces are ordinary", "{ a }", "{ | ^a | ^}"},
      {"long word is one atom", std::string(200, 'x'), std::string(200, 'x')},
      // CJK with the no-line-start and no-line-end sets.
      {"one atom per ideograph", "日本語", "日 | 本 | 語"},
      {"full stop keeps to its character", "日本。", "日 | 本。"},
      {"corner brackets", "「日本」", "「日 | 本」"},
      {"small kana and long mark", "ちょっとコーヒー", "ちょっ | と | コー | ヒー"},
      {"iteration mark", "人々", "人々"},
      {"comma and full stop", "はい、そうです。", "は | い、 | そ | う | で | す。"},
      {"opening bracket first", "(日", "(日"},
      {"closing mark first", "、日", "、 | 日"},
      {"full-width brackets", "（注）本文", "（注） | 本 | 文"},
      {"middle dot", "東京・大阪", "東 | 京・ | 大 | 阪"},
      // Mixed scripts.
      {"Latin before ideographs", "ABC日本", "ABC | 日 | 本"},
      {"Latin after ideographs", "日本ABC", "日 | 本 | ABC"},
      {"spaced Latin in Japanese", "これは PDF です", "こ | れ | は | ^PDF | ^で | す"},
      {"Hangul words", "한국어 문서", "한국어 | ^문서"},
      {"Latin percent after CJK", "約50%", "約 | 50%"},
      // Thai, cut at ICU's dictionary word boundaries.
      {"Thai words", "ภาษาไทย", "ภาษา | ไทย"},
      {"Thai greeting", "สวัสดีครับ", "สวัสดี | ครับ"},
      {"Thai and Latin", "ภาษาไทย PDF", "ภาษา | ไทย | ^PDF"},
      {"Thai question mark", "ไทย?", "ไทย?"},
  };
  // EXPECT, not ASSERT, so that a failing row does not hide the rows after it.
  for (const Row& r : rows) EXPECT_EQ(show(break_lines(r.text)), r.atoms) << r.name;
}

TEST(LineBreaks, JoiningTheAtomsGivesTheTextWithWhiteSpaceReduced) {
  // Runs of two spaces, a tab and an em space (U+2003) must each come back as one plain space. The
  // space in "( und" has to survive inside an atom's text, since a bracket keeps to its word.
  const std::string text = "  Ein  Satz,\tmit\u2003Lücken ( und Klammern )  und 日本語。 ";
  std::string joined;
  for (const TextAtom& a : break_lines(text)) {
    // Leading white space sets space_before on the first atom too, as the " a" row shows; without
    // the empty check the result would begin with a space. Trailing white space yields no atom, so
    // the end needs no such care.
    if (!joined.empty() && a.space_before) joined += ' ';
    joined += a.text;
  }
  EXPECT_EQ(joined, "Ein Satz, mit Lücken ( und Klammern ) und 日本語。");
}

TEST(LineBreaks, BytesThatAreNoUtf8BecomeReplacementCharacters) {
  // The literal is split because a hex escape takes in every hex digit after it, so "\xFFc" would
  // be read as one escape. The byte 0xFF occurs nowhere in valid UTF-8.
  const auto atoms = break_lines(std::string("ab\xFF" "c d"));
  // Stops the test here when the count is wrong, before atoms[0] is read. The bad byte does not
  // end the word, so "c" stays in the first atom and "d" is the second.
  ASSERT_EQ(atoms.size(), 2u);
  EXPECT_EQ(atoms[0].text, "ab\uFFFDc");
}

TEST(LineBreaks, FiftyThousandCharactersInOnePass) {
  std::string words, ideographs, thai;
  for (int i = 0; i < 10000; ++i) words += "word ";
  for (int i = 0; i < 25000; ++i) ideographs += "日本";
  for (int i = 0; i < 5000; ++i) thai += "ภาษาไทย";
  // The space after the last "word" must not add an atom.
  EXPECT_EQ(break_lines(words).size(), 10000u);
  EXPECT_EQ(break_lines(ideographs).size(), 50000u);
  // Each repetition is two dictionary words, so 5000 of them give 10000 atoms, also where one
  // repetition meets the next.
  EXPECT_EQ(break_lines(thai).size(), 10000u);
  EXPECT_EQ(break_lines(std::string(50000, 'x')).size(), 1u);
}

TEST(LineBreaks, CjkCharacters) {
  // Mostly the edges of ranges, with neighbours on both sides where the answer changes: 0x2E7F is
  // out and 0x2E80 in, 0x2FDF in and 0x2FE0 out. Hangul (0xAC00) is out, in keeping with the
  // table's Korean words, which stay whole.
  const std::pair<char32_t, bool> cases[] = {
      {U'A', false},      {0x2E7F, false}, {0x2E80, true},  {0x2FDF, true},  {0x2FE0, false}, {0x3000, true},
      {0x30FF, true},     {0x3100, false}, {0x31F0, true},  {0x4E00, true},  {0x9FFF, true},  {0xAC00, false},
      {0xFF01, true},     {0xFF9F, true},  {0xFFA0, false}, {0xFFE0, true},  {0xFFEE, true},  {0x1B000, true},
      {0x20000, true},    {0x2A6E0, false}, {0x2EE5F, true}, {0x2F800, true}, {0x3347F, true}, {0x33480, false},
  };
  // The cast prints the code point as a hex number; a char32_t cannot be streamed to a narrow
  // stream in C++20.
  for (const auto& [c, cjk] : cases) EXPECT_EQ(is_cjk_char(c), cjk) << std::hex << static_cast<unsigned>(c);
}

TEST(LineBreaks, SetsHoldTheirCharacters) {
  // The exact counts catch a character lost or added when a set is edited.
  EXPECT_EQ(layout::count_chars(kNoLineStart), 75u);
  EXPECT_EQ(layout::count_chars(kNoLineEnd), 20u);
  // Keeps the sets in step with the "{ a }" row: a brace in either set would bind to "a" as a
  // round bracket does.
  EXPECT_EQ(kNoLineStart.find('}'), std::string_view::npos);
  EXPECT_EQ(kNoLineEnd.find('{'), std::string_view::npos);
}

TEST(LineBreaks, BulletStarts) {
  EXPECT_TRUE(starts_with_bullet("  \u2022 item"));
  // White space before the bullet is skipped, the no-break space included.
  EXPECT_TRUE(starts_with_bullet("\u00A0\u2713 done"));
  // No space is needed after the bullet.
  EXPECT_TRUE(starts_with_bullet("\u30FB項目"));
  EXPECT_FALSE(starts_with_bullet("- item"));
  EXPECT_FALSE(starts_with_bullet(""));
  // Nothing is left once the white space is skipped, the ideographic space included.
  EXPECT_FALSE(starts_with_bullet(" \u3000 "));
}

}  // namespace
}  // namespace files::pdf::inplace
