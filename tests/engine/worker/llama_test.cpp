// The llama.cpp layer on generated models: loading, control-token checks,
// prompts as token lists, and generation with its stop reasons.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <memory>
#include <random>

#include "engine/llama.hpp"
#include "engine/models.hpp"
#include "engine/worker_detail.hpp"
#include "llama.h"
#include "support.hpp"

using namespace engine;
using engine_test::model;

namespace {

// GoogleTest runs SetUp before the first test and TearDown after the last, so one backend serves
// the whole run. The optional lets the backend be created in SetUp and released in TearDown,
// instead of living until static objects are destroyed.
class BackendEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    llama::route_logs(false);
    auto b = llama::Backend::start();
    ASSERT_TRUE(b.has_value());
    backend.emplace(std::move(*b));
  }
  void TearDown() override { backend.reset(); }
  std::optional<llama::Backend> backend;
};
// Initialising this variable registers the environment before main runs the tests. GoogleTest
// takes ownership of the pointer and deletes it, so nothing here may free it.
const auto* env = ::testing::AddGlobalTestEnvironment(new BackendEnv);

// With the cap at 512, the default length of 1024 gives batches of 512 tokens. Tests that need
// room for a long answer pass a larger length.
llama::ContextParams small_context(std::uint32_t n = 1024) {
  llama::ContextParams p;
  p.threads = 2;
  p.batch_threads = 2;
  p.context_length = n;
  p.batch_cap = 512;
  return p;
}

// Sets the prompt format and leaves the other fields at their defaults. The generated models load
// with such an entry, whereas the verification test below fills in a size and a hash and is
// refused.
models::CatalogEntry entry_of(models::PromptFormat f) {
  models::CatalogEntry e;
  e.format = f;
  return e;
}

// Members are destroyed in reverse order, so the context goes before the model it was created
// from. llama.cpp needs that order; swapping the two fields would free the model first.
struct Loaded {
  std::unique_ptr<llama::LoadedModel> model;
  std::unique_ptr<llama::ModelContext> context;
};

// A failed load records a test failure with the error text and returns two null pointers. The
// EXPECT does not stop the calling test, so callers assert on the model before they use it. The
// job keeps a plain pointer to the entry, which must outlive the call.
Loaded load(const std::string& path, const models::CatalogEntry* entry = nullptr,
            std::uint32_t n_ctx = 1024) {
  worker::Load job{path, worker::DeviceChoice::cpu(), entry, small_context(n_ctx)};
  std::atomic<bool> cancel{false};
  auto r = worker::load_model(
      job, [](worker::WorkerEvent) {}, cancel);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
  if (!r) return {};
  return {std::move(r->model), std::move(r->context)};
}

// Holds the outcome next to what was streamed: text is the pieces joined, while pieces keeps the
// boundaries between callbacks, which the cancellation and split-character tests look at.
struct GenRun {
  std::expected<GenerationResult, EngineError> result;
  std::string text;
  std::vector<std::string> pieces;
};

// Runs one translation and collects its output. The abort function is given the run so far, so a
// test can cancel at a chosen piece; without one the run is never cancelled. A limit of 100 tokens
// applies unless the test passes another.
GenRun generate(Loaded& m, const RequestOptions& options, std::string_view text,
                GenerationParams params = {100}, std::function<bool(const GenRun&)> abort = nullptr) {
  GenRun run{GenerationResult{}, {}, {}};
  // The request holds a pointer to the caller's options, which stay alive because generate returns
  // before the caller's expression ends.
  TranslationRequest req{&options, {}, text};
  run.result = llama::generate(
      *m.context, req, params,
      [&](std::string_view p) {
        run.text += p;
        run.pieces.emplace_back(p);
      },
      [&] { return abort && abort(run); });
  return run;
}

// Leaving out the source keeps it unset, which is different from naming a language; the HY-MT2 and
// IndexTranslate tests below pass an explicit source.
RequestOptions to(std::string target, std::optional<std::string> source = std::nullopt) {
  RequestOptions o;
  o.target = std::move(target);
  o.source = std::move(source);
  return o;
}

}  // namespace

