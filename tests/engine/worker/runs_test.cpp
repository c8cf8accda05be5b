// Chunk runs, text runs and document units against a scripted generator.

#include <gtest/gtest.h>

#include <map>

#include "engine/document.hpp"

using namespace engine;
using namespace engine::document;
using SK = StopReason::Kind;

namespace {

// One scripted answer. The cases below fill it by position, as pieces, stop, generated, error, so
// the order of the fields must not change.
struct Reply {
  std::vector<std::string> pieces;
  StopReason stop = StopReason::of(SK::Finished);
  std::uint64_t generated = 0;  // 0: one per piece
  // When set, the call fails before any piece is sent, and pieces, stop and generated are ignored.
  std::optional<EngineError> error = std::nullopt;
};

// A generator that answers from a script and records what it was asked.
class ScriptedEngine : public EngineHandle {
 public:
  Family fam = Family::Plamo;
  bool user_turn = false;
  std::function<Reply(const TranslationRequest&, const GenerationParams&)> script;
  // Entry i here and entry i of histories describe the same call. The text is copied into a
  // string, so tests can inspect it after the request is gone.
  std::vector<std::pair<std::string, GenerationParams>> calls;
  std::vector<std::vector<HistoryEntry>> histories;

  Family family() const override { return fam; }
  bool hy_user_turn() const override { return user_turn; }
  // Records the request, asks the script for a reply, then plays the reply back piece by piece
  // through the sink the way a streaming model would.
  std::expected<GenerationResult, EngineError> generate(const TranslationRequest& r,
                                                        const GenerationParams& p,
                                                        const llama::OutputSink& sink,
                                                        const llama::AbortTest& abort) override {
    // Recording comes before the script runs, so calls that end in an error are counted as well.
    // Tests rely on this when they compare calls.size().
    calls.emplace_back(std::string(r.text), p);
    histories.push_back(r.history);
    Reply reply = script(r, p);
    if (reply.error) return std::unexpected(*reply.error);
    GenerationResult g;
    g.prompt_tokens = 10;
    for (const auto& piece : reply.pieces) {
      // The abort check is asked before each piece. A cancelled run therefore returns the pieces
      // sent so far with Cancelled in place of the scripted stop, and a reply without pieces never
      // asks the check and keeps its own stop.
      if (abort()) {
        g.stop = StopReason::of(SK::Cancelled);
        return g;
      }
      sink(piece);
      ++g.generated_tokens;
    }
    // Lets a script claim a token count unrelated to its pieces, such as 10 tokens for one short
    // piece. Zero means not set, so the count of sent pieces stays.
    if (reply.generated) g.generated_tokens = reply.generated;
    g.stop = reply.stop;
    return g;
  }
};

// Stands in for the tokenizer: a token is a run of characters without space, tab or line break.
// "Open <a i=\"1\">the file</a>" counts 4, because the marker splits at its inner space, and a
// Japanese sentence without spaces counts 1. The budgets in the tests below are chosen with this
// count in mind.
std::uint64_t words(std::string_view t) {
  std::uint64_t n = 0;
  bool in = false;
  for (char c : t) {
    const bool w = c != ' ' && c != '\n' && c != '\t' && c != '\r';
    // Counts at the step from blank to non-blank, so repeated blanks and blanks at either end add
    // nothing, and an empty text gives 0.
    if (w && !in) ++n;
    in = w;
  }
  return n;
}

// Plays the part of the receiver: text holds what a user would see after all edits so far, and
// edits keeps the raw sequence for tests that care how the output arrived.
struct Sink {
  std::string text;
  std::vector<OutputEdit> edits;
  OutputSinkFn fn() {
    // The callback captures this, so the Sink must stay in place and outlive every run that writes
    // to it.
    return [this](OutputEdit e) {
      if (e.kind == OutputEdit::Kind::Append) text += e.text;
      else text.resize(e.length);
      // The move has to come last, because the lines above still read the edit's text and length.
      edits.push_back(std::move(e));
    };
  }
};

// Builds a state that never cancels. It stores the addresses of the options and the engine and a
// callback into the sink, so all three must outlive it. Echo tests, live output, block_redo and
// separator_repair are left at their defaults for each test to switch on.
ChunkRunState state_for(ScriptedEngine& engine, const RequestOptions& o, Sink& sink) {
  ChunkRunState s;
  s.options = &o;
  s.engine = &engine;
  s.count = words;
  s.output = sink.fn();
  s.abort = [] { return false; };
  s.history_budget = 1000;
  return s;
}

RequestOptions en_ja() {
  RequestOptions o;
  o.source = "en";
  o.target = "ja";
  return o;
}

}  // namespace

TEST(ChunkRun, EchoGuardStopsBeforeShowingAnything) {
  ScriptedEngine e;
  e.fam = Family::HyMt2;
  e.user_turn = true;
  // The fragment is split over two pieces, so neither piece alone matches. The guard has to hold
  // back the first one until it can decide, or "[Source" would already be visible.
  e.script = [](auto&, auto&) { return Reply{{"[Source", " Text]", " Hello"}}; };
  RequestOptions o = en_ja();
  Sink sink;
  ChunkRunState s = state_for(e, o, sink);
  s.hy_echo_test = s.hy_stream_guard = s.live_output = true;
  auto r = run_chunk(s, "Hello", GenerationParams{100});
  // Nothing had been shown, so the run ends as EchoAborted. The next test, where text was already
  // out, ends in an EngineError.
  EXPECT_TRUE(std::holds_alternative<EchoAborted>(r));
  EXPECT_EQ(sink.text, "");
  EXPECT_EQ(s.totals.echo_events, 1u);
}

TEST(ChunkRun, EchoBeyondTheSourceCountIsCut) {
  ScriptedEngine e;
  e.fam = Family::HyMt2;
  e.user_turn = true;
  // The source below holds the fragment once, so the first one in the output is allowed through.
  // The second goes over that count, and it is split across pieces to test the holding back as
  // well.
  e.script = [](auto&, auto&) { return Reply{{"A [Source Text] b", " [Sou", "rce Text] c"}}; };
  RequestOptions o = en_ja();
  Sink sink;
  ChunkRunState s = state_for(e, o, sink);
  s.hy_echo_test = s.hy_stream_guard = s.live_output = true;
  std::vector<std::string> shown;
  // Replaces the callback from state_for with one that also lists the appended texts. The final
  // sink text is empty after the withdrawal, so without this list the test could not tell what had
  // been visible in between.
  s.output = [&](OutputEdit ed) {
    if (ed.kind == OutputEdit::Kind::Append) shown.push_back(ed.text);
    sink.fn()(ed);
  };
  auto r = run_chunk(s, "x [Source Text] y", GenerationParams{100});
  ASSERT_TRUE(std::holds_alternative<EngineError>(r));
  EXPECT_EQ(std::get<EngineError>(r).message(), "the model repeated translation prompt instructions");
  // "[Sou" was held back until it became the fragment; the sink was put back.
  EXPECT_EQ(shown, (std::vector<std::string>{"A [Source Text] b", " "}));
  EXPECT_EQ(sink.text, "");
}

