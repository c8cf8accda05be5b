// Width measurement without a font engine: glyph widths of the three width
// families, line wrapping at a limit in em, the five-class width estimate,
// and the frame measurement that the slide frame fitter calls per scale.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "files/office/core/metrics.hpp"
#include "files/office/layout/text_measure.hpp"

namespace {

using files::office::WidthFamily;
using files::office::metrics::glyph_width;
using files::office::metrics::wrap_lines;
using testing::ElementsAre;

// Widths count thousandths of an em, so 278 is 0.278 em. An empty width means that glyph_width
// must give no value at all, which is a different answer from a width of zero.
struct WidthCase {
  WidthFamily family;
  char32_t c;
  bool bold;
  std::optional<double> width;
};

// Accented letters take the width of their base letter, as é and e both give 483 in Georgia.
// Helvetica bold is the regular width times 1.11, so the space goes from 278 to 308.58, while the
// Georgia space goes from 241 to 254 and follows no such factor. Hangul, Han, tab and carriage
// return have no width, and callers must be ready for that.
TEST(GlyphWidth, TellingValuesAndDecompositions) {
  const WidthCase cases[] = {
      {WidthFamily::Georgia, U' ', false, 241},
      {WidthFamily::Georgia, U' ', true, 254},
      {WidthFamily::Georgia, U'W', true, 1126},
      {WidthFamily::Georgia, U'ж', false, 787},
      {WidthFamily::Georgia, U'…', true, 942},
      {WidthFamily::Georgia, U'é', false, 483},
      {WidthFamily::Georgia, U'e', false, 483},
      {WidthFamily::Verdana, U'm', false, 973},
      {WidthFamily::Verdana, U'Ж', true, 1115},
      {WidthFamily::Verdana, U'“', true, 587},
      {WidthFamily::Verdana, U'—', false, 1000},
      {WidthFamily::Verdana, 0xA0, false, 352},
      {WidthFamily::Helvetica, U' ', false, 278},
      {WidthFamily::Helvetica, U'\'', false, 191},
      {WidthFamily::Helvetica, U'`', false, 333},
      {WidthFamily::Helvetica, U'@', false, 1015},
      {WidthFamily::Helvetica, U'7', false, 556},
      {WidthFamily::Helvetica, U'Å', false, 667},
      {WidthFamily::Helvetica, U'Я', false, 722},
      {WidthFamily::Helvetica, U'я', false, 542},
      {WidthFamily::Helvetica, U'є', false, 510},
      {WidthFamily::Helvetica, 0xA0, false, 278},
      {WidthFamily::Helvetica, U'a', true, 556 * 1.11},
      {WidthFamily::Helvetica, U' ', true, 308.58},
      {WidthFamily::Helvetica, U'한', false, std::nullopt},
      {WidthFamily::Georgia, U'한', false, std::nullopt},
      {WidthFamily::Verdana, U'中', false, std::nullopt},
      {WidthFamily::Helvetica, U'\t', false, std::nullopt},
      {WidthFamily::Georgia, U'\r', true, std::nullopt},
  };
  for (const WidthCase& c : cases) {
    const auto w = glyph_width(c.family, c.c, c.bold);
    SCOPED_TRACE(static_cast<std::uint32_t>(c.c));
    // Comparing presence first stops the test when just one side is empty, so both optionals hold
    // a value wherever they are dereferenced below.
    ASSERT_EQ(w.has_value(), c.width.has_value());
    if (w) {
      EXPECT_NEAR(*w, *c.width, 1e-9);
    }
  }
}

// The exact values above sample a few characters. This sweep guards against gaps: a character
// dropped from one family or one weight would otherwise show up only as text that cannot be
// measured.
TEST(GlyphWidth, EveryTableCharacterOfEveryFamilyHasAWidth) {
  const std::u32string covered =
      U" !\"#$%&'()*+,-./0123456789:;<=>?@AZaz[\\]^_`{|}~АЯая"
      U"ßøæœØÆđŁĐłіıІїЇёЁєЄґҐ–€«»—…‘’‚“”„°";
  for (const WidthFamily f : {WidthFamily::Helvetica, WidthFamily::Georgia, WidthFamily::Verdana})
    for (const bool bold : {false, true})
      for (const char32_t c : covered) {
        const auto w = glyph_width(f, c, bold);
        ASSERT_TRUE(w.has_value()) << static_cast<int>(f) << " " << static_cast<std::uint32_t>(c);
        // The bound of 100 units catches a zero entry and also a width returned in em, such as
        // 0.278, without repeating the table here.
        EXPECT_GT(*w, 100) << static_cast<std::uint32_t>(c);
      }
}

// The limit is in em, not in glyph units. Empty lines mean that wrap_lines refuses the text, which
// differs from a list holding one empty string.
struct WrapCase {
  const char* text;
  double limit;
  std::optional<std::vector<std::string>> lines;
};

// The width "a a" is 0.556 + 0.278 + 0.556 = 1.39 em, so it stays whole at 1.391 and breaks at
// 1.38. "aa aa" is 2.502 em and fits in 2.51, which pushes the third word to the next line. A word
// exactly as wide as the limit still fits, as "aa" does at 1.112.
TEST(WrapLines, BreaksAtSpacesAndLineFeeds) {
  // Helvetica regular: a = 0.556 em, space 0.278 em, "aa" 1.112 em.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Empty text gives one empty line, and a final line feed adds another. Runs of spaces shrink to
  // one and outer spaces vanish. A no-break space is measured but never broken at, so that text is
  // refused at 1.0 em. Limits that are zero, negative, infinite or not a number are refused even
  // for empty text. The literals are split after \xA0 because the following "a" would be read as
  // another hex digit.
  const WrapCase cases[] = {
      {"", 1.0, std::vector<std::string>{""}},
      {"a\n", 1.0, std::vector<std::string>{"a", ""}},
      {"  a  a  ", 5.0, std::vector<std::string>{"a a"}},
      {"a a", 1.391, std::vector<std::string>{"a a"}},
      {"a a", 1.38, std::vector<std::string>{"a", "a"}},
      {"aa aa aa", 2.51, std::vector<std::string>{"aa aa", "aa"}},
      {"a\xC2\xA0"
       "a",
       1.0, std::nullopt},
      {"a\xC2\xA0"
       "a",
       1.39,
       std::vector<std::string>{"a\xC2\xA0"
                                "a"}},
      {"aa", 1.112, std::vector<std::string>{"aa"}},
      {"aa", 1.1, std::nullopt},
      {"a\tb", 10.0, std::nullopt},
      {"a\r", 10.0, std::nullopt},
      {"漢字", 10.0, std::nullopt},
      {"", 0.0, std::nullopt},
      {"", -1.0, std::nullopt},
      {"", nan, std::nullopt},
      {"", std::numeric_limits<double>::infinity(), std::nullopt},
  };
  for (const WrapCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(wrap_lines(WidthFamily::Helvetica, c.text, false, c.limit), c.lines);
  }
}

TEST(WrapLines, BoldSpaceWidensTheLine) {
  // Bold: "a a" = 617.16 * 2 + 308.58 = 1542.9 units.
  EXPECT_THAT(*wrap_lines(WidthFamily::Helvetica, "a a", true, 1.543), ElementsAre("a a"));
  // This limit proves that the space is widened too. With a regular space the line would be 617.16
  // * 2 + 278 = 1512.32 units and would still fit in 1.54 em.
  EXPECT_THAT(*wrap_lines(WidthFamily::Helvetica, "a a", true, 1.54), ElementsAre("a", "a"));
}

// Names match regardless of letter case and outer spaces. A name that is empty or not known gives
// no metrics, so a caller has to check before using the factors.
TEST(TypefaceMetrics, KnownNames) {
  using files::office::typeface_metrics;
  EXPECT_EQ(typeface_metrics("  Liberation Sans "),
            (files::office::TypefaceMetrics{
                .width_factor = 0.905, .line_factor = 1.149, .family = WidthFamily::Helvetica}));
  EXPECT_EQ(typeface_metrics("VERDANA")->family, WidthFamily::Verdana);
  EXPECT_EQ(typeface_metrics("Georgia")->line_factor, 1.136);
  EXPECT_EQ(typeface_metrics("Carlito")->width_factor, 0.952);
  EXPECT_EQ(typeface_metrics("Times New Roman")->width_factor, 0.891);
  EXPECT_FALSE(typeface_metrics("").has_value());
  EXPECT_FALSE(typeface_metrics("Comic Sans MS").has_value());
}

// The sums agree with widths of 0.28, 0.56, 0.69, 0.87 and 1.0 em. "Willi" is 0.87 + 4 * 0.28 =
// 1.99, and "Summe" is 0.69 + 2 * 0.56 + 2 * 0.87 = 3.55. The trailing space in "A1 " counts,
// giving 0.69 + 0.56 + 0.28. Unlike glyph_width, the estimate also has a value for Han and Hangul.
TEST(EstimateWidth, FiveClasses) {
  using files::office::word_fit::estimate_width_em;
  const std::pair<const char*, double> cases[] = {
      {"Willi", 1.99}, {"漢字", 2.0}, {"ab", 1.12}, {"", 0.0},     {"Summe", 3.55},
      {"Total", 2.65}, {"Ωж", 1.12},  {"가", 1.0},  {"A1 ", 1.53},
  };
  for (const auto& [text, em] : cases) EXPECT_NEAR(estimate_width_em(text), em, 1e-9) << text;
}

// The scaled size is rounded to a tenth of a point, as 8.7 * 0.93 = 8.091 becomes 8.1. Scaling
// stops at 8 pt, so 9 * 0.8 = 7.2 becomes 8, but text that starts below the floor keeps its size
// and is not raised: 6 stays 6.
TEST(EffectiveSize, FloorAndRounding) {
  const std::tuple<double, double, double> cases[] = {
      {6, 0.8, 6},     {20, 0.5, 10},    {10, 0.83, 8.3}, {9, 0.8, 8},
      {12, 0.9, 10.8}, {8.7, 0.93, 8.1}, {18, 1.0, 18},
  };
  for (const auto& [size, scale, expected] : cases)
    EXPECT_NEAR(files::office::effective_font_size(size, scale), expected, 1e-9) << size << " " << scale;
}

// Two heights must not be confused: height belongs to the frame and matters for the arrow
// deduction, while available_height is the room that the lines are checked against. Width and both
// heights are in points.
struct OverflowCase {
  const char* name;
  std::vector<files::office::MeasureLine> lines;
  double width;
  double height;
  bool arrow;
  double scale;
  bool wrap;
  double available_height;
  double line_factor;
  bool overflows;
};

// The translated flag decides whether scale and line factor reach the line at all. It defaults to
// true because most cases test text that may shrink.
files::office::MeasureLine unit(std::string text, double size, bool translated = true) {
  files::office::MeasureLine line;
  line.text = std::move(text);
  line.font_size = size;
  line.translated = translated;
  return line;
}

TEST(OverflowsAtScale, Cases) {
  using files::office::MeasureLine;
  // Three lines at an exact 30 pt make 90 pt, and the line factor 0.9 brings them to 81. The
  // spacing of 4 pt is added unscaled, so 85 pt is just enough and 84.9 is not.
  MeasureLine exact = unit("a\na\na", 10);
  exact.exact_line = 30;
  exact.spacing = 4;
  // At 10 pt one em is 10 pt; "abc abc" is 1.68 + 0.28 + 1.68 em.
  const OverflowCase cases[] = {
      {"empty list", {}, 100, 0, false, 1.0, true, 0, 1.0, false},
      {"two words wrap to two lines", {unit("abc abc", 10)}, 35, 0, false, 1.0, true, 24, 1.0, false},
      {"two lines need 24 pt", {unit("abc abc", 10)}, 35, 0, false, 1.0, true, 23.9, 1.0, true},
      {"unwrapped piece too wide", {unit("abc abc", 10)}, 35, 0, false, 1.0, false, 100, 1.0, true},
      {"word wider than the line", {unit("abcdefgh", 10)}, 35, 0, false, 1.0, true, 1000, 1.0, true},
      {"CJK character wider than the line", {unit("漢", 10)}, 9, 0, false, 1.0, true, 1000, 1.0, true},
      {"three CJK in 2.5 em: two lines", {unit("漢漢漢", 10)}, 25, 0, false, 1.0, true, 24, 1.0, false},
      {"three CJK in 2.5 em: not one", {unit("漢漢漢", 10)}, 25, 0, false, 1.0, true, 23, 1.0, true},
      {"letter, two LF, letter: three lines",
       {unit("a\n\na", 10)},
       100,
       0,
       false,
       1.0,
       false,
       36,
       1.0,
       false},
      {"the same with wrapping", {unit("a\n\na", 10)}, 100, 0, false, 1.0, true, 35.9, 1.0, true},
      {"exact line at 0.9: 81 pt + spacing", {exact}, 100, 0, false, 1.0, true, 85, 0.9, false},
      {"exact line at 0.9 just over", {exact}, 100, 0, false, 1.0, true, 84.9, 0.9, true},
      {"scale shrinks translated text", {unit("abc abc", 10)}, 35, 0, false, 0.8, true, 10, 1.0, false},
      {"untranslated keeps its size", {unit("abc abc", 10, false)}, 35, 0, false, 0.8, true, 23, 0.9, true},
      {"arrow loses 0.28 of the height", {unit("abc", 10)}, 27.9, 40, true, 1.0, false, 100, 1.0, true},
      {"no width at all", {unit("a", 10)}, 0, 0, false, 1.0, true, 100, 1.0, true},
  };
  // A line takes 1.2 times its font size. "abc abc" is 36.4 pt wide, so at 35 pt it needs two
  // lines, or 24 pt. At scale 0.8 it is 29.12 pt wide and takes one line of 9.6 pt. Untranslated
  // text ignores the line factor as well as the scale: it still needs 24 pt, where 0.9 would have
  // made 21.6 and fitted in 23.
  for (const OverflowCase& c : cases) {
    files::office::SlideFrame frame;
    frame.height = c.height;
    frame.arrow_shape = c.arrow ? 1 : 0;
    // The context holds bare pointers to the case's lines and to the local frame, so both have to
    // stay alive until the call below has returned.
    const files::office::MeasureContext context{
        .lines = &c.lines, .available_width = c.width, .frame = &frame};
    // The fixed 1.0 is the width factor. It keeps the case widths as written, so the expected
    // results can be worked out by hand.
    EXPECT_EQ(
        files::office::overflows_at_scale(context, c.scale, c.wrap, c.available_height, 1.0, c.line_factor),
        c.overflows)
        << c.name;
  }
}

TEST(OverflowsAtScale, ArrowWidthIsTakenOffEveryLine) {
  // 40 pt high arrow: 11.2 pt less; "abc" at 10 pt is 16.8 pt wide.
  const std::vector<files::office::MeasureLine> lines{unit("abc", 10)};
  files::office::SlideFrame frame;
  frame.height = 40;
  frame.arrow_shape = 1;
  const files::office::MeasureContext fits{.lines = &lines, .available_width = 28.1, .frame = &frame};
  const files::office::MeasureContext tight{.lines = &lines, .available_width = 27.9, .frame = &frame};
  // Wrapping is off and the height of 100 pt is ample for one line of 12 pt, so width alone
  // decides. Here 28.1 - 11.2 leaves 16.9 pt, just enough for 16.8, while the tight frame leaves
  // 16.7. With the width factor 0.88, 16.9 shrinks to about 14.9 and the same text overflows.
  EXPECT_FALSE(files::office::overflows_at_scale(fits, 1.0, false, 100, 1.0, 1.0));
  EXPECT_TRUE(files::office::overflows_at_scale(tight, 1.0, false, 100, 1.0, 1.0));
  // The width factor takes its share of what is left.
  EXPECT_TRUE(files::office::overflows_at_scale(fits, 1.0, false, 100, 0.88, 1.0));
}

}  // namespace