// The family number is the index of the token set in the model's format variant: 0 for
// PlamoTokens, 1 for HyMt2Tokens, 2 for IndexTokens. A null entry makes the loader treat the file
// as a PLaMo model.
TEST(Load, EachGeneratedModelLoadsOnTheCpu) {
  const auto hy = entry_of(models::PromptFormat::HyMt2);
  const auto ix = entry_of(models::PromptFormat::IndexTranslate);
  const struct {
    const char* name;
    const models::CatalogEntry* entry;
    std::size_t family;
  } cases[] = {{"plamo-hello", nullptr, 0},
               {"hymt2-hello", &hy, 1},
               {"hymt2-fallback", &hy, 1},
               {"index-hello", &ix, 2}};
  for (const auto& c : cases) {
    std::vector<worker::WorkerEvent> events;
    worker::Load job{model(c.name), worker::DeviceChoice::cpu(), c.entry, small_context(2048)};
    std::atomic<bool> cancel{false};
    auto r = worker::load_model(
        job, [&](worker::WorkerEvent e) { events.push_back(std::move(e)); }, cancel);
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message;
    EXPECT_EQ(r->model->format.index(), c.family) << c.name;
    EXPECT_EQ(r->context->n_ctx(), 2048u);
    // The smaller of the length and the cap: min(2048, 512) = 512.
    EXPECT_EQ(r->context->batch_size(), 512u);
    EXPECT_GT(llama_model_n_params(r->model->model.get()), 0u);
    EXPECT_GT(llama_model_size(r->model->model.get()), 0u);
    ASSERT_FALSE(events.empty());
    // Progress has to be the last kind of event sent and has to end at exactly 1, so a listener
    // can rely on seeing the load complete.
    EXPECT_TRUE(std::holds_alternative<worker::LoadProgress>(events.back()));
    EXPECT_FLOAT_EQ(std::get<worker::LoadProgress>(events.back()).fraction, 1.0f);
  }
  auto hyr = load(model("hymt2-fallback"), &hy);
  ASSERT_TRUE(hyr.model);
  // Both HY-MT2 files are loaded with the same entry, so the choice between the main and the
  // fallback token set comes from the file's own vocabulary.
  EXPECT_FALSE(std::get<HyMt2Tokens>(hyr.model->format).user_turn);
}

// Two kinds of failure are kept apart. A file that llama.cpp cannot load, or that has no
// vocabulary, is an InvalidFile; a model that loads but lacks a control token of the expected
// family is Unclassified.
TEST(Load, BadFilesAndMissingTokensFailWithTheirTexts) {
  const auto hy = entry_of(models::PromptFormat::HyMt2);
  const auto ix = entry_of(models::PromptFormat::IndexTranslate);
  const std::string two_bytes = engine_test::temp_file("two.gguf", "GG");
  const std::string not_gguf = engine_test::temp_file("text.gguf", "This is not a model file at all.\n");
  // The expected family comes from the entry, not from the file. The file "plain" is therefore
  // reported twice with different tokens: <|plamo:bos|> with a null entry and <|startoftext|> with
  // the HY-MT2 one.
  const struct {
    std::string path;
    const models::CatalogEntry* entry;
    const char* message;
    LoadFailureKind kind;
  } cases[] = {
      {two_bytes, nullptr, "failed to load model: null result from llama cpp", LoadFailureKind::InvalidFile},
      {not_gguf, nullptr, "failed to load model: null result from llama cpp", LoadFailureKind::InvalidFile},
      {model("truncated"), nullptr, "failed to load model: null result from llama cpp",
       LoadFailureKind::InvalidFile},
      {model("no-vocab"), nullptr, "failed to load model: model must have vocabulary",
       LoadFailureKind::InvalidFile},
      {model("plain"), nullptr, "not a PLaMo 3 Translate model: special token <|plamo:bos|> is missing",
       LoadFailureKind::Unclassified},
      {model("hymt2-hello"), nullptr, "not a PLaMo 3 Translate model: special token <|plamo:bos|> is missing",
       LoadFailureKind::Unclassified},
      {model("hymt2-partial"), &hy,
       "the selected model is missing the expected control token <｜hy_begin▁of▁sentence｜>",
       LoadFailureKind::Unclassified},
      {model("plain"), &hy, "the selected model is missing the expected control token <|startoftext|>",
       LoadFailureKind::Unclassified},
      {model("index-no-im-end"), &ix, "the selected model is missing the expected control token <|im_end|>",
       LoadFailureKind::Unclassified},
  };
  for (const auto& c : cases) {
    worker::Load job{c.path, worker::DeviceChoice::cpu(), c.entry, small_context()};
    std::atomic<bool> cancel{false};
    auto r = worker::load_model(
        job, [](worker::WorkerEvent) {}, cancel);
    ASSERT_FALSE(r.has_value()) << c.path;
    EXPECT_EQ(r.error().message, c.message) << c.path;
    EXPECT_EQ(r.error().kind, c.kind) << c.path;
  }
}

