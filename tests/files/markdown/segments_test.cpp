// Splitting Markdown sources into segments with run anchors.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/markdown/markdown.hpp"

namespace {

using files::markdown::Literal;
using files::markdown::MarkdownDocument;
using files::markdown::Wrapper;

// Feeds Markdown strings to parse_document and checks the segments that come back. The cases in
// kCases run through one parameterized test, which compares text, source bytes, line numbers and
// untranslated lines. The standalone tests cover what the table does not: the content of the
// anchors, very deep or wide input, and sources that give no segments. Each of them gets its
// document from this helper, which sets just the text of the TextDocument.
MarkdownDocument parse(std::string text) {
  files::TextDocument doc;
  doc.text = std::move(text);
  return files::markdown::parse_document(std::move(doc));
}

struct Expected {
  // Markup inside the unit shows up as anchors numbered from 1: a paired anchor surrounds words to
  // translate, a self-closing one stands for a piece kept whole, such as a code span.
  std::string text;
  // This can hold more than the text does: for the two-line block quote it keeps the line break
  // and the second quote marker, where the text has a single space.
  std::string range;  // the source bytes start..end
  std::size_t line;
};

struct Case {
  const char* name;
  std::string markdown;
  std::vector<Expected> segments;
  // Lines, counted from 1, whose words gave no segment. Content with nothing to translate, such as
  // a lone date or code span, is in neither list.
  std::vector<std::size_t> untranslated;
};

class Segmentation : public testing::TestWithParam<Case> {};

TEST_P(Segmentation, GivesTheExpectedUnits) {
  const Case& c = GetParam();
  MarkdownDocument doc = parse(c.markdown);
  // Stops the case on a count mismatch, because the loop below indexes both lists with the same i.
  ASSERT_EQ(doc.segments.size(), c.segments.size()) << c.markdown;
  for (std::size_t i = 0; i < c.segments.size(); ++i) {
    const auto& s = doc.segments[i];
    EXPECT_EQ(s.text, c.segments[i].text) << "segment " << i;
    // The end offset is exclusive, so the length is end minus start.
    EXPECT_EQ(doc.source.text.substr(s.start, s.end - s.start), c.segments[i].range) << "segment " << i;
    EXPECT_EQ(s.line, c.segments[i].line) << "segment " << i;
    EXPECT_LT(s.start, s.end);
  }
  // Compared even when the case lists nothing, so an empty list asserts that no line was reported.
  EXPECT_EQ(doc.untranslated_lines, c.untranslated);
}

// Similar sources are paired to show where the outcome changes: a link around code alone gives
// nothing, but within a sentence it becomes one self-closing anchor.
const Case kCases[] = {
    {"front_matter_code_and_html_give_nothing",
     "---\ntitle: Notes\n---\n\n```\ncode here\n```\n\n    indented code\n\n<div>\nhtml block\n</div>\n",
     {},
     {}},
    {"plus_front_matter", "+++\ntitle = \"x\"\n+++\nBody text.\n", {{"Body text.", "Body text.", 4}}, {}},
    {"heading_attributes_stay_outside",
     "# Install guide {#install .big}\n",
     {{"Install guide", "Install guide", 1}},
     {}},
    {"wrapped_paragraph_is_one_unit",
     "First line\nsecond line\nthird line.\n",
     {{"First line second line third line.", "First line\nsecond line\nthird line.", 1}},
     {}},
    {"hard_break_splits", "one  \ntwo\n", {{"one", "one", 1}, {"two", "two", 2}}, {}},
    {"backslash_hard_break_splits", "one\\\ntwo\n", {{"one", "one", 1}, {"two", "two", 2}}, {}},
    {"block_quote_lines_join",
     "> quoted line\n> goes on\n",
     {{"quoted line goes on", "quoted line\n> goes on", 1}},
     {}},
    {"table_cells",
     "| Name | Role |\n|------|------|\n| Ann | lead |\n",
     {{"Name", "Name", 1}, {"Role", "Role", 1}, {"Ann", "Ann", 3}, {"lead", "lead", 3}},
     {}},
    {"task_item_words_only",
     "- [x] Buy milk\n- [ ] Walk dog\n",
     {{"Buy milk", "Buy milk", 1}, {"Walk dog", "Walk dog", 2}},
     {}},
    {"strong_and_code",
     "Use **both words** with `make`.\n",
     {{"Use <a i=\"1\">both words</a> with <a i=\"2\"/>.", "Use **both words** with `make`.", 1}},
     {}},
    {"inline_link_wrapper",
     "See [the guide](https://example.com/a_b) now.\n",
     {{"See <a i=\"1\">the guide</a> now.", "See [the guide](https://example.com/a_b) now.", 1}},
     {}},
    {"code_only_link_alone_stays", "[`make`](https://example.com)\n", {}, {}},
    {"code_only_link_in_prose",
     "Run [`make`](https://example.com) first.\n",
     {{"Run <a i=\"1\"/> first.", "Run [`make`](https://example.com) first.", 1}},
     {}},
    {"reference_links_are_atomic",
     "See [docs][] and [home] or <https://x.org>.\n\n[docs]: /d\n[home]: /h\n",
     {{"See <a i=\"1\"/> and <a i=\"2\"/> or <a i=\"3\"/>.", "See [docs][] and [home] or <https://x.org>.",
       1}},
     {}},
    {"full_reference_link_wraps",
     "Read [the docs][d] today.\n\n[d]: /docs\n",
     {{"Read <a i=\"1\">the docs</a> today.", "Read [the docs][d] today.", 1}},
     {}},
    {"strong_around_text_and_code_in_middle", "Try **this `x` here** now.\n", {}, {1}},
    {"escaped_asterisk_at_start", "\\*not emphasis\n", {}, {1}},
    {"backslash_in_middle", "one \\* two\n", {}, {1}},
    {"entity_inside_word", "caf&eacute; time\n", {{"caf<a i=\"1\"/> time", "caf&eacute; time", 1}}, {}},
    {"code_or_date_alone", "`only code`\n\n2024-01-02\n", {}, {}},
    {"bare_url_in_prose",
     "Visit https://example.com/x for more.\n",
     {{"Visit <a i=\"1\"/> for more.", "Visit https://example.com/x for more.", 1}},
     {}},
    {"bare_url_forms_in_any_case",
     "Mail MAILTO:me@x.org or WWW.Example.org and ftp://host/p but not e.g. a.b:c.\n",
     {{"Mail <a i=\"1\"/> or <a i=\"2\"/> and <a i=\"3\"/> but not e.g. a.b:c.",
       "Mail MAILTO:me@x.org or WWW.Example.org and ftp://host/p but not e.g. a.b:c.", 1}},
     {}},
    {"inline_html_line", "Text with <b>bold</b> tag.\n", {}, {1}},
    {"line_numbers_count_crlf_and_cr",
     "a one\r\n\r\nb two\r\rc three\n",
     {{"a one", "a one", 1}, {"b two", "b two", 3}, {"c three", "c three", 5}},
     {}},
    {"footnotes",
     "Text[^1] here.\n\n[^1]: The note.\n",
     {{"Text<a i=\"1\"/> here.", "Text[^1] here.", 1}, {"The note.", "The note.", 3}},
     {}},
    {"math",
     "Area $a^2$ grows.\n\n$$\nx = 1\n$$\n",
     {{"Area <a i=\"1\"/> grows.", "Area $a^2$ grows.", 1}},
     {}},
    {"image_alt_wraps",
     "Logo: ![the logo](logo.png)\n",
     {{"Logo: <a i=\"1\">the logo</a>", "Logo: ![the logo](logo.png)", 1}},
     {}},
    {"underscore_emphasis",
     "An _important_ word.\n",
     {{"An <a i=\"1\">important</a> word.", "An _important_ word.", 1}},
     {}},
    {"link_text_is_bare_url", "Go [https://a.org](https://a.org) now.\n", {}, {1}},
    {"list_items_and_nesting",
     "1. First item\n   - nested item\n2. Second\n",
     {{"First item", "First item", 1}, {"nested item", "nested item", 2}, {"Second", "Second", 3}},
     {}},
    {"setext_heading", "Title here\n==========\n", {{"Title here", "Title here", 1}}, {}},
    {"non_ascii_prose", "Größe — Ünïcödé text\n", {{"Größe — Ünïcödé text", "Größe — Ünïcödé text", 1}}, {}},
    {"rule_and_reference_definition", "***\n\n[x]: https://example.com\n", {}, {}},
};

INSTANTIATE_TEST_SUITE_P(Markdown, Segmentation, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                           // GoogleTest needs these names to be unique and made of letters, digits
                           // and underscores, so a new case name must follow that too.
                           return std::string(info.param.name);
                         });

