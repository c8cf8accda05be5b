// Page layout analysis on recorded character boxes: lines and blocks, joins of
// line texts, paragraphs, columns, font classes and line pitch.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "files/pdf/document/text_document.hpp"
#include "files/pdf/layout/across_pages.hpp"
#include "files/pdf/layout/blocks.hpp"
#include "files/pdf/layout/font_class.hpp"
#include "files/pdf/layout/line_runs.hpp"
#include "files/pdf/layout/page_units.hpp"
#include "files/pdf/layout/paragraphs.hpp"
#include "files/pdf/layout/text.hpp"

namespace {

using namespace files::pdf;

// Characters of one word or run set at x with a fixed advance.
void put(std::vector<PageChar>& out, std::u32string_view text, float x, float y, float size = 10.0f,
         bool bold = false, float advance = -1.0f) {
  // A negative advance stands for half the size, so 10 pt text steps by 5 and "ab" set at 100
  // covers 100 to 110. The gaps the tests are built on follow from this sum; changing the factor
  // moves them all and upsets the expected blocks.
  const float a = advance < 0 ? 0.5f * size : advance;
  for (const char32_t c : text) {
    // Each box ends where the next begins, so a run has no gaps inside it, and a space in the text
    // becomes a box of full width. That differs from the zero-width spaces which one test pushes
    // by hand.
    out.push_back(PageChar{static_cast<std::uint32_t>(c), x, x + a, y, size, bold});
    x += a;
  }
}

// Flattens the blocks in line order. The line ends are lost here, so a test that cares how many
// lines there are has to check the line count itself.
std::vector<std::string> texts(const std::vector<TextLine>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines)
    for (const auto& b : l.blocks) out.push_back(b.text);
  return out;
}

// The same flattening for the rows of blocks that paragraph joining and page extraction return, so
// that both stages can be compared with plain lists of strings.
std::vector<std::string> texts(const std::vector<BlockRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows)
    for (const auto& b : r) out.push_back(b.text);
  return out;
}

TEST(PdfLines, ToleranceFollowsTheFirstCharacterOfALine) {
  struct Case {
    const char* name;
    float first_size;
    // Distance of the second run below the first. The vertical coordinate grows upwards, so it is
    // subtracted from 700.
    float second_drop;
    std::size_t lines;
  };
  // Only the size of the first run changes the answer: at the same drop of 2, a first character of
  // 10 pt takes the second run into its line, while one of 7 pt or 5 pt does not.
  for (const Case& c : {Case{"2 below 10 pt joins", 10, 2, 1}, Case{"2 below 5 pt starts a line", 5, 2, 2},
                        Case{"7 pt raised 2 above 10 pt", 7, 2, 2}}) {
    std::vector<PageChar> chars;
    put(chars, U"ab", 100, 700, c.first_size);
    // The second run stays at 10 pt in every case. A tolerance taken from the larger or the later
    // size would therefore give one line throughout, and the last two cases would fail.
    put(chars, U"cd", 120, 700 - c.second_drop, 10);
    EXPECT_EQ(layout::build_blocks(chars).size(), c.lines) << c.name;
  }
}

// Two columns set 8 points apart (less than the gap that parts two blocks)
// part at the gutter where the page draws each column as a flow of its own,
// not where it draws the line across, nor at a footnote mark drawn within
// the gap.
TEST(PdfLines, ColumnsDrawnOneAfterTheOtherPartAtTheGutter) {
  // Runs of text in the order the page draws them.
  struct Run {
    std::u32string_view text;
    float x;
    float y;
    float size = 10;
  };
  struct Case {
    const char* name;
    std::vector<Run> drawn;
    std::vector<std::string> blocks;
  };
  // Both left lines have 13 characters, which at 5 each reach from 100 to 165. The right column at
  // 173 thus leaves the gap of 8 points. Editing these texts changes the gutter, so their length
  // matters as much as their x.
  const Run left1{U"left line one", 100, 700}, left2{U"left line two", 100, 688};
  const Run right1{U"right one", 173, 700}, right2{U"right two", 173, 688};
  // The parted blocks are listed line by line from left to right, even when the right column was
  // drawn first: drawing order decides whether the line is split, not the order of the blocks
  // within it.
  const std::vector<std::string> parted = {"left line one", "right one", "left line two", "right two"};
  // The first three cases use the same four boxes and differ only in their sequence. In the last
  // one the mark covers 165 to 168 at a baseline 4 higher; it forms a line of its own, and the
  // text on both sides of it still joins into one block.
  const Case cases[] = {
      {"drawn column by column", {left1, left2, right1, right2}, parted},
      {"the right column drawn first", {right1, right2, left1, left2}, parted},
      {"drawn line by line",
       {left1, right1, left2, right2},
       {"left line one right one", "left line two right two"}},
      {"a footnote mark drawn in the gap",
       {left1, {U"1", 165, 704, 6}, {U"next words", 173, 700}, left2},
       {"1", "left line one next words", "left line two"}},
  };
  for (const Case& c : cases) {
    std::vector<PageChar> chars;
    // The runs are appended exactly as listed because the sequence of the characters is the only
    // trace of drawing order that the analysis receives. Sorting them here by position would make
    // the first three cases identical.
    for (const Run& r : c.drawn) put(chars, r.text, r.x, r.y, r.size);
    EXPECT_EQ(texts(layout::build_blocks(chars)), c.blocks) << c.name;
  }
}