TEST(ChunkRun, SingleLineModeAndIndexOutputAtTheEnd) {
  ScriptedEngine e;
  e.script = [](auto&, auto&) { return Reply{{"two\n", "words"}}; };
  RequestOptions o = en_ja();
  Sink sink;
  ChunkRunState s = state_for(e, o, sink);
  // With block_redo set, a source of one line must give an output of one line, so the line feed
  // the model sends after "two" becomes a space.
  s.block_redo = true;
  auto r = run_chunk(s, "one line", GenerationParams{100});
  ASSERT_TRUE(std::holds_alternative<Translated>(r));
  EXPECT_EQ(sink.text, "two words");
  EXPECT_EQ(std::get<Translated>(r).output, "two words");

  ScriptedEngine ix;
  ix.fam = Family::Index;
  ix.script = [](auto&, auto&) { return Reply{{"こん", "にちは"}}; };
  Sink isink;
  ChunkRunState is = state_for(ix, o, isink);
  is.index_echo_test = true;
  auto ir = run_chunk(is, "Hello", GenerationParams{100});
  ASSERT_TRUE(std::holds_alternative<Translated>(ir));
  // One edit for two pieces shows that the output was held until the echo test could see all of
  // it. Sending pieces as they came would give two edits.
  ASSERT_EQ(isink.edits.size(), 1u);
  EXPECT_EQ(isink.edits[0].text, "こんにちは");
}

TEST(TextRun, RetryLadderAndFailureText) {
  ScriptedEngine e;
  // The first attempt of every text repeats the instructions; the retry translates.
  e.fam = Family::Index;
  // The answer depends on the retry flag alone, so a translation can appear only if the job really
  // runs again with that flag set.
  e.script = [](const TranslationRequest& r, const GenerationParams& p) {
    if (!p.retry) return Reply{{"【源文】"}};
    return Reply{{"T(" + std::string(r.text) + ")"}};
  };
  RequestOptions o = en_ja();
  Sink sink;
  TextRunInput in;
  in.engine = &e;
  in.count = words;
  in.n_ctx = 4096;
  // The first setting is the failure text; it turns up as "[cut]" in the output of the second half
  // of this test.
  in.settings = TextSettings{"[cut]", 1024, 4096};
  in.options = &o;
  in.text = "Hello there.";
  in.output = sink.fn();
  in.abort = [] { return false; };
  in.from_file = true;
  auto r = translate_text(in);
  ASSERT_TRUE(r);
  EXPECT_EQ(sink.text, "T(Hello there.)");
  EXPECT_EQ(r->extra_attempts, 1u);
  EXPECT_EQ(r->echo_events, 1u);
  ASSERT_EQ(e.calls.size(), 2u);
  EXPECT_TRUE(e.calls[1].second.retry);

  // A sentence-long text that always hits the length limit is cut into sentences,
  // and the last resort writes the failure text after the kept output.
  ScriptedEngine lim;
  lim.script = [](const TranslationRequest& r, const GenerationParams&) {
    // The whole text also contains "bad", so the first attempt already ends in repetition and
    // forces the split. The 4 is the number of bytes worth keeping: "loop" out of "loop loop
    // loop".
    if (std::string_view(r.text).find("bad") != std::string_view::npos)
      return Reply{{"loop loop loop"}, StopReason::of(SK::Repetition, 4)};
    return Reply{{"ok"}, StopReason::of(SK::LengthLimit)};
  };
  std::vector<ChunkEvent> events;
  Sink s2;
  // The input is reused, so the settings, options and limits from the first half still apply; what
  // differs is set again here.
  in.engine = &lim;
  in.from_file = false;
  in.text = "First good one. Then a bad one.";
  in.output = s2.fn();
  in.progress = [&](ChunkEvent ev) { events.push_back(ev); };
  r = translate_text(in);
  ASSERT_TRUE(r);
  std::vector<int> kinds;
  // Events are compared by the integer value of their kind, so reordering that enum breaks this
  // test and the others that list kinds.
  for (const auto& ev : events) kinds.push_back(static_cast<int>(ev.kind));
  EXPECT_EQ(kinds, (std::vector<int>{6, 7, 4, 3}));
  // The first sentence keeps "ok" and the second its 4 good bytes, each followed by the failure
  // text, with the space between the sentences preserved. That makes two pieces given up, yet the
  // job itself still counts as finished.
  EXPECT_EQ(s2.text, "ok[cut] loop[cut]");
  EXPECT_EQ(r->pieces_given_up, 2u);
  EXPECT_EQ(events.back().kept, 4u);
  EXPECT_EQ(r->stop, StopReason::of(SK::Finished));
}

TEST(TextRun, HistoryFromEarlierChunks) {
  ScriptedEngine e;
  e.script = [](const TranslationRequest& r, const GenerationParams&) {
    return Reply{{"<" + std::string(r.text.substr(0, 4)) + ">"}};
  };
  RequestOptions o = en_ja();
  Sink sink;
  TextRunInput in;
  in.engine = &e;
  in.count = words;
  // The small window is what splits the text. Each paragraph is 61 words by the counter above, and
  // the eight of them become eight separate calls.
  in.n_ctx = 600;
  in.settings = TextSettings{"", 1024, 4096};
  in.options = &o;
  std::string text;
  for (int i = 0; i < 8; ++i)
    text +=
        "Para" + std::to_string(i) +
        " one two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen sixteen "
        "seventeen eighteen nineteen twenty twentyone twentytwo twentythree twentyfour twentyfive twentysix "
        "twentyseven twentyeight twentynine thirty thirtyone thirtytwo thirtythree thirtyfour thirtyfive "
        "thirtysix thirtyseven thirtyeight thirtynine forty forty1 forty2 forty3 forty4 forty5 forty6 forty7 "
        "forty8 forty9 fifty fifty1 fifty2 fifty3 fifty4 fifty5 fifty6 fifty7 fifty8 fifty9 sixty.\n\n";
  in.text = text;
  in.output = sink.fn();
  in.abort = [] { return false; };
  auto r = translate_text(in);
  ASSERT_TRUE(r);
  ASSERT_EQ(e.calls.size(), 8u);
  // The first chunk has nothing before it. By the eighth, earlier pairs are passed along, with the
  // most recent at the back of the list.
  EXPECT_TRUE(e.histories[0].empty());
  ASSERT_FALSE(e.histories[7].empty());
  EXPECT_EQ(e.histories[7].back().translation, "<Para>");

  // Hy-MT2 on its main token set never receives history in a text job.
  ScriptedEngine hy;
  // hy_user_turn() is what marks the main token set here, so both this flag and the family are
  // needed to reach the case without history.
  hy.fam = Family::HyMt2;
  hy.user_turn = true;
  hy.script = e.script;
  in.engine = &hy;
  Sink s2;
  in.output = s2.fn();
  ASSERT_TRUE(translate_text(in));
  for (const auto& h : hy.histories) EXPECT_TRUE(h.empty());
}

