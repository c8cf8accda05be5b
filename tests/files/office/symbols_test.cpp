// The symbol-font pass over rewritten slide parts, as a table of cases.

#include <gtest/gtest.h>

#include "files/office/layout/list_styles.hpp"
#include "files/office/layout/symbols.hpp"

namespace {

using files::office::symbols::SymbolParagraph;

// run_pass works out offsets from the length of this head and cuts it off the result again, so its
// text can change without touching the cases.
constexpr const char* kHead =
    "<p:sld xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
    "xmlns:p=\"p\"><p:txBody>";
constexpr const char* kTail = "</p:txBody></p:sld>";
// The three bytes are the UTF-8 form of U+F0FC, the same character that a later case writes as a
// character reference.
const std::string kBullet =
    "<a:r><a:rPr lang=\"en-US\"><a:sym typeface=\"Wingdings\"/></a:rPr><a:t>\xEF\x83\xBC</a:t></a:r>";
// The expected form of kBullet after the pass: the symbol typeface is copied into an a:ea element
// placed before a:sym, and the rest of the run is unchanged.
const std::string kBulletEa =
    "<a:r><a:rPr lang=\"en-US\"><a:ea typeface=\"Wingdings\"/><a:sym "
    "typeface=\"Wingdings\"/></a:rPr><a:t>\xEF\x83\xBC</a:t></a:r>";

// The part with one paragraph whose inner XML `source` is rewritten as `translated` (when given).
std::string run_pass(const std::string& source, const std::optional<std::string>& translated,
                     std::optional<std::string> inherited = std::nullopt,
                     const files::office::ThemeFonts& fonts = {}, const std::string& second = "") {
  const std::string text = std::string(kHead) + "<a:p>" + source + "</a:p>" + second + kTail;
  // The 5 is the length of "<a:p>", so start is the first byte inside the paragraph.
  const std::size_t start = std::string(kHead).size() + 5;
  // The range is given in offsets of the text before the edits, and the last field says whether
  // the paragraph was translated. An untranslated one is still passed in, but with no edit.
  SymbolParagraph p{{start, start + source.size()}, std::move(inherited), translated.has_value()};
  std::vector<files::TextEdit> edits;
  if (translated) edits.push_back({start, start + source.size(), *translated});
  auto out = files::office::symbols::apply_part_edits(text, edits, {p}, fonts);
  EXPECT_TRUE(out.has_value());
  // This function returns a string, so a fatal assertion cannot be used; the empty result makes
  // the caller's comparison fail as well.
  if (!out) return {};
  // The edits lie between head and tail, so both can be cut off by their known lengths even when
  // the middle has grown.
  const std::size_t head = std::string(kHead).size();
  return out->substr(head, out->size() - head - std::string(kTail).size());
}

// After a symbol run gets its own a:ea, the next run needs one too, unless it inherits a typeface
// from its paragraph. With no inherited typeface "Arial Unicode MS" is written; with "+mn-ea"
// inherited the run stays as it is. A run that already has an a:ea, even an empty one, is not
// treated as a symbol run, so neither it nor the run after it changes.
TEST(SymbolFonts, RunsOfTranslatedParagraphs) {
  const std::string text_run = "<a:r><a:rPr lang=\"de-DE\"/><a:t>Punkt</a:t></a:r>";
  struct Case {
    const char* name;
    std::string source;
    std::optional<std::string> translated;
    std::optional<std::string> inherited;
    std::string expected;
  };
  // The paragraph as loaded held a symbol run too (the pass runs only on parts that name a symbol font).
  const std::string loaded = kBullet + "<a:r><a:t>Point</a:t></a:r>";
  // The expected texts also fix the escaping: a typeface holding &quot; is copied into a:ea still
  // escaped, since a bare quotation mark would end the attribute.
  const std::vector<Case> cases = {
      {"bullet gets its typeface, the next run the fallback", loaded, kBullet + text_run, std::nullopt,
       "<a:p>" + kBulletEa +
           "<a:r><a:rPr lang=\"de-DE\"><a:ea typeface=\"Arial Unicode "
           "MS\"/></a:rPr><a:t>Punkt</a:t></a:r></a:p>"},
      {"untranslated paragraph unchanged", kBullet + text_run, std::nullopt, std::nullopt,
       "<a:p>" + kBullet + text_run + "</a:p>"},
      {"a run whose paragraph has a typeface keeps it by inheritance", loaded, kBullet + text_run, "+mn-ea",
       "<a:p>" + kBulletEa + text_run + "</a:p>"},
      {"a next run without properties gets them", loaded, kBullet + "<a:r><a:t>Punkt</a:t></a:r>",
       std::nullopt,
       "<a:p>" + kBulletEa +
           "<a:r><a:rPr><a:ea typeface=\"Arial Unicode MS\"/></a:rPr><a:t>Punkt</a:t></a:r></a:p>"},
      {"an own ea is no symbol run", loaded,
       "<a:r><a:rPr><a:ea typeface=\"\"/><a:sym "
       "typeface=\"Wingdings\"/></a:rPr><a:t>\xEF\x83\xBC</a:t></a:r>" +
           text_run,
       std::nullopt,
       "<a:p><a:r><a:rPr><a:ea typeface=\"\"/><a:sym "
       "typeface=\"Wingdings\"/></a:rPr><a:t>\xEF\x83\xBC</a:t></a:r>" +
           text_run + "</a:p>"},
      {"a character reference is text", loaded,
       "<a:r><a:rPr><a:sym typeface=\"Wingdings\"/></a:rPr><a:t>&#xF0FC;</a:t></a:r>" + text_run,
       std::nullopt,
       "<a:p><a:r><a:rPr><a:sym typeface=\"Wingdings\"/></a:rPr><a:t>&#xF0FC;</a:t></a:r>" + text_run +
           "</a:p>"},
      {"a quotation mark in the typeface", loaded,
       "<a:r><a:rPr><a:sym typeface=\"Wing&quot;dings\"/></a:rPr><a:t>\xEF\x83\xBC</a:t></a:r>", std::nullopt,
       "<a:p><a:r><a:rPr><a:ea typeface=\"Wing&quot;dings\"/><a:sym "
       "typeface=\"Wing&quot;dings\"/></a:rPr><a:t>"
       "\xEF\x83\xBC</a:t></a:r></a:p>"},
  };
  // The same theme is passed to each case, yet the fallback is still written where nothing is
  // inherited, so the theme's typeface is not used by itself.
  const files::office::ThemeFonts fonts = {{"+mn-ea", "MS Gothic"}};
  for (const auto& c : cases)
    EXPECT_EQ(run_pass(c.source, c.translated, c.inherited, fonts), c.expected) << c.name;
}

TEST(SymbolFonts, PendingCarriesIntoTheNextParagraphOfTheBody) {
  // This paragraph has neither an edit nor a SymbolParagraph of its own. Its run changes only
  // because the bullet ends the paragraph before it, so the typeface still to be written is
  // carried over.
  const std::string second = "<a:p><a:r><a:rPr/><a:t>Next</a:t></a:r></a:p>";
  // The typeface in force came from "+mn-ea": the theme's minor East Asian typeface is written.
  EXPECT_EQ(run_pass(kBullet, kBullet, "+mn-ea", {{"+mn-ea", "MS Gothic"}}, second),
            "<a:p>" + kBulletEa +
                "</a:p><a:p><a:r><a:rPr><a:ea typeface=\"MS Gothic\"/></a:rPr><a:t>Next</a:t></a:r></a:p>");
  // With nothing inherited and no theme fonts, the carried typeface is the fallback.
  EXPECT_EQ(
      run_pass(kBullet, kBullet, std::nullopt, {}, second),
      "<a:p>" + kBulletEa +
          "</a:p><a:p><a:r><a:rPr><a:ea typeface=\"Arial Unicode MS\"/></a:rPr><a:t>Next</a:t></a:r></a:p>");
}

TEST(SymbolFonts, RunPropertiesAndReaders) {
  using files::office::symbols::set_run_ea_typeface;
  const std::string ea = "<a:ea typeface=\"F\"/>";
  // A self-closing element has to be opened up to take the child, and its attributes stay.
  EXPECT_EQ(*set_run_ea_typeface("<a:rPr b=\"1\"/>", ea, "F"),
            "<a:rPr b=\"1\"><a:ea typeface=\"F\"/></a:rPr>");
  // The schema fixes the order of the children, so a:ea goes after a:latin and before a:cs, and in
  // the fill case below it goes after the fill.
  EXPECT_EQ(*set_run_ea_typeface("<a:rPr><a:latin typeface=\"L\"/><a:cs typeface=\"C\"/></a:rPr>", ea, "F"),
            "<a:rPr><a:latin typeface=\"L\"/><a:ea typeface=\"F\"/><a:cs typeface=\"C\"/></a:rPr>");
  // An a:ea that is already there is updated, not doubled: pitchFamily survives and the new
  // typeface is written after it.
  EXPECT_EQ(*set_run_ea_typeface("<a:rPr><a:ea typeface=\"Old\" pitchFamily=\"2\"/></a:rPr>", ea, "F"),
            "<a:rPr><a:ea pitchFamily=\"2\" typeface=\"F\"/></a:rPr>");
  EXPECT_EQ(
      *set_run_ea_typeface("<a:rPr><a:solidFill><a:srgbClr val=\"FF0000\"/></a:solidFill></a:rPr>", ea, "F"),
      "<a:rPr><a:solidFill><a:srgbClr val=\"FF0000\"/></a:solidFill><a:ea typeface=\"F\"/></a:rPr>");
  // Properties that never close, or text that is no element, give no value instead of a guess at
  // where to insert.
  EXPECT_FALSE(set_run_ea_typeface("<a:rPr><a:latin/>", ea, "F").has_value());
  EXPECT_FALSE(set_run_ea_typeface("text", ea, "F").has_value());
  // A text without "sym" is returned as it is, unread.
  EXPECT_EQ(*files::office::symbols::fix_symbol_runs("<not xml", {{0, 3}}, {}, {}), "<not xml");

  auto theme = files::office::symbols::read_theme_fonts(
      "<a:theme xmlns:a=\"a\"><a:majorFont><a:latin typeface=\"Major\"/><a:ea typeface=\"\"/><a:font "
      "script=\"Jpan\" "
      "typeface=\"X\"/></a:majorFont><a:minorFont><a:cs typeface=\"Minor CS\"/></a:minorFont><a:latin "
      "typeface=\"Out\"/></a:theme>");
  ASSERT_TRUE(theme.has_value());
  // Keys join mj or mn for the major or minor font with lt, ea or cs for the script. An empty
  // typeface is kept as an entry, while the a:font for one script and the a:latin outside both
  // font groups are left out.
  EXPECT_EQ(*theme, (files::office::ThemeFonts{{"+mj-lt", "Major"}, {"+mj-ea", ""}, {"+mn-cs", "Minor CS"}}));
}

}  // namespace