TEST(PdfLines, BlocksSpacesOverprintAndMarkers) {
  struct Case {
    const char* name;
    std::vector<PageChar> chars;
    std::vector<std::string> blocks;
  };
  std::vector<Case> cases;
  {
    // "ab" ends at 110 and "cd" starts at 125, a gap of one and a half sizes. Together with the
    // next case, whose gap is 110 to 122, this brackets the limit for 10 pt text between 12 and 15
    // points.
    Case c{"15 apart: two blocks", {}, {"ab", "cd"}};
    put(c.chars, U"ab", 100, 700);
    put(c.chars, U"cd", 125, 700);
    cases.push_back(c);
  }
  {
    Case c{"12 apart: one block with a space", {}, {"ab cd"}};
    put(c.chars, U"ab", 100, 700);
    put(c.chars, U"cd", 122, 700);
    cases.push_back(c);
  }
  {
    Case c{"12 apart, CJK: no space", {}, {"日本語"}};
    // The advance of 10 makes these characters as wide as they are high. The pair ends at 120 and
    // the third starts at 132, the same gap of 12 that produces a space between Latin letters.
    put(c.chars, U"日本", 100, 700, 10, false, 10);
    put(c.chars, U"語", 132, 700, 10, false, 10);
    cases.push_back(c);
  }
  {
    Case c{"drawn twice for bold", {}, {"Bold"}};
    float x = 100;
    for (char32_t ch : std::u32string_view(U"Bold")) {
      put(c.chars, std::u32string(1, ch), x, 700);
      // The second copy follows at once and lies 0.2 to the right, so two boxes 5 wide overlap
      // almost wholly. Such a pair has to count as one letter, or the text would read "BBoolldd".
      put(c.chars, std::u32string(1, ch), x + 0.2f, 700);
      x += 5;
    }
    cases.push_back(c);
  }
  {
    Case c{"bullet joins its sentence", {}, {"• First item here"}};
    // The bullet ends at 105 and the sentence starts at 120. That gap of 15 parts ordinary words
    // into two blocks, so the join here comes from the bullet and not from the distance.
    put(c.chars, U"•", 100, 700);
    put(c.chars, U"First item here", 120, 700);
    cases.push_back(c);
  }
  {
    Case c{"a numbered mark is no marker", {}, {"1.", "First item here"}};
    // The mark ends at 110, which leaves the same gap of 15 as with the bullet, but a number with
    // a full stop does not bind to the text after it at this stage.
    put(c.chars, U"1.", 100, 700);
    put(c.chars, U"First item here", 125, 700);
    cases.push_back(c);
  }
  {
    // A space the reader inserted at a word gap has no width: it parts the
    // words (Cyrillic ones too) but does not bridge a gutter.
    Case c{"zero-width spaces part words, not blocks", {}, {"слово два", "next"}};
    // Five letters end at 125 and the next word starts at 126, so only the space at 125.5 tells
    // the words apart. The second word ends at 141 and "next" starts at 156: the space at 148 lies
    // between them, yet the gap must still be measured as 15, not as 7 and 8.
    put(c.chars, U"слово", 100, 700);
    c.chars.push_back(PageChar{' ', 125.5f, 125.5f, 700, 10, false});
    put(c.chars, U"два", 126, 700);
    c.chars.push_back(PageChar{' ', 148, 148, 700, 10, false});
    put(c.chars, U"next", 156, 700);
    cases.push_back(c);
  }
  {
    Case c{"control and zero-width characters go", {}, {}};
    put(c.chars, U"\x01\u200B\u200E", 100, 700);
    cases.push_back(c);
  }
  for (auto& c : cases) EXPECT_EQ(texts(layout::build_blocks(c.chars)), c.blocks) << c.name;

  std::vector<PageChar> bullet;
  put(bullet, U"•", 100, 700);
  put(bullet, U"Sentence", 120, 700);
  const auto lines = layout::build_blocks(bullet);
  ASSERT_EQ(lines.size(), 1u);
  // A joined bullet leaves the block with two left edges: x0 stays at the bullet, while
  // continuation_x is where the sentence begins and where wrapped lines of the item would align.
  EXPECT_FLOAT_EQ(lines[0].blocks[0].continuation_x, 120);
  EXPECT_FLOAT_EQ(lines[0].blocks[0].x0, 100);
}

TEST(PdfLineText, JoinKindsAndAppends) {
  using layout::JoinKind;
  struct Kind {
    const char* a;
    const char* b;
    JoinKind kind;
  };
  // A hyphen is dropped only between a letter and a lower-case start: a capital, a digit before
  // the hyphen or a hyphen alone gives a space. Two digits meeting at the seam are not enough to
  // decide either: "〔1" and "2〕" after Japanese text close up, while "page 1" and "2 more" keep a
  // space.
  for (const Kind& k :
       {Kind{"inter-", "national", JoinKind::DropHyphen}, Kind{"inter-", "National", JoinKind::Space},
        Kind{"3-", "4", JoinKind::Space}, Kind{"-", "x", JoinKind::Space},
        Kind{"日本", "語", JoinKind::NoSpace}, Kind{"日本", "abc", JoinKind::Space},
        Kind{"한국", "어", JoinKind::Space}, Kind{"  ", "x", JoinKind::Space},
        Kind{"〔", "31〕", JoinKind::NoSpace}, Kind{"約", "25%", JoinKind::NoSpace},
        Kind{"2026", "年", JoinKind::NoSpace}, Kind{"abc", "日本", JoinKind::Space},
        Kind{"テキストを。〔1", "2〕本発明は", JoinKind::NoSpace}, Kind{"page 1", "2 more", JoinKind::Space}})
    EXPECT_EQ(layout::line_join_kind(k.a, k.b), k.kind) << k.a << " + " << k.b;

  struct Append {
    std::string a;
    const char* b;
    const char* out;
  };
  // Each case is taken by value because append_line_text writes into its first argument and the
  // elements of a braced list are const. Spaces on both sides of the seam go before the join is
  // chosen, so "inter-  " and " national" still make one word.
  for (Append k :
       {Append{"inter-  ", " national", "international"}, Append{"東京は", "大きい", "東京は大きい"},
        Append{"1,", "000", "1,000"}, Append{"5", "億円", "5億円"}, Append{"end.", "Next", "end. Next"},
        Append{"ภาษาไทย", "ต่อ", "ภาษาไทย ต่อ"}}) {
    append_line_text(k.a, k.b);
    EXPECT_EQ(k.a, k.out);
  }
}

