// Hy-MT2 and Index-Translate prompt texts, pair rules, built-in terms and echo tests.

#include <gtest/gtest.h>

#include "engine/hy_mt2.hpp"

using namespace engine;
using namespace engine::hy_mt2;

namespace {

// Fields other than the pair keep their defaults, so a prompt built from this shows the effect of
// the languages alone. Tests set context, style, glossary or history on top of it.
RequestOptions opts(std::string source, std::string target) {
  RequestOptions o;
  o.source = std::move(source);
  o.target = std::move(target);
  return o;
}

// A failed build comes back as text starting with "ERROR: ", so a test compares prompts and
// refusals with the same EXPECT_EQ. When frags is given, it collects the fragments in the order
// prompt_text reports them.
std::string hy(const RequestOptions& o, std::string_view text, std::vector<HistoryEntry> history = {},
               bool markers = false, bool self_closing = false, std::vector<std::string>* frags = nullptr) {
  // The request keeps a pointer to o. A temporary from opts() is still fine as the argument,
  // because it lives until the end of the full expression that calls hy.
  TranslationRequest r{&o, std::move(history), text};
  auto t = prompt_text(r, markers, self_closing, [&](std::string_view f) {
    if (frags) frags->emplace_back(f);
  });
  return t ? *t : "ERROR: " + t.error().message();
}

std::string ix(const RequestOptions& o, std::string_view text, std::vector<HistoryEntry> history = {},
               bool markers = false) {
  TranslationRequest r{&o, std::move(history), text};
  auto t = index_prompt_text(r, markers, false);
  return t ? *t : "ERROR: " + t.error().message();
}

}  // namespace

TEST(HyMt2Prompt, EnglishAndChineseForms) {
  std::vector<std::string> frags;
  EXPECT_EQ(hy(opts("en", "ja"), "Hello.", {}, false, false, &frags),
            "Translate only the [Source Text] from English into Japanese. Output only the translation.\n\n"
            "[Source Text]\nHello.");
  // These are prompt pieces that a model may echo. The comparison is on a vector, so their order
  // and number count as well as their wording.
  EXPECT_EQ(frags, (std::vector<std::string>{"[Source Text]", "Output only the translation."}));

  EXPECT_EQ(
      hy(opts("en", "ko"), "Hi"),
      "Translate only the [Source Text] from English into Korean. Preserve all meaning and information. "
      "Output only the translation.\n\n[Source Text]\nHi");

  // Sets every optional block at once to pin their order: context, earlier translations,
  // instruction, style, glossary, source text. Both glossary terms are listed although the text
  // "Hi" contains neither, and a quote inside a term is escaped with a backslash.
  RequestOptions c = opts("en", "ja");
  c.context = "Travel guide";
  c.style = Style::Polite;
  c.glossary = {{"Tower Bridge", "Tower-Brücke"}, {"say \"hi\"", "x"}};
  EXPECT_EQ(hy(c, "Hi", {{"A", "B"}}),
            "[Background Information]\nTravel guide\n\n[Earlier translations for reference]\nA → B\n\n"
            "Translate only the [Source Text] from English into Japanese. Output only the translation.\n"
            "The translation style must strictly conform to [敬体（です・ます調）].\n"
            "Use these fixed translations for matching terms:\n\"Tower Bridge\" → \"Tower-Brücke\"\n"
            "\"say \\\"hi\\\"\" → \"x\"\n\n[Source Text]\nHi");

  // A Chinese source or target switches to the Chinese instruction. Without a context the text
  // follows the instruction directly; with one, as in the next case, both blocks get their own
  // headings.
  EXPECT_EQ(hy(opts("ja", "zh-hant"), "こんにちは"),
            "将以下文本翻译为繁体中文，注意只需要输出翻译后的结果，不要额外解释：\n\nこんにちは");
  RequestOptions z = opts("zh-hans", "en");
  z.context = "背景";
  EXPECT_EQ(hy(z, "你好"),
            "〖背景信息〗\n背景\n\n请结合背景信息将以下文本翻译为英语，只输出翻译后的正文，不要添加标题或解释"
            "。\n〖待翻译文本〗\n你好");
}

