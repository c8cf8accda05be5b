// The pure steps of page planning, on hand-made chunks and lines: the
// orderings, chunk clean-up, block texts, leader lines and attributes,
// paragraph grouping, rules and the planner itself.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "files/pdf/inplace/attributes.hpp"
#include "files/pdf/inplace/block_text.hpp"
#include "files/pdf/inplace/cleanup.hpp"
#include "files/pdf/inplace/grouping.hpp"
#include "files/pdf/inplace/orderings.hpp"
#include "files/pdf/inplace/planner.hpp"
#include "files/pdf/inplace/rules.hpp"
#include "files/pdf/layout/text.hpp"

namespace files::pdf::inplace {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The infinities seed the min and max folds in the builders below and also serve as extreme values
// in the ordering tests.
constexpr double kInf = std::numeric_limits<double>::infinity();

// A chunk on baseline y; its glyph box reaches 0.8 size above and 0.2 below.
TextChunk chunk(std::string text, double x, double y, double width, double size = 10) {
  // At the default size 10 a baseline of 100 gives a box from 92 to 102. The index is not set
  // here: scan_of numbers the chunks by position, and tests that skip scan_of set it themselves
  // where they want it.
  TextChunk c;
  c.text = std::move(text);
  c.font_name = "Body";
  c.x = x;
  c.y = y;
  c.width = width;
  c.size = size;
  c.top = y - 0.8 * size;
  c.bottom = y + 0.2 * size;
  return c;
}

// Builds a line from its chunks. The bounds start inverted, so the first chunk sets them and later
// ones only widen them. The list must not be empty, because the baseline and size are read from
// the first chunk, which also makes the order of the chunks matter.
LayoutLine line(std::vector<TextChunk> chunks) {
  LayoutLine l;
  l.x0 = kInf;
  l.x1 = -kInf;
  l.top = kInf;
  l.bottom = -kInf;
  for (const TextChunk& c : chunks) {
    l.x0 = std::min(l.x0, c.x);
    l.x1 = std::max(l.x1, c.x + c.width);
    l.top = std::min(l.top, c.top);
    l.bottom = std::max(l.bottom, c.bottom);
    l.char_count += layout::count_chars(c.text);
  }
  l.y = chunks.front().y;
  l.size = chunks.front().size;
  // The chunks are moved only after the first one has been read for y and size; moving earlier
  // would leave front() on an emptied vector.
  l.chunks = std::move(chunks);
  return l;
}

LayoutLine text_line(std::string text, double x, double y, double width, double size = 10) {
  return line({chunk(std::move(text), x, y, width, size)});
}

// Stacks lines into a paragraph whose box is the union of the line boxes. It needs at least one
// line, since the size comes from the first. The gaps are distances between baselines, one fewer
// than the lines: baselines 10 and 22 give the single gap 12.
Paragraph paragraph(std::vector<LayoutLine> lines) {
  Paragraph p;
  p.size = lines.front().size;
  p.x0 = kInf;
  p.x1 = -kInf;
  p.y0 = kInf;
  p.y1 = -kInf;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const LayoutLine& l = lines[i];
    if (i) p.gaps.push_back(l.y - lines[i - 1].y);
    p.x0 = std::min(p.x0, l.x0);
    p.x1 = std::max(p.x1, l.x1);
    p.y0 = std::min(p.y0, l.top);
    p.y1 = std::max(p.y1, l.bottom);
  }
  p.lines = std::move(lines);
  return p;
}

// A scan of the given chunks, each its own visible text object placed on the page.
PageScan scan_of(std::vector<TextChunk> chunks, double width = 612, double height = 792) {
  // The chunk, its text object and its key share one position: chunk i has index i, belongs to
  // text_objects[i] and has key 100 + i. Tests rely on this when they change one object or look up
  // a key such as 100 or 101.
  PageScan s;
  s.page_box.width = s.page_box.view_width = width;
  s.page_box.height = s.page_box.view_height = height;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    chunks[i].index = i;
    PageTextObject o;
    o.text = chunks[i].text;
    o.key = 100 + i;
    o.count = layout::count_chars(chunks[i].text);
    o.plain_fill = true;
    // The count for the key equals the object's own characters, so no text appears to be shared
    // with another place until a test raises the number.
    s.key_counts[o.key] = o.count;
    s.erasable_keys.insert(o.key);
    s.text_objects.push_back(std::move(o));
  }
  s.chunks = std::move(chunks);
  return s;
}

// ---------------------------------------------------------------- orderings

TEST(PlanOrderings, BlocksByYThenX) {
  // Boxes are written x0, x1, y0, y1. The third block has the largest x but comes first with y0 =
  // 5; the other two tie at y0 = 10 and are ordered by x0, 20 before 50.
  std::vector<TextBlock> blocks(3);
  blocks[0].box = {50, 60, 10, 20};
  blocks[1].box = {20, 30, 10, 20};
  blocks[2].box = {90, 99, 5, 20};
  // Pointers are sorted rather than blocks, so the addresses can tell which block landed where.
  std::vector<const TextBlock*> refs{&blocks[0], &blocks[1], &blocks[2]};
  stable_sort_by(refs, BlocksByYThenX{});
  EXPECT_EQ(refs[0], &blocks[2]);
  EXPECT_EQ(refs[1], &blocks[1]);
  EXPECT_EQ(refs[2], &blocks[0]);
}