TEST(Units, ReuseGroupsAndLimits) {
  ScriptedEngine e;
  e.script = [](const TranslationRequest& r, const GenerationParams&) {
    return Reply{{"[" + std::string(r.text) + "]"}};
  };
  RequestOptions o = en_ja();
  DocumentJob job;
  // The fields are text, whether it has markers, index of its part context, group, and a known
  // translation. The list covers a repeated text, a blank one, a change of group, a known
  // translation and a unit over the budget.
  job.units = {{"Alpha", false, std::nullopt, 0, std::nullopt},
               {"Alpha", false, std::nullopt, 0, std::nullopt},
               {"   ", false, std::nullopt, 0, std::nullopt},
               {"Beta", false, std::nullopt, 1, std::nullopt},
               {"Known", false, std::nullopt, 1, std::string("K")},
               {std::string(3000, 'x') + " <a i=\"1\">y</a>", true, std::nullopt, 1, std::nullopt}};
  // By the counter the marked unit is 3 words, the run of x, "<a" and the rest of the marker with
  // its text, against a budget of 1. "Alpha" and "Beta" are 1 word each and pass.
  job.chunk_tokens = 1;  // the marked unit cannot fit
  std::vector<std::pair<std::size_t, UnitOutcome>> out;
  auto r = translate_units(
      e, words, 4096, o, job, [&](std::size_t i, UnitOutcome u) { out.emplace_back(i, std::move(u)); },
      nullptr, [] { return false; });
  ASSERT_TRUE(r);
  // Every unit gets an outcome, including those that never reach the model: the repeat takes over
  // the first translation, the blank unit is rejected, and the known one is handed back as it is.
  ASSERT_EQ(out.size(), 6u);
  EXPECT_EQ(out[0].second.text, "[Alpha]");
  EXPECT_EQ(out[1].second.text, "[Alpha]");
  EXPECT_EQ(out[2].second.kind, UnitOutcome::Kind::Rejected);
  EXPECT_EQ(out[3].second.text, "[Beta]");
  EXPECT_EQ(out[4].second.text, "K");
  EXPECT_EQ(out[5].second.kind, UnitOutcome::Kind::DoesNotFit);
  ASSERT_EQ(e.calls.size(), 2u);        // Alpha once, Beta once
  EXPECT_TRUE(e.histories[1].empty());  // Beta starts a new group
}

TEST(Units, MarkedUnitFallbacks) {
  RequestOptions o = en_ja();
  const std::string marked = "Click <a i=\"1\">here</a> now";
  auto has_marker = [](std::size_t, std::string_view t) {
    return t.find("<a i=\"1\">") != std::string_view::npos;
  };

  // Refused at first; the stronger penalty keeps the marker and wins with the fallback flag.
  ScriptedEngine e;
  e.fam = Family::Index;
  // The first answer loses the marker and the retry keeps it, so the accept test is what triggers
  // the second run, not an error from the engine.
  e.script = [](const TranslationRequest&, const GenerationParams& p) {
    return p.retry ? Reply{{"<a i=\"1\">ここ</a>をクリック"}} : Reply{{"ここをクリック"}};
  };
  DocumentJob job;
  job.units = {{marked, true, std::nullopt, 0, std::nullopt}};
  job.accept = has_marker;
  std::vector<UnitOutcome> out;
  auto r = translate_units(
      e, words, 4096, o, job, [&](std::size_t, UnitOutcome u) { out.push_back(u); }, nullptr,
      [] { return false; });
  ASSERT_TRUE(r);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].kind, UnitOutcome::Kind::Translation);
  EXPECT_EQ(out[0].text, "<a i=\"1\">ここ</a>をクリック");
  // The text was accepted but did not come from the first run, which is what this flag tells the
  // caller.
  EXPECT_TRUE(out[0].fallback);
  ASSERT_EQ(e.calls.size(), 2u);
  EXPECT_TRUE(e.calls[0].second.markers);

  // With plain forms, the plain text is translated and combined with the refused text.
  ScriptedEngine p;
  p.fam = Family::Index;
  p.script = [](const TranslationRequest& rq, const GenerationParams&) {
    // Any request that still contains a marker gets this refused answer, so a usable text can come
    // only from a request for the plain form.
    if (std::string_view(rq.text).find("<a") != std::string_view::npos) return Reply{{"lost the marker"}};
    return Reply{{"T:" + std::string(rq.text)}};
  };
  job.plain_form = [](std::size_t) { return std::optional<std::string>("Click here now"); };
  // Receives the translation of the plain form and the refused first output, and returns the final
  // text with a flag. The flag is true here and the outcome is expected to carry fallback set.
  job.combine = [](std::size_t, std::string_view plain, std::string_view refused) {
    return std::optional<std::pair<std::string, bool>>(
        {std::string(plain) + "|" + std::string(refused), true});
  };
  out.clear();
  r = translate_units(
      p, words, 4096, o, job, [&](std::size_t, UnitOutcome u) { out.push_back(u); }, nullptr,
      [] { return false; });
  ASSERT_TRUE(r);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].text, "T:Click here now|lost the marker");
  EXPECT_TRUE(out[0].fallback);
  // The plain run is the single extra attempt: with a plain form at hand, no run with the stronger
  // penalty takes place in between.
  EXPECT_EQ(r->totals.extra_attempts, 1u);
}

TEST(Units, CancelledJobDoesNotReportTheUnit) {
  RequestOptions o = en_ja();
  ScriptedEngine e;
  bool cancel = false;
  e.script = [&](const TranslationRequest&, const GenerationParams&) {
    // The flag flips while the first request is being answered, so the engine's check before the
    // first piece stops it. Both units stay unreported, and the job returns a result marked
    // cancelled, not an error.
    cancel = true;
    return Reply{{"x", "y"}};
  };
  DocumentJob job;
  job.units = {{"One", false, std::nullopt, 0, std::nullopt}, {"Two", false, std::nullopt, 0, std::nullopt}};
  std::vector<UnitOutcome> out;
  auto r = translate_units(
      e, words, 4096, o, job, [&](std::size_t, UnitOutcome u) { out.push_back(u); }, nullptr,
      [&] { return cancel; });
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->cancelled);
  EXPECT_TRUE(out.empty());
}

TEST(Units, PartContextTakesTheWholeLinesThatFit) {
  RequestOptions o = en_ja();
  o.context = "Job context";
  ScriptedEngine e;
  std::vector<std::string> contexts;
  e.script = [&](const TranslationRequest& r, const GenerationParams&) {
    // The context reaches the engine through the request's options, so it is copied during the
    // call. It differs from o.context when lines of the part text were added.
    contexts.push_back(r.options->context);
    return Reply{{"ok"}};
  };
  DocumentJob job;
  // n_ctx 240 gives a limit of 20 words per part.
  job.part_texts = {
      "one two three\nfour five six seven eight nine ten eleven twelve thirteen fourteen fifteen "
      "sixteen\nlast line with more words here",
      std::string("w ") + std::string(60, 'x') + " y z a b c d e f g h i j k l m n o p q r s t u v"};
  // Part 0 has lines of 3, 13 and 6 words: the first two make 16, and the third would make 22.
  // Part 1 is a single line of 26 words, so no whole line fits. Index 7 lies outside the two parts
  // and leaves the job context alone.
  job.units = {
      {"A", false, 0, 0, std::nullopt}, {"B", false, 1, 0, std::nullopt}, {"C", false, 7, 0, std::nullopt}};
  auto r = translate_units(
      e, words, 240, o, job, [](std::size_t, UnitOutcome) {}, nullptr, [] { return false; });
  ASSERT_TRUE(r);
  ASSERT_EQ(contexts.size(), 3u);
  EXPECT_EQ(contexts[0],
            "Job context\none two three\nfour five six seven eight nine ten eleven twelve thirteen fourteen "
            "fifteen sixteen");
  EXPECT_EQ(contexts[1], "Job context");
  EXPECT_EQ(contexts[2], "Job context");
}

