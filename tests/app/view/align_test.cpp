// The alignment of the request text and its translation, the offset mapping and the
// synchronised scrolling of the two panes.

#include <gtest/gtest.h>

#include "app/align/align.hpp"
#include "app/view/inputs.hpp"
#include "harness.hpp"

using namespace tolvane::view;
using namespace view_test;
using tolvane::align::Direction;

namespace {

// Checks how pieces of a request text are paired with pieces of its translation, and how that
// pairing carries an offset, a scroll position or a caret from one pane to the other. The fixture
// needs no worker: its constructor records a request against the source's current revision and
// then puts the finished output and its chunk ranges in place. The tests then call the alignment
// functions or sync_scroll_panes on that view. All offsets are UTF-8 byte offsets with exclusive
// ends.
struct Aligned : Harness {
  Aligned(std::string source, std::string out, std::vector<ChunkRange> chunks, bool running = false) {
    TextRequest r;
    r.text = std::move(source);
    const std::uint64_t revision = v().source.revision();
    // The two ways to record a request decide whether the last chunk counts as still streaming,
    // which changes how unequal paragraph counts are paired.
    if (running) v().typed_job.sent(1, r, revision, v().ports.main.now());
    else v().typed_job.served_from_cache(r, revision);
    v().output.restore(std::move(out), std::move(chunks), {});
  }
  std::vector<AlignEntry> table() {
    const auto* t = tolvane::align::alignment_table(v());
    // A missing table and an empty one look alike here, so a test for the missing table has to
    // call alignment_table itself.
    return t ? *t : std::vector<AlignEntry>{};
  }
  // The aligned pieces as text pairs.
  std::vector<std::pair<std::string, std::string>> pairs() {
    std::vector<std::pair<std::string, std::string>> out;
    // Needs a recorded request; last_request() is dereferenced unchecked.
    const std::string& s = v().typed_job.last_request()->text;
    for (const auto& e : table())
      out.emplace_back(s.substr(e.source_start, e.source_end - e.source_start),
                       v().output.text().substr(e.output_start, e.output_end - e.output_start));
    return out;
  }
};

using Pairs = std::vector<std::pair<std::string, std::string>>;

}  // namespace

TEST(Alignment, TableCases) {
  struct Case {
    std::string name, source, output;
    std::vector<ChunkRange> chunks;
    bool running;
    Pairs want;
  };
  const std::string cjk_src = "第一段落です。\n\n第二段落です。";
  const std::string three_src = "One.\n\nTwo.\n\nThree.";
  // A chunk gives source start, source end and output start. In "two chunks" the second begins at
  // 6, after "One." and a blank line, and at output 7, after "Eins." and a blank line. Equal
  // paragraph counts pair one to one, a single paragraph falls back to its lines, and unequal
  // counts leave the chunk as one pair. While the job runs, paragraphs pair from the front and
  // "Three." gets no entry yet.
  const Case cases[] = {
      {"two paragraphs",
       "First.\n\nSecond.",
       "Erste.\n\nZweite.",
       {{0, 15, 0}},
       false,
       {{"First.", "Erste."}, {"Second.", "Zweite."}}},
      {"three against two",
       three_src,
       "Eins.\n\nZwei.",
       {{0, three_src.size(), 0}},
       false,
       {{three_src, "Eins.\n\nZwei."}}},
      {"lines of one paragraph",
       "a\nb\nc",
       "x\ny\nz",
       {{0, 5, 0}},
       false,
       {{"a", "x"}, {"b", "y"}, {"c", "z"}}},
      {"different line counts", "a\nb\nc", "x\ny", {{0, 5, 0}}, false, {{"a\nb\nc", "x\ny"}}},
      {"CJK",
       cjk_src,
       "First paragraph.\n\nSecond paragraph.",
       {{0, cjk_src.size(), 0}},
       false,
       {{"第一段落です。", "First paragraph."}, {"第二段落です。", "Second paragraph."}}},
      {"mixed line endings",
       "A\r\n\r\nB\n\nC",
       "x\n\ny\r\n\r\nz",
       {{0, 10, 0}},
       false,
       {{"A", "x"}, {"B", "y"}, {"C", "z"}}},
      {"two chunks",
       "One.\n\nTwo.",
       "Eins.\n\nZwei.",
       {{0, 4, 0}, {6, 10, 7}},
       false,
       {{"One.", "Eins."}, {"Two.", "Zwei."}}},
      {"the running last chunk",
       "One.\n\nTwo.\n\nThree.",
       "Eins.\n\nZw",
       {{0, 18, 0}},
       true,
       {{"One.", "Eins."}, {"Two.", "Zw"}}},
  };
  for (const Case& c : cases) {
    Aligned a(c.source, c.output, c.chunks, c.running);
    EXPECT_EQ(a.pairs(), c.want) << c.name;
  }
}