TEST(MarkdownSegments, AnchorsHoldTheMarkup) {
  MarkdownDocument doc = parse("Use **both words** with `make`.\n");
  ASSERT_EQ(doc.segments.size(), 1u);
  const auto& a = doc.segments[0].anchors;
  ASSERT_EQ(a.size(), 2u);
  // std::get throws if the anchor holds the other alternative, so this checks the kind as well as
  // the markup. Anchor number 1 in the text is index 0 here.
  EXPECT_EQ(std::get<Wrapper>(a[0]), (Wrapper{"**", "**"}));
  EXPECT_EQ(std::get<Literal>(a[1]), (Literal{"`make`"}));

  // Assigning doc replaces the segments that a refers to, so the checks from here on go through
  // doc again.
  doc = parse("See [the guide](https://example.com/a_b \"T\") now.\n");
  ASSERT_EQ(doc.segments.size(), 1u);
  // The closing half carries the destination and the title, which keeps both out of the text to
  // translate.
  EXPECT_EQ(std::get<Wrapper>(doc.segments[0].anchors[0]),
            (Wrapper{"[", "](https://example.com/a_b \"T\")"}));

  doc = parse("Logo: ![the logo](logo.png)\n");
  EXPECT_EQ(std::get<Wrapper>(doc.segments[0].anchors[0]), (Wrapper{"![", "](logo.png)"}));
}