TEST(Load, UnknownDeviceAndCancelledLoad) {
  std::atomic<bool> cancel{false};
  worker::Load job{model("plamo-hello"), worker::DeviceChoice::device(99), nullptr, small_context()};
  auto r = worker::load_model(
      job, [](worker::WorkerEvent) {}, cancel);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "llama.cpp: Backend device 99 not found");
  EXPECT_EQ(r.error().kind, LoadFailureKind::Unclassified);

  // The flag is already raised when the load starts, and the job now names a device that exists,
  // so the cancellation is what makes it fail. A cancelled load has no error text of its own: it
  // reports the same null result as an unreadable file, so a caller has to look at its flag to
  // tell them apart.
  cancel = true;
  job.device = worker::DeviceChoice::cpu();
  r = worker::load_model(
      job, [](worker::WorkerEvent) {}, cancel);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "failed to load model: null result from llama cpp");
}

// The entry's size and hash are both wrong for this file, and the size is what gets reported. A
// mismatch counts as an invalid file even though the same file loads without the entry.
TEST(Load, VerificationFailureIsAnInvalidFile) {
  models::CatalogEntry e;
  e.id = "test-model";
  e.file_name = "plamo-hello.gguf";
  e.bytes = 5;
  e.sha256 = "00";
  std::atomic<bool> cancel{false};
  worker::Load job{model("plamo-hello"), worker::DeviceChoice::cpu(), &e, small_context()};
  auto r = worker::load_model(
      job, [](worker::WorkerEvent) {}, cancel);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, LoadFailureKind::InvalidFile);
  // Just the beginning of the message is compared, so the test does not depend on what follows the
  // expected size.
  EXPECT_NE(r.error().message.find("model size mismatch (expected 5 bytes"), std::string::npos)
      << r.error().message;
}

TEST(Context, BatchIsTheSmallerOfLengthAndCap) {
  auto m = load(model("plamo-hello"));
  ASSERT_TRUE(m.model);
  llama::ContextParams p = small_context(1000);
  // The cap is now above the length, the reverse of the other tests: min(1000, 2048) = 1000. The
  // batch follows the requested length, even where llama.cpp rounds the context itself up.
  p.batch_cap = 2048;
  auto ctx = llama::new_context(*m.model, p);
  ASSERT_TRUE(ctx);
  EXPECT_GE(ctx->n_ctx(), 1000u);  // llama.cpp may round the length up
  EXPECT_EQ(ctx->batch_size(), 1000u);
}

TEST(Prompt, PlamoTokensFollowTheWorkedExample) {
  auto m = load(model("plamo-hello"));
  ASSERT_TRUE(m.model);
  // The calls below fix the order of this array: 0 is bos, 1 tag, 2 msg, 3 key and 4 val.
  const auto& t = std::get<PlamoTokens>(m.model->format);
  const llama_vocab* v = m.model->vocab();
  RequestOptions o = to("ja", "en");
  o.style = Style::Polite;
  const std::string text = "The meeting has been moved to next Monday afternoon.";
  TranslationRequest req{&o, {}, text};
  auto got = llama::prompt_tokens(m.model->format, v, req, false, false);
  ASSERT_TRUE(got);
  // bos, tag, "dataset", msg, "translation", tag, "input", key, "lang", val, "en", msg, the text,
  // tag, "output", key, "lang", val, "ja", key, "form", val, "polite", msg
  std::vector<Token> want;
  auto c = [&](int i) { want.push_back(t.ids[i]); };
  // Tokenizes with control-token parsing off, as plain text. The words are tokenized one by one
  // because joining them first could merge characters across a boundary and give other tokens.
  auto w = [&](std::string_view s) {
    auto ids = llama::tokenize(v, s, false);
    want.insert(want.end(), ids.begin(), ids.end());
  };
  // The input half: the source language is written as a key and value pair, then msg introduces
  // the text to translate.
  c(0), c(1), w("dataset"), c(2), w("translation"), c(1), w("input"), c(3), w("lang"), c(4), w("en"), c(2),
      w(text);
  // The output half: the language comes before the form, and the closing msg is where the model
  // starts its answer.
  c(1), w("output"), c(3), w("lang"), c(4), w("ja"), c(3), w("form"), c(4), w("polite"), c(2);
  EXPECT_EQ(*got, want);

  // A text holding a control token's characters stays plain text.
  const std::string tricky = "a <|plamo:msg|> b";
  TranslationRequest req2{&o, {}, tricky};
  auto ids = llama::prompt_tokens(m.model->format, v, req2, false, false);
  ASSERT_TRUE(ids);
  // The template itself has three msg tokens: after "dataset", after the input's language and at
  // the very end. A fourth would mean that the user's text had been read as a control token and
  // could change the structure of the prompt.
  EXPECT_EQ(std::count(ids->begin(), ids->end(), t.msg()), 3);
}