TEST(PdfLineText, MarkersContinuationsAndSentenceEnds) {
  struct Case {
    const char* text;
    // The four answers are independent of one another: "•" is a marker alone and also a list
    // marker, while "• item" is only the latter. The field open holds the expected result of
    // lacks_sentence_end, so true means that the sentence may run on.
    bool marker_only, continuation, list_marker, open;
  };
  // Near pairs show the limits. "1, 2" needs a sign in front to be a bare marker, "10. 5" is a
  // list marker thanks to the space that "10.5 m" lacks, and "終わり。」" is finished because the
  // closing bracket after the full stop is looked through. Empty text answers false to all four
  // questions, including the one about a missing sentence end.
  for (const Case& c : {
           Case{"•", true, false, true, true},
           Case{" * 1, 2 ", true, false, true, true},
           Case{"1, 2", false, false, false, true},
           Case{"• item", false, false, true, true},
           Case{"and so", false, true, false, true},
           Case{"、続き", false, true, false, true},
           Case{"ですが", false, true, false, true},
           Case{"この点", false, false, false, true},
           Case{"The", false, false, false, true},
           Case{"  1) first", false, false, true, true},
           Case{"（１）項目", false, false, true, true},
           Case{"10.5 m", false, false, false, true},
           Case{"10. 5", false, false, true, true},
           Case{"word」", false, true, false, true},
           Case{"終わり。」", false, false, false, false},
           Case{" ) ", false, true, false, false},
           Case{"", false, false, false, false},
       }) {
    EXPECT_EQ(layout::is_marker_only(c.text), c.marker_only) << c.text;
    EXPECT_EQ(layout::starts_as_continuation(c.text), c.continuation) << c.text;
    EXPECT_EQ(layout::starts_with_list_marker(c.text), c.list_marker) << c.text;
    EXPECT_EQ(layout::lacks_sentence_end(c.text), c.open) << c.text;
  }
  EXPECT_EQ(trim_start_ws("\u0085x"), "\u0085x");
  EXPECT_EQ(trim_start_ws("\uFEFFx"), "x");
  // The layout set and Unicode White_Space differ on U+0085 and U+FEFF; both ends of a
  // multi-byte space are cut whole.
  EXPECT_EQ(trim_end_ws("x\u3000\uFEFF"), "x");
  // This trimming follows White_Space, so it removes U+0085 and keeps U+FEFF, the reverse of
  // trim_start_ws above. Swapping one function for the other would change the text at these two
  // characters.
  EXPECT_EQ(layout::trim_unicode_space("\u0085\u3000x y\u2029 "), "x y");
  EXPECT_EQ(layout::trim_unicode_space("\uFEFFx\uFEFF"), "\uFEFFx\uFEFF");
  EXPECT_EQ(layout::trim_unicode_space(" \u00A0\t"), "");
  EXPECT_EQ(layout::trim_end_if("\u00E9\u2003", layout::is_unicode_space), "\u00E9");
  // A soft hyphen between capitals and digits becomes a real hyphen, as it belongs to the code.
  // After lower-case letters it is left in place and not removed, so later steps may still meet
  // it.
  EXPECT_EQ(layout::replace_soft_hyphenated_codes("ISO\u00AD9001"), "ISO-9001");
  EXPECT_EQ(layout::replace_soft_hyphenated_codes("iso\u00AD9001"), "iso\u00AD9001");
  // The kind is read from the start of the text, and words after the date or time do not matter.
  EXPECT_EQ(layout::date_time_kind("2024/3/1 meeting"), DateTimeKind::Date);
  EXPECT_EQ(layout::date_time_kind("10:30 start"), DateTimeKind::Time);
  EXPECT_EQ(layout::date_time_kind("第3回"), DateTimeKind::Ordinal);
  EXPECT_EQ(layout::date_time_kind("Chapter"), DateTimeKind::None);
}

// Each answer is found without the pattern only where no match can start or end.
// The character classes answer ICU's properties, ASCII included (answered
// without ICU), and beyond it.
TEST(PdfLineText, CharacterClassesAreIcusProperties) {
  // Every code point below U+3000 is compared, so a shortcut for one range cannot drift from ICU
  // unnoticed. ASSERT ends the test at the first difference instead of reporting thousands, and
  // the printed number is the code point.
  for (char32_t c = 0; c < 0x3000; ++c) {
    const auto u = static_cast<UChar32>(c);
    const auto type = u_charType(u);
    ASSERT_EQ(layout::is_alphabetic(c), static_cast<bool>(u_hasBinaryProperty(u, UCHAR_ALPHABETIC))) << u;
    // Numeric means the three general categories for digits, letter-like numbers and other
    // numbers. It is wider than decimal digits: Roman numeral signs and fractions such as ½ count
    // too.
    ASSERT_EQ(layout::is_numeric(c),
              type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER)
        << u;
    ASSERT_EQ(layout::is_letter(c), layout::is_alphabetic(c)) << u;
  }
}

TEST(PdfLineText, SpacesAndCharactersAreReadAsIcuAndUtf8Have) {
  // The limit lies above U+3000, the ideographic space, which is the highest character with
  // White_Space. The range also covers UTF-8 sequences of one, two and three bytes.
  for (char32_t c = 0; c < 0x3100; ++c) {
    const auto u = static_cast<UChar32>(c);
    ASSERT_EQ(layout::is_unicode_space(c), static_cast<bool>(u_hasBinaryProperty(u, UCHAR_WHITE_SPACE))) << u;
    std::string text = "a";
    layout::append_char(text, c);
    text += "b";
    // The character under test sits between "a" and "b", so reading starts at byte 1 and must stop
    // at the last byte. A decoder that steps one byte too few or too many fails here even if it
    // returned the right character.
    std::size_t pos = 1;
    ASSERT_EQ(layout::next_char(text, pos), c) << u;
    ASSERT_EQ(pos, text.size() - 1) << u;
  }
}

