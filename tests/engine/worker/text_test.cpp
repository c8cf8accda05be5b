// Text operations: UTF-8 assembly, repetition detection, segmentation and packing,
// line folding and repair, history selection, log classification and the bridge wrapper.

#include <gtest/gtest.h>

#include "desktop/apple_translation.hpp"
#include "engine/document.hpp"
#include "engine/llama.hpp"
#include "engine/metal_report.hpp"
#include "engine/repetition.hpp"
#include "engine/worker.hpp"
#include "engine/worker_detail.hpp"

using namespace engine;
using namespace engine::document;

// take_complete_utf8 returns the finished characters and leaves an unfinished sequence in its
// argument for the next call. A byte that can't belong to a character becomes U+FFFD: in the last
// row FF is replaced, while E2 may still begin a three-byte character and stays pending.
TEST(Utf8Assembly, CompleteCharactersOnly) {
  const struct {
    std::string pending;
    std::string emitted, left;
  } cases[] = {
      {"abc", "abc", ""},
      {"a\xE2\x82", "a", "\xE2\x82"},
      {"\xE2\x82\xAC", "€", ""},
      {"a\x80z", "a\xEF\xBF\xBDz", ""},
      {"\xFF\xE2", "\xEF\xBF\xBD", "\xE2"},
  };
  for (const auto& c : cases) {
    // The call changes its argument, so it gets a copy and the remainder is read back from p.
    std::string p = c.pending;
    EXPECT_EQ(llama::take_complete_utf8(p), c.emitted);
    EXPECT_EQ(p, c.left);
  }
}

// Tokens are pushed one at a time until a report comes back, then cut_point tells how many output
// tokens to keep. The prompt given to the constructor counts twice: repetition in it can raise the
// threshold and lets more of the output survive the cut.
TEST(Repetition, ThresholdsAndCuts) {
  using repetition::RepetitionDetector;
  {
    // Nothing repeats in this prompt and it has no 7, so the run is reported at the 64th token,
    // with period 1 from index 0, and the cut keeps a single 7.
    RepetitionDetector d({1, 2, 3, 4});
    EXPECT_EQ(d.threshold(), 64u);
    std::optional<repetition::Report> r;
    int n = 0;
    while (!r) {
      r = d.push(7);
      ++n;
    }
    EXPECT_EQ(n, 64);
    EXPECT_EQ(r->period, 1u);
    EXPECT_EQ(r->start, 0u);
    EXPECT_EQ(d.cut_point(r->period, r->start), 1u);
  }
  {
    // The prompt itself has two 7s in a row, so the output may keep two as well and the cut moves
    // from 1 to 2.
    RepetitionDetector d({5, 7, 7, 6});
    std::optional<repetition::Report> r;
    while (!r) r = d.push(7);
    EXPECT_EQ(d.cut_point(r->period, r->start), 2u);
  }
  {
    // A 10-token phrase needs a 64-token stretch; a 40-token phrase three copies.
    for (std::size_t period : {10u, 40u}) {
      RepetitionDetector d({});
      // j ends up as the number of pushed tokens. Period 10 is reported after 64, which is six
      // copies and four tokens; period 40 needs 3 x 40 = 120, since 64 tokens would not even hold
      // two copies.
      std::size_t j = 0;
      std::optional<repetition::Report> r;
      while (!r) r = d.push(static_cast<Token>(100 + (j++ % period)));
      EXPECT_EQ(j, period == 10 ? 64u : 120u);
      EXPECT_EQ(r->period, period);
    }
  }
  {
    // A source that repeats a 10-token phrase five times allows as much in the output.
    std::vector<Token> prompt;
    for (int i = 0; i < 50; ++i) prompt.push_back(200 + i % 10);
    // The repeated stretch of 50 prompt tokens lifts the threshold from 64 to 100, and the cut
    // then leaves 50 output tokens, the five copies the prompt has.
    RepetitionDetector d(prompt);
    EXPECT_EQ(d.threshold(), 100u);
    std::size_t j = 0;
    std::optional<repetition::Report> r;
    while (!r) r = d.push(static_cast<Token>(200 + (j++ % 10)));
    EXPECT_EQ(d.cut_point(r->period, r->start), 50u);
  }
  {
    // Three copies of a 129-token phrase take 387 tokens, so 400 pushes go past the count that was
    // enough for the 40-token phrase. No report may come: a phrase this long is not looked for.
    RepetitionDetector d({});
    for (int k = 0; k < 400; ++k) EXPECT_FALSE(d.push(static_cast<Token>(k % 129)).has_value());
  }
}

namespace {
// Serves as the token counter, so that budgets can be checked by counting words. A word begins
// where a character other than space, line feed or tab follows one of these or the start of the
// text; a carriage return therefore counts as part of a word.
std::uint64_t words(std::string_view t) {
  std::uint64_t n = 0;
  bool in = false;
  for (char c : t) {
    const bool w = c != ' ' && c != '\n' && c != '\t';
    if (w && !in) ++n;
    in = w;
  }
  return n;
}
// Turns pieces back into strings. The offsets are bytes with end exclusive, so s must be the very
// text that was split.
std::vector<std::string> texts(std::string_view s, const std::vector<TextPiece>& ps) {
  std::vector<std::string> out;
  for (const auto& p : ps) out.emplace_back(s.substr(p.start, p.end - p.start));
  return out;
}
}  // namespace