TEST(Prompt, HyMt2AndIndexWrapTheirTexts) {
  const auto hy = entry_of(models::PromptFormat::HyMt2);
  const auto ix = entry_of(models::PromptFormat::IndexTranslate);
  auto h = load(model("hymt2-hello"), &hy);
  auto i = load(model("index-hello"), &ix);
  ASSERT_TRUE(h.model && i.model);
  RequestOptions o = to("ja", "en");
  TranslationRequest req{&o, {}, "Hello."};
  const auto& ht = std::get<HyMt2Tokens>(h.model->format);
  auto got = llama::prompt_tokens(h.model->format, h.model->vocab(), req, false, false);
  ASSERT_TRUE(got);
  // The instruction and the text go between the user and assistant tokens. They are tokenized as
  // one string, so the expected body has to be built the same way to get equal tokens. The codes
  // en and ja appear in it as English names.
  std::vector<Token> want{ht.bos, ht.user};
  auto body = llama::tokenize(
      h.model->vocab(),
      "Translate only the [Source Text] from English into Japanese. Output only the translation."
      "\n\n[Source Text]\nHello.",
      false);
  want.insert(want.end(), body.begin(), body.end());
  want.push_back(ht.assistant);
  EXPECT_EQ(*got, want);

  const auto& it = std::get<IndexTokens>(i.model->format);
  auto igot = llama::prompt_tokens(i.model->format, i.model->vocab(), req, false, false);
  ASSERT_TRUE(igot);
  // This family spells out the role: "user" and a line feed are plain text after im_start. The
  // instruction is in Chinese, and so are the language names in it.
  std::vector<Token> iwant{it.im_start};
  auto ibody = llama::tokenize(
      i.model->vocab(), "user\n请将以下英语文本翻译为日语，直接输出翻译结果，不要进行任何解释。\n\nHello.",
      false);
  iwant.insert(iwant.end(), ibody.begin(), ibody.end());
  iwant.push_back(it.im_end);
  iwant.insert(iwant.end(), it.suffix.begin(), it.suffix.end());
  EXPECT_EQ(*igot, iwant);
  // Here control-token parsing is on, so <|im_start|> becomes its single token. The suffix opens
  // the assistant turn and already contains an empty think block, so the answer starts right after
  // it.
  EXPECT_EQ(it.suffix,
            llama::tokenize(i.model->vocab(), "\n<|im_start|>assistant\n<think>\n\n</think>\n\n", true));
}

TEST(Generate, ScriptedAnswerAndStops) {
  auto m = load(model("plamo-hello"));
  ASSERT_TRUE(m.model);
  auto run = generate(m, to("ja"), "Text.");
  ASSERT_TRUE(run.result);
  EXPECT_EQ(run.text, "Hello world.");
  EXPECT_EQ(run.result->stop, StopReason::of(StopReason::Kind::Finished));
  EXPECT_EQ(run.result->generated_tokens, 3u);
  EXPECT_GT(run.result->prompt_tokens, 10u);

  // Max tokens 0 counts as 1: one token, then the length limit.
  auto one = generate(m, to("ja"), "Text.", GenerationParams{0});
  ASSERT_TRUE(one.result);
  EXPECT_EQ(one.text, "Hello");
  // The limit ends the run before the model reaches its end token, so the reason is LengthLimit
  // although the same prompt finishes by itself with a higher limit.
  EXPECT_EQ(one.result->stop, StopReason::of(StopReason::Kind::LengthLimit));
  EXPECT_EQ(one.result->generated_tokens, 1u);

  // Validation errors come back before anything runs.
  auto blank = generate(m, to("ja"), " \n ");
  // Text made up of spaces and line feeds counts as empty.
  ASSERT_FALSE(blank.result);
  EXPECT_EQ(blank.result.error().message(), "source text must not be empty");
  // The style is valid in itself; it is refused because the target is en, and a form is accepted
  // for ja alone.
  RequestOptions styled = to("en");
  styled.style = Style::Plain;
  auto style = generate(m, styled, "Text.");
  ASSERT_FALSE(style.result);
  EXPECT_EQ(style.result.error().message(), "a style (form) requires the target language to be ja");
}

