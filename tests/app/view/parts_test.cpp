// The output part and the model-choice part on their own: their operations and the worker
// events they take, without a view.

#include <gtest/gtest.h>

#include "app/models/choice_state.hpp"
#include "app/typed/job_state.hpp"
#include "app/view/output_state.hpp"
#include "app/view/source_state.hpp"
#include "engine/models.hpp"
#include "fakes.hpp"

namespace {

using namespace tolvane::view;
using tolvane::models::ModelChoiceState;
using tolvane::typed::TextJobState;
using view_test::ManualMainThread;
using view_test::MemoryTextInput;
namespace ew = engine::worker;
namespace em = engine::models;

TEST(OutputPart, StreamingEventsKeepTheTextTheInputAndTheRangesInStep) {
  MemoryTextInput input;
  OutputState out(input);
  out.replace("é");  // two bytes, one UTF-16 unit
  // The range is in source bytes, the chunk is number 1 of 2, and 7 is the job that the later
  // events name too. The output start is not in the event: the part takes it from its own text, 2
  // bytes after "é".
  out.apply(ew::ChunkStarted{{4, 9}, 1, 2, 7});
  out.apply(ew::TextAppended{"日本", 7});
  // The output range 2 to 8 covers "日本", three bytes for each character after the two of "é". The
  // cut passage joins both ranges: source 4 to 9, output 2 to 8.
  out.apply(ew::ChunkOutcome{{}, 0, 1, {4, 9}, {2, 8}, 7});
  // The chunk starts at the byte where the text stood, not at its UTF-16 length.
  ASSERT_EQ(out.chunk_ranges().size(), 1u);
  EXPECT_EQ(out.chunk_ranges()[0], (ChunkRange{4, 9, 2}));
  EXPECT_EQ(out.cut_passages(), (std::vector<CutPassage>{{4, 9, 2, 8}}));
  EXPECT_EQ(out.text(), "é日本");
  EXPECT_EQ(input.text(), out.text());
  EXPECT_EQ(out.utf16_length(), 3u);

  // A rewind inside a character is ignored; one at a boundary cuts the text and the input.
  out.apply(ew::TextTruncated{7, 3});
  // In this event the job comes first and the length second. Byte 3 lies inside "日", which takes
  // bytes 2 to 4, so cutting there would leave broken UTF-8. The next event's byte 5 is the end of
  // "日" and is accepted.
  EXPECT_EQ(out.text(), "é日本");
  out.apply(ew::TextTruncated{7, 5});
  EXPECT_EQ(out.text(), "é日");
  EXPECT_EQ(input.text(), "é日");
  // One UTF-16 unit each for "é" and "日", though the text is five bytes long. The length has to
  // shrink with the text on a rewind.
  EXPECT_EQ(out.utf16_length(), 2u);

  // A new text forgets what the old job reported.
  out.replace("x");
  EXPECT_TRUE(out.chunk_ranges().empty());
  EXPECT_TRUE(out.cut_passages().empty());
  EXPECT_EQ(input.text(), "x");
}

TEST(OutputPart, CutPassagesAreShownInTurn) {
  MemoryTextInput input;
  OutputState out(input);
  EXPECT_FALSE(out.next_cut_passage());
  // A passage is source start, source end, output start, output end. Each call moves on by one, so
  // the starts come as 0, 2 and then 0 again as the list wraps round; with an empty list, as
  // above, there is no passage to return.
  out.restore("aabb", {}, {{0, 1, 0, 2}, {1, 2, 2, 4}});
  EXPECT_EQ(out.next_cut_passage()->output_start, 0u);
  EXPECT_EQ(out.next_cut_passage()->output_start, 2u);
  EXPECT_EQ(out.next_cut_passage()->output_start, 0u);
}

TEST(ModelChoicePart, TheChoiceBeforeASwitchIsRecordedOnlyWhenItDiffers) {
  const auto entries = em::builtin_entries();
  const ModelChoice a = ModelChoice::catalog(entries[0]);
  const ModelChoice b = ModelChoice::catalog(entries[1]);
  const ModelChoice file = ModelChoice::file("/m/a.gguf");
  struct Case {
    const char* name;
    ModelChoice next;
    bool loaded;
    std::optional<ModelChoice> previous;
  };
  // Each case starts with `file` as the earlier record and `a` as the current choice. Choosing `a`
  // again clears the record instead of leaving `file` in it, while a switch with nothing loaded
  // leaves `file` untouched.
  const Case cases[] = {
      {"another catalogue model", b, true, a},
      {"the same catalogue model", a, true, std::nullopt},
      {"a model file", file, true, a},
      {"nothing loaded: the earlier record stays", b, false, file},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModelChoiceState state;
    state.set_previous(file);
    state.choose(a);
    // The part records its own current choice, not the one passed in, so this has to run before
    // the next model is chosen.
    state.remember_before(c.next, c.loaded);
    EXPECT_TRUE(model_choice_eq(state.previous(), c.previous));
  }
}

TEST(ModelChoicePart, UpdatesWaitingForReleasesAreInstalledInTheOrderSent) {
  const auto entries = em::builtin_entries();
  ModelChoiceState state;
  EXPECT_FALSE(state.take_release_update());
  state.install_after_release({&entries[0]});
  state.install_after_release({&entries[1]});
  // One call takes one waiting update, not all of them joined together. The entries are compared
  // as pointers, so both sides must point into the same `entries`.
  EXPECT_EQ(state.take_release_update(), (std::vector<const em::CatalogEntry*>{&entries[0]}));
  EXPECT_EQ(state.take_release_update(), (std::vector<const em::CatalogEntry*>{&entries[1]}));
  EXPECT_FALSE(state.take_release_update());
}

TEST(SourcePart, AChangeGivesANewRevisionAndForgetsWhatWasWorkedOutForTheOldText) {
  SourceState source;
  source.keep_stats({5, true});
  source.remember_detection({"Hallo", "de", false});
  const std::uint64_t before = source.revision();
  source.changed();
  EXPECT_EQ(source.revision(), before + 1);
  EXPECT_FALSE(source.stats());
  // The detection is checked against the new text on its own terms; a forced check drops it.
  ASSERT_TRUE(source.detection());
  // The detection outlived `changed()`, unlike the stats. The forced check drops it even though
  // the new text begins with the "Hallo" it was made for.
  EXPECT_FALSE(source.recheck_detection("Hallo Welt", true));
  EXPECT_FALSE(source.detection());
  EXPECT_FALSE(source.take_detection());
}

TEST(TextJobPart, ANewWaitBeforeTranslatingReplacesTheOneBeforeAndAStopEndsIt) {
  ManualMainThread main;
  TextJobState job;
  int first = 0, second = 0;
  job.wait_before_translating(main.after(std::chrono::milliseconds(500), [&] { ++first; }));
  // Both waits are due at the same moment, so only the replacement can keep the first one from
  // running. Without it, one pause in typing would translate twice.
  job.wait_before_translating(main.after(std::chrono::milliseconds(500), [&] { ++second; }));
  EXPECT_TRUE(job.waiting());
  main.advance(std::chrono::milliseconds(500));
  EXPECT_EQ(first, 0) << "the replaced wait never translates";
  EXPECT_EQ(second, 1);
  // The callbacks here only count, so the test itself tells the job that the wait has ended.
  job.wait_over();
  EXPECT_FALSE(job.waiting());

  job.wait_before_translating(main.after(std::chrono::milliseconds(500), [&] { ++second; }));
  // The stop comes before the clock moves, so the task never runs and the count stays at 1.
  job.stop_waiting();
  main.advance(std::chrono::milliseconds(500));
  EXPECT_EQ(second, 1);
  EXPECT_FALSE(job.waiting());
}

TEST(TextJobPart, WhatAskedForOneTranslationIsTakenOnce) {
  TextJobState job;
  EXPECT_TRUE(job.automatic());
  // The take calls read a request and reset it in one step, so nothing is pending at first and a
  // second take finds nothing. `translates_when_ready()` only looks and leaves the request in
  // place.
  EXPECT_FALSE(job.take_next_change());
  job.translate_next_change();
  EXPECT_TRUE(job.take_next_change());
  EXPECT_FALSE(job.take_next_change()) << "only the next change translates at once";

  job.set_translate_when_ready(true);
  EXPECT_TRUE(job.translates_when_ready());
  EXPECT_TRUE(job.take_translate_when_ready());
  EXPECT_FALSE(job.translates_when_ready());

  job.set_no_translation_after_load(true);
  EXPECT_TRUE(job.take_no_translation_after_load());
  EXPECT_FALSE(job.take_no_translation_after_load());
}

}  // namespace