TEST(Segmentation, BlocksSentencesAndBudgets) {
  // The line holding only a space separates blocks just as an empty line does, while the single
  // line feed before "three" stays inside its block. White space around a block lies outside its
  // range.
  const std::string t = "\n  One two.\nthree\n \n\nFour five.  \n";
  EXPECT_EQ(texts(t, split_blocks(t, true)), (std::vector<std::string>{"One two.\nthree", "Four five."}));
  EXPECT_EQ(split_blocks("   \n  ", true).size(), 0u);

  // An ideographic full stop ends a sentence with no space after it, and the closing bracket that
  // follows stays with the sentence it closes. The rest of the text becomes a piece even without
  // an end mark.
  const std::string s = "First one. Second one! 第三。「第四。」Last";
  EXPECT_EQ(texts(s, split_sentences(s, {0, s.size(), s.size()}, false)),
            (std::vector<std::string>{"First one.", "Second one!", "第三。", "「第四。」", "Last"}));
  EXPECT_TRUE(ends_sentence("end.\")"));
  EXPECT_TRUE(ends_sentence("「x」"));
  EXPECT_FALSE(ends_sentence("no end"));

  // A long piece without any cut point ends in fixed-length pieces.
  const std::string longword(100, 'x');
  std::vector<TextPiece> out;
  // The cost is half the byte count, so the whole word costs 50 against a budget of 10. The checks
  // that follow require pieces that touch each other from 0 to 100, so that no byte is lost or
  // doubled at a cut.
  split_to_budget(
      longword, {0, 100, 100}, 0, 10, [](std::string_view v) { return v.size() / 2; }, out);
  ASSERT_GT(out.size(), 1u);
  EXPECT_EQ(out.front().start, 0u);
  EXPECT_EQ(out.back().end, 100u);
  for (std::size_t i = 1; i < out.size(); ++i) EXPECT_EQ(out[i].start, out[i - 1].end);

  // The first line has 10 words, more than the budget of 6, so cutting at the line feed is not
  // enough and the sentence end is used too. Two neighbouring sentences never share a piece, as 5
  // + 5 is over the budget.
  const std::string para = "a b c d e. f g h i j.\nk l m n o.";
  std::vector<TextPiece> lines;
  split_to_budget(para, {0, para.size(), para.size()}, 0, 6, words, lines);
  EXPECT_EQ(texts(para, lines), (std::vector<std::string>{"a b c d e.", "f g h i j.", "k l m n o."}));
}

// Each paragraph has 7 words: two of them cost 14 and fit into 20, three cost 21 and do not.
TEST(Segmentation, PackingCoversTheText) {
  std::string text;
  for (int i = 0; i < 30; ++i) text += "Paragraph " + std::to_string(i) + " has some words in it.\n\n";
  NormalizedText n = normalize_line_breaks(text);
  auto packed = pack_chunks(n.text, 20, words, split_paragraphs(n));
  ASSERT_GT(packed.chunks.size(), 3u);
  // leading is the text before the first chunk. A chunk's own text ends at end, and next is where
  // the following chunk must start, so walking along next shows that chunks and the gaps between
  // them cover everything once.
  std::size_t pos = packed.leading.size();
  for (const auto& c : packed.chunks) {
    EXPECT_EQ(c.start, pos);
    EXPECT_LE(words(std::string_view(n.text).substr(c.start, c.end - c.start)), 20u);
    pos = c.next;
  }
  // The walk ran over n.text but is compared with the raw length, so this also requires that
  // normalising joins nothing across the blank lines.
  EXPECT_EQ(pos, text.size());
}

// The threshold is the number of line breaks in a row from which a run is folded; shorter runs
// stay as they are. A folded run becomes one space between Latin words and nothing between CJK
// characters.
TEST(Folding, ThresholdsAndRepair) {
  EXPECT_EQ(fold_line_breaks("two\nwords", 1), "two words");
  EXPECT_EQ(fold_line_breaks("日本\n語", 1), "日本語");
  EXPECT_EQ(fold_line_breaks("two\nwords", 2), "two\nwords");
  // The last run has one break, under the threshold of 2, and stays. In the next check it has two,
  // is folded, and leaves no space because no text follows it.
  EXPECT_EQ(fold_line_breaks("two\n\nwords\n", 2), "two words\n");
  EXPECT_EQ(fold_line_breaks("two\n\nwords\n\n", 2), "two words");
  EXPECT_EQ(fold_line_breaks("\nlead", 1), "lead");
  // The source has no blank line but the output does, so the run shrinks to one line end in the
  // style of the source. An empty optional means there is nothing to repair, as in the next check,
  // where the source has a blank line too.
  EXPECT_EQ(repair_line_breaks("a\r\nb", "x\n\ny"), std::optional<std::string>("x\r\ny"));
  EXPECT_EQ(repair_line_breaks("a\n\nb", "x\n\ny"), std::nullopt);
  EXPECT_EQ(repair_line_breaks("a\nb", "x\n  \n y"), std::optional<std::string>("x\n y"));
}