TEST(Generate, PromptTooLongAtTheContextLength) {
  auto m = load(model("plamo-hello"), nullptr, 256);
  ASSERT_TRUE(m.model);
  // Read from the context instead of assuming 256, because llama.cpp may round the length up and
  // the test needs the exact limit.
  const std::size_t n = m.context->n_ctx();
  RequestOptions o = to("ja");
  // Find a text whose prompt is exactly n tokens, then n - 1.
  std::string text = "a";
  std::size_t prompt_len = 0;
  // Grows the text until its prompt reaches the context length. The bound of 2n rounds ends the
  // loop even if the length never gets there.
  for (std::size_t i = 0; i < 2 * n; ++i) {
    TranslationRequest req{&o, {}, text};
    prompt_len = llama::prompt_tokens(m.model->format, m.model->vocab(), req, false, false)->size();
    if (prompt_len >= n) break;
    text += " a";
  }
  // The test relies on " a" adding one token at a time. If a step jumped past n, this line would
  // fail instead of letting the limit be tested with the wrong length.
  ASSERT_EQ(prompt_len, n);
  auto run = generate(m, o, text);
  ASSERT_FALSE(run.result);
  EXPECT_EQ(run.result.error().message(),
            "prompt is too long: " + std::to_string(n) + " tokens for a context of " + std::to_string(n));
  // Removes the last " a", two bytes, which brings the prompt back to n - 1 tokens. That is the
  // longest prompt accepted: one slot must stay free for the answer. With n = 256, 256 tokens are
  // refused and 255 run.
  text.resize(text.size() - 2);
  auto fits = generate(m, o, text);
  ASSERT_TRUE(fits.result) << fits.result.error().message();
  EXPECT_EQ(fits.result->stop, StopReason::of(StopReason::Kind::ContextFull));
  EXPECT_EQ(fits.result->generated_tokens, 2u);  // one decoded into the last slot, one more sampled
}

TEST(Generate, RepetitionKeepsOneCopyOfTheLoop) {
  auto m = load(model("plamo-loop"));
  ASSERT_TRUE(m.model);
  // The limit of 1000 is far above the 66 tokens expected, so the loop check ends the run first.
  auto run = generate(m, to("ja"), "Text.", GenerationParams{1000});
  ASSERT_TRUE(run.result);
  ASSERT_TRUE(run.result->stop.is(StopReason::Kind::Repetition));
  // "Start" ":" then the 3-token loop: the stretch reaches 64 tokens after 2 + 64 tokens.
  EXPECT_EQ(run.result->generated_tokens, 66u);
  // The stop reason's kept value is used as a length into the streamed text. Here it covers 20
  // bytes: 6 for "Start:" and 14 for one pass of " one two three". What was streamed after that is
  // the repetition, for the receiver to cut off.
  EXPECT_EQ(run.text.substr(0, run.result->stop.kept), "Start: one two three");
}

TEST(Generate, LongRunStopsAtTheLengthLimitAndTheFamilyCap) {
  auto m = load(model("plamo-long"), nullptr, 8192);
  ASSERT_TRUE(m.model);
  // A context of 8192 leaves ample room, so the run cannot end with ContextFull before the 300
  // tokens are reached.
  auto run = generate(m, to("ja"), "Text.", GenerationParams{300});
  ASSERT_TRUE(run.result);
  EXPECT_EQ(run.result->stop, StopReason::of(StopReason::Kind::LengthLimit));
  EXPECT_EQ(run.result->generated_tokens, 300u);
}

// The family's own cap wins over a higher request: min(5000, 4096) = 4096. The context of 8192
// holds the short prompt and the answer, so it is not what ends the run. The stop reason is the
// same as for the caller's own limit.
TEST(Generate, IndexTranslateStopsAt4096Tokens) {
  const auto ix = entry_of(models::PromptFormat::IndexTranslate);
  auto m = load(model("index-long"), &ix, 8192);
  ASSERT_TRUE(m.model);
  auto run = generate(m, to("ja", "en"), "Text.", GenerationParams{5000});
  ASSERT_TRUE(run.result);
  EXPECT_EQ(run.result->stop, StopReason::of(StopReason::Kind::LengthLimit));
  EXPECT_EQ(run.result->generated_tokens, 4096u);
}