TEST(HyMt2Prompt, MarkersPairsAndStyles) {
  const std::string with = hy(opts("en", "de"), "<a i=\"1\">Hi</a>", {}, true);
  EXPECT_NE(with.find(" Keep each <a i=\"N\"> opening marker and </a> closing marker unchanged."),
            std::string::npos);
  // The marker sentence needs more than the flag. An empty index drops it, even when a well-formed
  // opening marker comes first, and so does a text with no marker.
  for (const char* text : {"<a i=\"\">Hi</a>", "<a i=\"1\">x <a i=\"\">y</a>", "plain"})
    EXPECT_EQ(hy(opts("en", "de"), text, {}, true).find("Keep each"), std::string::npos) << text;
  EXPECT_EQ(hy(opts("ja", "fr"), "x"),
            "ERROR: the selected model requires a supported explicit language pair (HyMt2)");
  // Leaving the source unset gives the same error as an unsupported pair, so the source language
  // is not guessed for this family.
  RequestOptions none;
  none.target = "ja";
  EXPECT_EQ(hy(none, "x"), "ERROR: the selected model requires a supported explicit language pair (HyMt2)");
  RequestOptions s = opts("en", "de");
  s.style = Style::Plain;
  EXPECT_EQ(hy(s, "x"), "ERROR: a style (form) requires the target language to be ja");
  // The pair tables differ by family: ja to ko exists for Hy-MT2 and not for Index-Translate. The
  // sizes below are exact, so adding or removing a pair means updating them.
  EXPECT_TRUE(pair_names(Family::HyMt2, opts("ja", "ko")).has_value());
  EXPECT_FALSE(pair_names(Family::Index, opts("ja", "ko")).has_value());
  EXPECT_EQ(pair_table(Family::HyMt2).size(), 48u);
  EXPECT_EQ(pair_table(Family::Index).size(), 20u);
}

TEST(HyMt2Prompt, BuiltinTerms) {
  // Near misses sit beside the matches. One date after "by" gives a term, but two dates or the
  // impossible 32 March give none. "Submit" at the start of the sentence adds its own term, while
  // "Please submit" leaves just "by".
  const struct {
    const char* source;
    const char* target;
    const char* text;
    const char* terms;  // the term lines, or "" for none
  } cases[] = {
      {"en", "nl", "Please submit the form by 15 March.", "\n\"by\" → \"uiterlijk op\""},
      {"en", "nl", "Submit the form by 15 March.", "\n\"Submit\" → \"Dien\"\n\"by\" → \"uiterlijk op\""},
      {"en", "nl", "Send it by 15 March or by 16 March.", ""},
      {"en", "nl", "Please submit the form by 32 March.", ""},
      {"en", "cs", "1. Do not open the sealed box.", "\n\"Do not open\" → \"Neotevírejte\""},
      {"en", "cs", "Do not open the door slowly", "\n\"Do not open\" → \"Neotevírejte\""},
      {"en", "cs", "Do not open it", ""},
      {"en", "it", "The editor approves the article.", "\n\"editor\" → \"redattore\""},
      {"en", "it", "The editor approves the video.", ""},
      {"nl", "en", "Upload de opnamen van het concert.", "\n\"opnamen\" → \"recordings\""},
      {"en", "cs", "Do not open the <box>", ""},
  };
  for (const auto& c : cases) {
    const std::string p = hy(opts(c.source, c.target), c.text);
    const std::size_t at = p.find("Use these fixed translations for matching terms:");
    if (*c.terms == '\0') {
      EXPECT_EQ(at, std::string::npos) << c.text;
    } else {
      ASSERT_NE(at, std::string::npos) << c.text;
      // Each expected string begins with a line feed because the cut starts right behind the
      // heading's colon. It ends before the blank line that introduces the source text, so an
      // extra term line would fail the comparison.
      const std::size_t from =
          at + std::string_view("Use these fixed translations for matching terms:").size();
      EXPECT_EQ(p.substr(from, p.find("\n\n[Source Text]") - from), c.terms) << c.text;
    }
  }
  // A context, even a single letter, keeps this built-in term out of the prompt.
  RequestOptions ctx = opts("en", "cs");
  ctx.context = "x";
  EXPECT_EQ(hy(ctx, "Do not open the box").find("Neotevírejte"), std::string::npos);
}