// history and costs run side by side: costs[i] is the price of history[i], and the newest entry is
// last.
TEST(History, NewestEntriesWithinTheBudget) {
  ChunkRunState s;
  s.history = {{"a", "A"}, {"b", "B"}, {"c", "C"}};
  s.costs = {10, 20, 30};
  // Counting from the newest, 30 + 20 fills the budget exactly and 10 more would exceed it, so "b"
  // and "c" remain, still oldest first.
  s.history_budget = 50;
  auto h = select_history(s);
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[0].source, "b");
  // The newest entry costs 30 and does not fit. Selection stops there instead of falling back to
  // "b" or "a", which would fit but would leave a hole in the history.
  s.history_budget = 25;
  EXPECT_TRUE(select_history(s).empty());
  s.count = words;
  s.history_budget = 100;
  // A translation of white space alone is not stored, so the size stays at 3; the next one is
  // stored with its outer spaces trimmed.
  remember_translation(s, "src", "  \n ");
  EXPECT_EQ(s.history.size(), 3u);
  remember_translation(s, "src", " done ");
  EXPECT_EQ(s.history.back().translation, "done");
}

// The counter returns bytes, which makes the cost of the context equal to its length. In both
// results the history budget is twice the chunk budget: 1344 for 672 and 128 for 64.
TEST(Budgets, FromTheContextLength) {
  auto count = [](std::string_view t) -> std::uint64_t { return t.size(); };
  RequestOptions o;
  o.target = "ja";
  auto b = compute_budgets(o, count, 4096, 1024, 4096);
  EXPECT_EQ(b.chunk, 672u);
  EXPECT_EQ(b.history, 1344u);
  // This context alone costs 5000, more than the 4096 passed in. The chunk budget then rests at 64
  // instead of dropping to zero or wrapping around.
  o.context = std::string(5000, 'x');
  b = compute_budgets(o, count, 4096, 1024, 4096);
  EXPECT_EQ(b.chunk, 64u);
  EXPECT_EQ(b.history, 128u);
}

// The rows come in near pairs that show how exact the match is. A failed CPU buffer counts as out
// of memory only with further wording around it, "failed to read magic" must end the text apart
// from white space, and a capital F already prevents a match.
TEST(LogCapture, Classification) {
  using worker::classify_load_error;
  const struct {
    const char* text;
    LoadFailureKind kind;
  } cases[] = {
      {"failed to allocate CPU buffer of size 12 (out of memory)", LoadFailureKind::OutOfMemory},
      {"failed to allocate CPU buffer", LoadFailureKind::Unclassified},
      {"failed to allocate compute pp buffers", LoadFailureKind::OutOfMemory},
      {"error loading model: unable to allocate CPU buffer", LoadFailureKind::OutOfMemory},
      {"invalid magic characters: 'This'", LoadFailureKind::InvalidFile},
      {"failed to read magic\n  ", LoadFailureKind::InvalidFile},
      {"failed to read magic number", LoadFailureKind::Unclassified},
      {"Failed to read magic", LoadFailureKind::Unclassified},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_load_error(c.text), c.kind) << c.text;
  // A known decode code is printed with its name, an unknown one such as 7 still gives a full
  // message ending in "unknown".
  EngineError e = EngineError::decode(1);
  std::string sink;
  worker::fmt_engine_error(e, sink);
  EXPECT_EQ(sink, "decode failed: Decode Error 1: NoKvCacheSlot");
  EXPECT_EQ(EngineError::decode(7).message(), "decode failed: Decode Error 7: unknown");
}

// The device is read out of the description: the name follows the equals sign and the readable
// part follows the dash. Both NPU and the "(selected)" mark are needed; a selected GPU or an NPU
// without the mark yields no device.
TEST(Devices, OpenVinoRule) {
  llama::InferenceDevice d;
  d.backend = "OPENVINO";
  d.description = "GGML_OPENVINO_DEVICE=NPU (selected) - Intel AI Boost";
  auto npu = llama::openvino_device(d);
  ASSERT_TRUE(npu);
  EXPECT_EQ(npu->name, "NPU");
  EXPECT_EQ(npu->kind, llama::DeviceKind::Npu);
  EXPECT_EQ(npu->description, "Intel AI Boost");
  d.description = "GGML_OPENVINO_DEVICE=GPU (selected) - x";
  EXPECT_FALSE(llama::openvino_device(d));
  d.description = "GGML_OPENVINO_DEVICE=NPU - x";
  EXPECT_FALSE(llama::openvino_device(d));
  EXPECT_FALSE(tolvane::backend::metal_shader_selection_text().has_value());
}