TEST(PlanOrderings, FloatsInTotalOrder) {
  // A plain less-than gives no usable order once a NaN is in the list. Here the sign bit counts as
  // well: negative NaN, minus infinity, -0.0, +0.0, 1.5, infinity, positive NaN. The checks use
  // isnan and signbit because a NaN equals nothing and the two zeros compare equal.
  std::vector<double> v{+0.0, kNaN, -0.0, kInf, -kNaN, -kInf, 1.5};
  stable_sort_by(v, NumbersAscending{});
  EXPECT_TRUE(std::isnan(v[0]) && std::signbit(v[0]));
  EXPECT_EQ(v[1], -kInf);
  EXPECT_TRUE(v[2] == 0 && std::signbit(v[2]));
  EXPECT_TRUE(v[3] == 0 && !std::signbit(v[3]));
  EXPECT_EQ(v[4], 1.5);
  EXPECT_EQ(v[5], kInf);
  EXPECT_TRUE(std::isnan(v[6]) && !std::signbit(v[6]));

  std::vector<float> edges{3.5f, 7.0f, 5.25f, -0.0f, 0.0f};
  stable_sort_by(edges, LineRightEdgesDescending{});
  // Comparing the vectors cannot tell 0.0 from -0.0, so this passes with the zeros either way
  // round; the two signbit checks after it pin +0.0 before -0.0 in the descending order.
  EXPECT_EQ(edges, (std::vector<float>{7.0f, 5.25f, 3.5f, 0.0f, -0.0f}));
  EXPECT_FALSE(std::signbit(edges[3]));
  EXPECT_TRUE(std::signbit(edges[4]));
}

TEST(PlanOrderings, StableForEqualKeysAndSmallLists) {
  // "a" and "b" tie at x = 5 and must keep their input order, while "c" at x = 1 moves ahead of
  // both.
  std::vector<TextChunk> cs{chunk("a", 5, 0, 1), chunk("b", 5, 0, 1), chunk("c", 1, 0, 1)};
  std::vector<const TextChunk*> refs{&cs[0], &cs[1], &cs[2]};
  stable_sort_by(refs, ChunksLeftToRight{});
  EXPECT_EQ(refs[0]->text, "c");
  EXPECT_EQ(refs[1]->text, "a");
  EXPECT_EQ(refs[2]->text, "b");
  std::vector<double> empty;
  stable_sort_by(empty, NumbersAscending{});
  EXPECT_TRUE(empty.empty());
}

TEST(PlanOrderings, TextsPiecesAndPageObjects) {
  // Bytes compare as unsigned values: "Z" (0x5A) precedes "a" (0x61), a prefix precedes the longer
  // text, and the lead byte 0xC3 sorts after "z" (0x7A). Signed bytes would put that last text
  // first.
  std::vector<std::string> texts{"abd", "\xC3\xA9", "abc", "a", "Z", "ab", "z"};
  stable_sort_by(texts, TextsInByteOrder{});
  EXPECT_EQ(texts, (std::vector<std::string>{"Z", "a", "ab", "abc", "abd", "z", "\xC3\xA9"}));

  const std::string five = "hello", cjk = "\xE6\x97\xA5\xE6\x9C\xAC";
  // The piece with no positions is the rarest and leads. The other two tie at two positions, so
  // length decides, counted in characters: "hello" has five, while the two ideographs are shorter
  // although they take six bytes.
  std::vector<PieceOccurrences> pieces{{cjk, 0, 0, {1, 9}}, {five, 0, 1, {2, 8}}, {five, 1, 0, {}}};
  stable_sort_by(pieces, OccurrencesRarestThenLongest{});
  EXPECT_TRUE(pieces[0].positions.empty());
  EXPECT_EQ(pieces[1].piece, five);
  EXPECT_EQ(pieces[2].piece, cjk);

  std::vector<PageObjectEntry> objects(4);
  objects[0].page_index = 2, objects[0].object_index = 7;
  objects[1].page_index = 2, objects[1].object_index = 3;
  objects[2].page_index = 1, objects[2].object_index = 4;
  objects[3].page_index = 1, objects[3].object_index = 0;
  // The page decides first, so object 4 of page 1 precedes object 3 of page 2; the object index
  // only orders entries within one page.
  stable_sort_by(objects, PageObjectsByPageThenIndex{});
  std::vector<std::pair<std::uint64_t, std::int32_t>> order;
  for (const auto& o : objects) order.emplace_back(o.page_index, o.object_index);
  EXPECT_EQ(order, (std::vector<std::pair<std::uint64_t, std::int32_t>>{{1, 0}, {1, 4}, {2, 3}, {2, 7}}));
}

TEST(PlanOrderings, MedianIsTheUpperMiddle) {
  // For an even count the upper of the two middle values is returned, without averaging: 1, 2, 3,
  // 4 gives 3 and not 2.5. The inputs are const and unsorted, so a caller need not sort first.
  const std::vector<double> odd{3, 1, 2}, even{4, 1, 3, 2};
  EXPECT_EQ(median_value(odd), 2);
  EXPECT_EQ(median_value(even), 3);
}

// ---------------------------------------------------------------- chunk clean-up

TEST(PlanCleanup, PercentValues) {
  struct Case {
    const char* text;
    bool percent;
  } cases[] = {
      {"45%", true},        {"50 %", true},        {"\uFF05\uFF15\uFF10", true}, {"12,5%", true},
      {"1,234.5%", false},  {"5a%", false},        {"%", false},                 {"45", false},
      {"%.5", false},       {" 7\uFF0E5\uFF05 ", true},
  };
  // The accepted forms allow outer spaces, a space before the sign, full-width digits, and a
  // percent sign in front. One decimal separator may stand between digits, as in "12,5%"; a second
  // one, as in "1,234.5%", or one with no digit before it, as in "%.5", is refused.
  for (const Case& c : cases) EXPECT_EQ(is_percent_value(c.text), c.percent) << c.text;
}

