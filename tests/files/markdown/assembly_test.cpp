// Rebuilding translated Markdown documents.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "build_info.hpp"
#include "files/markdown/fake_translator.hpp"
#include "files/markdown/markdown.hpp"
#include "files/office/office_test_support.hpp"

namespace {

namespace md = files::markdown;
using Texts = std::vector<std::optional<std::string>>;

std::shared_ptr<const md::MarkdownDocument> load(std::string text, bool bom = false) {
  files::TextDocument doc;
  doc.text = std::move(text);
  doc.utf8_bom = bom;
  return std::make_shared<const md::MarkdownDocument>(md::parse_document(std::move(doc)));
}

Texts translate_all(const md::MarkdownDocument& doc) {
  Texts texts;
  for (const auto& s : doc.segments) texts.push_back(markdown_test::shift_letters(s.text));
  return texts;
}

TEST(MarkdownAssembly, ReplacesSegmentsAndKeepsEverythingElse) {
  auto doc = load("# Title\n\nSome **bold** text with `code`.\n\n```\nnot prose\n```\n");
  ASSERT_EQ(doc->segments.size(), 2u);
  auto result = md::assemble_translation(doc, {"Titel", "Etwas <a i=\"1\">fett</a> mit <a i=\"2\"/>."});
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->text, "# Titel\n\nEtwas **fett** mit `code`.\n\n```\nnot prose\n```\n");
  EXPECT_EQ(result->applied_segments, 2u);
  EXPECT_TRUE(result->untranslated_lines.empty());
  EXPECT_EQ(result->unit_count, 2u);
}

TEST(MarkdownAssembly, NothingAppliedIsNoChanges) {
  auto doc = load("One line.\n\nTwo line.\n\nThree **x** line.\n");
  ASSERT_EQ(doc->segments.size(), 3u);
  // unchanged, absent and unrestorable (anchor dropped)
  auto result = md::assemble_translation(doc, {"One line.", std::nullopt, "Drei Zeile."});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), md::AssemblyFailure::NoChanges);
  EXPECT_EQ(md::assembly_error(result.error()).kind(), files::FileError::NoTranslation);
}

TEST(MarkdownAssembly, CountMismatchIsMismatchedResults) {
  auto doc = load("One.\n\nTwo.\n\nThree.\n");
  auto result = md::assemble_translation(doc, {"Eins.", "Zwei."});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), md::AssemblyFailure::MismatchedResults);
  EXPECT_EQ(md::assembly_error(result.error()).message(), "translation returned inconsistent output ranges");
}

TEST(MarkdownAssembly, TranslationThatMakesAListIsDroppedAlone) {
  auto doc = load("Intro line.\n\nThe year was great.\n\nLast line.\n");
  ASSERT_EQ(doc->segments.size(), 3u);
  auto result = md::assemble_translation(doc, {"Einleitung.", "2024. war gut.", "Letzte Zeile."});
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->text, "Einleitung.\n\nThe year was great.\n\nLetzte Zeile.\n");
  EXPECT_EQ(result->applied_segments, 2u);
  EXPECT_EQ(result->untranslated_lines, (std::vector<std::size_t>{3}));
}

TEST(MarkdownAssembly, UnderscoreEmphasisBeforeKanaIsRetriedWithAsterisks) {
  auto doc = load("An _important_ word.\n");
  ASSERT_EQ(doc->segments.size(), 1u);
  auto result = md::assemble_translation(doc, {"<a i=\"1\">重要</a>な単語。"});
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->text, "*重要*な単語。\n");

  auto shortcode = load("An _important_ word {{< ref >}}.\n");
  ASSERT_EQ(shortcode->segments.size(), 1u);
  std::string answer = "<a i=\"1\">重要</a>な単語 {{< ref >}}。";
  result = md::assemble_translation(shortcode, {answer});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), md::AssemblyFailure::NoChanges);

  // A shortcode only in the model text also stops the retry.
  result = md::assemble_translation(doc, {"<a i=\"1\">重要</a>な単語 {{% x %}}。"});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), md::AssemblyFailure::NoChanges);
}

TEST(MarkdownAssembly, ReferenceDefinitionsMustStayTheSame) {
  const std::string src = "See [the docs][d].\n\n[d]: /docs \"Docs\"\n";
  EXPECT_TRUE(md::same_structure(src, "Siehe [die Doku][d].\n\n[d]: /docs \"Docs\"\n"));
  EXPECT_FALSE(md::same_structure(src, "Siehe [die Doku][e].\n\n[e]: /docs \"Docs\"\n"));
  EXPECT_FALSE(md::same_structure(src, "Siehe [die Doku][d].\n\n[d]: /other \"Docs\"\n"));
  EXPECT_FALSE(md::same_structure(src, "Siehe [die Doku][d].\n\n[d]: /docs\n"));
  EXPECT_FALSE(md::same_structure(src, "Siehe [die Doku][d].\n\n[d]: /docs \"Docs\"\n[x]: /x\n"));
  auto doc = load(src);
  ASSERT_EQ(doc->segments.size(), 1u);
  EXPECT_EQ(doc->segments[0].text, "See <a i=\"1\">the docs</a>.");
}