TEST(PdfLineText, QuickAnswersAgreeWithThePatterns) {
  // Leading spaces are skipped, the ideographic one included, and full-width digits count as
  // digits. A date further on does not count, so " x 12/3" has no kind.
  for (const auto& [text, kind] : std::vector<std::pair<std::string, DateTimeKind>>{
           {"  12/3", DateTimeKind::Date},
           {"\u3000２０２４／３／１", DateTimeKind::Date},
           {"令和5年4月1日", DateTimeKind::Date},
           {"平成元年", DateTimeKind::Date},
           {"元年", DateTimeKind::Date},
           {"１２：３０", DateTimeKind::Time},
           {"第１０条", DateTimeKind::Ordinal},
           {"3 apples", DateTimeKind::None},
           {"", DateTimeKind::None},
           {" x 12/3", DateTimeKind::None},
           {"令 5", DateTimeKind::None},
           {"日本", DateTimeKind::None},
       })
    EXPECT_EQ(layout::date_time_kind(text), kind) << text;
  // One or two digits may form a marker but not three, and letters in brackets or a plain hyphen
  // do not. Accepting "123)" or "- item" here would make ordinary text start new rows.
  for (const auto& [text, marker] : std::vector<std::pair<std::string, bool>>{
           {"(1) item", true}, {"* item", true}, {"12) item", true}, {"· item", true}, {"① item", true},
           {"（２）", true}, {"(a) item", false}, {"a) item", false}, {"- item", false}, {"123) item", false},
       })
    EXPECT_EQ(layout::starts_with_list_marker(text), marker) << text;
  // The line must close with two numbers in a row, or with dot leaders and one number. Per cent
  // signs, thousands commas and a final full stop are allowed, a unit after the last number is
  // not. One newline at the end is tolerated, two are not.
  for (const auto& [text, columns] : std::vector<std::pair<std::string, bool>>{
           {"Total 12 34", true}, {"Rate 1.5% 2.0%", true}, {"Sum 1,200 1,300.", true},
           {"Intro ..... 12", true}, {"Intro …… 7", true}, {"Totals 12 34\n", true},
           {"Totals 12 34\n\n", false}, {"Totals 12 34 m", false}, {"12 34 ", false}, {"", false},
           {"In 2024 we", false},
       })
    EXPECT_EQ(layout::ends_numeric_columns(text), columns) << text;
}

TEST(PdfFontClasses, NamesAndHints) {
  using layout::FontHints;
  using layout::FontStyleFlags;
  struct Case {
    const char* name;
    FontHints hints;
    FontStyleFlags flags;  // monospace, serif, bold, italic
  };
  const FontHints none{};
  // The hints matter only where the name says nothing. With the fixed-pitch hint "Xyzzy" becomes
  // monospace, but "Arial" does not, because a known name outweighs it.
  FontHints fixed{};
  fixed.fixed_pitch = true;
  FontHints serif_hint{};
  serif_hint.serif = true;
  // Parts of names can mislead: "Mono" inside "Monotype" is no sign of a monospace font, though
  // "MonotypeMono" is one by its second half, and "Serif" after "Sans" does not make a serif font.
  // The six capitals and plus sign that mark an embedded subset are ignored, and Medium counts as
  // bold.
  for (const Case& c : {
           Case{"Times-Bold", none, {false, true, true, false}},
           Case{"Helvetica-BoldOblique", none, {false, false, true, true}},
           Case{"ABCDEF+Arial,Italic", none, {false, false, false, true}},
           Case{"MS-Mincho", none, {false, true, false, false}},
           Case{"SimHei", none, {false, false, false, false}},
           Case{"HeiseiMin-W3", none, {false, false, false, false}},
           Case{"Courier New", none, {true, false, false, false}},
           Case{"ABCDEF+CMTT10", none, {true, false, false, false}},
           Case{"NotoSansMono-Regular", none, {true, false, false, false}},
           Case{"MonotypeCorsiva", none, {false, false, false, false}},
           Case{"MonotypeMono", none, {true, false, false, false}},
           Case{"Roboto-Medium", none, {false, false, true, false}},
           Case{"MSSansSerif", none, {false, false, false, false}},
           Case{"Xyzzy", fixed, {true, false, false, false}},
           Case{"Arial", fixed, {false, false, false, false}},
           Case{"Xyzzy", serif_hint, {false, true, false, false}},
       })
    EXPECT_EQ(layout::classify_font(c.name, c.hints), c.flags) << c.name;
  for (const char* math : {"CambriaMath", "STIXMath-Regular", "ABCDEF+CMMI10", "Symbol", "ABCDEF+SymbolMT"})
    EXPECT_TRUE(layout::font_name_matches(layout::tex_math_font_pattern(), math)) << math;
  // "Symbol" counts only at the start of the name, after a subset prefix if there is one.
  EXPECT_FALSE(layout::font_name_matches(layout::tex_math_font_pattern(), "MySymbol"));
}

// Builds a line with a single chunk that spans it whole. The character count is a parameter of its
// own and is not taken from the text, so a test can shorten a line through x1 and leave its weight
// at 40. Callers pass y growing from line to line, unlike the page characters above, whose y
// falls.
layout::LayoutLine run_line(double x0, double x1, double y, double size = 10, std::uint64_t chars = 40,
                            std::string text = "body text of the line") {
  layout::LayoutLine l;
  l.x0 = x0;
  l.x1 = x1;
  l.y = y;
  l.size = size;
  l.char_count = chars;
  layout::TextChunk c;
  c.text = std::move(text);
  c.x = x0;
  c.width = x1 - x0;
  l.chunks.push_back(c);
  return l;
}

TEST(PdfLineRuns, RunsAndPitch) {
  using layout::split_line_runs;
  EXPECT_TRUE(
      split_line_runs({run_line(72, 500, 100), run_line(72, 500, 112), run_line(72, 500, 124)}).empty());
  // Lines of equal extent give no run. A first line indented by 10, or a last line that ends at
  // 300 where the others reach 500, is the sign of a paragraph and gives one.
  EXPECT_EQ(split_line_runs({run_line(82, 500, 100), run_line(72, 500, 112), run_line(72, 500, 124)}).size(),
            1u);
  EXPECT_EQ(split_line_runs({run_line(72, 500, 100), run_line(72, 500, 112), run_line(72, 300, 124)}).size(),
            1u);
  EXPECT_TRUE(split_line_runs(
                  {run_line(72, 500, 100), run_line(72, 500, 112), run_line(72, 300, 124, 10, 40, "1. item")})
                  .empty());

  // Builds one line more than samples, so that samples is the number of gaps. The last line stops
  // at 300 because without a short end the lines would not be recognised as a run and nothing
  // would be measured.
  const auto page = [](int samples, double step) {
    std::vector<layout::LayoutLine> lines;
    for (int i = 0; i <= samples; ++i)
      lines.push_back(run_line(72, i == samples ? 300 : 500, 100 + i * step));
    return lines;
  };
  // A step of 12 at 10 pt is a ratio of 1.2, and the result stays at 1.75. A step of 20 is a ratio
  // of 2 and raises it to 2.16, just above the pitch itself, so normal lines of such a page stay
  // together. This takes 19 gaps; with 18, or with no pages, 1.75 is returned.
  EXPECT_DOUBLE_EQ(layout::dominant_gap_ratio({page(19, 12)}), 1.75);
  EXPECT_NEAR(layout::dominant_gap_ratio({page(19, 20)}), 2.16, 1e-9);
  EXPECT_DOUBLE_EQ(layout::dominant_gap_ratio({page(18, 20)}), 1.75);
  EXPECT_DOUBLE_EQ(layout::dominant_gap_ratio({}), 1.75);
}