TEST(Generate, CancelledWithinOneDecode) {
  auto m = load(model("plamo-long"), nullptr, 4096);
  ASSERT_TRUE(m.model);
  std::atomic<bool> raised{false};
  std::size_t pieces_at_raise = 0;
  auto run = generate(m, to("ja"), "Text.", GenerationParams{1000}, [&](const GenRun& r) {
    // Raises the flag once, when the fifth piece has arrived, and notes the count at that moment.
    // From then on the callback keeps returning true.
    if (!raised && r.pieces.size() == 5) {
      raised = true;
      pieces_at_raise = r.pieces.size();
    }
    return raised.load();
  });
  ASSERT_TRUE(run.result);
  EXPECT_EQ(run.result->stop, StopReason::of(StopReason::Kind::Cancelled));
  // No piece may be delivered after the flag was raised. Every token gives one piece in this run,
  // so five pieces also mean five generated tokens.
  EXPECT_EQ(run.pieces.size(), pieces_at_raise);
  EXPECT_EQ(run.result->generated_tokens, 5u);

  // Already cancelled: nothing runs, all zero.
  auto none = generate(m, to("ja"), "Text.", GenerationParams{10}, [](const GenRun&) { return true; });
  // Cancellation is a normal result with its own stop reason, not an error. The prompt count of
  // zero shows that the prompt was not processed either.
  ASSERT_TRUE(none.result);
  EXPECT_EQ(none.result->prompt_tokens, 0u);
  EXPECT_EQ(none.result->generated_tokens, 0u);
}

TEST(Generate, SplitCharactersAreEmittedWhole) {
  auto m = load(model("plamo-split"));
  ASSERT_TRUE(m.model);
  auto run = generate(m, to("ja"), "Text.");
  ASSERT_TRUE(run.result);
  EXPECT_EQ(run.text, "A€B");
  // The euro sign is the three bytes E2 82 AC and reaches the generator in parts. Its first byte
  // must be held until the rest has come, since a piece with E2 alone would not be valid UTF-8.
  for (const auto& p : run.pieces) EXPECT_NE(p, "\xE2");
}

TEST(Generate, ACharacterCutOffAtTheEndBecomesOneReplacement) {
  // "這個" comes as byte-level tokens, two for the first character and three for the
  // second; the length limit ends the run inside a character.
  auto m = load(model("plamo-hant"));
  ASSERT_TRUE(m.model);
  // Traced by limit: 1 leaves half of 這, 2 completes it, 3 and 4 stop inside 個, and 5 completes
  // that too. EF BF BD is the replacement character U+FFFD, written once however many bytes are
  // left over.
  const struct {
    std::uint64_t limit;
    std::string text;
  } cases[] = {
      {1, "\xEF\xBF\xBD"},   {2, "這"},
      {3, "這\xEF\xBF\xBD"}, {4, "這\xEF\xBF\xBD"},  // two bytes of "個" left over: still one replacement
      {5, "這個"},
  };
  for (const auto& c : cases) {
    auto run = generate(m, to("ja"), "Text.", GenerationParams{c.limit});
    ASSERT_TRUE(run.result) << c.limit;
    // Holds for the limit of 5 as well: the text is complete there, but the limit is still what
    // ended the run.
    EXPECT_EQ(run.result->stop, StopReason::of(StopReason::Kind::LengthLimit)) << c.limit;
    EXPECT_EQ(run.text, c.text) << c.limit;
  }
}

TEST(Generate, TraditionalChineseOutputPerFamily) {
  const auto ix = entry_of(models::PromptFormat::IndexTranslate);
  auto i = load(model("index-zh"), &ix);
  ASSERT_TRUE(i.model);
  auto run = generate(i, to("zh-hant", "en"), "The database.");
  ASSERT_TRUE(run.result);
  // The run for zh-hans below shows that the model writes 数据库. For zh-hant both steps apply: the
  // characters become 數據庫, then the Taiwan wording makes it 資料庫.
  EXPECT_EQ(run.text, "資料庫");
  auto hans = generate(i, to("zh-hans", "en"), "The database.");
  ASSERT_TRUE(hans.result);
  // Same model and same text with the other target: the output passes through without conversion.
  EXPECT_EQ(hans.text, "数据库");

  // PLaMo: the wording changes, the characters are taken as they come.
  auto p = load(model("plamo-hant"));
  ASSERT_TRUE(p.model);
  auto pr = generate(p, to("zh-hant"), "This database.");
  ASSERT_TRUE(pr.result);
  EXPECT_EQ(pr.text, "這個資料庫");
}