TEST(PlanCleanup, LabelsAndLinkingWords) {
  // A label needs more than digits, must not end in a sentence mark, whether Latin or ideographic,
  // and may have up to 80 characters: 80 pass and 81 do not.
  EXPECT_TRUE(is_label_text("Revenue"));
  EXPECT_FALSE(is_label_text("Revenue."));
  EXPECT_FALSE(is_label_text("\u58F2\u4E0A\u3002"));
  EXPECT_FALSE(is_label_text("1234"));
  EXPECT_TRUE(is_label_text(std::string(80, 'a')));
  EXPECT_FALSE(is_label_text(std::string(81, 'a')));
  EXPECT_TRUE(ends_with_linking_word("Total costs were"));
  EXPECT_FALSE(ends_with_linking_word("Costs are"));
  EXPECT_FALSE(ends_with_linking_word("Total costs rose"));
}

PageScan revenue_page(const char* value, Colour value_colour) {
  // The label ends at x = 90, a blank chunk fills 90 to 190 and the value starts at 200. The
  // drawing box from 95 to 190 lies in that gap, just above the baseline of 100, like a rule
  // between the label and its value.
  PageScan s = scan_of({chunk("Revenue", 50, 100, 40), chunk(" ", 90, 100, 100), chunk(value, 200, 100, 20)});
  // The blank chunk is left without a real text object: its key becomes 0, its text is emptied and
  // key 101 leaves the counts, so the scan stays consistent with itself.
  s.text_objects[1].key = 0;
  s.text_objects[1].text.clear();
  s.key_counts.erase(101);
  s.text_objects[2].fill = value_colour;
  s.drawings.drawing_boxes.push_back(Box{95, 190, 98, 99});
  return s;
}

TEST(PlanCleanup, LabelAndValueAcrossARuleStaySeparate) {
  const PageScan red = revenue_page("45%", Colour{200, 0, 0, 255});
  // The set holds indices of chunks, here the blank one at 1. Passing it to order_line_chunks
  // drops that chunk, which is why two chunks remain out of three and the label is not run
  // together with its value.
  const auto gaps = find_value_gaps(red);
  EXPECT_EQ(gaps, (std::set<std::size_t>{1}));
  const auto ordered = order_line_chunks(red.chunks, gaps);
  ASSERT_EQ(ordered.size(), 2u);
  EXPECT_EQ(ordered[0].text, "Revenue");
  EXPECT_EQ(ordered[1].text, "45%");

  // Same colour: no rule mode; no filled bar either.
  EXPECT_TRUE(find_value_gaps(revenue_page("45%", Colour{0, 0, 0, 255})).empty());
  // A negative value needs a filled bar and both objects on the page.
  PageScan negative = revenue_page("\u221212,5%", Colour{200, 0, 0, 255});
  EXPECT_TRUE(find_value_gaps(negative).empty());
  // The bar covers the same stretch of x as the rule but is taller, y 93 to 99 instead of 98 to
  // 99. With it present the gap is found, although the value still begins with a minus sign.
  negative.drawings.filled_bars.push_back(Box{95, 190, 93, 99});
  EXPECT_EQ(find_value_gaps(negative), (std::set<std::size_t>{1}));
  // A turned page is left alone.
  PageScan turned = revenue_page("45%", Colour{200, 0, 0, 255});
  turned.turned = true;
  EXPECT_TRUE(find_value_gaps(turned).empty());
}

TEST(PlanCleanup, CjkPiecesOfTwoFontsBackInOrder) {
  // The piece that reads second is stored first, as a page may draw it. The gap is the distance
  // from the end of the first piece at x = 20 to the start of the second: 2 is 0.2 sizes and the
  // two are swapped back, 20 is two sizes and the stored order stays.
  auto cjk_line = [](double gap) {
    TextChunk second = chunk("\u6F22\u5B57", 20 + gap, 50, 20);
    second.font_name = "Gothic";
    TextChunk first = chunk("\u65E5\u672C", 0, 50, 20);
    first.font_name = "Mincho";
    std::vector<TextChunk> v{second, first};
    // The indices follow the stored order, not the reading order, so a correct result has to come
    // from the positions on the line.
    v[0].index = 0;
    v[1].index = 1;
    return v;
  };
  const auto touching = order_line_chunks(cjk_line(2), {});
  EXPECT_EQ(touching[0].text, "\u65E5\u672C");
  const auto apart = order_line_chunks(cjk_line(20), {});
  EXPECT_EQ(apart[0].text, "\u6F22\u5B57");
  // Latin chunks out of order keep their order.
  std::vector<TextChunk> latin{chunk("world", 40, 50, 20), chunk("hello", 0, 50, 38)};
  // With a second font and a gap of 2 between "hello" and "world", this line matches the touching
  // case above in everything but its script.
  latin[1].font_name = "Other";
  EXPECT_EQ(order_line_chunks(latin, {})[0].text, "world");
}

// ---------------------------------------------------------------- block text