// Lines of one block each, written top down from y with a step.
std::vector<PageChar> column(const std::vector<std::u32string>& lines, float x, float y, float step,
                             float size = 10, bool bold = false) {
  // The lines are appended in reading order, and each keeps the same left edge. Two results can be
  // concatenated to build a column whose font changes on the way.
  std::vector<PageChar> chars;
  for (const auto& l : lines) {
    put(chars, l, x, y, size, bold);
    y -= step;
  }
  return chars;
}

TEST(PdfParagraphs, JoinsAndBreaks) {
  struct Case {
    const char* name;
    std::vector<PageChar> chars;
    std::vector<std::string> units;
  };
  std::vector<Case> cases;
  cases.push_back({"a paragraph and a short last line",
                   column({U"This line of body text runs on to the next", U"and ends"}, 72, 700, 12),
                   {"This line of body text runs on to the next and ends"}});
  cases.push_back({"a full stop ends the block",
                   column({U"This line of body text ends a sentence.", U"New one"}, 72, 700, 12),
                   {"This line of body text ends a sentence.", "New one"}});
  {
    // The body starts at 688, exactly one step of 12 below the heading. That is the pitch at which
    // the first case joins its lines, so the distance cannot be what keeps these two apart.
    auto chars = column({U"A Bold Heading Over Body"}, 72, 700, 12, 10, true);
    auto body = column({U"body text that follows the heading directly"}, 72, 688, 12);
    chars.insert(chars.end(), body.begin(), body.end());
    cases.push_back({"a bold heading stays apart",
                     chars,
                     {"A Bold Heading Over Body", "body text that follows the heading directly"}});
  }
  // A step of 40 is four times the text size, against 1.2 times in the other cases. The words
  // alone would let the sentence run on.
  cases.push_back(
      {"a wide gap starts a new paragraph",
       column({U"This line of body text runs on to the next", U"and yet this is far below"}, 72, 700, 40),
       {"This line of body text runs on to the next", "and yet this is far below"}});
  cases.push_back(
      {"a list item starts a new row",
       column({U"This line of body text runs on to the next", U"• an item of a list"}, 72, 700, 12),
       {"This line of body text runs on to the next", "• an item of a list"}});
  cases.push_back(
      {"dated lines stay apart",
       column({U"2024/1/5 first entry of the list", U"2024/2/6 second entry of it",
               U"2024/3/7 third entry of it"},
              72, 700, 12),
       {"2024/1/5 first entry of the list", "2024/2/6 second entry of it", "2024/3/7 third entry of it"}});
  // The seam follows the rule for numbers in append_line_text: after "1," the group "000" is added
  // without a space.
  cases.push_back({"a number runs on over a line end",
                   column({U"The total amount of the order was 1,", U"000 euros"}, 72, 700, 12),
                   {"The total amount of the order was 1,000 euros"}});
  for (auto& c : cases) {
    auto lines = layout::build_blocks(c.chars);
    EXPECT_EQ(texts(build_paragraphs(std::move(lines), 612, 1.75f)), c.units) << c.name;
  }
  // A Japanese line that fills its column runs on without a space.
  auto japanese = column({U"日本語の文章がここで次の行に", U"続きます"}, 72, 700, 12);
  // Fourteen characters of 5 points take the first line from 72 to 142 on a page only 150 wide.
  // The narrow page is what makes the line count as full; the Thai line below ends at 302 of 310
  // for the same reason.
  EXPECT_EQ(texts(build_paragraphs(layout::build_blocks(japanese), 150, 1.75f)),
            std::vector<std::string>{"日本語の文章がここで次の行に続きます"});
  // Thai sets no spaces between words: a line's characters stay one text, and
  // as the script is not in the CJK set, a line that fills its column runs on
  // with a space.
  auto thai = column({U"ภาษาไทยเขียนติดกันโดยไม่มีช่องว่างระหว่างคำเลย", U"และต่อในบรรทัดถัดไป"}, 72, 700, 12);
  EXPECT_EQ(texts(build_paragraphs(layout::build_blocks(thai), 310, 1.75f)),
            std::vector<std::string>{"ภาษาไทยเขียนติดกันโดยไม่มีช่องว่างระหว่างคำเลย และต่อในบรรทัดถัดไป"});
  EXPECT_TRUE(build_paragraphs({}, 612, 1.75f).empty());
}