TEST(MarkdownAssembly, RepeatedDefinitionsCompareAsLinksResolveThem) {
  // Links use the first definition of a label; labels match without regard to case.
  const std::string src = "See [a] and [B].\n\n[a]: /one\n[b]: /two \"T\"\n[A]: /three\n[b]: /four\n";
  EXPECT_TRUE(md::same_structure(src, src));
  EXPECT_TRUE(
      md::same_structure(src, "Siehe [a] und [B].\n\n[a]: /one\n[b]: /two \"T\"\n[A]: /three\n[b]: /four\n"));
  // A later definition of a label is never used, so its destination does not matter...
  EXPECT_TRUE(
      md::same_structure(src, "Siehe [a] und [B].\n\n[a]: /one\n[b]: /two \"T\"\n[a]: /x\n[B]: /y\n"));
  // ...but the one that links use does, and so does the number of definitions.
  EXPECT_FALSE(
      md::same_structure(src, "Siehe [a] und [B].\n\n[A]: /three\n[b]: /two \"T\"\n[a]: /one\n[b]: /four\n"));
  EXPECT_FALSE(md::same_structure(src, "Siehe [a] und [B].\n\n[a]: /one\n[b]: /two \"T\"\n"));
  EXPECT_FALSE(
      md::same_structure(src, "Siehe [a] und [B].\n\n[a]: /one\n[b]: /two \"T\"\n[c]: /three\n[b]: /four\n"));

  auto doc = load(src);
  auto r = md::assemble_translation(doc, translate_all(*doc));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->text, "Tff [a] boe [B].\n\n[a]: /one\n[b]: /two \"T\"\n[A]: /three\n[b]: /four\n");
}

TEST(MarkdownAssembly, InlineMarkupIsComparedAsAMultiset) {
  EXPECT_TRUE(md::same_structure("A *b* `c` d\n", "`c` D *B* a\n"));
  EXPECT_FALSE(md::same_structure("A *b* d\n", "A **b** d\n"));
  EXPECT_FALSE(md::same_structure("# A\n", "## A\n"));
  EXPECT_TRUE(md::same_structure("# A\n", "# Bcd\n"));
  // In order up to a point, then in another order: the rest is compared as a multiset.
  const std::string src = "A *b* `c` *d* e\n\nF `g` h\n";
  EXPECT_TRUE(md::same_structure(src, "A *b* *d* `c` e\n\nF `g` h\n"));
  EXPECT_TRUE(md::same_structure(src, "A *b* *d* e `c`\n\n`g` F h\n"));
  EXPECT_FALSE(md::same_structure(src, "A *b* `c` e\n\nF `g` h\n"));          // one missing
  EXPECT_FALSE(md::same_structure(src, "A *b* `c` *d* *x* e\n\nF `g` h\n"));  // one more
  EXPECT_FALSE(md::same_structure(src, "A *b* *d* `x` e\n\nF `g` h\n"));      // other code
  EXPECT_FALSE(md::same_structure(src, "A *b* *d* `c` `c` e\n\nF h\n"));      // moved into another block's place
}

// The structure taken from the parse that made the units and the one taken from the source at
// assembly give the same translation.
TEST(MarkdownAssembly, TheSourceStructureOfTheUnitsParseIsTheSourcesOwn) {
  auto doc = load("# Title\n\nA *b* `c` and [d](/e).\n\n1. one\n2. 2. two\n\n[x]: /y\n");
  ASSERT_TRUE(doc->structure.has_value());
  auto bare = std::make_shared<md::MarkdownDocument>(*doc);
  bare->structure.reset();
  auto with = md::assemble_translation(doc, translate_all(*doc));
  auto without = md::assemble_translation(bare, translate_all(*bare));
  ASSERT_TRUE(with.has_value());
  ASSERT_TRUE(without.has_value());
  EXPECT_EQ(with->text, without->text);
  EXPECT_EQ(with->untranslated_lines, without->untranslated_lines);
  EXPECT_EQ(with->applied_segments, without->applied_segments);
}

TEST(MarkdownAssembly, ByteOrderMarkFollowsTheSource) {
  auto with = load("Hello.\n", true);
  auto r = md::assemble_translation(with, {"Hallo."});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->text, "\xEF\xBB\xBFHallo.\n");
  auto without = load("Hello.\n", false);
  r = md::assemble_translation(without, {"Hallo."});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->text, "Hallo.\n");
}