// Both token sets belong to one prompt format but end their answers in their own way, so one file
// of each is run to its end.
TEST(Generate, HyMt2FamiliesStopOnTheirEndTokens) {
  const auto hy = entry_of(models::PromptFormat::HyMt2);
  auto h = load(model("hymt2-hello"), &hy);
  auto f = load(model("hymt2-fallback"), &hy);
  ASSERT_TRUE(h.model && f.model);
  auto a = generate(h, to("fr", "en"), "Hello.");
  ASSERT_TRUE(a.result) << a.result.error().message();
  EXPECT_EQ(a.text, "Bonjour.");
  EXPECT_TRUE(a.result->stop.is(StopReason::Kind::Finished));
  auto b = generate(f, to("de", "en"), "Hello.");
  ASSERT_TRUE(b.result);
  EXPECT_EQ(b.text, "Hallo.");
  // English to French was accepted above, so it is the source ja that makes this pair unsupported.
  // The error comes back before generation and names the format.
  auto bad = generate(h, to("fr", "ja"), "Hello.");
  ASSERT_FALSE(bad.result);
  EXPECT_EQ(bad.result.error().message(),
            "the selected model requires a supported explicit language pair (HyMt2)");
}

TEST(Generate, PlainEndOfSequenceTokenOfHyMt2) {
  // An end-of-generation token that is no control token ends the answer on the main
  // token set; on the fallback set it is written as text and the answer goes on.
  const auto hy = entry_of(models::PromptFormat::HyMt2);
  // The second column is passed as the target language despite its name; the source is en in both
  // cases.
  const struct {
    const char* model;
    const char* source;
    const char* text;
  } cases[] = {
      {"hymt2-eos-text", "fr", "Bonjour"},
      {"hymt2-fallback-eos-text", "de", "Hallo stop Welt."},
  };
  for (const auto& c : cases) {
    auto m = load(model(c.model), &hy);
    ASSERT_TRUE(m.model) << c.model;
    auto g = generate(m, to(c.source, "en"), "Hello.");
    ASSERT_TRUE(g.result) << c.model << ": " << g.result.error().message();
    EXPECT_EQ(g.text, c.text) << c.model;
    // Both runs finish normally, so the text is what tells them apart: "Bonjour" stops at the
    // token, while the other answer contains it as "stop" and goes on to "Welt."
    EXPECT_TRUE(g.result->stop.is(StopReason::Kind::Finished)) << c.model;
  }
}

namespace {
// Accepts every level, so nothing is filtered before it is recorded. The source and text arrive as
// views and are copied into strings, which keeps them readable after the callback has returned.
struct Recorder : llama::LogSubscriber {
  std::vector<std::tuple<llama::LogLevel, std::string, std::string>> messages;
  bool wants(llama::LogLevel) const override { return true; }
  void on_message(llama::LogLevel l, std::string_view src, std::string_view text) override {
    messages.emplace_back(l, std::string(src), std::string(text));
  }
};
}  // namespace