TEST(PdfParagraphs, FullWidthAndKanaTails) {
  // With no other lines to compare, the page width decides, and an end at 430 of 600 is enough.
  EXPECT_TRUE(reaches_full_width({}, {72, 72, 72}, 600, 430, 10));
  // A shape holds the left edge, the size and the right end of a line.
  const std::vector<LineShape> shapes = {{72, 10, 500}, {72, 10, 498}, {72, 10, 300}};
  EXPECT_TRUE(reaches_full_width(shapes, {72, 72, 72}, 800, 490, 10));
  EXPECT_FALSE(reaches_full_width(shapes, {72, 72, 72}, 800, 400, 10));
  // The same end at 490 passes for a left edge of 72 and fails for 300, since lines that start
  // elsewhere say nothing about this column and the width of 800 then has to decide.
  EXPECT_FALSE(reaches_full_width(shapes, {300, 300, 300}, 800, 490, 10));
  // The longest end shared by two lines is the measure; one line alone ending
  // there is not.
  const std::vector<LineShape> two_longest = {{72, 10, 500}, {72, 10, 500}, {72, 10, 300}, {72, 10, 490}};
  EXPECT_TRUE(reaches_full_width(two_longest, {72, 72, 72}, 800, 493, 10));
  const std::vector<LineShape> one_longest = {{72, 10, 500}, {72, 10, 480}, {72, 10, 300}, {72, 10, 470}};
  // One line alone reaches 500, so the measure falls back to 480. The answer turns between 464 and
  // 465, which is 15 points or one and a half sizes short of it.
  EXPECT_FALSE(reaches_full_width(one_longest, {72, 72, 72}, 800, 464, 10));
  EXPECT_TRUE(reaches_full_width(one_longest, {72, 72, 72}, 800, 465, 10));
  // Without a line shorter by two sizes than that measure, no line is full.
  const std::vector<LineShape> even = {{72, 10, 500}, {72, 10, 498}, {72, 10, 481}};
  // The shortest end, 481, is only 19 below the longest, less than two sizes of 10. Lines this
  // even may come from a ragged list, so even an end at 499 proves nothing.
  EXPECT_FALSE(reaches_full_width(even, {72, 72, 72}, 800, 499, 10));
  // Both sides are examined: a full stop after the kana spoils the tail, and the same kana is no
  // tail after "日本語".
  EXPECT_TRUE(is_kana_tail("日本語の文章です", "ね"));
  EXPECT_FALSE(is_kana_tail("日本語の文章です", "ね。"));
  EXPECT_FALSE(is_kana_tail("日本語", "ね"));
}

// A page of two text columns: 12 lines each, a heading across both.
std::vector<PageChar> two_column_page(bool heading) {
  std::vector<PageChar> chars;
  if (heading) put(chars, U"A heading that runs across the whole width of the page top", 72, 760, 10);
  const std::u32string left = U"left column words run on and on here";
  const std::u32string right = U"right column words run on and on here";
  // Left and right lines are drawn in turn, so reading column by column has to come from the
  // positions. The left column covers 50 to 230 and the right one starts at 320, which leaves a
  // gutter 90 wide; the heading, from 72 to 362, crosses it.
  for (int i = 0; i < 12; ++i) {
    const float y = 720 - 12.0f * static_cast<float>(i);
    put(chars, i == 11 ? U"left ends." : left, 50, y);
    put(chars, i == 11 ? U"right ends." : right, 320, y);
  }
  return chars;
}

TEST(PdfPageUnits, TwoColumnsAreReadColumnByColumn) {
  for (const bool heading : {false, true}) {
    PageUnits units = extract_page_units(two_column_page(heading), 612, 1.75f, nullptr);
    EXPECT_TRUE(units.complex);
    const auto got = texts(units.rows);
    // The heading adds one unit in front and shifts the columns by one index. ASSERT stops the
    // test before those indexes are used on a list that is too short.
    ASSERT_EQ(got.size(), heading ? 3u : 2u) << ::testing::PrintToString(got);
    EXPECT_TRUE(got[heading ? 1 : 0].starts_with("left column")) << got[heading ? 1 : 0];
    EXPECT_TRUE(got[heading ? 1 : 0].ends_with("left ends."));
    EXPECT_TRUE(got.back().starts_with("right column"));
  }
}

TEST(PdfPageUnits, PageNumbersAndNoteMarks) {
  struct Case {
    const char* name;
    std::vector<PageChar> chars;
    std::vector<std::string> units;
    bool complex;
  };
  std::vector<Case> cases;
  {
    // This case and the next fix the limit: a baseline below 70 is in the foot of the page, 70
    // itself is not. The later cases lie at 40, well inside, so there only the wording decides.
    Case c{"Page 7 at 69.9 goes", {}, {"Body text line."}, false};
    put(c.chars, U"Body text line.", 72, 700);
    put(c.chars, U"Page 7", 300, 69.9f);
    cases.push_back(c);
  }
  {
    Case c{"Page 7 at 70 stays", {}, {"Body text line.", "Page 7"}, false};
    put(c.chars, U"Body text line.", 72, 700);
    put(c.chars, U"Page 7", 300, 70);
    cases.push_back(c);
  }
  {
    Case c{"Page 7a stays", {}, {"Body text line.", "Page 7a"}, false};
    put(c.chars, U"Body text line.", 72, 700);
    put(c.chars, U"Page 7a", 300, 40);
    cases.push_back(c);
  }
  {
    Case c{"Page 12 of 30 stays", {}, {"Body text line.", "Page 12 of 30"}, false};
    put(c.chars, U"Body text line.", 72, 700);
    put(c.chars, U"Page 12 of 30", 300, 40);
    cases.push_back(c);
  }
  {
    Case c{"ページ 12 goes", {}, {"Body text line."}, false};
    put(c.chars, U"Body text line.", 72, 700);
    put(c.chars, U"ページ 12", 300, 40);
    cases.push_back(c);
  }
  {
    Case c{"note marks above a line go", {}, {"Body text line with a note."}, true};
    // The mark covers 100 to 107, within the span of the line from 72 to 207, and sits 5 points
    // above its baseline. This is also the one case here that marks the page as complex.
    put(c.chars, U"12", 100, 705, 7);
    put(c.chars, U"Body text line with a note.", 72, 700, 10);
    cases.push_back(c);
  }
  for (auto& c : cases) {
    PageUnits u = extract_page_units(c.chars, 612, 1.75f, nullptr);
    EXPECT_EQ(texts(u.rows), c.units) << c.name;
    EXPECT_EQ(u.complex, c.complex) << c.name;
  }
}

TEST(PdfPageUnits, RulesAndGaps) {
  PathRules rules;
  layout::add_rule_segment(rules, 100, 100, 200, 100);
  layout::add_rule_segment(rules, 200, 100, 200, 150);
  // This segment is 10 long and lies on the first one; the horizontal list still has one entry
  // afterwards.
  layout::add_rule_segment(rules, 100, 100, 110, 100);
  EXPECT_EQ(rules.horizontal.size(), 1u);
  EXPECT_EQ(rules.vertical.size(), 1u);
  // A rule holds its position, start and end. Sorting puts the highest position first and breaks
  // ties by the smaller start, so the two rules at 700 keep a fixed order.
  std::vector<PathRule> order = {{500, 0, 1}, {700, 0, 1}, {600, 0, 1}, {700, 2, 3}};
  layout::sort_rules_downwards(order);
  EXPECT_EQ(order[0].position, 700);
  EXPECT_EQ(order[0].start, 0);
  EXPECT_EQ(order[1].start, 2);
  EXPECT_EQ(order[3].position, 500);
}

}  // namespace