TEST(Alignment, NoTableAfterTheSourceChanged) {
  Aligned a("First.\n\nSecond.", "Erste.\n\nZweite.", {{0, 15, 0}});
  EXPECT_EQ(a.table().size(), 2u);
  // Request and output stay in place; the source change alone withdraws the table.
  a.v().source.changed();
  EXPECT_EQ(tolvane::align::alignment_table(a.v()), nullptr);
}

TEST(Alignment, MappingInterpolatesWithinAnEntry) {
  const std::string src(100, 's');
  const std::string out(50, 'o');
  Aligned a(src, out, {{0, 100, 0}});
  // A single entry spans 100 source bytes and 50 output bytes, so 50 maps to 50 * 50 / 100 = 25.
  EXPECT_EQ(tolvane::align::map_offset(a.v(), Direction::SourceToOutput, 50),
            std::optional<std::uint64_t>(25));
  EXPECT_EQ(tolvane::align::map_offset(a.v(), Direction::OutputToSource, 25),
            std::optional<std::uint64_t>(50));
  // Into CJK text: back onto a character boundary.
  Aligned c(std::string(90, 'a'), "日本語の文章です", {{0, 90, 0}});  // 24 bytes
  // 50 * 24 / 90 is about 13, inside the fifth three-byte character (12 to 15), so the result
  // steps back to 12.
  const auto m = tolvane::align::map_offset(c.v(), Direction::SourceToOutput, 50);
  ASSERT_TRUE(m);
  EXPECT_EQ(*m % 3, 0u);
  EXPECT_EQ(*m, 12u);
  // Without the last request only the direction into the translation still maps.
  c.v().typed_job.forget_request();
  EXPECT_FALSE(tolvane::align::map_offset(c.v(), Direction::OutputToSource, 3));
  EXPECT_TRUE(tolvane::align::map_offset(c.v(), Direction::SourceToOutput, 3));
}

TEST(Alignment, BlocksAndTrimming) {
  // The ideographic space takes three bytes, so "ab" starts at 1 + 3 + 1 = 5.
  EXPECT_EQ(tolvane::align::trim_range(" \u3000 ab \r\n", 0, 10), (tolvane::align::Range{5, 7}));
  // An all-blank range collapses to an empty one at its end.
  EXPECT_EQ(tolvane::align::trim_range("   ", 0, 3), (tolvane::align::Range{3, 3}));
  // A line holding only a space still separates blocks.
  EXPECT_EQ(tolvane::align::block_ranges("a\n \nb", 0, 5),
            (std::vector<tolvane::align::Range>{{0, 1}, {4, 5}}));
}

TEST(ScrollSync, FollowsTheSettingAndTheProgramsOwnScrolls) {
  Aligned a("a\nb\nc\nd", "w\nx\ny\nz", {{0, 7, 0}});
  a.source.set_text("a\nb\nc\nd");
  a.output.set_text("w\nx\ny\nz");
  a.v().settings.sync_scroll = false;  // as the settings window leaves the shared record
  a.source.set_scroll(-40);
  // The second argument is the pane that moved: 0 for the source, 1 for the output.
  sync_scroll_panes(a.v(), 0);
  EXPECT_EQ(a.output.scroll_offset(), 0);  // off: the other pane never moves
  a.v().settings.sync_scroll = true;
  a.source.set_scroll(-60);
  sync_scroll_panes(a.v(), 0);
  // The target is a byte offset: "z" follows three letters and three line breaks.
  EXPECT_EQ(a.output.last_scroll_target, 6u);  // the first visible row, "d", maps to "z"
  // The programmatic scroll of the output pane is not echoed back for 150 ms.
  a.output.set_scroll(-20);
  // The manual clock has not advanced since the previous sync, so this call falls inside the quiet
  // period.
  sync_scroll_panes(a.v(), 1);
  EXPECT_EQ(a.source.scroll_offset(), -60);
  a.main.advance(200ms);  // the settle step recorded the output's offset
  EXPECT_EQ(a.v().scroll_state[1].offset, std::optional<float>(-20));
}

TEST(ScrollSync, ACaretMoveSelectsTheMatchingEntry) {
  Aligned a("First.\n\nSecond.", "Erste.\n\nZweite.", {{0, 15, 0}});
  // The panes must hold the same text as the request and the output, because table offsets are
  // applied to them directly.
  a.source.set_text(a.v().typed_job.last_request()->text);
  a.output.set_text(a.v().output.text());
  a.source.focus();
  a.source.set_selection({10, 10});  // inside "Second."
  sync_scroll_panes(a.v(), 0);
  // The whole entry is selected, not an interpolated caret: "Zweite." starts after "Erste." and
  // two line breaks, at 8, and ends at 15.
  EXPECT_EQ(a.output.selection(), (tolvane::ports::TextSelection{8, 15}));
}