TEST(PlanBlockText, LineJoinsAndGaps) {
  // A hyphen at the end of a line is dropped and the halves joined when the next line goes on in
  // lower case. Otherwise a space joins Latin lines, and CJK lines are joined with nothing between
  // them.
  const Paragraph hyphen = paragraph({text_line("transla-", 0, 10, 40), text_line("tion works", 0, 22, 50)});
  EXPECT_EQ(build_block_text(hyphen).source, "translation works");
  const Paragraph spaced = paragraph({text_line("one line", 0, 10, 40), text_line("Next line", 0, 22, 50)});
  EXPECT_EQ(build_block_text(spaced).source, "one line Next line");
  const Paragraph cjk = paragraph({text_line("\u65E5\u672C", 0, 10, 20), text_line("\u8A9E", 0, 22, 10)});
  EXPECT_EQ(build_block_text(cjk).source, "\u65E5\u672C\u8A9E");
  // 0.2 size apart: a space; 0.1 size apart: joined directly.
  EXPECT_EQ(build_block_text(paragraph({line({chunk("ab", 0, 10, 10), chunk("cd", 12, 10, 10)})})).source, "ab cd");
  EXPECT_EQ(build_block_text(paragraph({line({chunk("ab", 0, 10, 10), chunk("cd", 11, 10, 10)})})).source, "abcd");
}

TEST(PlanBlockText, FormulaPiecesAndCodes) {
  // Neighbouring formula chunks collapse into one placeholder, U+25A1, with one box spanning both:
  // x from 30 to 35 + 8 = 43. The plain text leaves the placeholder out but keeps the spaces on
  // either side of it, hence the two spaces in "Let  hold".
  TextChunk f1 = chunk("x", 30, 10, 5), f2 = chunk("+y", 35, 10, 8);
  f1.formula = f2.formula = true;
  const Paragraph p = paragraph({line({chunk("Let", 0, 10, 20), f1, f2, chunk("hold", 50, 10, 20)})});
  const BlockText t = build_block_text(p);
  EXPECT_EQ(t.source, "Let \u25A1 hold");
  ASSERT_EQ(t.formula_boxes.size(), 1u);
  EXPECT_EQ(t.formula_boxes[0].x0, 30);
  EXPECT_EQ(t.formula_boxes[0].x1, 43);
  EXPECT_EQ(t.plain, "Let  hold");

  // The soft hyphen inside the code becomes an ordinary hyphen in the source text, while the plain
  // text keeps the character as it was on the page.
  const BlockText code = build_block_text(paragraph({text_line("ISO\u00AD9001 rules", 0, 10, 60)}));
  EXPECT_EQ(code.source, "ISO-9001 rules");
  EXPECT_EQ(code.plain, "ISO\u00AD9001 rules");
  // U+0085 is an ordinary character in a piece, not a space.
  EXPECT_EQ(build_block_text(paragraph({text_line("a\u0085b", 0, 10, 20)})).plain, "a\u0085b");
}

TEST(PlanBlockText, Translatability) {
  struct Case {
    const char* text;
    double size;
    bool translatable;
  } cases[] = {
      {"A12", 10, false},                      // fewer than two letters
      {"Fig 3", 8, false},                     // a small two-word caption
      {"Fig 3", 10, true},                     // the same caption at body size
      {"The quick fox", 8, true},              // three words
      {"12345678 ab", 10, false},              // more digits than letters
      {"\u6771\u4EAC\u99C5\u524D", 8, true},   // four CJK characters
      {"\u6771\u4EAC\u99C5\u524D 10:30 11:45 12:30 13:15", 8, true},  // each time counts as one
      {"\u6771\u4EAC\u99C5\u524D 10:30 11:45 12:30 13:155", 8, false},
  };
  // The last argument is the body size, which makes size 8 small and size 10 normal. In the time
  // cases 16 digits would outnumber four letters, but four times counted as one each do not.
  // "13:155" is not a time, so its digits count separately and tip the balance.
  for (const Case& c : cases) {
    const BlockText t = build_block_text(paragraph({text_line(c.text, 0, 10, 50, c.size)}));
    EXPECT_EQ(is_translatable(t, c.size, 10), c.translatable) << c.text;
  }
}

TEST(PlanBlockText, Dispositions) {
  // The chunks keep the indices from scan_of, which tie them to their text objects. The third
  // argument stays true, so the outcomes below differ only through what each test changes in the
  // scan.
  auto decide = [](PageScan& s) {
    const Paragraph p = paragraph({line(s.chunks)});
    const BlockText t = build_block_text(p);
    return decide_block(p, t, true, s);
  };
  PageScan plain = scan_of({chunk("Some words here", 0, 10, 80)});
  // A default BlockDecision means that the block is replaced; each variation below starts from a
  // scan that would give this result.
  EXPECT_EQ(decide(plain), BlockDecision{});
  PageScan hidden = plain;
  hidden.text_objects[0].hidden = true;
  EXPECT_EQ(decide(hidden), BlockDecision::skip(SkipReason::HiddenText));
  // The image covers the text completely, and this changes only the reason: the block is still
  // skipped, but as hidden text over an image.
  hidden.drawings.image_boxes.push_back(Box{0, 500, 0, 700});
  EXPECT_EQ(decide(hidden), BlockDecision::skip(SkipReason::HiddenOverImage));
  PageScan mixed = scan_of({chunk("Some words", 0, 10, 50), chunk("more", 52, 10, 20)});
  // One of the block's two objects is hidden and the other visible. Such a block is kept, not
  // skipped as wholly hidden text would be.
  mixed.text_objects[1].hidden = true;
  EXPECT_EQ(decide(mixed), BlockDecision::keep(KeepReason::MixedHidden));
  PageScan in_form = plain;
  in_form.erasable_keys.clear();
  EXPECT_EQ(decide(in_form), BlockDecision::keep(KeepReason::NotErasable));
  PageScan shared = plain;
  // The key now counts five characters more than the block holds, so the object also draws text
  // outside the block. Removing it for this block would take that other text away too.
  shared.key_counts[100] += 5;
  EXPECT_EQ(decide(shared), BlockDecision::keep(KeepReason::SharedObject));
}