namespace {

using files::pdf::Unit;
using files::pdf::layout::AnalysedPage;

// Repeats whole strings, so a letter of several bytes is never cut: forty times U+05D0 is 40
// letters in 80 bytes. A count of zero gives an empty string.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(PdfDocument, RightToLeftDocuments) {
  struct Case {
    const char* name;
    std::vector<Unit> units;
    bool rtl;
  };
  const std::string hebrew40 = repeat("\u05D0", 40);
  const std::string hebrew39 = repeat("\u05D0", 39);
  // The second member of a unit is its page. A single page can decide for the whole document: two
  // units of five Hebrew words make ten on page 1, enough against a page of Latin text, while
  // three words are not. The 39 letters stand beside 60 Latin ones and lose.
  for (const Case& c : {
           Case{"40 Hebrew letters alone", {{hebrew40, 1}}, true},
           Case{"39 Hebrew letters and enough Latin ones", {{hebrew39 + " " + repeat("abc ", 20), 1}}, false},
           Case{"a few Hebrew words in English prose",
                {{"Shalom \u05E9\u05DC\u05D5\u05DD means peace " + repeat("and more words ", 10), 1}},
                false},
           Case{"a page of short right-to-left units in a left-to-right document",
                {{"\u05D0\u05D1 \u05D2\u05D3 \u05D4\u05D5 \u05D6\u05D7 \u05D8\u05D9", 1},
                 {"\u05D0\u05D1 \u05D2\u05D3 \u05D4\u05D5 \u05D6\u05D7 \u05D8\u05D9", 1},
                 {repeat("latin ", 20), 2}},
                true},
           Case{"fewer than eight such words on the page",
                {{"\u05D0\u05D1 \u05D2\u05D3 \u05D4\u05D5", 1}, {repeat("latin ", 20), 2}},
                false},
           Case{"no units", {}, false},
           Case{"Arabic letters alone", {{repeat("\u0627", 40), 1}}, true},
           Case{"Arabic presentation forms alone", {{repeat("\uFE8D", 40), 1}}, true},
           Case{"Phoenician letters alone", {{repeat("\U00010900", 40), 1}}, true},
           Case{"Japanese and accented Latin, nothing right to left",
                {{repeat("\u65E5\u672C\u8A9E\u3067\u3059 ", 20), 1}, {repeat("caf\u00E9 ", 20), 2}},
                false},
       })
    EXPECT_EQ(files::pdf::is_right_to_left_document(c.units), c.rtl) << c.name;
}

// The right edge is fixed at 500, so cases differ only by what they pass in. The box is left,
// bottom, right, top, with heights growing upwards, so box[3] is the top edge.
files::pdf::TextBlock block(std::string text, float x0, float bottom, float top, float size = 10,
                            bool full = true) {
  files::pdf::TextBlock b;
  b.text = std::move(text);
  b.x0 = b.continuation_x = x0;
  b.x1 = 500;
  b.box = {x0, bottom, 500, top};
  b.size = size;
  b.full_width = full;
  return b;
}

TEST(PdfDocument, ParagraphsRunOnOverPageBreaks) {
  struct Case {
    const char* name;
    files::pdf::TextBlock last;   // on the page before
    files::pdf::TextBlock first;  // on the next page, below its running header
    bool joins;
  };
  // The first case joins, and each later one changes a single property of it. A failure therefore
  // names the condition that is no longer checked.
  for (const Case& c : {
           Case{"open sentence and a lower-case start", block("the paragraph runs on", 72, 80, 100),
                block("and ends here.", 72, 700, 710), true},
           Case{"finished sentence", block("the paragraph ends.", 72, 80, 100),
                block("and more", 72, 700, 710), false},
           Case{"capital start", block("the paragraph runs on", 72, 80, 100), block("And more", 72, 700, 710),
                false},
           Case{"not full width", block("the paragraph runs on", 72, 80, 100, 10, false),
                block("and more", 72, 700, 710), false},
           Case{"other size", block("the paragraph runs on", 72, 80, 100),
                block("and more", 72, 700, 710, 12), false},
           Case{"other left edge", block("the paragraph runs on", 72, 80, 100),
                block("and more", 200, 700, 710), false},
       }) {
    std::vector<AnalysedPage> pages(2);
    pages[0].height = pages[1].height = 792;
    // A page number follows the open paragraph, and a running header precedes its continuation.
    // The join has to look past both, since neither the last row of one page nor the first of the
    // next is the text in question.
    pages[0].rows = {{c.last}, {block("Page 1", 300, 30, 40)}};
    pages[1].rows = {{block("Running header", 72, 760, 770, 10, false)}, {c.first}};
    files::pdf::join_across_pages(pages);
    // After a join the second page keeps only its header: the row of the moved block is removed
    // and not left behind empty.
    EXPECT_EQ(pages[1].rows.size(), c.joins ? 1u : 2u) << c.name;
    if (c.joins) {
      EXPECT_EQ(pages[0].rows[0][0].text, c.last.text + " " + c.first.text) << c.name;
      EXPECT_EQ(pages[0].rows[0][0].source_page, 1u) << c.name;
    }
  }
}