// The repetition penalty of the samplers changes the same logits by the same
// amounts as llama.cpp's own penalties sampler, bit for bit, whether the
// candidates stand in id order or not, through the window's evictions and a reset.
TEST(Samplers, RecentPenaltiesMatchLlamaCpp) {
  constexpr std::int32_t kVocabulary = 5000;
  // A fixed seed gives the same sequence in each run, so a failing step can be reproduced.
  std::mt19937 rng(20261227);
  std::uniform_real_distribution<float> logit(-12.0f, 12.0f);
  std::uniform_int_distribution<int> near(0, 80);  // tokens that come back often
  for (const float repeat : {1.05f, 1.1f, 1.0f}) {
    // A window of 64 is filled and evicted from, 1 replaces its single token at each accept, and 0
    // remembers nothing.
    for (const std::int32_t last_n : {64, 1, 0}) {
      std::unique_ptr<llama_sampler, decltype(&llama_sampler_free)> theirs(
          llama_sampler_init_penalties(kVocabulary, last_n, repeat, 0.0f, 0.0f), &llama_sampler_free);
      std::unique_ptr<llama_sampler, decltype(&llama_sampler_free)> ours(
          llama::recent_penalties_sampler(last_n, repeat), &llama_sampler_free);
      for (int step = 0; step < 300; ++step) {
        // By step 200 the window of 64 has long been evicting tokens. The 100 steps after the
        // reset are enough to fill it and evict again, so entries left over from before the reset
        // would show up.
        if (step == 200) {
          llama_sampler_reset(theirs.get());
          llama_sampler_reset(ours.get());
        }
        std::vector<llama_token_data> a(kVocabulary);
        // Every seventh step sets all logits to zero, the border between the positive and negative
        // values that a repetition penalty treats differently.
        for (llama_token t = 0; t < kVocabulary; ++t) a[t] = {t, step % 7 == 0 ? 0.0f : logit(rng), 0.0f};
        if (step % 3 == 1) std::shuffle(a.begin(), a.end(), rng);  // not in id order
        // Without a shuffle, as at step 2, this drops the ids from 2500 up. After one, as at step
        // 7, it drops a random half. Remembered tokens may then have no candidate, and a position
        // in the array no longer tells the id.
        if (step % 5 == 2) a.resize(kVocabulary / 2);                // some candidates gone
        std::vector<llama_token_data> b = a;
        // Both arrays start with the sorted flag set, so the comparison after the apply also
        // checks that the two samplers leave it in the same state.
        llama_token_data_array pa{a.data(), a.size(), -1, true};
        llama_token_data_array pb{b.data(), b.size(), -1, true};
        llama_sampler_apply(theirs.get(), &pa);
        llama_sampler_apply(ours.get(), &pb);
        ASSERT_EQ(pa.sorted, pb.sorted) << step;
        for (std::size_t i = 0; i < a.size(); ++i) {
          ASSERT_EQ(a[i].id, b[i].id);
          // Compares bit patterns, because a float comparison would accept 0.0 and -0.0 as equal.
          ASSERT_EQ(std::bit_cast<std::uint32_t>(a[i].logit), std::bit_cast<std::uint32_t>(b[i].logit))
              << "repeat " << repeat << " window " << last_n << " step " << step << " token " << a[i].id;
        }
        // A quarter of the accepted tokens come from the 81 low ids, so the window holds
        // duplicates. Evicting one copy must not forget a token that is still in the window.
        const llama_token next = step % 4 == 0 ? near(rng) : static_cast<llama_token>(rng() % kVocabulary);
        llama_sampler_accept(theirs.get(), next);
        llama_sampler_accept(ours.get(), next);
      }
      // The clone is a sampler of its own with its own deleter, so it and the original are freed
      // separately.
      std::unique_ptr<llama_sampler, decltype(&llama_sampler_free)> copy(llama_sampler_clone(ours.get()),
                                                                         &llama_sampler_free);
      EXPECT_STREQ(llama_sampler_name(copy.get()), "recent-penalties");
    }
  }
}

TEST(LogBridge, AssemblesPiecesAndSplitsTheSource) {
  Recorder rec;
  // The recorder is a local object, so the previous subscriber is kept and put back before the
  // test ends; otherwise the thread would be left with a dangling pointer.
  llama::LogSubscriber* prev = llama::set_thread_subscriber(&rec);
  llama::bridge_piece(false, 4, "llama_model_load: failed to read magic\n");
  llama::bridge_piece(false, 4, "load_tensors: failed to allo");
  // Level 5 marks a continuation of the piece before it, not a severity. The joined message
  // therefore keeps level 4, which arrives as Error.
  llama::bridge_piece(false, 5, "cate buffer (out of memory)\n");
  // Without a line feed this piece stays pending until the next message starts, and it must be
  // delivered before that one.
  llama::bridge_piece(true, 3, "a warning without an end");
  llama::bridge_piece(true, 2, "Plain: text\n");
  llama::set_thread_subscriber(prev);
  llama::bridge_piece(false, 4, "nobody listens\n");
  using L = llama::LogLevel;
  // Six pieces give four messages: two are joined into one, and the last is sent after the
  // recorder was removed, so it is not recorded.
  ASSERT_EQ(rec.messages.size(), 4u);
  EXPECT_EQ(rec.messages[0],
            std::make_tuple(L::Error, std::string("llama_model_load"), std::string("failed to read magic")));
  // A message joined from pieces keeps its final line feed and the first piece's level.
  EXPECT_EQ(rec.messages[1], std::make_tuple(L::Error, std::string("load_tensors"),
                                             std::string("failed to allocate buffer (out of memory)\n")));
  // A pending piece is delivered unchanged when a new message begins.
  EXPECT_EQ(rec.messages[2],
            std::make_tuple(L::Warn, std::string(), std::string("a warning without an end")));
  // The two pieces passed with true arrive with an empty source. "Plain: text" keeps its colon and
  // prefix as part of the text, unlike "llama_model_load:" above, and loses its line feed as a
  // message in a single piece.
  EXPECT_EQ(rec.messages[3], std::make_tuple(L::Info, std::string(), std::string("Plain: text")));
}