namespace {
// Bridge takes plain function pointers, which can't carry an object, so the state of the fake
// lives in static members. A test sets status and reply before the call and resets freed, since
// the values persist from one call to the next.
struct FakeBridge {
  static inline int status = 0;
  static inline const char* reply = nullptr;
  static inline int freed = 0;
  static std::int32_t query(const char*, const char*) { return status; }
  // The reply is handed over as a heap copy that the receiver owns and must give back through
  // release, whatever the status says. strdup matches the free() there.
  static std::int32_t translate(const char*, const char*, const char*, char** out) {
    *out = reply ? strdup(reply) : nullptr;
    return status;
  }
  static void release(char* p) {
    // Counted before the pointer is looked at, so even a release of null would show up in the
    // test.
    ++freed;
    free(p);
  }
};
}  // namespace

TEST(SystemTranslator, CodesStatusesAndOwnership) {
  using namespace desktop::apple_translation;
  // Codes are mapped, not just checked: the script subtag gets its capital and "pt" gains a
  // region. A bare "zh" names no script and has no mapping.
  EXPECT_EQ(apple_language_code("zh-hans"), std::optional<std::string_view>("zh-Hans"));
  EXPECT_EQ(apple_language_code("pt"), std::optional<std::string_view>("pt-BR"));
  EXPECT_FALSE(apple_language_code("zh"));
  EXPECT_FALSE(apple_language_code("sv"));
  const Bridge fake{FakeBridge::query, FakeBridge::translate, FakeBridge::release};
  // Text is expected only for status 0 together with a reply; status 0 without one is a failure.
  // In the rows with text the error field is never read. Invalid UTF-8 in a reply is replaced by
  // U+FFFD, not rejected.
  const struct {
    int status;
    const char* reply;
    std::optional<std::string> text;
    SystemTranslationError error;
  } cases[] = {
      {0, "Bonjour", "Bonjour", {}},
      {0, "bad \xFF", "bad \xEF\xBF\xBD", {}},
      {0, nullptr, std::nullopt, SystemTranslationError::Failed},
      {1, "partial", std::nullopt, SystemTranslationError::Failed},
      {2, nullptr, std::nullopt, SystemTranslationError::NotInstalled},
      {-1, nullptr, std::nullopt, SystemTranslationError::Unavailable},
  };
  for (const auto& c : cases) {
    FakeBridge::status = c.status;
    FakeBridge::reply = c.reply;
    FakeBridge::freed = 0;
    auto r = translate_with(fake, "en", "fr", "Hello");
    if (c.text) {
      ASSERT_TRUE(r);
      EXPECT_EQ(*r, *c.text);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
    // A reply is released exactly once, also when the status is an error, as in the "partial" row;
    // without a reply release must not be called at all.
    EXPECT_EQ(FakeBridge::freed, c.reply ? 1 : 0);
  }
  // The fake still holds status -1 from the last row, which would give Unavailable. The different
  // errors here show that both inputs are refused before that status counts.
  EXPECT_EQ(translate_with(fake, "sv", "fr", "x").error(), SystemTranslationError::NotInstalled);
  // The length 3 is given because a view built from the literal alone would end at the zero byte.
  // The bridge takes C strings, so it would see only "a".
  EXPECT_EQ(translate_with(fake, "en", "fr", std::string_view("a\0b", 3)).error(),
            SystemTranslationError::Failed);
  // The Linux bridge has no service.
  EXPECT_EQ(translate("en", "fr", "Hello").error(), SystemTranslationError::Unavailable);
}

namespace {
// The lines of a paragraph wrapped at about width characters.
std::string wrap(const std::string& text, std::size_t width) {
  std::string out, line;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t sp = text.find(' ', pos);
    std::string word = text.substr(pos, sp == std::string::npos ? std::string::npos : sp - pos);
    // The 1 is the space before the word. At width 64, a line of 60 characters still takes a word
    // of three (60 + 1 + 3) but not one of four. A word longer than the width gets a line to
    // itself, as an empty line is never broken.
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      out += line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
    pos = sp == std::string::npos ? text.size() : sp + 1;
  }
  return out + line;
}
// Lowercase running text with one full stop, at the very end, so that no line break in the wrapped
// form falls on a sentence end.
const std::string prose =
    "the quick brown fox jumps over the lazy dog while the reader keeps reading this rather long sentence "
    "that has been wrapped by a mail program at a fixed width so that every line breaks in the middle of "
    "running text and the translation model would otherwise see short pieces instead of whole sentences "
    "here.";
}  // namespace

TEST(Normalize, WrappedLinesAreJoined) {
  // "Intro " is put in front after wrapping, so the joined text must equal the prose with the same
  // prefix, and one joined range covers all of it.
  const std::string src = "Intro " + wrap(prose, 64);
  NormalizedText n = normalize_line_breaks(src);
  EXPECT_EQ(n.text, "Intro " + prose);
  ASSERT_FALSE(n.joins.empty());
  ASSERT_EQ(n.joined_ranges.size(), 1u);
  EXPECT_EQ(n.joined_ranges[0], (std::pair<std::size_t, std::size_t>{0, n.text.size()}));
  // A position after a join maps back to the same word in the source.
  const std::size_t at = n.text.find("reading");
  EXPECT_EQ(src.substr(n.to_source(at), 7), "reading");
  // Position 3 lies before the first join, where both texts have the same offsets.
  EXPECT_EQ(n.to_source(3), 3u);
}

