// Parser events: source ranges, link kinds, reference definitions and the extensions.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "appdata/utf8.hpp"
#include "build_info.hpp"
#include "files/markdown/html_render.hpp"
#include "files/markdown/syntax.hpp"

namespace {

namespace sx = files::markdown::syntax;

// The pointers refer to elements of p.events, so the parse must outlive the result. Leaving out
// the tag selects events whose tag is None, which suits kinds such as Text; for Start and End the
// tag has to be given.
std::vector<const sx::Event*> of_kind(const sx::Parse& p, sx::Kind k, sx::Tag t = sx::Tag::None) {
  std::vector<const sx::Event*> out;
  for (const auto& e : p.events)
    if (e.kind == k && e.tag == t) out.push_back(&e);
  return out;
}

// The view points into src, which must be the very text that was parsed and must outlive the
// result.
std::string_view range(std::string_view src, const sx::Event& e) {
  return src.substr(e.start, e.end - e.start);
}

// Every range lies in the text, on character boundaries, inside the containers around it.
void check_ranges(std::string_view src, const sx::Parse& p) {
  // The end of the text counts as a boundary, an offset beyond it doesn't, and any other offset
  // must not fall on a UTF-8 continuation byte.
  auto boundary = [&](std::size_t i) {
    return i == src.size() || (i < src.size() && !appdata::utf8::is_continuation(src[i]));
  };
  std::vector<const sx::Event*> open;
  for (const auto& e : p.events) {
    // A failing ASSERT leaves only this helper, so the calling test goes on with its next
    // statement.
    ASSERT_LE(e.start, e.end);
    ASSERT_LE(e.end, src.size());
    ASSERT_TRUE(boundary(e.start) && boundary(e.end)) << e.start << ".." << e.end;
    if (!open.empty()) {
      // Comparing with the innermost open container is enough, because that one was checked
      // against its own parent. The check runs before the push and pop below, so a Start is
      // measured against its parent and an End against its own Start.
      ASSERT_GE(e.start, open.back()->start);
      ASSERT_LE(e.end, open.back()->end);
    }
    if (e.kind == sx::Kind::Start) open.push_back(&e);
    if (e.kind == sx::Kind::End) {
      ASSERT_FALSE(open.empty());
      ASSERT_EQ(open.back()->tag, e.tag);
      open.pop_back();
    }
  }
  ASSERT_TRUE(open.empty());
}

TEST(MarkdownParser, LinkKindsAreKeptApart) {
  // The label r is defined after its uses, so references must resolve against definitions further
  // down. The six links come back in source order, and the two images are collected separately by
  // their tag.
  std::string src =
      "[inline](/a) [full][r] [r][] [r] <https://x.org> <me@x.org> ![img](/i.png) ![r][]\n\n[r]: /ref "
      "\"T\"\n";
  auto p = sx::parse(src);
  auto links = of_kind(p, sx::Kind::Start, sx::Tag::Link);
  ASSERT_EQ(links.size(), 6u);
  std::vector<sx::LinkKind> kinds;
  for (auto* e : links) kinds.push_back(p.tag_data(*e).link_kind);
  EXPECT_EQ(kinds,
            (std::vector<sx::LinkKind>{sx::LinkKind::Inline, sx::LinkKind::Reference, sx::LinkKind::Collapsed,
                                       sx::LinkKind::Shortcut, sx::LinkKind::Autolink, sx::LinkKind::Email}));
  EXPECT_EQ(range(src, *links[0]), "[inline](/a)");
  EXPECT_EQ(range(src, *links[1]), "[full][r]");
  EXPECT_EQ(range(src, *links[2]), "[r][]");
  EXPECT_EQ(range(src, *links[3]), "[r]");
  EXPECT_EQ(p.tag_data(*links[1]).destination, "/ref");
  EXPECT_EQ(p.tag_data(*links[1]).title, "T");
  // The "mailto:" prefix is added by the parser; the source holds only the address.
  EXPECT_EQ(p.tag_data(*links[5]).destination, "mailto:me@x.org");
  auto images = of_kind(p, sx::Kind::Start, sx::Tag::Image);
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(p.tag_data(*images[0]).link_kind, sx::LinkKind::Inline);
  EXPECT_EQ(p.tag_data(*images[1]).link_kind, sx::LinkKind::Collapsed);
  ASSERT_EQ(p.definitions.size(), 1u);
  EXPECT_EQ(p.definitions[0].label, "r");
  EXPECT_EQ(p.definitions[0].title, std::optional<std::string>("T"));
  // The definition's range stops before the line break that ends it.
  EXPECT_EQ(src.substr(p.definitions[0].start, p.definitions[0].end - p.definitions[0].start),
            "[r]: /ref \"T\"");
}

TEST(MarkdownParser, UnresolvedReferencesStayText) {
  auto p = sx::parse("[nothing] and [no][where]\n");
  EXPECT_TRUE(of_kind(p, sx::Kind::Start, sx::Tag::Link).empty());
}

TEST(MarkdownParser, TextRangesCoverTheBytesTheyCameFrom) {
  std::string src = "foo\\*bar &amp; baz\nnext line\n";
  auto p = sx::parse(src);
  auto texts = of_kind(p, sx::Kind::Text);
  // Only a lower bound, since just the first three pieces are pinned down below.
  ASSERT_GE(texts.size(), 4u);
  EXPECT_EQ(texts[0]->text, "foo");
  EXPECT_EQ(range(src, *texts[0]), "foo");
  // The escaped character starts a new text event right after its backslash.
  EXPECT_EQ(texts[1]->text, "*bar ");
  // In "foo\*bar" the backslash is byte 3 and the star byte 4, so the backslash belongs to neither
  // text range.
  EXPECT_EQ(texts[1]->start, 4u);
  // A character reference is its own event, with the decoded text.
  EXPECT_EQ(texts[2]->text, "&");
  // The text is one byte but the range covers the five bytes of the reference, so text length and
  // range length may differ.
  EXPECT_EQ(range(src, *texts[2]), "&amp;");
  auto soft = of_kind(p, sx::Kind::SoftBreak);
  ASSERT_EQ(soft.size(), 1u);
  EXPECT_EQ(range(src, *soft[0]), "\n");
}

TEST(MarkdownParser, ExtensionsAreOn) {
  std::string src =
      "---\ntitle: x\n---\n# Head {#id .c}\n\n| a | b |\n|:--|--:|\n| 1 | 2 |\n\n~~gone~~ $x^2$ [^n]\n\n"
      "- [x] done\n\n$$\ny\n$$\n\n[^n]: Note.\n";
  auto p = sx::parse(src);
  // Checks the nesting across all these constructs in one text before looking at each of them.
  check_ranges(src, p);
  auto meta = of_kind(p, sx::Kind::Start, sx::Tag::MetadataBlock);
  ASSERT_EQ(meta.size(), 1u);
  EXPECT_TRUE(p.tag_data(*meta[0]).yaml);
  auto heading = of_kind(p, sx::Kind::Start, sx::Tag::Heading);
  ASSERT_EQ(heading.size(), 1u);
  EXPECT_EQ(p.tag_data(*heading[0]).id, "id");
  EXPECT_EQ(p.tag_data(*heading[0]).classes, (std::vector<std::string>{"c"}));
  auto table = of_kind(p, sx::Kind::Start, sx::Tag::Table);
  ASSERT_EQ(table.size(), 1u);
  // ":--" gives Left and "--:" gives Right, one entry per column.
  EXPECT_EQ(p.tag_data(*table[0]).alignments, (std::vector<sx::Align>{sx::Align::Left, sx::Align::Right}));
  // Two cells in the head and two in the body row.
  EXPECT_EQ(of_kind(p, sx::Kind::Start, sx::Tag::TableCell).size(), 4u);
  EXPECT_EQ(of_kind(p, sx::Kind::Start, sx::Tag::Strikethrough).size(), 1u);
  ASSERT_EQ(of_kind(p, sx::Kind::InlineMath).size(), 1u);
  EXPECT_EQ(of_kind(p, sx::Kind::InlineMath)[0]->text, "x^2");
  ASSERT_EQ(of_kind(p, sx::Kind::DisplayMath).size(), 1u);
  // The dollar signs are removed, but the line breaks just inside them stay part of the text.
  EXPECT_EQ(of_kind(p, sx::Kind::DisplayMath)[0]->text, "\ny\n");
  ASSERT_EQ(of_kind(p, sx::Kind::FootnoteReference).size(), 1u);
  EXPECT_EQ(of_kind(p, sx::Kind::Start, sx::Tag::FootnoteDefinition).size(), 1u);
  auto task = of_kind(p, sx::Kind::TaskListMarker);
  ASSERT_EQ(task.size(), 1u);
  EXPECT_TRUE(task[0]->flag);
  // The marker's range leaves out the list dash before it and the space after it.
  EXPECT_EQ(range(src, *task[0]), "[x]");
}

TEST(MarkdownParser, SwitchedOffExtensionsStayText) {
  // No smart punctuation, superscript, subscript, wiki links, definition lists or alert tags.
  EXPECT_EQ(markdown_test::render_html("\"a\" -- b^c^ ~d [[w]]\n\nterm\n: def\n\n> [!NOTE]\n> x\n"),
            "<p>&quot;a&quot; -- b^c^ ~d [[w]]</p>\n<p>term\n: def</p>\n<blockquote>\n<p>[!NOTE]\nx</p>\n"
            "</blockquote>\n");
}

TEST(MarkdownParser, DeepNestingAndUnclosedConstructsParse) {
  // No output is expected here; a case passes when parsing returns and the ranges nest. The
  // lengths are chosen large because a parser that recursed once per level could run out of stack.
  const std::string cases[] = {
      std::string(100000, '>') + " deep\n",
      std::string(100000, '[') + "x" + std::string(100000, ']'),
      [] {
        std::string s;
        // Each "- " opens a list inside the item before it, all on one line.
        for (int i = 0; i < 10000; ++i) s += "- ";
        return s + "x\n";
      }(),
      [] {
        std::string s;
        // None of these openers is ever closed, so a parser that searched to the end of the text
        // for each would do work growing with the square of the length.
        for (int i = 0; i < 50000; ++i) s += "<!-- <? <![CDATA[ <!X <a b=\" $$ ";
        return s;
      }(),
      std::string(100000, '*') + "a" + std::string(99999, '_'),
  };
  for (const auto& src : cases) {
    auto p = sx::parse(src);
    check_ranges(src, p);
  }
}

TEST(MarkdownParser, RealFilesGiveNestedRanges) {
  auto dir = std::filesystem::path(tolvane::build::source_dir) / "tests/fixtures/markdown";
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".md") continue;
    // Adds the file name to failures, including those raised inside check_ranges.
    SCOPED_TRACE(entry.path().filename().string());
    // Binary mode keeps the bytes as they are on platforms that would otherwise translate line
    // endings.
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string src = ss.str();
    auto p = sx::parse(src);
    check_ranges(src, p);
    // CR LF line endings give the same structure as LF ones.
    std::string crlf;
    for (char c : src) {
      if (c == '\n') crlf.push_back('\r');
      crlf.push_back(c);
    }
    // The rendered HTML is compared and not the events, because each added CR shifts the offsets
    // after it by one.
    EXPECT_EQ(markdown_test::render_html(crlf), markdown_test::render_html(src));
  }
}

}  // namespace