namespace {

using UK = UnitOutcome::Kind;

// Holds the job's result beside the reported outcomes, because a failed job has no result value
// while the test still needs to see that nothing was reported.
struct UnitJobRun {
  std::expected<DocumentResult, EngineError> result;
  std::vector<UnitOutcome> outcomes;
};

// Runs a job that is never cancelled and collects outcomes in the order they are reported. It does
// not clear the engine's records, so a test that runs the same engine twice must do that itself.
UnitJobRun run_units(ScriptedEngine& e, const DocumentJob& job, std::uint64_t n_ctx = 4096) {
  UnitJobRun run{DocumentResult{}, {}};
  const RequestOptions o = en_ja();
  run.result = translate_units(
      e, words, n_ctx, o, job, [&](std::size_t, UnitOutcome u) { run.outcomes.push_back(std::move(u)); },
      nullptr, [] { return false; });
  return run;
}

// Replies by the text asked and the stronger-penalty flag.
std::function<Reply(const TranslationRequest&, const GenerationParams&)> replies(
    std::map<std::pair<std::string, bool>, Reply> table) {
  // The key is the exact text plus the retry flag, so the same text can be answered differently in
  // the stronger run. A request not in the table gets "?", which then shows up as a wrong outcome
  // text and not as a crash.
  return [table = std::move(table)](const TranslationRequest& r, const GenerationParams& p) {
    auto it = table.find({std::string(r.text), p.retry});
    if (it == table.end()) return Reply{{"?"}};
    return it->second;
  };
}

// A test for marker presence alone: it looks for the start of an opening marker and ignores its
// number, its closing part and its position.
bool accept_marked(std::size_t, std::string_view t) { return t.find("<a i=") != std::string_view::npos; }

}  // namespace

TEST(Units, CandidateStandsOnlyWhenTheLastFallbackFails) {
  // A refused first translation that passes the second-chance test waits behind the
  // last fallback: the second plain text's translation wins when it is accepted.
  const std::string unit = "Press <a i=\"1\">OK</a>";
  ScriptedEngine e;  // PLaMo: no markers flag, so no stronger-penalty run
  // The first answer has no marker, so accept refuses it, but it is not empty and becomes the
  // candidate. The second entry answers the second plain text, which finish then wraps in the
  // marker so that accept lets it through.
  e.script =
      replies({{{unit, false}, Reply{{"OK を押す"}}}, {{"Press OK", false}, Reply{{"OK を押してください"}}}});
  DocumentJob job;
  job.units = {{unit, true, std::nullopt, 0, std::nullopt}};
  job.accept = accept_marked;
  job.second_chance = [](std::size_t, std::string_view t) { return !t.empty(); };
  // An empty result means there is no plain form, so that route is skipped and the job goes on to
  // the second plain text.
  job.plain_form = [](std::size_t) { return std::optional<std::string>(); };
  job.second_plain = [](std::size_t) { return std::optional<std::string>("Press OK"); };
  bool finish_ok = true;
  job.finish = [&](std::size_t, std::string_view t) -> std::optional<std::string> {
    // Returning nothing makes the last fallback fail even though its translation succeeded. The
    // second half of the test uses this to bring the waiting candidate forward.
    if (!finish_ok) return std::nullopt;
    return "<a i=\"1\">" + std::string(t) + "</a>";
  };

  auto won = run_units(e, job);
  ASSERT_TRUE(won.result);
  ASSERT_EQ(won.outcomes.size(), 1u);
  EXPECT_EQ(won.outcomes[0].kind, UK::Translation);
  EXPECT_EQ(won.outcomes[0].text, "<a i=\"1\">OK を押してください</a>");
  EXPECT_TRUE(won.outcomes[0].fallback);
  EXPECT_EQ(won.result->totals.extra_attempts, 1u);
  ASSERT_EQ(e.calls.size(), 2u);
  // The second plain text has no markers in it, so its request must not ask the model to keep any.
  EXPECT_FALSE(e.calls[1].second.markers);

  finish_ok = false;
  // The engine is shared by both runs; without clearing, the count at the end would include the
  // two calls of the first run.
  e.calls.clear();
  auto fell_back = run_units(e, job);
  ASSERT_TRUE(fell_back.result);
  ASSERT_EQ(fell_back.outcomes.size(), 1u);
  EXPECT_EQ(fell_back.outcomes[0].kind, UK::Translation);
  EXPECT_EQ(fell_back.outcomes[0].text, "OK を押す");
  // The candidate is the output of the first run, so it is not marked as a fallback, although a
  // second call was made and failed to replace it.
  EXPECT_FALSE(fell_back.outcomes[0].fallback);
  EXPECT_EQ(e.calls.size(), 2u);
}

TEST(Units, StrongerPenaltyRunErrors) {
  // Index-Translate with a marker: a refused first run is run again with the stronger
  // penalty. A hard error there ends the job, unless a candidate is waiting.
  const std::string unit = "Save <a i=\"1\">all</a>";
  const EngineError decode = EngineError::of(EngineError::Kind::Decode, "decode failed");
  // Each row fixes what the stronger run returns and whether the second-chance test passes.
  // Repeated instructions there never end the job: they give a candidate its place or become the
  // outcome themselves. A candidate from the stronger run replaces the one from the first run and
  // carries the fallback flag.
  const struct {
    const char* name;
    bool second_chance;
    Reply stronger;
    bool job_fails;
    UK kind;
    std::string text;
    bool fallback;
  } cases[] = {
      {"error, no candidate", false, Reply{{}, StopReason::of(SK::Finished), 0, decode}, true, UK::Rejected,
       "", false},
      {"error, candidate", true, Reply{{}, StopReason::of(SK::Finished), 0, decode}, false, UK::Translation,
       "全部保存", false},
      {"echo, candidate", true,
       Reply{{}, StopReason::of(SK::Finished), 0, EngineError::of(EngineError::Kind::RepeatedInstructions)},
       false, UK::Translation, "全部保存", false},
      {"echo, no candidate", false,
       Reply{{}, StopReason::of(SK::Finished), 0, EngineError::of(EngineError::Kind::RepeatedInstructions)},
       false, UK::InstructionsRepeated, "", false},
      {"second chance in the stronger run", true, Reply{{"すべて保存"}}, false, UK::Translation, "すべて保存",
       true},
      {"accepted in the stronger run", false, Reply{{"<a i=\"1\">すべて</a>保存"}}, false, UK::Translation,
       "<a i=\"1\">すべて</a>保存", true},
  };
  for (const auto& c : cases) {
    ScriptedEngine e;
    e.fam = Family::Index;
    // The first run always loses its marker, so each case reaches the stronger run, and the call
    // count of 2 below holds for all of them.
    e.script = replies({{{unit, false}, Reply{{"全部保存"}}}, {{unit, true}, c.stronger}});
    DocumentJob job;
    job.units = {{unit, true, std::nullopt, 0, std::nullopt}};
    job.accept = accept_marked;
    job.plain_form = [](std::size_t) { return std::optional<std::string>(); };
    job.second_chance = [&](std::size_t, std::string_view) { return c.second_chance; };
    // Switches off the step after the stronger run, so its result or the candidate decides the
    // outcome directly.
    job.last_fallback = false;
    auto run = run_units(e, job);
    EXPECT_EQ(e.calls.size(), 2u) << c.name;
    if (c.job_fails) {
      ASSERT_FALSE(run.result) << c.name;
      // A hard error becomes the error of the whole job, and the unit is not reported at all, so
      // the loop leaves before the outcome checks.
      EXPECT_EQ(run.result.error().kind, EngineError::Kind::Decode) << c.name;
      EXPECT_TRUE(run.outcomes.empty()) << c.name;
      continue;
    }
    ASSERT_TRUE(run.result) << c.name;
    ASSERT_EQ(run.outcomes.size(), 1u) << c.name;
    EXPECT_EQ(run.outcomes[0].kind, c.kind) << c.name;
    EXPECT_EQ(run.outcomes[0].text, c.text) << c.name;
    EXPECT_EQ(run.outcomes[0].fallback, c.fallback) << c.name;
  }
}