TEST(Normalize, BreaksThatStay) {
  const std::string hyphen = wrap(prose, 64);
  const std::size_t first_break = hyphen.find('\n');
  // A hyphen is put at the end of the first line, which makes "reader-" followed by "keeps". The
  // join must give "reader-keeps", with no space after the hyphen.
  std::string with_hyphen = hyphen.substr(0, first_break) + "-\n" + hyphen.substr(first_break + 1);
  NormalizedText h = normalize_line_breaks(with_hyphen);
  EXPECT_NE(h.text.find("-" + hyphen.substr(first_break + 1, 5)), std::string::npos) << h.text;

  // Each of these texts must come back unchanged. Apart from the first, their lines are long
  // enough to look wrapped, so it is the kind of line that keeps the breaks.
  const struct {
    const char* name;
    std::string text;
  } kept[] = {
      {"short lines", "Short line\nanother short line\nand a third one"},
      {"log lines",
       "2024-01-01 INFO started the service and all of its many workers now\n"
       "2024-01-01 WARN stopped the service and all of its many workers now\n"
       "2024-01-01 INFO started the service and all of its many workers now"},
      {"clock times",
       "12:30 the meeting starts in the large room on the second floor today\n"
       "13:30 the meeting ends in the large room on the second floor today ok\n"
       "14:30 the next meeting starts in the small room on the first floor"},
      {"labels",
       "Name: a rather long value that fills most of the line for the test\n"
       "Address: another rather long value that fills most of the line too\n"
       "Phone: yet another rather long value that fills most of the line"},
      {"sentence ends",
       "日本語の文章がここで終わります。これは本当に長い文章ですので終わりです。\n"
       "次の行も文章です。これは本当に長い文章ですので次の行も終わります。\n"
       "最後の行も文章です。これは本当に長い文章ですので最後も終わります。"},
  };
  for (const auto& k : kept) {
    NormalizedText n = normalize_line_breaks(k.text);
    EXPECT_TRUE(n.joins.empty()) << k.name << ": " << n.text;
    EXPECT_EQ(n.text, k.text) << k.name;
  }

  const std::string cjk =
      "日本語の文章がここで折り返されていますので、次の行に続いていることを確認するのです\n"
      "が、これは本当に長い文章ですので次の行にもさらに続いているのでしょうかと思いますがど\n"
      "うでしょうかこの文章はまだ続いていて最後にはちゃんと終わるのですがまだ終わりません\n"
      "でした。";
  NormalizedText c = normalize_line_breaks(cjk);
  EXPECT_EQ(c.text.find('\n'), std::string::npos);
  // The source has no spaces, so one found here would have been put in by a join.
  EXPECT_EQ(c.text.find(' '), std::string::npos);
}