TEST(MarkdownAssembly, LineEndingsOutsideSegmentsAreKept) {
  auto doc = load("First line\r\nstill first.\r\n\r\n- item\r\n");
  auto r = md::assemble_translation(doc, translate_all(*doc));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->text, "Gjstu mjof tujmm gjstu.\r\n\r\n- jufn\r\n");
}

TEST(MarkdownAssembly, UntranslatedLinesAreSortedAndUnique) {
  auto doc = load("| a1 | b1 | <i>x</i> |\n|---|---|---|\n| c one | d two | e |\n\nTail line.\n");
  std::vector<std::optional<std::string>> texts(doc->segments.size());
  texts.back() = "Ende.";
  auto r = md::assemble_translation(doc, texts);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(std::is_sorted(r->untranslated_lines.begin(), r->untranslated_lines.end()));
  EXPECT_EQ(std::adjacent_find(r->untranslated_lines.begin(), r->untranslated_lines.end()),
            r->untranslated_lines.end());
  EXPECT_EQ(r->untranslated_lines, (std::vector<std::size_t>{1, 3}));
}

TEST(MarkdownAssembly, BudgetAllowsChecksByLength) {
  auto checks = [](std::size_t length) { return md::assembly_budget(length) / length; };
  EXPECT_EQ(checks(4 * 1024 * 1024), 16u);
  EXPECT_EQ(checks(10 * 1024), 6553u);
  EXPECT_EQ(checks(64 * 1024 * 1024), 8u);
  EXPECT_EQ(md::assembly_budget(SIZE_MAX), UINT64_MAX);
}

TEST(MarkdownAssembly, BudgetBoundsStructureChecks) {
  // A wrong answer for every segment: halving needs more checks than a small budget allows, and
  // what is not proven harmless stays disabled.
  std::string src;
  for (int i = 0; i < 64; ++i) src += "Line number " + std::to_string(i) + " here.\n\n";
  auto doc = load(src);
  std::vector<md::SegmentReplacement> reps;
  for (const auto& s : doc->segments) reps.push_back({"1. list", &s, "1. list"});
  std::vector<bool> flags(reps.size(), false);
  std::uint64_t budget = 3 * src.size();
  md::accept_by_halves(src, reps, flags, 0, reps.size(), budget);
  EXPECT_LT(budget, src.size());
  EXPECT_EQ(std::count(flags.begin(), flags.end(), true), 0);
}

std::string read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::filesystem::path fixture_dir() {
  return std::filesystem::path(tolvane::build::source_dir) / "tests/fixtures/markdown";
}

std::vector<std::filesystem::path> markdown_fixtures() {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(fixture_dir())) {
    if (entry.path().extension() == ".md") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Every real file matches itself, whatever it holds.
TEST(MarkdownAssembly, EveryFixtureHasTheStructureOfItself) {
  auto files = markdown_fixtures();
  for (const auto& file : files) {
    std::string text = read(file);
    EXPECT_TRUE(md::same_structure(text, text)) << file.filename();
  }
  EXPECT_GE(files.size(), 14u);
}

// A long changelog pasted together from release notes, with its labels defined again and again:
// the translation goes through with one structure check of the whole text.
TEST(MarkdownAssembly, LongChangelogWithRepeatedDefinitionsAssembles) {
  const std::string part = read(fixture_dir() / "duplicate-definitions-CHANGELOG.md");
  ASSERT_FALSE(part.empty());
  std::string text;
  while (text.size() < 900 * 1024) text += part + "\n";
  auto doc = load(text);
  auto r = md::assemble_translation(doc, translate_all(*doc));
  ASSERT_TRUE(r.has_value());
  EXPECT_GT(r->applied_segments * 10, doc->segments.size() * 9);
  EXPECT_TRUE(md::same_structure(text, r->text));
}

// Real README and changelog files: translated by the letter-shifting fake, the document keeps its
// structure and every byte outside the segments.
TEST(MarkdownAssembly, RealFilesRoundTripThroughAFakeTranslator) {
  auto files = markdown_fixtures();
  for (const auto& file : files) {
    SCOPED_TRACE(file.filename().string());
    auto decoded = files::text::decode_text(read(file), false, std::nullopt);
    ASSERT_TRUE(decoded.has_value());
    auto doc = std::make_shared<const md::MarkdownDocument>(md::parse_document(std::move(*decoded)));
    ASSERT_FALSE(doc->segments.empty());
    const std::string& src = doc->source.text;
    for (const auto& s : doc->segments) {
      ASSERT_LT(s.start, s.end);
      ASSERT_LE(s.end, src.size());
      ASSERT_TRUE(md::restore_markup(s.anchors, s.text, false).has_value()) << s.text;
    }
    auto result = md::assemble_translation(doc, translate_all(*doc));
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(md::same_structure(src, result->text));
    // Most segments go through; those left out are reported.
    EXPECT_GT(result->applied_segments * 10, doc->segments.size() * 9);
    EXPECT_EQ(result->unit_count, doc->segments.size() + doc->untranslated_lines.size());

    // Walk the output: every gap between segments is the source's, and every segment is either
    // its restored translation or its source text.
    const std::string& out = result->text;
    std::size_t src_at = 0, out_at = 0, translated = 0;
    for (std::size_t i = 0; i < doc->segments.size(); ++i) {
      const auto& seg = doc->segments[i];
      std::string gap = src.substr(src_at, seg.start - src_at);
      ASSERT_EQ(out.compare(out_at, gap.size(), gap), 0) << "before the segment of line " << seg.line;
      out_at += gap.size();
      auto restored = md::restore_markup(seg.anchors, markdown_test::shift_letters(seg.text), false);
      auto restored_asterisks = md::restore_markup(seg.anchors, markdown_test::shift_letters(seg.text), true);
      std::string original = src.substr(seg.start, seg.end - seg.start);
      if (restored && out.compare(out_at, restored->size(), *restored) == 0) {
        out_at += restored->size();
        ++translated;
      } else if (restored_asterisks &&
                 out.compare(out_at, restored_asterisks->size(), *restored_asterisks) == 0) {
        out_at += restored_asterisks->size();
        ++translated;
      } else {
        ASSERT_EQ(out.compare(out_at, original.size(), original), 0) << "segment of line " << seg.line;
        out_at += original.size();
      }
      src_at = seg.end;
    }
    EXPECT_EQ(out.substr(out_at), src.substr(src_at));
    EXPECT_EQ(translated, result->applied_segments);
  }
  EXPECT_GE(files.size(), 12u);
}

}  // namespace