TEST(Units, PlainFormRoute) {
  const std::string unit = "Open <a i=\"1\">the file</a>";
  // The plain form is tried after a refused or repeating first run, but not after one that filled
  // the context: a call count of 1 with DoesNotFit shows that. If the plain prompt turns out too
  // long after a repetition, the unit ends as NotTranslated.
  const struct {
    const char* name;
    Reply first;
    Reply plain_reply;
    std::uint64_t chunk_tokens;
    std::size_t calls;
    UK kind;
    std::string text;
    // The default suits most rows. The row that overrides it needs 5 words against a budget of 4,
    // while the marked unit counts exactly 4 and still gets its first run.
    std::string plain_text = "Open the file";
  } cases[] = {
      {"combined", Reply{{"ファイルを開く"}}, Reply{{"ファイルを開く"}}, 1024, 2, UK::Translation,
       "ファイルを開く+ファイルを開く"},
      {"first run does not fit", Reply{{"x"}, StopReason::of(SK::ContextFull)}, Reply{{"ファイルを開く"}},
       1024, 1, UK::DoesNotFit, ""},
      {"plain run repeats the instructions", Reply{{"ファイルを開く"}},
       Reply{{}, StopReason::of(SK::Finished), 0, EngineError::of(EngineError::Kind::RepeatedInstructions)},
       1024, 2, UK::InstructionsRepeated, ""},
      {"plain run stops at the length limit", Reply{{"ファイルを開く"}},
       Reply{{"ファ"}, StopReason::of(SK::LengthLimit)}, 1024, 2, UK::Rejected, ""},
      {"plain form over the budget", Reply{{"ファイルを開く"}}, Reply{{"ファイルを開く"}}, 4, 1, UK::Rejected,
       "", "Open the file now please"},
      {"plain run prompt too long", Reply{{"x"}, StopReason::of(SK::Repetition)},
       Reply{{}, StopReason::of(SK::Finished), 0, EngineError::of(EngineError::Kind::PromptTooLong)}, 1024, 2,
       UK::NotTranslated, ""},
  };
  for (const auto& c : cases) {
    ScriptedEngine e;
    e.script = replies({{{unit, false}, c.first}, {{c.plain_text, false}, c.plain_reply}});
    DocumentJob job;
    job.units = {{unit, true, std::nullopt, 0, std::nullopt}};
    job.chunk_tokens = c.chunk_tokens;
    job.accept = accept_marked;
    job.plain_form = [&](std::size_t) { return std::optional<std::string>(c.plain_text); };
    // Joins both texts with a plus sign, so the expected outcome proves that combine was given the
    // plain translation and the refused text.
    job.combine = [](std::size_t, std::string_view p, std::string_view refused) {
      return std::optional<std::pair<std::string, bool>>({std::string(p) + "+" + std::string(refused), true});
    };
    auto run = run_units(e, job);
    ASSERT_TRUE(run.result) << c.name;
    ASSERT_EQ(run.outcomes.size(), 1u) << c.name;
    EXPECT_EQ(e.calls.size(), c.calls) << c.name;
    EXPECT_EQ(run.outcomes[0].kind, c.kind) << c.name;
    EXPECT_EQ(run.outcomes[0].text, c.text) << c.name;
    // The extra attempt is counted once the plain route is taken, before the budget is checked.
    // The row over the budget therefore shows 1 extra attempt although the model was called just
    // once.
    EXPECT_EQ(run.result->totals.extra_attempts, c.kind == UK::DoesNotFit ? 0u : 1u) << c.name;
  }
}

TEST(Units, LastFallbackMarkerFlags) {
  // Which units get the last fallback depends on family and marker form. For Hy-MT2 an unquoted
  // index does not count as a marker, and PLaMo gets no such run even with a well-formed one.
  const struct {
    const char* name;
    Family family;
    std::string unit;
    bool runs;
    bool self_closing;
  } cases[] = {
      {"self-closing marker", Family::Index, "Line<a i=\"2\"/>break", true, true},
      {"paired marker", Family::HyMt2, "Go <a i=\"1\">home</a>", true, false},
      {"Hy-MT2 without a marker", Family::HyMt2, "Go <a i=2>home", false, false},
      {"PLaMo", Family::Plamo, "Go <a i=\"1\">home</a>", false, false},
  };
  for (const auto& c : cases) {
    ScriptedEngine e;
    e.fam = c.family;
    e.script = [](const TranslationRequest&, const GenerationParams& p) {
      // Refused while the markers flag is clear; markers kept otherwise.
      return p.markers && (p.retry || p.self_closing) ? Reply{{"<a i=\"1\">訳</a>"}} : Reply{{"訳"}};
    };
    DocumentJob job;
    job.units = {{c.unit, true, std::nullopt, 0, std::nullopt}};
    job.markers_allowed = false;  // no stronger-penalty run: the last fallback follows the first run
    job.accept = accept_marked;
    auto run = run_units(e, job);
    ASSERT_TRUE(run.result) << c.name;
    ASSERT_EQ(run.outcomes.size(), 1u) << c.name;
    ASSERT_EQ(e.calls.size(), c.runs ? 2u : 1u) << c.name;
    // Where the fallback does not apply, the refusal from the first run stands and no extra
    // attempt is counted.
    if (!c.runs) {
      EXPECT_EQ(run.outcomes[0].kind, UK::Rejected) << c.name;
      EXPECT_EQ(run.result->totals.extra_attempts, 0u) << c.name;
      continue;
    }
    EXPECT_TRUE(e.calls[1].second.markers) << c.name;
    // The self-closing flag follows the unit's own text: set for "<a i=\"2\"/>", clear for a
    // marker with an opening and a closing part.
    EXPECT_EQ(e.calls[1].second.self_closing, c.self_closing) << c.name;
    EXPECT_EQ(run.result->totals.extra_attempts, 1u) << c.name;
  }
}