// ---------------------------------------------------------------- leaders and attributes

TEST(PlanAttributes, LeaderLines) {
  // The expected value is what the first call to next() returns: true for a final number set off
  // by leader dots or a wide gap, false for a number that simply follows the words, and nullopt
  // when the line does not end in a number, as with "4b" or "xiv".
  struct Case {
    std::vector<TextChunk> chunks;
    std::optional<bool> first;
  };
  const std::vector<Case> cases = {
      {{chunk("Introduction .......... 12", 0, 10, 150)}, true},
      {{chunk("Overview\u2026 7", 0, 10, 150)}, true},
      {{chunk("Results", 0, 10, 40), chunk("34", 100, 10, 10)}, true},
      {{chunk("Results 34", 0, 10, 50)}, false},
      {{chunk("Appendix 4b", 0, 10, 50)}, std::nullopt},
      {{chunk("Preface xiv", 0, 10, 50)}, std::nullopt},
      {{chunk("Plain words", 0, 10, 50)}, std::nullopt},
      {{chunk("\u76EE\u6B21\uFF0E\uFF0E 12", 0, 10, 50)}, true},
      {{chunk("\uFF0E\uFF0E 12", 0, 10, 50)}, true},
      {{chunk("\u76EE\u6B21\uFF0E 12", 0, 10, 50)}, false},
  };
  // One ellipsis character is enough to count as leader dots, and so are two full-width stops,
  // even with no title before them; a single full-width stop is not. "Results" and "34" have no
  // dots but stand 60 apart, six sizes, and that counts as well.
  for (const Case& c : cases) {
    const Paragraph p = paragraph({line(c.chunks)});
    EXPECT_EQ(LeaderLines(p).next(), c.first) << c.chunks[0].text;
  }
  const Paragraph two = paragraph({text_line("Contents ...... 3", 0, 10, 100), text_line("Start 9", 0, 22, 40)});
  // The walker keeps its place between calls, giving one answer for each of these two lines and
  // then nullopt, so nullopt also marks the end.
  LeaderLines walk(two);
  EXPECT_EQ(walk.next(), std::optional<bool>(true));
  EXPECT_EQ(walk.next(), std::optional<bool>(false));
  EXPECT_EQ(walk.next(), std::nullopt);
}

TEST(PlanAttributes, Alignment) {
  // Traced for the first three: x 99 and width 420 put the centre at 309, 9 off the middle, or
  // 1.5% of 600. Starting at 105 moves it to 315, 2.5% off. The third is centred exactly, but 510
  // of 600 is 85% and too wide to tell centred text from a full line.
  const double page = 600;
  // Single lines: centre 1.5% off and 70% wide is centred; 2.5% off or 85% wide is not.
  EXPECT_EQ(paragraph_alignment(paragraph({text_line("t", 99, 10, 420)}), page), kAlignCentred);
  EXPECT_EQ(paragraph_alignment(paragraph({text_line("t", 105, 10, 420)}), page), kAlignLeft);
  EXPECT_EQ(paragraph_alignment(paragraph({text_line("t", 45, 10, 510)}), page), kAlignLeft);
  // Two lines centred on one axis with left edges more than a size apart.
  EXPECT_EQ(paragraph_alignment(paragraph({text_line("a", 100, 10, 200), text_line("b", 150, 22, 100)}), page),
            kAlignCentred);
  // Three lines ending at the right edge but the last: justified; two: left.
  const Paragraph three = paragraph(
      {text_line("a", 50, 10, 300), text_line("b", 50, 22, 300), text_line("c", 50, 34, 100)});
  // The right edges are 350, 350 and 150. The short last line is ignored, and the two lines left
  // agree; with only two lines in the paragraph there would be just one edge and nothing to
  // compare it with.
  EXPECT_EQ(paragraph_alignment(three, page), kAlignJustified);
  EXPECT_EQ(paragraph_alignment(paragraph({text_line("a", 50, 10, 300), text_line("c", 50, 22, 100)}), page),
            kAlignLeft);
  // A list item is left even when centred.
  EXPECT_EQ(paragraph_alignment(paragraph({text_line("\u2022 item", 99, 10, 420)}), page), kAlignLeft);
}

TEST(PlanAttributes, BodySizeSentenceEndAndShortLabel) {
  // Sizes are compared by the step they fall into, not by their distance. 10.25 and 10.3 are 0.05
  // apart and count as equal; 10.24 and 10.25 are only 0.01 apart, but the edge of a step lies
  // between them.
  EXPECT_TRUE(same_body_size(10.25, 10.3));
  EXPECT_FALSE(same_body_size(10.24, 10.25));
  struct Case {
    const char* text;
    bool end;
  } ends[] = {{"It works.", true},        {"It works.)", true},  {"It works.\u201D", true},
              {"It works. )", false},     {"It works.   ", true}, {"Heading", false},
              {"\u5B8C\u4E86\u3002", true}, {"", false}};
  // A closing bracket or quote directly after the mark still ends the sentence, and trailing
  // spaces are ignored. A space between the mark and the bracket breaks the link, and an empty
  // line ends nothing.
  for (const Case& c : ends) EXPECT_EQ(ends_with_sentence_mark({text_line(c.text, 0, 10, 50)}), c.end) << c.text;

  const PageScan s = scan_of({});
  EXPECT_TRUE(block_attributes(paragraph({text_line("Chapter one", 0, 10, 60)}), s, 10).short_label);
  EXPECT_FALSE(block_attributes(paragraph({text_line(std::string(81, 'x'), 0, 10, 60)}), s, 10).short_label);
  EXPECT_FALSE(block_attributes(paragraph({text_line("Done.", 0, 10, 60)}), s, 10).short_label);
}