TEST(MarkdownSegments, DeeplyNestedAndLongLinesSplit) {
  // Each marker opens one more quote level, so this nests 100000 deep; a parser that used a stack
  // frame per level could run out of stack.
  MarkdownDocument quotes = parse(std::string(100000, '>') + " deep words\n");
  ASSERT_EQ(quotes.segments.size(), 1u);
  EXPECT_EQ(quotes.segments[0].text, "deep words");

  std::string row = "|";
  std::string delimiter = "|";
  std::string cells = "|";
  // Each pass adds one column to all three rows, since a table is recognized only when its header
  // and delimiter rows have the same number of cells.
  for (int i = 0; i < 5000; ++i) {
    row += " h |";
    delimiter += "---|";
    cells += " cell " + std::to_string(i) + " |";
  }
  MarkdownDocument table = parse(row + "\n" + delimiter + "\n" + cells + "\n");
  ASSERT_EQ(table.segments.size(), 10000u);
  EXPECT_EQ(table.segments.back().text, "cell 4999");
  EXPECT_EQ(table.segments.back().line, 3u);

  // Only the segment count is checked here, not how the long asterisk runs are split into anchors.
  MarkdownDocument emphasis = parse(std::string(20000, '*') + "word" + std::string(20000, '*') + "\n");
  ASSERT_EQ(emphasis.segments.size(), 1u);
}

TEST(MarkdownSegments, DocumentWithoutProseHasNoSegments) {
  EXPECT_TRUE(parse("").segments.empty());
  EXPECT_TRUE(parse("```\nonly code\n```\n").segments.empty());
  // Digits alone are not prose, and the blank line makes the dashes a rule instead of a heading
  // underline.
  EXPECT_TRUE(parse("12345\n\n---\n").segments.empty());
}

}  // namespace