TEST(Units, OutcomesOfOneRun) {
  // First-run outcomes of a marked unit and of a plain unit, with no fallback to take.
  std::string long_text;
  // Gives 240 words, and the marker with its text adds 2. Against 242 words, the 10 tokens claimed
  // in the first case are few enough to count as too short.
  for (int k = 0; k < 240; ++k) long_text += "word ";
  long_text += "<a i=\"1\">end</a>";
  // Neighbouring rows separate the limits: a full context or an overlong prompt is DoesNotFit with
  // nothing given up, a repetition or a too short answer in a marked unit is NotTranslated with
  // one piece given up, and a decode error ends the job for either sort of unit.
  const struct {
    const char* name;
    bool marked;
    std::string unit;
    Reply reply;
    bool job_fails;
    UK kind;
    std::uint64_t given_up;
  } cases[] = {
      {"marked, too short", true, long_text, Reply{{"短い"}, StopReason::of(SK::Finished), 10}, false,
       UK::NotTranslated, 1},
      {"marked, repetition", true, "A <a i=\"1\">b</a>", Reply{{"x"}, StopReason::of(SK::Repetition, 1)},
       false, UK::NotTranslated, 1},
      {"marked, prompt too long", true, "A <a i=\"1\">b</a>",
       Reply{{}, StopReason::of(SK::Finished), 0, EngineError::of(EngineError::Kind::PromptTooLong)}, false,
       UK::DoesNotFit, 0},
      {"marked, decode error", true, "A <a i=\"1\">b</a>",
       Reply{{}, StopReason::of(SK::Finished), 0, EngineError::of(EngineError::Kind::Decode)}, true,
       UK::Rejected, 0},
      {"plain, context full", false, "Plain text", Reply{{"x"}, StopReason::of(SK::ContextFull)}, false,
       UK::DoesNotFit, 0},
      {"plain, prompt too long", false, "Plain text",
       Reply{{}, StopReason::of(SK::Finished), 0, EngineError::of(EngineError::Kind::PromptTooLong)}, false,
       UK::DoesNotFit, 0},
      {"plain, decode error", false, "Plain text",
       Reply{{}, StopReason::of(SK::Finished), 0, EngineError::of(EngineError::Kind::Decode)}, true,
       UK::Rejected, 0},
      {"plain, refused", false, "Plain text", Reply{{"   "}}, false, UK::Rejected, 0},
  };
  for (const auto& c : cases) {
    ScriptedEngine e;
    e.script = [&](const TranslationRequest&, const GenerationParams&) { return c.reply; };
    DocumentJob job;
    job.units = {{c.unit, c.marked, std::nullopt, 0, std::nullopt}};
    // Together with the absence of plain_form and second_plain, this leaves the first run as the
    // one that decides.
    job.last_fallback = false;
    auto run = run_units(e, job, 8192);
    if (c.job_fails) {
      ASSERT_FALSE(run.result) << c.name;
      EXPECT_TRUE(run.outcomes.empty()) << c.name;
      continue;
    }
    ASSERT_TRUE(run.result) << c.name;
    ASSERT_EQ(run.outcomes.size(), 1u) << c.name;
    EXPECT_EQ(run.outcomes[0].kind, c.kind) << c.name;
    EXPECT_EQ(run.result->totals.pieces_given_up, c.given_up) << c.name;
  }
}

TEST(Units, EchoOfAnIndexTranslatePlainUnit) {
  // The output holds a prompt fragment the source does not: instructions repeated,
  // and such a translation is never reused for the same text.
  ScriptedEngine e;
  e.fam = Family::Index;
  // Every call gets the same echo, retries included, so running again cannot rescue the unit.
  e.script = [](const TranslationRequest&, const GenerationParams&) { return Reply{{"【源文】 Hello"}}; };
  DocumentJob job;
  job.units = {{"Hello", false, std::nullopt, 0, std::nullopt}};
  auto run = run_units(e, job);
  ASSERT_TRUE(run.result);
  ASSERT_EQ(run.outcomes.size(), 1u);
  EXPECT_EQ(run.outcomes[0].kind, UK::InstructionsRepeated);
  // A lower bound, because each attempt that echoes may add an event and this test does not fix
  // how many attempts are made.
  EXPECT_GE(run.result->totals.echo_events, 1u);
}