TEST(PlanAttributes, TabularParagraphs) {
  const PageScan s = scan_of({});
  // Each line has two wide gaps, 20 to 60 and 80 to 120, so the words form columns. A single line
  // with one such gap, as in the next case, is not enough to make a table.
  const Paragraph prices = paragraph(
      {line({chunk("Tea", 0, 10, 20), chunk("3.50", 60, 10, 20), chunk("4.00", 120, 10, 20)}),
       line({chunk("Cake", 0, 22, 20), chunk("2.00", 60, 22, 20), chunk("5.10", 120, 22, 20)})});
  EXPECT_TRUE(is_tabular(prices, s));
  const Paragraph one_gap = paragraph({line({chunk("Name", 0, 10, 20), chunk("Value", 60, 10, 20)})});
  EXPECT_FALSE(is_tabular(one_gap, s));
  const Paragraph toc = paragraph({text_line("Contents ........ 3", 0, 10, 100)});
  EXPECT_TRUE(is_tabular(toc, s));
  // A narrow cell between two vertical rules.
  PageScan boxed = scan_of({});
  // The rules stand at x = -5 and x = 46, each one unit wide and 30 high. They enclose the text,
  // which runs from x = 0 to 40 and from y = 2 to 12.
  boxed.drawings.drawing_boxes = {Box{-5, -4, 0, 30}, Box{45, 46, 0, 30}};
  EXPECT_TRUE(is_tabular(paragraph({text_line("cell text", 0, 10, 40)}), boxed));
}

// ---------------------------------------------------------------- grouping

std::vector<Paragraph> group(std::vector<LayoutLine> lines, double pitch = 1.2) {
  // Groups lines with no run or date information, so only geometry and text decide. Tests that
  // need dates call group_paragraphs themselves. The empty lists are named locals so that they
  // outlive the call however the context holds them.
  const std::vector<RunInfo> runs;
  const std::vector<DateLine> dates;
  std::vector<bool> material(lines.size(), true);
  // A line takes part in a paragraph when it is not a formula and has characters. The flags go by
  // line position and must be filled before the lines are moved away.
  for (std::size_t i = 0; i < lines.size(); ++i) material[i] = !lines[i].formula && lines[i].char_count;
  return group_paragraphs(std::move(lines), material, GroupingContext{runs, dates, pitch, 600});
}

// Reduces the result to the number of lines in each paragraph, which shows both where the breaks
// fall and whether a line was left out.
std::vector<std::size_t> sizes(const std::vector<Paragraph>& ps) {
  std::vector<std::size_t> out;
  for (const Paragraph& p : ps) out.push_back(p.lines.size());
  return out;
}

TEST(PlanGrouping, BodyLinesJoinAndMarkersStartParagraphs) {
  // Baselines 12 apart at size 10 are 1.2 sizes apart, exactly the pitch that group() passes, so
  // spacing alone does not split these lines. The last case of this test has 30, or 3 sizes, and
  // does split.
  const auto body = group({text_line("The first line of body text goes on", 50, 100, 400),
                           text_line("and the second line continues it", 50, 112, 400),
                           text_line("until the end.", 50, 124, 80)});
  EXPECT_EQ(sizes(body), (std::vector<std::size_t>{3}));
  const auto listed = group({text_line("Intro text that runs along the line", 50, 100, 400),
                             text_line("1) first point of the list", 50, 112, 300),
                             text_line("2) second point of the list", 50, 124, 300)});
  EXPECT_EQ(sizes(listed), (std::vector<std::size_t>{1, 1, 1}));
  // 20% larger starts a paragraph; 10% larger does not by size alone.
  EXPECT_EQ(sizes(group({text_line("Body text line", 50, 100, 400), text_line("big", 50, 112, 400, 12)})),
            (std::vector<std::size_t>{1, 1}));
  // Wide spacing beyond the pitch starts a paragraph.
  EXPECT_EQ(sizes(group({text_line("Body text line", 50, 100, 400), text_line("far below", 50, 130, 400)})),
            (std::vector<std::size_t>{1, 1}));
}

TEST(PlanGrouping, FormulaLinesBreakParagraphs) {
  // The formula line belongs to no paragraph: three lines go in and two paragraphs of one line
  // each come out. The text after it starts afresh instead of joining the text before it.
  LayoutLine f = text_line("x+y", 50, 112, 40);
  f.formula = true;
  const auto ps = group({text_line("Body text line that goes on", 50, 100, 400), f,
                         text_line("continues after the formula", 50, 124, 400)});
  EXPECT_EQ(sizes(ps), (std::vector<std::size_t>{1, 1}));
}

TEST(PlanGrouping, TimesInAColumnAreEachTheirOwnParagraph) {
  std::vector<LayoutLine> lines;
  std::vector<DateLine> dates;
  // The lines share their left edge, size and a normal spacing of 12, so they look like running
  // text. The date entry of each line is what marks it as an item of its own.
  for (int i = 0; i < 4; ++i) {
    lines.push_back(text_line(fmt::format("{}:00 meeting", 9 + i), 50, 100 + 12 * i, 100));
    dates.push_back(DateLine{50, 10, DateTimeKind::Time});
  }
  const std::vector<RunInfo> runs;
  const std::vector<bool> material(lines.size(), true);
  // This calls group_paragraphs directly because group() always passes an empty list of dates.
  const auto ps = group_paragraphs(lines, material, GroupingContext{runs, dates, 1.2, 600});
  EXPECT_EQ(sizes(ps), (std::vector<std::size_t>{1, 1, 1, 1}));
}