namespace {

// A part's edits come in any order (write-back adds paragraphs from the last
// to the first); the text is the same, and insertions at one place keep the
// order they were added in.
TEST(PartEdits, AnyOrderGivesTheSameText) {
  // "<p>" ends at 3, and the three elements fill 3 to 13, 13 to 23 and 23 to 35, so the edits
  // touch without overlapping. In the refused pair at the end, the edit from 3 to 20 reaches into
  // the second element, which starts at 13.
  const std::string text = "<p><a>one</a><a>two</a><a>three</a></p>";
  const files::TextEdit one{3, 13, "<a>1</a>"}, two{13, 23, "<a>2</a>"}, three{23, 35, "<a>3</a>"};
  // An empty range inserts without removing anything. Both insertions sit at 35, where the third
  // element ends, so they must come after its replacement wherever they stand in the list.
  const files::TextEdit first{35, 35, "<b/>"}, second{35, 35, "<c/>"};
  const std::string all = "<p><a>1</a><a>2</a><a>3</a><b/><c/></p>";
  // Offsets alone cannot order the two insertions, so their order in the list decides: first
  // before second gives <b/><c/>, and the last case swaps them and expects <c/><b/>. An unstable
  // sort by offset could break this.
  const struct {
    const char* name;
    std::vector<files::TextEdit> edits;
    std::string expected;
  } cases[] = {
      {"descending", {three, two, one}, "<p><a>1</a><a>2</a><a>3</a></p>"},
      {"ascending", {one, two, three}, "<p><a>1</a><a>2</a><a>3</a></p>"},
      {"mixed", {two, three, one}, "<p><a>1</a><a>2</a><a>3</a></p>"},
      {"one", {two}, "<p><a>one</a><a>2</a><a>three</a></p>"},
      {"none", {}, text},
      {"insertions last", {three, two, one, first, second}, all},
      {"insertions first", {first, second, three, two, one}, all},
      {"insertions apart", {first, three, second, two, one}, all},
      {"descending but for a tie", {second, first, three}, "<p><a>one</a><a>two</a><a>3</a><c/><b/></p>"},
  };
  for (const auto& c : cases) {
    // Empty paragraphs and fonts leave the symbol pass nothing to do, so only the applying of the
    // edits is tested.
    auto out = files::office::symbols::apply_part_edits(text, c.edits, {}, {});
    ASSERT_TRUE(out.has_value()) << c.name;
    EXPECT_EQ(*out, c.expected) << c.name;
  }
  // Overlapping edits are refused in any order.
  for (const auto& edits : {std::vector<files::TextEdit>{{3, 20, "x"}, two}, std::vector<files::TextEdit>{two, {3, 20, "x"}}})
    EXPECT_FALSE(files::office::symbols::apply_part_edits(text, edits, {}, {}).has_value());
}

}  // namespace