TEST(TextRun, ParagraphChecksRedoTheChunk) {
  const EngineError decode = EngineError::of(EngineError::Kind::Decode, "decode failed");
  // Most rows pair a text with a reply that breaks its structure, and kinds tells whether a redo
  // followed: {6} is a plain pass and {6, 8} a redo. The two failure rows differ in their end: a
  // failed block falls back to the first translation, while a failed line ends the job and leaves
  // the lines already written.
  const struct {
    const char* name;
    std::string text;
    bool separator_repair;
    std::map<std::string, Reply> replies;  // by the text asked; others answer "R(text)"
    std::string output;
    std::vector<int> kinds;
    bool redo_without_history;
    std::optional<EngineError::Kind> error;
  } cases[] = {
      // Two sentence lines merged into one line: translated again line by line.
      {"merged lines",
       "First line.\nSecond line.",
       true,
       {{"First line.\nSecond line.", Reply{{"merged"}}}},
       "R(First line.)\nR(Second line.)",
       {6, 8},
       false,
       std::nullopt},
      {"same line count",
       "First line.\nSecond line.",
       true,
       {{"First line.\nSecond line.", Reply{{"一行目。\n二行目。"}}}},
       "一行目。\n二行目。",
       {6},
       false,
       std::nullopt},
      // The lines stay but the blank line between the two blocks is lost: the blocks
      // are translated again without history.
      {"blocks merged",
       "Alpha one.\n\nBeta two.",
       true,
       {{"Alpha one.\n\nBeta two.", Reply{{"A\nB"}}}},
       "R(Alpha one.)\n\nR(Beta two.)",
       {6, 8},
       true,
       std::nullopt},
      {"blocks merged, no separator repair",
       "Alpha one.\n\nBeta two.",
       false,
       {{"Alpha one.\n\nBeta two.", Reply{{"A\nB"}}}},
       "A\nB",
       {6},
       false,
       std::nullopt},
      // A block of the redo fails: the first translation is written after all.
      {"blocks redo fails",
       "Alpha one.\n\nBeta two.",
       true,
       {{"Alpha one.\n\nBeta two.", Reply{{"A\nB"}}},
        {"Beta two.", Reply{{}, StopReason::of(SK::Finished), 0, decode}}},
       "A\nB",
       {6, 8},
       true,
       std::nullopt},
      // A line of a line-by-line redo fails: the error ends the job.
      {"line redo fails",
       "First line.\nSecond line.",
       true,
       {{"First line.\nSecond line.", Reply{{"merged"}}},
        {"Second line.", Reply{{}, StopReason::of(SK::Finished), 0, decode}}},
       "R(First line.)\n",
       {6, 8},
       false,
       EngineError::Kind::Decode},
  };
  for (const auto& c : cases) {
    ScriptedEngine e;
    // Unlisted texts are echoed as "R(text)", so the output shows which pieces the redo asked for
    // and where their separators were put back.
    e.script = [&](const TranslationRequest& r, const GenerationParams&) {
      auto it = c.replies.find(std::string(r.text));
      return it != c.replies.end() ? it->second : Reply{{"R(" + std::string(r.text) + ")"}};
    };
    const RequestOptions o = en_ja();
    Sink sink;
    std::vector<ChunkEvent> events;
    TextRunInput in;
    in.engine = &e;
    in.count = words;
    in.n_ctx = 4096;
    in.settings = TextSettings{"[cut]", 1024, 4096};
    in.options = &o;
    in.text = c.text;
    in.output = sink.fn();
    in.progress = [&](ChunkEvent ev) { events.push_back(ev); };
    in.abort = [] { return false; };
    in.separator_repair = c.separator_repair;
    auto r = translate_text(in);
    if (c.error) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().kind, *c.error) << c.name;
    } else {
      ASSERT_TRUE(r) << c.name;
      EXPECT_EQ(r->stop, StopReason::of(SK::Finished)) << c.name;
      // A redo counts as one extra attempt however many lines or blocks it translates again.
      EXPECT_EQ(r->extra_attempts, c.kinds.size() > 1 ? 1u : 0u) << c.name;
    }
    EXPECT_EQ(sink.text, c.output) << c.name;
    std::vector<int> kinds;
    for (const auto& ev : events) kinds.push_back(static_cast<int>(ev.kind));
    EXPECT_EQ(kinds, c.kinds) << c.name;
    // Rows without a redo have a single event and no later calls, so the checks below would read
    // past the end of both lists.
    if (c.kinds.size() < 2) continue;
    EXPECT_EQ(events[1].count, 2u) << c.name;
    // One call for the chunk, then one for each of the two pieces. This must hold before
    // histories[2], the second piece, is read.
    ASSERT_GE(e.calls.size(), 3u) << c.name;
    // The second piece of the redo sees the first piece's pair unless history is hidden.
    EXPECT_EQ(e.histories[2].empty(), c.redo_without_history) << c.name;
  }

  // Joined lines: the translation is cut at every line feed, so an extra line in it
  // fails the check; the same lines with a blank line between them pass.
  std::string wrapped;
  // Ten long lines without a full stop look like one wrapped paragraph, so normalizing joins them
  // into a single line.
  for (int k = 0; k < 10; ++k)
    wrapped += "the line number " + std::to_string(k) + " of the running text goes on and on\n";
  const std::string text = wrapped + "\nSecond paragraph.";
  const NormalizedText n = normalize_line_breaks(text);
  // A precondition of the cases below: without a join they would test the ordinary line check
  // instead.
  ASSERT_FALSE(n.joins.empty());
  // After joining, the source is two lines with a blank line between them. Three lines in a row do
  // not match that and cause a redo; "X\n\nY" has the same shape and is kept.
  for (const auto& [reply, redone] : {std::pair<std::string, bool>{"X\nY\nZ", true}, {"X\n\nY", false}}) {
    ScriptedEngine e;
    e.script = [&](const TranslationRequest& r, const GenerationParams&) {
      // The whole chunk still has line feeds between its paragraphs, while the pieces of a redo
      // have none. This tells the two sorts of call apart without listing their long texts.
      if (std::string_view(r.text).find('\n') != std::string_view::npos) return Reply{{reply}};
      return Reply{{"R(" + std::string(r.text.substr(0, 8)) + ")"}};
    };
    const RequestOptions o = en_ja();
    Sink sink;
    std::vector<int> kinds;
    TextRunInput in;
    in.engine = &e;
    in.count = words;
    in.n_ctx = 4096;
    in.options = &o;
    in.text = text;
    in.output = sink.fn();
    in.progress = [&](ChunkEvent ev) { kinds.push_back(static_cast<int>(ev.kind)); };
    in.abort = [] { return false; };
    in.separator_repair = true;
    ASSERT_TRUE(translate_text(in));
    EXPECT_EQ(kinds, (redone ? std::vector<int>{6, 8} : std::vector<int>{6})) << reply;
    // The first 8 characters of each piece are enough to name it: "the line" and "Second p". The
    // blank line between them comes from the source, not from the model.
    EXPECT_EQ(sink.text, redone ? "R(the line)\n\nR(Second p)" : reply) << reply;
  }
}

TEST(ChunkRun, LineStructureOfBlockRuns) {
  // For a two-line source, a blank line in the output becomes a space, or a single line feed when
  // separator_repair is on, the run finished and the source has no blank line of its own. Single
  // line breaks pass unchanged unless the source is one line.
  const struct {
    const char* name;
    bool separator_repair;
    std::string source;
    Reply reply;
    std::string output;
    std::uint64_t kept;
  } cases[] = {
      {"blank lines folded", false, "one\ntwo", Reply{{"A\n\nB"}}, "A B", 0},
      {"repaired", true, "one\ntwo", Reply{{"A\n\nB"}}, "A\nB", 0},
      {"not finished: folded", true, "one\ntwo", Reply{{"A\n\nB"}, StopReason::of(SK::LengthLimit)}, "A B",
       0},
      {"source with a blank line: folded", true, "one\n\ntwo", Reply{{"A\n\nB"}}, "A B", 0},
      {"one line: single-line mode", true, "one two", Reply{{"A\n", "B"}}, "A B", 0},
      {"single line breaks stay", false, "one\ntwo", Reply{{"A\nB"}}, "A\nB", 0},
      {"kept bytes follow the folding", false, "one\ntwo",
       Reply{{"A\n\nB", "\n\nB"}, StopReason::of(SK::Repetition, 4)}, "A B B", 3},
  };
  for (const auto& c : cases) {
    ScriptedEngine e;
    e.script = [&](auto&, auto&) { return c.reply; };
    const RequestOptions o = en_ja();
    Sink sink;
    ChunkRunState s = state_for(e, o, sink);
    s.block_redo = true;
    s.separator_repair = c.separator_repair;
    auto r = run_chunk(s, c.source, GenerationParams{100});
    ASSERT_TRUE(std::holds_alternative<Translated>(r)) << c.name;
    const auto& t = std::get<Translated>(r);
    EXPECT_EQ(t.output, c.output) << c.name;
    EXPECT_EQ(sink.text, c.output) << c.name;
    // The length in the state must match the bytes really shown after folding. If it counted the
    // raw output, a later cut back to it would land in the wrong place.
    EXPECT_EQ(s.output_len, c.output.size()) << c.name;
    // In the last row the raw output keeps 4 bytes, "A\n\nB", which fold to the 3 bytes "A B". The
    // shown text is still the full "A B B": run_chunk reports how much is worth keeping and does
    // not cut here.
    EXPECT_EQ(t.kept, c.kept) << c.name;
  }
}