// An item's first line at x 50, full to 450 and running on, and its second
// line; how many paragraphs the two make.
TEST(PlanGrouping, HangingItemsAndWordsBrokenAtAHyphen) {
  // Changing the weight normally separates two lines, as the last case shows. The flag is set on a
  // copy, so the cases can build their lines in place.
  const auto bold = [](LayoutLine l) {
    l.bold = 1;
    return l;
  };
  // The indents come from the x values: (86 - 50) / 10 = 3.6 sizes, 130 gives 8 and 140 gives 9,
  // so the limit for a hanging indent lies between 8 and 9. A word broken at a hyphen overrides
  // both the indent and the weight, but only if the rest starts in lower case, has the same size
  // and stands below the first line.
  const struct Case {
    const char* name;
    LayoutLine first, second;
    std::size_t paragraphs;
  } cases[] = {
      {"indented by 3.6 sizes", text_line("-c Count the birds on the water and on", 50, 100, 400),
       text_line("the banks before the tide comes in.", 86, 112, 364), 1},
      {"indented by 8 sizes", text_line("-c Count the birds on the water and on", 50, 100, 400),
       text_line("the banks before the tide comes in.", 130, 112, 320), 1},
      {"indented by 9 sizes", text_line("-c Count the birds on the water and on", 50, 100, 400),
       text_line("the banks before the tide comes in.", 140, 112, 310), 2},
      {"first line closed", text_line("The birds are counted on the water.", 50, 100, 400),
       text_line("The banks are walked before the tide.", 86, 112, 364), 2},
      {"first line short", text_line("Options and their use", 50, 100, 200),
       text_line("the banks before the tide comes in and the", 86, 112, 364), 2},
      {"first line indented by 7 sizes", text_line("The reverse of it: a paragraph whose", 120, 100, 330),
       text_line("first line stands deeply indented.", 50, 112, 300), 1},
      {"word broken, rest indented by 9 sizes", text_line("--weather Note the weather, as the atmo-", 50, 100, 400),
       text_line("spheric conditions change the counts.", 140, 112, 310), 1},
      {"word broken, rest in bold", text_line("The survey of the shore required sophisti-", 50, 100, 400),
       bold(text_line("cated tools and a patient observer.", 50, 112, 300)), 1},
      {"word broken, next line in another column", text_line("The survey of the shore required sophisti-", 50, 100, 190),
       text_line("cated tools and a patient observer.", 260, 60, 190), 2},
      {"word broken, next line larger", text_line("The survey of the shore required sophisti-", 50, 100, 400),
       text_line("cated tools and a patient observer.", 50, 114, 300, 12), 2},
      {"hyphen before a capital", text_line("The survey of the shore and the Anglo-", 50, 100, 400),
       bold(text_line("Saxon names of the birds.", 50, 112, 300)), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(group({c.first, c.second}).size(), c.paragraphs);
  }
}

TEST(PlanGrouping, HelperTests) {
  TextChunk mono = chunk("code", 0, 10, 20);
  mono.monospace = true;
  EXPECT_TRUE(mixes_monospace_words({chunk("Run", 0, 10, 20), mono}));
  EXPECT_FALSE(mixes_monospace_words({mono}));
  // Outer spaces are trimmed first, and the width is then shared evenly over the 11 characters
  // left: five of them make 110 x 5 / 11 = 50. CJK text has no words divided by spaces, so it
  // gives no width.
  EXPECT_EQ(first_word_width({chunk(" hello world ", 0, 10, 110)}), 110.0 * 5 / 11);
  EXPECT_EQ(first_word_width({chunk("\u65E5\u672C", 0, 10, 20)}), std::nullopt);
  // A note label ("1)") followed by the note's text a gap away gives the text's indent.
  EXPECT_EQ(note_label_indent(line({chunk("1)", 0, 10, 8), chunk("Note text", 20, 10, 50)})), 20.0);
  // The gap here, 20, is wider than the 12 after the note label above, but "Word" is no label. The
  // gap alone gives no indent.
  EXPECT_EQ(note_label_indent(line({chunk("Word", 0, 10, 20), chunk("other", 40, 10, 20)})), std::nullopt);
}

// ---------------------------------------------------------------- rules

PageScan with_segments(std::vector<Box> boxes, std::vector<Colour> colours) {
  // Segment i and its style are linked by the key 500 + i. Passing fewer colours than boxes leaves
  // the remaining segments without a style.
  PageScan s = scan_of({});
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    s.drawings.stroke_segments.push_back(KeyedBox{500 + i, boxes[i]});
    if (i < colours.size()) s.drawings.segment_styles[500 + i] = colours[i];
  }
  return s;
}