TEST(PdfPages, RunningHeadersAndFootersGo) {
  // Four pages: a header in three blocks and a page counter on each, a
  // heading that comes back only once, and body text whose lines repeat.
  std::vector<AnalysedPage> pages(4);
  for (std::size_t i = 0; i < pages.size(); ++i) {
    AnalysedPage& p = pages[i];
    p.height = 792;
    p.rows.push_back({block("BASH(1)", 72, 760, 770), block("General Commands Manual", 250, 760, 770),
                      block("BASH(1)", 480, 760, 770)});
    // Two of four pages is exactly half, which is not enough for a running line even though the
    // heading stands high on the page.
    if (i < 2) p.rows.push_back({block("OPTIONS", 72, 740, 750)});  // a heading twice in four pages
    // Stands in the middle of the page, so it stays although its text is the same on all four
    // pages.
    p.rows.push_back({block("The same body line stands on every page.", 72, 400, 410)});
    // The text differs from page to page, 12/261 to 15/261. It is recognised because the number
    // rises by one with each page.
    p.rows.push_back({block(fmt::format("{}/261", 12 + i), 300, 30, 40)});
  }
  // Lies below the counter, so on this page the counter is not the lowest block. It must go all
  // the same, and the note must stay.
  pages[3].rows.push_back({block("Last page note", 72, 20, 28)});
  files::pdf::layout::drop_running_lines(pages);
  for (std::size_t i = 0; i < pages.size(); ++i) {
    std::vector<std::string> left;
    for (const auto& row : pages[i].rows)
      for (const auto& b : row) left.push_back(b.text);
    std::vector<std::string> expected;
    if (i < 2) expected.push_back("OPTIONS");
    expected.push_back("The same body line stands on every page.");
    if (i == 3) expected.push_back("Last page note");
    EXPECT_EQ(left, expected) << i;
  }
  // What comes back in a band but is text of the page, and the share of pages
  // a running line needs when the count is odd.
  struct Case {
    const char* name;
    std::size_t pages;
    std::vector<std::size_t> on;  // the pages the block stands on
    std::function<files::pdf::TextBlock(std::size_t)> make;
    bool goes;
  };
  const auto top = [](std::string text, float size = 10) { return block(std::move(text), 72, 760, 760 + size, size); };
  // Three of seven pages are too few and four are enough, so it takes more than half. A changing
  // number has to keep step with the pages: 3, 4, 5, 6 goes, while 1, 2, 5, 10 stays. Size and
  // wording can still save a block: a heading of 20 pt over a body of 10 pt stays, and so does a
  // full sentence behind a number or a sign, as it reads like a footnote.
  for (const Case& c : {
           Case{"three of seven pages", 7, {0, 2, 4}, [&](std::size_t) { return top("Field notes"); }, false},
           Case{"four of seven pages", 7, {0, 2, 4, 6}, [&](std::size_t) { return top("Field notes"); }, true},
           Case{"a page number of every page", 4, {0, 1, 2, 3},
                [&](std::size_t i) { return block(fmt::format("Page {}", i + 3), 300, 30, 40); }, true},
           Case{"a heading above the body's size", 4, {0, 1, 2, 3},
                [&](std::size_t i) { return top(fmt::format("Chapter {}", i + 1), 20); }, false},
           Case{"numbers that are no page numbers", 4, {0, 1, 2, 3},
                [&](std::size_t i) { return top(fmt::format("Chapter {}", i * i + 1)); }, false},
           Case{"a note that ends a sentence", 2, {0, 1},
                [&](std::size_t i) { return block(fmt::format("{} The mill itself belongs to the county.", i + 1), 72, 30, 40); },
                false},
           Case{"a note marked with a sign", 2, {0, 1},
                [&](std::size_t) { return block("* The mill itself belongs to the county.", 72, 30, 40); }, false},
           Case{"a sentence without a mark on every page", 4, {0, 1, 2, 3},
                [&](std::size_t) { return block("© River garden society. All rights reserved.", 72, 30, 40); }, true},
           Case{"a short running foot", 2, {0, 1},
                [&](std::size_t) { return block("River garden society.", 72, 30, 40); }, true},
           Case{"a note in Japanese", 2, {0, 1},
                [&](std::size_t i) { return block(fmt::format("{} 水車小屋そのものは郡のものです。", i + 1), 72, 30, 40); },
                false},
           Case{"a note in Hindi", 2, {0, 1},
                [&](std::size_t i) { return block(fmt::format("{} चक्की स्वयं ज़िले की है।", i + 1), 72, 30, 40); }, false},
           Case{"a short running head in Japanese", 4, {0, 1, 2, 3},
                [&](std::size_t) { return top("年次報告"); }, true},
       }) {
    std::vector<AnalysedPage> many(c.pages);
    for (std::size_t i = 0; i < many.size(); ++i) {
      many[i].height = 792;
      // The block is put before the body even when its box lies at the foot, so its place has to
      // be read from the box and not from the order of the rows.
      if (std::ranges::find(c.on, i) != c.on.end()) many[i].rows.push_back({c.make(i)});
      // Gives every page text at 10 pt against which larger headings are measured, and leaves one
      // row when the tested block goes.
      many[i].rows.push_back({block("A body line of the page, in the body's size.", 72, 400, 410)});
    }
    files::pdf::layout::drop_running_lines(many);
    for (std::size_t i : c.on) EXPECT_EQ(many[i].rows.size(), c.goes ? 1u : 2u) << c.name << " " << i;
  }

  // A title in the body's size under the running head that says the same
  // stays: of one text on a page, only the outermost block goes.
  std::vector<AnalysedPage> titled(2);
  for (std::size_t i = 0; i < titled.size(); ++i) {
    titled[i].height = 792;
    titled[i].rows.push_back({block("Annual report of the river garden society", 72, 770, 780)});
    if (i == 0) titled[i].rows.push_back({block("Annual report of the river garden society", 72, 740, 750)});
    titled[i].rows.push_back({block("A body line of the page, in the body's size.", 72, 400, 410)});
  }
  files::pdf::layout::drop_running_lines(titled);
  ASSERT_EQ(titled[0].rows.size(), 2u);
  // Both blocks have the same text, so only the top edge tells which one is left: 750 is the
  // title, and the running head at 780 has gone.
  EXPECT_EQ(titled[0].rows[0].front().box[3], 750);
  EXPECT_EQ(titled[1].rows.size(), 1u);

  // One page alone has no running lines.
  std::vector<AnalysedPage> one(1);
  one[0].height = 792;
  // The block has the place and wording of a header, but there is no second page on which it could
  // come back.
  one[0].rows.push_back({block("BASH(1)", 72, 760, 770)});
  files::pdf::layout::drop_running_lines(one);
  EXPECT_EQ(one[0].rows.size(), 1u);
}

}  // namespace