namespace {

// The HTML that cmark-gfm (the reference CommonMark reader, with GitHub's extensions) makes of a
// Markdown text.
std::string cmark_html(const std::string& markdown) {
  files_test::TempDir dir("tolvane-md-cmark");
  const auto path = dir.path() / "in.md";
  files_test::write_file(path, markdown);
  auto r = office_test::run("cmark-gfm --extension footnotes --extension table --extension strikethrough " +
                            office_test::shell_quoted(path));
  EXPECT_EQ(r.status, 0) << r.output;
  return r.output;
}

}  // namespace

// A backslash escape at the start of a link's, an image's or an emphasis's text: the line is kept
// as the source has it, as every line with an escape is, so that cmark-gfm reads the saved file's
// link text as it reads the source's; the other lines are translated.
TEST(MarkdownAssembly, AnEscapeAtTheStartOfMarkedTextKeepsItsLineWhole) {
  const std::vector<std::string> lines = {
      "See [\\#12](https://example.org/12) now.",
      "Fixed a crash ([\\#2249](https://example.org/issues/2249)) on start.",
      "[\\#7](https://example.org/7) was fixed.",
      "An ![\\*star](star.png) image.",
      "A **\\#1** item.",
      "Some ~~\\*old~~ text.",
  };
  for (const auto& line : lines) {
    SCOPED_TRACE(line);
    const std::string source = "Hello there.\n\n" + line + "\n";
    auto doc = load(source);
    auto result = md::assemble_translation(doc, translate_all(*doc));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->text, "Ifmmp uifsf.\n\n" + line + "\n");
    EXPECT_EQ(result->untranslated_lines, (std::vector<std::size_t>{3}));
    const std::string html = cmark_html(line), saved = cmark_html(result->text);
    EXPECT_NE(saved.find(html), std::string::npos) << saved;
  }
}

// A footnote definition right under reference definitions is a footnote, as cmark-gfm reads it:
// its text is translated and the saved file keeps the footnote.
TEST(MarkdownAssembly, AFootnoteRightUnderReferenceDefinitionsStaysAFootnote) {
  const std::vector<std::string> definitions = {
      "[ref]: https://example.org/ref\n",
      "[ref]: https://example.org/ref \"A title\"\n[other]: https://example.org/other\n",
  };
  for (const auto& defs : definitions) {
    SCOPED_TRACE(defs);
    const std::string source = "Text with a note[^note] and a [link][ref].\n\n" + defs + "[^note]: The note text.\n";
    ASSERT_NE(cmark_html(source).find("<li id=\"fn-note\">"), std::string::npos) << cmark_html(source);
    auto doc = load(source);
    auto result = md::assemble_translation(doc, translate_all(*doc));
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->untranslated_lines.empty());
    EXPECT_TRUE(result->text.ends_with("\n\n" + defs + "[^note]: Uif opuf ufyu.\n")) << result->text;
    const std::string html = cmark_html(result->text);
    EXPECT_NE(html.find("<li id=\"fn-note\">\n<p>Uif opuf ufyu."), std::string::npos) << html;
  }
}