TEST(IndexPrompt, SimpleAndFullForms) {
  EXPECT_EQ(ix(opts("en", "ja"), "Hello."),
            "user\n请将以下英语文本翻译为日语，直接输出翻译结果，不要进行任何解释。\n\nHello.");
  RequestOptions c = opts("en", "ja");
  // A context alone is enough to move from the short form to the full one, where the source comes
  // first and the constraints follow as a numbered list.
  c.context = "Travel guide";
  EXPECT_EQ(
      ix(c, "Hello."),
      "user\n请将以下英语文本翻译成日语，并且严格遵循所有约束要求。\n\n【源文】\nHello.\n\n【约束要求】\n"
      "1. 【注意】语境：Travel guide\n\n只输出译文，不要有任何额外说明。");
  EXPECT_EQ(ix(opts("en", "ja"), "Hi", {}, true),
            "user\n请将以下英语文本翻译为日语，直接输出翻译结果，不要进行任何解释。\n\n"
            "保留所有 <a i=\"N\"> 和 </a> 标记及其顺序，不要添加、删除或更改标记。\n\nHi");
  RequestOptions g = opts("en", "ja");
  // Matching ignores case and runs of spaces: "Tower  Bridge" is found in "the tower bridge opens"
  // and printed with one space. "absent" does not occur in the text, so it is left out and the
  // numbering still runs 1, 2, 3.
  g.glossary = {{"Tower  Bridge", "タワー ブリッジ"}, {"absent", "x"}};
  g.context = "c";
  const std::string full = ix(g, "the tower bridge opens", {{"a  b", "c"}});
  EXPECT_NE(full.find("1. 【硬性要求】专名/术语对照: Tower Bridge→タワー ブリッジ\n2. 【注意】语境：c\n3. "
                      "【注意】前文译法: a b→c\n"),
            std::string::npos)
      << full;
  // The target is ja, which Hy-MT2 accepts for a style, so the refusal here comes from the model
  // family and not from the language.
  RequestOptions st = opts("en", "ja");
  st.style = Style::Plain;
  EXPECT_EQ(ix(st, "x"), "ERROR: the selected model does not support a style override");
}

TEST(EchoTests, IndexFragmentsAndStructureLines) {
  IndexEchoSettings on{true, true};
  // What matters is the comparison with the source. A heading the source lacks is an echo; in the
  // next check the source holds the same heading, so the output may hold it too.
  EXPECT_TRUE(index_echo(on, "Hello", "【源文】Hello"));
  EXPECT_FALSE(index_echo(on, "【源文】Hello", "【源文】こんにちは"));
  EXPECT_FALSE(index_echo(IndexEchoSettings{false, false}, "Hello", "【源文】"));
  // With the second flag off, an output without any prompt heading still counts as an echo: it has
  // a bracketed line after a blank one, and the source has none.
  IndexEchoSettings full{true, false};
  EXPECT_TRUE(index_echo(full, "a\nb", "x\n\n[y]"));
  // Three lines carry brackets but the count is two; "[c]" differs from "[b]" in having no blank
  // line before it.
  EXPECT_EQ(structure_lines("1. 【a】\n\n[b]\n[c]"), 2u);
  EXPECT_EQ(strip_paired_markers("x <a i=\"3\">in</a> y <a i=\"4\"/>"), "x in y <a i=\"4\"/>");
  // Matches do not overlap: "aa" could start at offsets 0, 1 and 2 of "aaaa", but the search
  // continues behind each hit and finds two.
  EXPECT_EQ(count_occurrences("aaaa", "aa"), 2u);
}