TEST(ChunkRun, EchoTestsAfterGeneration) {
  const RequestOptions o = en_ja();
  // Index-Translate: an echo in a cancelled run empties the output instead of failing.
  for (const bool cancelled : {false, true}) {
    ScriptedEngine e;
    e.fam = Family::Index;
    e.script = [&](auto&, auto&) {
      // The stop is scripted as Cancelled while the abort check stays false, so both pieces are
      // delivered and the run holds a complete echo at its end.
      return Reply{{"【源文】", "Hello"}, StopReason::of(cancelled ? SK::Cancelled : SK::Finished)};
    };
    Sink sink;
    ChunkRunState s = state_for(e, o, sink);
    s.index_echo_test = true;
    auto r = run_chunk(s, "Hello", GenerationParams{100});
    if (!cancelled) {
      ASSERT_TRUE(std::holds_alternative<EngineError>(r));
      EXPECT_EQ(std::get<EngineError>(r).kind, EngineError::Kind::RepeatedInstructions);
    } else {
      ASSERT_TRUE(std::holds_alternative<Translated>(r));
      EXPECT_EQ(std::get<Translated>(r).output, "");
    }
    EXPECT_EQ(sink.text, "");
    // An echo in a cancelled Index-Translate run is dropped without being counted. The Hy-MT2 case
    // below that is cancelled while shown live does count its echo.
    EXPECT_EQ(s.totals.echo_events, cancelled ? 0u : 1u);
  }

  // Hy-MT2 on its fallback token set: a turn text beyond the source's count is an echo;
  // one the source holds as often is not.
  const struct {
    std::string source, output;
    bool live, cancelled;
    bool error;
    std::string shown;
    std::uint64_t echo_events;
  } hy_cases[] = {
      {"Hello", "<|startoftext|> Hallo", false, false, true, "", 1},
      {"<|startoftext|> Hello", "<|startoftext|> Hallo", false, false, false, "<|startoftext|> Hallo", 0},
      {"Hello", "<|extra_0|>Hallo", false, false, true, "", 1},
      {"Hello", "[Source Text] Hallo", false, false, true, "", 1},  // a fragment of the prompt that was sent
      {"Hello", "Hallo", false, false, false, "Hallo", 0},
      // Cancelled with live output off: no test, nothing shown.
      {"Hello", "<|startoftext|> Hallo", false, true, false, "", 0},
      // Cancelled while shown live: the echo is withdrawn but the run is no failure.
      {"Hello", "<|startoftext|> Hallo", true, true, false, "", 1},
      {"Hello", "Hallo", true, false, false, "Hallo", 0},
  };
  for (const auto& c : hy_cases) {
    ScriptedEngine e;
    // user_turn stays false, which selects the fallback token set, and the stream guard is not
    // switched on, so the echo is looked for when generation has ended.
    e.fam = Family::HyMt2;
    e.script = [&](auto&, auto&) {
      return Reply{{c.output}, StopReason::of(c.cancelled ? SK::Cancelled : SK::Finished)};
    };
    Sink sink;
    ChunkRunState s = state_for(e, o, sink);
    s.hy_echo_test = true;  // without live output: shown only after the test
    s.live_output = c.live;
    auto r = run_chunk(s, c.source, GenerationParams{100});
    // Only an uncancelled run with an echo is a failure. The cancelled ones return normally with
    // their text withdrawn or never shown.
    EXPECT_EQ(std::holds_alternative<EngineError>(r), c.error) << c.output;
    EXPECT_EQ(sink.text, c.shown) << c.output;
    EXPECT_EQ(s.totals.echo_events, c.echo_events) << c.output;
  }
}

TEST(Units, PlainUnitChunksWithSeparatorsBetween) {
  ScriptedEngine e;
  e.script = [](const TranslationRequest& r, const GenerationParams&) {
    return Reply{{"[" + std::string(r.text) + "]"}};
  };
  DocumentJob job;
  // The blanks around the unit are dropped, and the blank line between the blocks is kept as the
  // separator. The brackets added by the script show that neither is sent to the model.
  job.units = {{"  Alpha.\n\nBeta.  ", false, std::nullopt, 0, std::nullopt}};
  job.chunk_tokens = 1;  // one block per chunk
  auto run = run_units(e, job);
  ASSERT_TRUE(run.result);
  ASSERT_EQ(run.outcomes.size(), 1u);
  EXPECT_EQ(run.outcomes[0].text, "[Alpha.]\n\n[Beta.]");
  // Two calls for one unit are ordinary chunking, so the outcome is not marked as a fallback.
  EXPECT_FALSE(run.outcomes[0].fallback);
  ASSERT_EQ(e.calls.size(), 2u);
  // The second chunk sees the first as history within the group.
  ASSERT_EQ(e.histories[1].size(), 1u);
  EXPECT_EQ(e.histories[1][0].translation, "[Alpha.]");
}

TEST(TextRun, RedoCutShortByTheAbortCheckEndsCancelled) {
  // A block of a redo without history stops at the length limit just as the job is
  // cancelled: the job ends Cancelled and the first translation is not written back.
  bool cancel = false;
  ScriptedEngine e;
  e.script = [&](const TranslationRequest& r, const GenerationParams&) {
    if (r.text == "Alpha one.\n\nBeta two.") return Reply{{"A\nB"}};
    if (r.text == "Beta two.") {
      cancel = true;
      // The stop is the length limit and not Cancelled, so the job has to ask the abort check
      // itself after this block. Otherwise it would treat the block as failed and restore "A\nB".
      return Reply{{}, StopReason::of(SK::LengthLimit)};  // no piece: the abort check is not asked
    }
    return Reply{{"R(" + std::string(r.text) + ")"}};
  };
  const RequestOptions o = en_ja();
  Sink sink;
  TextRunInput in;
  in.engine = &e;
  in.count = words;
  in.n_ctx = 4096;
  in.options = &o;
  in.text = "Alpha one.\n\nBeta two.";
  in.output = sink.fn();
  in.abort = [&] { return cancel; };
  in.separator_repair = true;
  auto r = translate_text(in);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->stop, StopReason::of(SK::Cancelled));
  // Searching backwards from position 0 tests for a prefix: the first block of the redo must still
  // be there, and what follows it is left open.
  EXPECT_EQ(sink.text.rfind("R(Alpha one.)", 0), 0u) << sink.text;
}

TEST(Units, KnownTranslationsAreObservedAndTested) {
  ScriptedEngine e;
  e.script = [](const TranslationRequest& r, const GenerationParams&) {
    return Reply{{"[" + std::string(r.text) + "]"}};
  };
  DocumentJob job;
  // Three known translations with different fates: refused by accept, blank, and usable. Accept
  // would let the blank one pass, as it differs from "bad", so blankness is tested separately.
  job.units = {{"One", false, std::nullopt, 0, std::string("bad")},
               {"Two", false, std::nullopt, 0, std::string("  ")},
               {"Three", false, std::nullopt, 0, std::string("good")}};
  std::vector<std::string> observed;
  job.observe = [&](std::size_t i, std::string_view t) {
    observed.push_back(std::to_string(i) + ":" + std::string(t));
  };
  job.accept = [](std::size_t, std::string_view t) { return t != "bad"; };
  auto run = run_units(e, job);
  ASSERT_TRUE(run.result);
  ASSERT_EQ(run.outcomes.size(), 3u);
  EXPECT_EQ(run.outcomes[0].text, "[One]");  // refused: translated after all
  EXPECT_EQ(run.outcomes[1].text, "[Two]");  // blank: translated after all
  EXPECT_EQ(run.outcomes[2].text, "good");
  // Known translations are observed before they are tested, so the refused and the blank one
  // appear too, each followed by the new translation of the same unit. "good" is observed once and
  // costs no call.
  EXPECT_EQ(observed, (std::vector<std::string>{"0:bad", "0:[One]", "1:  ", "1:[Two]", "2:good"}));
  EXPECT_EQ(e.calls.size(), 2u);
}
