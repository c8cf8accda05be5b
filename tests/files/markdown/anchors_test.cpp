// Run anchors: restoring model answers to Markdown, the code-span shortcut, and the scans that stand
// for the fixed patterns.

#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "files/markdown/markdown.hpp"

namespace {

using files::markdown::Literal;
using files::markdown::MarkdownAnchor;
using files::markdown::MarkdownSegment;
using files::markdown::Wrapper;
using Anchors = std::vector<MarkdownAnchor>;

// One model answer and the Markdown it should restore to. An expected value of nullopt means the
// whole answer is rejected, not that the result is an empty string.
struct RestoreCase {
  const char* name;
  Anchors anchors;
  std::string text;
  // When set, underscore emphasis is written with asterisks, one for one: _ gives * and __ gives
  // **. A wrapper whose two sides differ keeps its underscores.
  bool asterisks;
  std::optional<std::string> expected;
};

class Restore : public testing::TestWithParam<RestoreCase> {};

TEST_P(Restore, GivesMarkdownOrNothing) {
  const auto& c = GetParam();
  EXPECT_EQ(files::markdown::restore_markup(c.anchors, c.text, c.asterisks), c.expected);
}

// Tags name anchors by their position counted from 1, so here i="1" must be a pair around text and
// i="2" a self-closing tag.
const Anchors kStrongAndCode = {Wrapper{"**", "**"}, Literal{"`make`"}};
const Anchors kEmAndCode = {Wrapper{"*", "*"}, Literal{"`make`"}};

// Each anchor has to appear exactly once, in any order, with the tag form of its kind; a missing,
// repeated or unknown number rejects the answer. A pair needs text of its own: a space or just
// another tag inside it is not enough. A closing ** after punctuation such as 」 cannot end
// emphasis when a letter follows directly, so a space is put before the kana. After 重要, which ends
// in a letter, none is needed, and a link's closing bracket has no such rule.
const RestoreCase kRestoreCases[] = {
    {"no_anchors_is_the_text", {}, "Hallo Welt", false, "Hallo Welt"},
    {"white_space_only", {}, "  \t ", false, std::nullopt},
    {"lone_asterisk_is_escaped", {}, "a * b", false, "a &#42; b"},
    {"underscore_in_word_is_escaped", {}, "snake_case", false, "snake&#95;case"},
    {"line_break_becomes_space", {}, "one\ntwo", false, "one two"},
    {"german_example", kStrongAndCode, "Mit <a i=\"1\">beiden Wörtern</a> und <a i=\"2\"/>.", false,
     "Mit **beiden Wörtern** und `make`."},
    {"empty_pair", kStrongAndCode, "<a i=\"1\"> </a><a i=\"2\"/>", false, std::nullopt},
    {"atomic_inside_pair", kStrongAndCode, "<a i=\"1\"><a i=\"2\"/></a>", false, std::nullopt},
    {"leading_zero_is_no_anchor", kStrongAndCode, "<a i=\"01\">x</a><a i=\"2\"/>", false, std::nullopt},
    {"zero_is_no_anchor", {Literal{"`x`"}}, "<a i=\"0\"/> y", false, std::nullopt},
    {"reordered", kEmAndCode, "<a i=\"2\"/> erst <a i=\"1\">dann</a>", false, "`make` erst *dann*"},
    {"dropped_anchor", kEmAndCode, "<a i=\"1\">nur</a> das", false, std::nullopt},
    {"repeated_anchor", kEmAndCode, "<a i=\"1\">a</a> <a i=\"1\">b</a> <a i=\"2\"/>", false, std::nullopt},
    {"unknown_number", kEmAndCode, "<a i=\"1\">a</a> <a i=\"3\"/>", false, std::nullopt},
    {"closing_without_opening", kEmAndCode, "a</a> <a i=\"1\">b</a> <a i=\"2\"/>", false, std::nullopt},
    {"pair_left_open", kEmAndCode, "<a i=\"1\">a <a i=\"2\"/>", false, std::nullopt},
    {"kind_mismatch", kEmAndCode, "<a i=\"2\">a</a> <a i=\"1\"/>", false, std::nullopt},
    {"malformed_tag", kEmAndCode, "<a i=\"1\">a</a> <a i=2/> <a i=\"2\"/>", false, std::nullopt},
    {"single_underscore_mode_1", {Wrapper{"_", "_"}}, "ein <a i=\"1\">Wort</a>", true, "ein *Wort*"},
    {"single_underscore_mode_0", {Wrapper{"_", "_"}}, "ein <a i=\"1\">Wort</a>", false, "ein _Wort_"},
    {"double_underscore_mode_1", {Wrapper{"__", "__"}}, "<a i=\"1\">stark</a>", true, "**stark**"},
    {"mixed_underscores_unchanged", {Wrapper{"__", "_"}}, "<a i=\"1\">x</a>", true, "__x_"},
    {"space_after_emphasis_before_kana",
     {Wrapper{"**", "**"}},
     "<a i=\"1\">「重要」</a>です",
     false,
     "**「重要」** です"},
    {"no_space_after_letter", {Wrapper{"**", "**"}}, "<a i=\"1\">重要</a>です", false, "**重要**です"},
    {"link_wrapper_not_spaced",
     {Wrapper{"[", "](/x)"}},
     "<a i=\"1\">「x」</a>です",
     false,
     "[「x」](/x)です"},
};

INSTANTIATE_TEST_SUITE_P(Markdown, Restore, testing::ValuesIn(kRestoreCases),
                         [](const testing::TestParamInfo<RestoreCase>& info) {
                           // The row's name becomes part of the test's name, so it must be unique
                           // within its table and hold only ASCII letters, digits and underscores.
                           return std::string(info.param.name);
                         });

// An answer in which code stands as ordinary Markdown or as a bare word, and the same answer with
// that code turned back into numbered tags. An expected value of nullopt means the code could not
// be matched to the anchors.
struct CodeCase {
  const char* name;
  Anchors anchors;
  std::string answer;
  std::optional<std::string> expected;
};

class CodeSpans : public testing::TestWithParam<CodeCase> {};

TEST_P(CodeSpans, MapAnswersBackToAnchors) {
  const auto& c = GetParam();
  EXPECT_EQ(files::markdown::segment_markup(c.anchors, c.answer), c.expected);
}

const Anchors kMake = {Literal{"`make`"}};

// A code span is taken before a bare word: in "`make` oder make" the span uses up the only anchor
// and the bare word stays as text. Without a span, a bare word counts only if it occurs once and
// is not glued to its neighbours, so "make und make" gives nothing. A leading slash alone does not
// glue, but dir/make, run.make.now and ::make do. A leftover backtick or a tag already in the
// answer rejects it. Equal spans take their anchors in order of number.
const CodeCase kCodeCases[] = {
    {"code_span", kMake, "Führe `make` aus.", "Führe <a i=\"1\"/> aus."},
    {"bare_word", kMake, "Führe make aus.", "Führe <a i=\"1\"/> aus."},
    {"spaced_code_span", kMake, "Führe  `make`  aus.", "Führe  <a i=\"1\"/>  aus."},
    {"glued_right", kMake, "Siehe makefile.", std::nullopt},
    {"glued_left", kMake, "Siehe remake.", std::nullopt},
    {"two_bare", kMake, "make und make", std::nullopt},
    {"span_and_bare", kMake, "`make` oder make", "<a i=\"1\"/> oder make"},
    {"other_content", kMake, "Führe `cmake` aus.", std::nullopt},
    {"missing", kMake, "Führe es aus.", std::nullopt},
    {"stray_backtick", kMake, "`make` und ` da", std::nullopt},
    {"anchor_markup_refused", kMake, "<a i=\"1\"/> aus", std::nullopt},
    {"two_same_spans",
     {Literal{"`ls`"}, Literal{"`ls`"}},
     "`ls` dann `ls`",
     "<a i=\"1\"/> dann <a i=\"2\"/>"},
    {"joined_by_dots_is_glued", kMake, "run.make.now", std::nullopt},
    {"path_separator_alone_is_no_glue", kMake, "/make ok", "/<a i=\"1\"/> ok"},
    {"after_path_is_glued", kMake, "dir/make ok", std::nullopt},
    {"after_double_colon_is_glued", kMake, "x ::make", std::nullopt},
    {"wrapper_refused", {Wrapper{"*", "*"}}, "x", std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Markdown, CodeSpans, testing::ValuesIn(kCodeCases),
                         [](const testing::TestParamInfo<CodeCase>& info) {
                           return std::string(info.param.name);
                         });

// Uses EXPECT_EQ because the ASSERT macros work only in functions that return void. When parsing
// gives no segment an empty one is returned, so the vector is never indexed out of range.
MarkdownSegment segment_of(std::string md) {
  files::TextDocument doc;
  doc.text = std::move(md);
  auto parsed = files::markdown::parse_document(std::move(doc));
  EXPECT_EQ(parsed.segments.size(), 1u);
  return parsed.segments.empty() ? MarkdownSegment{} : parsed.segments[0];
}

TEST(MarkdownCodeSpans, ProtectWritesCodeBack) {
  EXPECT_EQ(files::markdown::protect_code_spans(segment_of("Run `make` then `make install`.\n")),
            "Run `make` then `make install`.");
  // Bold beside the code refuses the whole segment, and so does a segment without any code;
  // neither is written back in part.
  EXPECT_EQ(files::markdown::protect_code_spans(segment_of("Run **fast** with `make`.\n")), std::nullopt);
  EXPECT_EQ(files::markdown::protect_code_spans(segment_of("Plain words only.\n")), std::nullopt);
  EXPECT_EQ(files::markdown::protect_code_spans(segment_of("See https://example.com now.\n")), std::nullopt);
}

// The first text puts a pair where anchor 1 is a literal, and the second uses number 2 although
// there is one anchor. Such a segment contradicts its own anchor list, so it throws, whereas text
// with no code to protect gives nullopt.
TEST(MarkdownCodeSpans, ForeignAnchorsInACodeSegmentAreAProgramFault) {
  MarkdownSegment s;
  s.anchors = {Literal{"`x`"}};
  s.text = "<a i=\"1\">x</a>";
  EXPECT_THROW(files::markdown::protect_code_spans(s), std::logic_error);
  s.text = "<a i=\"2\"/>";
  EXPECT_THROW(files::markdown::protect_code_spans(s), std::logic_error);
}

TEST(MarkdownCodeSpans, IndexListsLowestNumberLast) {
  auto index = files::markdown::code_span_anchors({Literal{"`a`"}, Literal{"`b`"}, Literal{"`a`"}});
  ASSERT_TRUE(index.has_value());
  // Numbers count from 1 and run from highest to lowest, so back() is the earliest occurrence: "a"
  // is anchors 1 and 3 and gives {3, 1}.
  EXPECT_EQ(index->at("a"), (std::vector<std::size_t>{3, 1}));
  EXPECT_EQ(index->at("b"), (std::vector<std::size_t>{2}));
  // Code made of spaces alone leaves no word to look for, and an empty list has nothing to index;
  // both give nullopt rather than an empty index.
  EXPECT_FALSE(files::markdown::code_span_anchors({Literal{"`  `"}}).has_value());
  EXPECT_FALSE(files::markdown::code_span_anchors({}).has_value());
}

TEST(MarkdownAnchors, EscapedTextNeverBecomesMarkup) {
  std::string out;
  // Each punctuation character here becomes a decimal character reference, for example ! as &#33;,
  // which Markdown reads as a literal character and never as a delimiter. The tab becomes a plain
  // space, and letters pass unchanged.
  files::markdown::push_escaped_text(out, "!#$&*+<=>[\\]^_`|~\tok");
  EXPECT_EQ(out,
            "&#33;&#35;&#36;&#38;&#42;&#43;&#60;&#61;&#62;&#91;&#92;&#93;&#94;&#95;&#96;&#124;&#126; ok");
}

// A scan that stands for a fixed pattern against that pattern run by PCRE2, match by match and
// group by group.
template <typename Scan>
void expect_found_as_by(const files::regex::Pattern& pattern, Scan scan, std::span<const char* const> texts) {
  for (const char* text : texts) {
    const auto expected = pattern.find_all(text);
    const auto found = scan(text);
    // A differing count has to stop the check, since the loop below uses one index for both lists;
    // the group counts are asserted for the same reason.
    ASSERT_EQ(found.size(), expected.size()) << text;
    for (std::size_t i = 0; i < found.size(); ++i) {
      ASSERT_EQ(found[i].groups.size(), expected[i].groups.size()) << text;
      for (std::size_t g = 0; g < found[i].groups.size(); ++g) {
        // Offsets are compared rather than matched text, so the right words found at the wrong
        // place still fail.
        EXPECT_EQ(found[i].groups[g].start, expected[i].groups[g].start)
            << text << " match " << i << " group " << g;
        EXPECT_EQ(found[i].groups[g].end, expected[i].groups[g].end)
            << text << " match " << i << " group " << g;
      }
    }
  }
}

// The forms a model's answer may hold: each tag, tags run together or nested, numbers with a
// leading zero or none, tags cut off, other tags, text before and after in other scripts.
TEST(MarkdownAnchors, FindAnchorsFindsWhatThePatternFinds) {
  // The long run of nines does not fit in 64 bits, so the scan must agree with the pattern even on
  // a number too large to convert.
  static const char* const texts[] = {
      "",
      "no anchors at all < > </ <a",
      "<a i=\"1\">Hallo</a> <a i=\"2\"/> Welt",
      "<a i=\"12\"><a i=\"3\">x</a></a><a i=\"40\"/></a>",
      "<a i=\"0\">zero</a> <a i=\"01\"/> <a i=\"\"> <a i=\"1\" /> <a i=\"1\"/ > <a i='1'>",
      "<<a i=\"7\">>x<</a>> <a i=\"9\"></A> <A i=\"1\">",
      "<a i=\"5\"",
      "<a i=\"5",
      "<a i=\"5\"/",
      "</a",
      "<a i=\"99999999999999999999999\"/>",
      "<b>bold</b> <abbr i=\"1\">x</abbr> <a href=\"u\">link</a>",
      "日本語<a i=\"1\">テキスト</a>。Ünïcödé <a i=\"2\"/>✓",
  };
  expect_found_as_by(files::regex::Pattern(files::markdown::kAnchorPattern), files::markdown::find_anchors,
                     texts);
}

// Each start (a scheme of any case, "www.", "mailto:"), starts with nothing after them, the
// characters that end an address (ASCII and other white space, <>`[]"'), and the letters other
// than ASCII that the pattern's [a-z] takes regardless of case (KELVIN SIGN, LONG S) or not (İ).
TEST(MarkdownUrls, FindUrlsFindsWhatThePatternFinds) {
  // A \x escape takes in every hex digit that follows it, so the character right after one must
  // not be 0-9 or a-f in either case: \x80w is read as intended, \x80a would not be.
  static const char* const texts[] = {
      "",
      "see https://a.b/c?d=e#f) and <http://x> or [ftp://y] `git+ssh://z` \"svn://q\" 'h://r'",
      "WWW.Example.org, MailTo:me@x.org; HTTP://X",
      "http:// x www. y mailto: z www.://x ://x -a://x 1a://x a1+.-://x",
      "x\xC2\xA0https://y\xE2\x80\xAFz\xE3\x80\x80w https://v\xE2\x80\x8Bu\tq\nhttps://t",
      "\xE2\x84\xAA://x a\xC5\xBF://y \xC4\xB0://z \xC3\xA9://w 日本https://例え.jp/パス",
  };
  expect_found_as_by(files::regex::Pattern(files::markdown::kUrlPattern), files::markdown::find_urls, texts);
}

TEST(MarkdownAnchors, ScansFindNoneInTextThatIsNotUtf8) {
  // The byte FF occurs nowhere in UTF-8, and one such byte empties the result for the whole text,
  // even for the well-formed tag before it. With é, the bytes C3 A9, in its place, the opening and
  // the closing tag are two matches.
  EXPECT_TRUE(files::markdown::find_anchors("<a i=\"1\">x\xff</a>").empty());
  EXPECT_EQ(files::markdown::find_anchors("<a i=\"1\">x\xc3\xa9</a>").size(), 2u);
  EXPECT_TRUE(files::markdown::find_urls("https://x\xff").empty());
}

TEST(MarkdownAnchors, SortTextEditsOrdersByStart) {
  // The edit from 4 to 4 covers no text, so it is a pure insertion; it still takes its place by
  // its start, between 0 and 9.
  std::vector<files::TextEdit> edits = {{9, 10, "c"}, {0, 2, "a"}, {4, 4, "b"}};
  files::sort_text_edits(edits);
  EXPECT_EQ(edits[0].replacement, "a");
  EXPECT_EQ(edits[1].replacement, "b");
  EXPECT_EQ(edits[2].replacement, "c");
}

}  // namespace