namespace {

// A long wrapped paragraph of lowercase running text (about a dozen lines of 64 characters).
std::vector<std::string> wrapped_lines() {
  // The first copy loses its full stop so that the two copies read as one sentence; a sentence end
  // in the middle could stop a join. Tests replace or extend single lines of the result, mostly
  // lines[4], which has wrapped neighbours on both sides.
  const std::string text = prose.substr(0, prose.size() - 1) + " and then " + prose;
  std::vector<std::string> lines;
  std::string w = wrap(text, 64);
  std::size_t pos = 0;
  while (true) {
    const std::size_t nl = w.find('\n', pos);
    lines.push_back(w.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
    // The last line has no line feed after it; it is stored before the loop ends, so that
    // join_lines restores the wrapped text exactly.
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  return lines;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out;
}

// The line padded with lowercase words to about the width of the wrapped lines.
std::string padded(std::string line) {
  static const char* words[] = {"and", "so", "on", "with", "more", "words", "here"};
  // A short line could keep its break for its length alone, so padding leaves the mark under test
  // as the cause. The size is in bytes, and since a step adds at most six, a line that starts
  // below 58 ends below 64.
  for (std::size_t k = 0; line.size() < 58; ++k) line += std::string(" ") + words[k % 7];
  return line;
}

}  // namespace

// One line inside a wrapped paragraph is replaced. A fixed line must keep the breaks on both sides
// while the rest of the paragraph is still joined; the rows marked false are near misses that must
// be joined like ordinary text.
TEST(Normalize, FixedLinesKeepTheirBreaks) {
  // In the rows with a semicolon it is added after the padding, since it has to be the last
  // character of the line.
  const struct {
    const char* name;
    std::string line;
    bool fixed;
  } cases[] = {
      {"tab", padded("a tab\tinside the line"), true},
      {"dagger", padded("† a footnote mark"), true},
      {"double dagger", padded("‡ another footnote mark"), true},
      {"quote", padded("> a quoted line of mail"), true},
      {"reference mark", padded("※ a note mark"), true},
      {"full-width quote", padded("＞ a full-width quote"), true},
      {"backslash", padded("a back\\slash in the line"), true},
      {"backquote", padded("some `code` in the line"), true},
      {"brace", padded("an object { in the line"), true},
      {"pipe", padded("a table | cell in the line"), true},
      {"equals", padded("an assignment x = y"), true},
      {"box drawing", padded("a box │ drawing line"), true},
      {"two spaces", padded("two  spaces in a row"), true},
      {"arrow", padded("an arrow --> in the line"), true},
      {"statement", padded("call(x) in code") + ";", true},
      {"numbered reference", padded("[12] a numbered reference"), true},
      {"clock", padded("9:05 a clock time"), true},
      {"clock in brackets", padded("[12:30] a clock time in brackets"), true},
      {"iso time stamp", padded("2024-01-02T10:00 a time stamp"), true},
      {"date and level", padded("2024-01-02 ERROR a log line"), true},
      {"date and clock", padded("2024-01-02 10:00:01 a log line"), true},
      {"label", padded("Reference: a label line"), true},
      {"full-width colon label", padded("Reference：a label line"), true},
      {"date without a level", padded("2024-01-02 then the text goes on"), false},
      {"long label", padded("Averyveryverylonglabel: text"), false},
      {"label with a space", padded("two words: text"), false},
      {"semicolon without brackets", padded("a clause") + ";", false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines = wrapped_lines();
    ASSERT_GE(lines.size(), 10u);
    lines[4] = c.line;
    const std::string src = join_lines(lines);
    const NormalizedText n = normalize_line_breaks(src);
    // Holds for fixed lines too: one such line must not stop the whole paragraph from being
    // treated as wrapped.
    EXPECT_FALSE(n.joins.empty()) << c.name << ": " << n.text;
    if (c.fixed) EXPECT_NE(n.text.find("\n" + c.line + "\n"), std::string::npos) << c.name << ": " << n.text;
    else EXPECT_NE(n.text.find(" " + c.line + " "), std::string::npos) << c.name << ": " << n.text;
  }
}

// An item differs from a fixed line in that the break before it also counts as a paragraph break
// and is listed in hard_breaks. The two rows marked false lack the space after the hyphen or have
// two letters, and are joined with a space.
TEST(Normalize, ListItemsStartParagraphs) {
  const struct {
    const char* name;
    std::string start;
    bool item;
  } cases[] = {
      {"small square", "▪ ", true},
      {"white circle", "○ ", true},
      {"black circle", "● ", true},
      {"white bullet", "◦ ", true},
      {"bullet", "• ", true},
      {"triangular bullet", "‣ ", true},
      {"katakana middle dot", "・", true},
      {"hyphen", "- ", true},
      {"plus", "+ ", true},
      {"asterisk", "* ", true},
      {"em dash", "\u2014 ", true},
      {"full-width hyphen", "\uFF0D ", true},
      {"roman numeral in parentheses", "(iv) ", true},
      {"letter and full stop", "b. ", true},
      {"number and parenthesis", "3) ", true},
      {"number in full-width parentheses", "（2） ", true},
      {"number and full stop", "12. ", true},
      {"upper roman numeral", "IV. ", true},
      {"number and colon", "3: ", true},
      {"number and ideographic comma", "1、", true},
      {"number and full-width full stop", "2．", true},
      {"hyphen without a space", "-", false},
      {"two letters", "bb. ", false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines = wrapped_lines();
    lines[4] = padded(c.start + "item text");
    const std::string src = join_lines(lines);
    const NormalizedText n = normalize_line_breaks(src);
    const std::size_t at = n.text.find(lines[4]);
    ASSERT_NE(at, std::string::npos) << c.name << ": " << n.text;
    if (c.item) {
      // With at equal to 0, at - 1 would wrap around, so the test stops here in that case.
      ASSERT_GT(at, 0u) << c.name;
      EXPECT_EQ(n.text[at - 1], '\n') << c.name << ": " << n.text;
      // hard_breaks holds byte offsets of line feeds in the normalised text, in ascending order,
      // which binary_search relies on.
      EXPECT_TRUE(std::binary_search(n.hard_breaks.begin(), n.hard_breaks.end(), at - 1)) << c.name;
    } else {
      EXPECT_EQ(n.text.substr(at - 1, 1), " ") << c.name << ": " << n.text;
    }
  }
}

// An item is joined to its continuation after a single break, whereas plain text needs more than
// two candidate breaks to count as wrapped. The item goes on only while lines are indented under
// it and no sentence has ended.
TEST(Normalize, ItemContinuationHeadingAndIndentedParagraph) {
  const struct {
    const char* name;
    std::string text;
    std::string expected;
    std::vector<std::size_t> hard_breaks;
  } cases[] = {
      // An item line followed by a more indented line that goes on is one item.
      {"item continued",
       "- Shopping list for the week\n  Apples and pears",
       "- Shopping list for the week Apples and pears",
       {}},
      {"item ended by a sentence", "- Buy apples.\n  Then pears", "- Buy apples.\n  Then pears", {}},
      {"item continued twice",
       "- Shopping list for the week\n  Apples and pears\n  and plums",
       "- Shopping list for the week Apples and pears and plums",
       {}},
      {"item closed by a dedent",
       "- Shopping list for the week\n  Apples and pears\nand plums",
       "- Shopping list for the week Apples and pears\nand plums",
       {}},
      {"next item", "- Apples and pears\n- plums", "- Apples and pears\n- plums", {18}},
      {"indented line after plain text",
       "Shopping list\n  Apples and pears",
       "Shopping list\n  Apples and pears",
       {}},
      // Exactly two candidate breaks: not wrapped, nothing joined.
      {"two candidates",
       "the first long line of running text that goes on and on for a while\n"
       "the second long line of running text that goes on and on for a while\n"
       "the third long line of running text that goes on and on for a while",
       "",
       {}},
  };
  for (const auto& c : cases) {
    const NormalizedText n = normalize_line_breaks(c.text);
    // An empty expected text means that the input comes back unchanged. The 18 in the "next item"
    // row is the length of "- Apples and pears", so it is the offset of the line feed.
    EXPECT_EQ(n.text, c.expected.empty() ? c.text : c.expected) << c.name;
    EXPECT_EQ(n.hard_breaks, c.hard_breaks) << c.name;
  }

  // A short first line before a line that is not its continuation is a heading.
  std::vector<std::string> lines = wrapped_lines();
  lines[0] = "Introduction";
  // The first word is swapped for a capitalised one, so the line can't be read as going on from
  // "Introduction". That word has 12 characters, which puts the paragraph break at offset 12.
  lines[1] = "The" + lines[1].substr(lines[1].find(' '));
  NormalizedText h = normalize_line_breaks(join_lines(lines));
  EXPECT_EQ(h.text.substr(0, 16), "Introduction\nThe") << h.text;
  ASSERT_FALSE(h.hard_breaks.empty());
  EXPECT_EQ(h.hard_breaks[0], 12u);
  // The same line before its own continuation is kept, but it is no paragraph break.
  lines[1] = "the" + lines[1].substr(3);
  NormalizedText k = normalize_line_breaks(join_lines(lines));
  EXPECT_EQ(k.text.substr(0, 16), "Introduction\nthe") << k.text;
  EXPECT_TRUE(k.hard_breaks.empty() || k.hard_breaks[0] != 12u);

  // An indented first line after a sentence end opens a new paragraph and is joined
  // to the unindented lines that follow it.
  lines = wrapped_lines();
  // The full stop closes the paragraph above, and the next line gets an indent and a capital in
  // place of its first word.
  lines[3] += ".";
  lines[4] = "    The" + lines[4].substr(lines[4].find(' '));
  const std::string src = join_lines(lines);
  NormalizedText p = normalize_line_breaks(src);
  const std::size_t at = p.text.find("\n    The");
  ASSERT_NE(at, std::string::npos) << p.text;
  EXPECT_TRUE(std::binary_search(p.hard_breaks.begin(), p.hard_breaks.end(), at)) << p.text;
  // at points to the line feed before the indent, so the search starts one further on: from there
  // to the end of the text all breaks must be gone.
  EXPECT_EQ(p.text.find('\n', at + 1), std::string::npos) << p.text;
}

// The end goes onto lines[3] and the start in front of lines[4], so the join under test lies
// between them. A hyphen stays and takes no space, a soft hyphen is dropped so that the word
// closes up, and other Latin words get a space.
TEST(Normalize, Joiners) {
  const struct {
    const char* name;
    std::string end, start, joined;
  } cases[] = {
      {"hyphen before a letter", "co-", "operation", "co-operation"},
      {"soft hyphen", "co\u00AD", "operation", "cooperation"},
      {"plain words", "the", "words", "the words"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines = wrapped_lines();
    lines[3] += " " + c.end;
    lines[4] = c.start + " " + lines[4];
    const NormalizedText n = normalize_line_breaks(join_lines(lines));
    EXPECT_NE(n.text.find(" " + c.joined + " "), std::string::npos) << c.name << ": " << n.text;
    EXPECT_EQ(n.text.find('\n'), std::string::npos) << c.name;
  }

  // CJK lines join without a space; a CJK line followed by a Latin line gets one.
  const std::string cjk =
      "日本語の文章がここで折り返されていますので、次の行に続いていることを確認するのです\n"
      "が、これは本当に長い文章ですので次の行にもさらに続いているのでしょうかと思いますがど\n"
      "うでしょうかこの文章はまだ続いていて最後にはちゃんと終わるのですがまだ終わりません\n"
      "のでこの行も続いていてさらに次の行にも文章がずっと続いていくのですがまだ続きますと\n"
      "いうことでこの文章の最後にはラテン文字の行が来ることになっていますので確認します、\n"
      "Latin text follows here";
  const NormalizedText c = normalize_line_breaks(cjk);
  EXPECT_EQ(c.text.find('\n'), std::string::npos) << c.text;
  EXPECT_NE(c.text.find("します、 Latin"), std::string::npos) << c.text;
  // The literal is split where the source line broke, to show which characters must now touch.
  EXPECT_NE(c.text.find("のです"
                        "が、"),
            std::string::npos)
      << c.text;

  // A line ending in a corner bracket ends a sentence: it is no continuation, so
  // lines that all end so are never wrapped, while the same lines ending in a
  // particle are.
  const std::string quoted =
      "「日本語の文章がここで折り返されていますので次の行に続いているのです」\n"
      "「これは本当に長い文章ですので次の行にもさらに続いているのでしょうか」\n"
      "「どうでしょうかこの文章はまだ続いていて最後にはちゃんと終わるのです」\n"
      "「この行も続いていてさらに次の行にも文章がずっと続いていくのですよね」";
  EXPECT_TRUE(normalize_line_breaks(quoted).joins.empty());
  std::string particles = quoted;
  // The last closing bracket has no line feed after it and stays, as does the very first opening
  // one. Neither stands at a break, so neither affects a join.
  for (std::size_t at = particles.find("」\n"); at != std::string::npos; at = particles.find("」\n", at))
    particles.replace(at, std::string("」").size(), "が");
  // (an opening bracket at the start of the next line would stop the continuation)
  for (std::size_t at = particles.find("\n「"); at != std::string::npos; at = particles.find("\n「", at))
    particles.erase(at + 1, std::string("「").size());
  const NormalizedText pj = normalize_line_breaks(particles);
  EXPECT_EQ(pj.text.find('\n'), std::string::npos) << pj.text;
}

// Each row is folded in one call and again through the streaming folder, so both ways must agree.
// White space beside a folded break goes with it, while spaces at the start and end of the text
// stay.
TEST(Folding, BreakKindsAndStreaming) {
  const struct {
    std::string text;
    int threshold;
    std::string folded;
  } cases[] = {
      {"a\rb", 1, "a b"},           // a carriage return alone breaks the line
      {"a\r\nb", 2, "a\r\nb"},      // one line break stays under threshold 2
      {"日本\n\n語", 2, "日本語"},  // wide characters on both sides: no joiner
      {"日本\nabc", 1, "日本 abc"}, {"a \n  b", 1, "a b"},         {"  lead\n\ntail  ", 2, "  lead tail  "},
      {"tail\n\n", 1, "tail"},      {"x\n \n\ny\nz", 2, "x y\nz"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fold_line_breaks(c.text, c.threshold), c.folded) << c.text;
    // Fed byte by byte, the folder gives the same text.
    LineFolder f;
    f.threshold = c.threshold;
    std::string out;
    auto rx = [&](std::string_view s) { out.append(s); };
    for (std::size_t i = 0; i < c.text.size();) {
      // A lead byte from E0 up takes three bytes, so a CJK character is handed over whole. The
      // rows contain only ASCII and three-byte characters, which this rule covers.
      const std::size_t len =
          std::min<std::size_t>(c.text.size() - i, (static_cast<unsigned char>(c.text[i]) >= 0xE0) ? 3 : 1);
      fold_piece(f, std::string_view(c.text).substr(i, len), rx);
      i += len;
    }
    // Output already passed to rx can't be taken back, so a run of breaks at the end of the input
    // is settled only here; in "tail" with two breaks it is dropped.
    flush_folder(f, rx);
    EXPECT_EQ(out, c.folded) << c.text;
  }
}

// Runs in the output are matched with those of the source in order, so the first takes CR LF and
// the second LF in the mixed row. Of the white space in a run, only what follows the last line
// feed is kept, as it indents the next line.
TEST(Folding, RepairFollowsTheSourceLineEnds) {
  const struct {
    std::string source, output;
    std::optional<std::string> repaired;
  } cases[] = {
      {"a\r\nb\nc", "x\r\n\r\ny\n\nz", "x\r\ny\nz"},  // mixed: each run keeps its own kind
      {"a\nb", "x\r\n\r\ny", "x\ny"},                 // LF source: the carriage return goes
      {"a\r\nb", "x\n \n\ty", "x\r\n\ty"},            // white space after the last line feed stays
      {"a\nb", "x\ny", std::nullopt},                 // no blank line in the output
      {"a b", "x\n\ny", std::nullopt},                // no line feed in the source
      {"a\n\u3000\nb", "x\n\ny", std::nullopt},       // the source has a blank line
  };
  for (const auto& c : cases) EXPECT_EQ(repair_line_breaks(c.source, c.output), c.repaired) << c.source;
  // A line counts as blank if it holds nothing but white space, the ideographic space included. A
  // line feed at the end of the text does not open a blank line.
  EXPECT_TRUE(has_blank_line("a\n \t\nb"));
  EXPECT_TRUE(has_blank_line("a\n\u3000\nb"));
  EXPECT_FALSE(has_blank_line("a\nb\n"));
  EXPECT_FALSE(has_blank_line("a\n.\nb"));
}