TEST(PlanRules, MergingSegments) {
  const Colour black{0, 0, 0, 255};
  // Segments at the same height with the same style merge across small gaps: 0.4 is bridged, 0.6
  // is not. In the first case three pieces chain into one group through their neighbours. Touching
  // ends do not help when the heights differ or the styles are missing.
  auto members = [](const PageScan& s) {
    std::vector<std::size_t> counts;
    for (const RuleGroup& g : merge_rule_groups(s)) counts.push_back(g.members.size());
    return counts;
  };
  EXPECT_EQ(members(with_segments({{0, 10, 50, 50.5}, {10.4, 20, 50, 50.5}, {20.4, 30, 50, 50.5}},
                                  {black, black, black})),
            (std::vector<std::size_t>{3}));
  EXPECT_EQ(members(with_segments({{0, 10, 50, 50.5}, {10.6, 20, 50, 50.5}}, {black, black})),
            (std::vector<std::size_t>{1, 1}));
  EXPECT_EQ(members(with_segments({{0, 10, 50, 50.5}, {10, 20, 50.5, 51}}, {black, black})),
            (std::vector<std::size_t>{1, 1}));
  // Without styles every segment is its own group.
  EXPECT_EQ(members(with_segments({{0, 10, 50, 50.5}, {10, 20, 50, 50.5}}, {})), (std::vector<std::size_t>{1, 1}));
}

TEST(PlanRules, UnderlineOwnersAndStrikeThrough) {
  const Colour black{0, 0, 0, 255};
  PageScan s = scan_of({chunk("Two", 0, 100, 20), chunk("words", 22, 100, 30)});
  // The rule spans 0 to 52, exactly the two words (22 + 30 = 52), and lies just under the baseline
  // of 100. Its owner is therefore paragraph 0, given as an index into the list.
  s.drawings.stroke_segments.push_back(KeyedBox{900, Box{0, 52, 101, 101.5}});
  s.drawings.segment_styles[900] = black;
  const std::vector<Paragraph> ps{paragraph({line(s.chunks)})};
  auto groups = merge_rule_groups(s);
  find_underline_owners(groups, ps, s);
  EXPECT_EQ(groups[0].owner, std::optional<std::size_t>(0));

  s.drawings.segment_styles[900] = Colour{255, 0, 0, 255};
  // The groups are derived from the scan, so they are built again after the recolouring. A red
  // line under text of another colour is not taken for its underline, even in the same place.
  groups = merge_rule_groups(s);
  find_underline_owners(groups, ps, s);
  EXPECT_EQ(groups[0].owner, std::nullopt);

  std::vector<TextBlock> blocks(1);
  // Blocks and paragraphs run in parallel, and only the block's decision is changed. The rule is
  // still red here, so a strike is judged by where it lies: 101 is under the baseline, while 97 is
  // 0.3 sizes above it and crosses the letters.
  keep_struck_through(ps, blocks, s);
  EXPECT_TRUE(blocks[0].decision.replaced());  // below the baseline
  s.drawings.stroke_segments[0].box = Box{0, 52, 97, 97.5};
  keep_struck_through(ps, blocks, s);
  EXPECT_TRUE(blocks[0].decision.is(KeepReason::StruckThrough));
}

// ---------------------------------------------------------------- planner

TEST(PlanPage, IdsDispositionsAndDeterminism) {
  // A fresh scan is made for each call, so the second plan cannot depend on anything the first one
  // did to its input.
  const auto make = [] {
    return scan_of({chunk("Heading of the page", 200, 60, 200, 14),
                    chunk("The first line of body text goes on here", 72, 100, 450),
                    chunk("and the second line continues it to the end.", 72, 112, 450),
                    chunk("12", 300, 760, 10)});
  };
  const PagePlan a = plan_page_blocks(make(), 0, 10, 1.2);
  const PagePlan b = plan_page_blocks(make(), 0, 10, 1.2);
  ASSERT_EQ(a.blocks.size(), 3u);
  // An id joins the page number, counted from one, and the block's position, counted from zero:
  // page index 0 gives "p1-0", and index 2 in the next test gives "p3-0".
  EXPECT_EQ(a.blocks[0].id, "p1-0");
  EXPECT_EQ(a.blocks[1].id, "p1-1");
  EXPECT_EQ(a.blocks[1].source_text,
            "The first line of body text goes on here and the second line continues it to the end.");
  EXPECT_EQ(a.blocks[1].line_count, 2u);
  // The page number is not dropped. It stays in the list with a skip reason, so ids and positions
  // still count it.
  EXPECT_TRUE(a.blocks[2].decision.is(SkipReason::NotText));  // the page number
  EXPECT_TRUE(a.underlined_blocks.empty());
  for (std::size_t i = 0; i < a.blocks.size(); ++i) {
    EXPECT_EQ(a.blocks[i].id, b.blocks[i].id);
    EXPECT_EQ(a.blocks[i].source_text, b.blocks[i].source_text);
    EXPECT_EQ(a.blocks[i].box, b.blocks[i].box);
  }
  const PagePlan empty = plan_page_blocks(scan_of({}), 4, 10, 1.2);
  EXPECT_TRUE(empty.blocks.empty());
  EXPECT_TRUE(empty.paragraphs.empty());
}

TEST(PlanPage, TabularAndWideCentredLines) {
  const PagePlan plan = plan_page_blocks(
      scan_of({chunk("Introduction to the topic ........ 3", 72, 100, 300),
               chunk("A centred title that spans the whole text width of the page", 40, 200, 532)}),
      2, 10, 1.2);
  ASSERT_EQ(plan.blocks.size(), 2u);
  EXPECT_EQ(plan.blocks[0].id, "p3-0");
  EXPECT_TRUE(plan.blocks[0].decision.is(KeepReason::Tabular));
  // The title's centre is 40 + 266 = 306, the exact middle of a page 612 wide. It still counts as
  // left-aligned, because 532 of 612 is about 87% of the width, past the limit for a centred
  // single line.
  EXPECT_EQ(plan.blocks[1].alignment, kAlignLeft);
}

}  // namespace
}  // namespace files::pdf::inplace
