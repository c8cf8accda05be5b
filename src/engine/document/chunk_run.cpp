// One chunk run: history selection, generation with the echo guards, and the
// line-structure checks of the output.

#include <algorithm>

#include "engine/document.hpp"
#include "engine/hy_mt2.hpp"
#include "engine/utf8.hpp"

namespace engine::document {

// Runs one chunk through the model and decides whether its output can be kept. run_chunk takes the
// history that fits the budget and streams the generated pieces through on_piece, which collects
// the raw text and shows what the guard lets through by way of the state's append. The raw text is
// then tested for repeated instructions, which can take shown text back by truncating to the
// length noted before the run, and its line breaks are folded or repaired. Output length, totals,
// history and costs live in the shared state and carry over between runs.
std::vector<std::string_view> EngineHandle::turn_texts() const {
  if (hy_user_turn()) return {"<｜hy_begin▁of▁sentence｜>", "<｜hy_User｜>", "<｜hy_Assistant｜>"};
  return {"<|startoftext|>", "<|extra_0|>"};
}

// output_len grows by bytes even when no sink is set, so a length noted before a run stays a valid
// target for truncate.
void ChunkRunState::append(std::string_view text) {
  if (text.empty()) return;
  output_len += text.size();
  if (output) output(OutputEdit{OutputEdit::Kind::Append, std::string(text), 0});
}

// Can only shorten: a length at or beyond the current one is ignored and the sink hears nothing.
void ChunkRunState::truncate(std::uint64_t len) {
  if (len >= output_len) return;
  output_len = len;
  if (output) output(OutputEdit{OutputEdit::Kind::Truncate, {}, len});
}

// Walks back from the newest entry and stops at the first that does not fit, so the selection has
// no gaps. With costs 50, 30, 40 and a budget of 80, 40 and 30 are taken (70), 50 is refused, and
// the last two entries come back oldest first.
std::vector<HistoryEntry> select_history(const ChunkRunState& state) {
  if (state.no_history) return {};
  std::uint64_t sum = 0;
  std::size_t first = state.history.size();
  while (first > 0) {
    const std::uint64_t c = state.costs[first - 1];
    if (sum + c > state.history_budget) break;
    sum += c;
    --first;
  }
  return {state.history.begin() + static_cast<std::ptrdiff_t>(first), state.history.end()};
}

void remember_translation(ChunkRunState& state, std::string_view source, std::string_view translation) {
  if (state.history_budget == 0) return;
  std::string_view t = utf8::trim(translation);
  if (t.empty()) return;
  state.history.push_back({std::string(source), std::string(t)});
  // costs runs parallel to history, and select_history reads both by the same index, so the two
  // must be pushed together. Counts of 10 and 12 give a cost of 38.
  state.costs.push_back(state.count(source) + state.count(t) + 16);
}

// ---- Line folding ---------------------------------------------------------

namespace {
bool is_wide(char32_t c) {
  return (c >= 0x2E80 && c <= 0x2FFF) || (c >= 0x3000 && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF) ||
         (c >= 0x3400 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFF01 && c <= 0xFF9F) || (c >= 0x20000 && c <= 0x323AF);
}

// Threshold 1 folds white space holding a line feed or a carriage return. Threshold 2 lets a
// single line break through and folds two or more line feeds.
bool passes_unchanged(const LineFolder& f) {
  const auto lf = static_cast<int>(std::count(f.pending.begin(), f.pending.end(), '\n'));
  if (lf >= f.threshold) return false;
  if (f.threshold == 1 && f.pending.find('\r') != std::string::npos) return false;
  return true;
}
}  // namespace

// White space is held in pending until visible text follows, because a line break can be spread
// over several pieces and its line feeds must be counted together.
void fold_piece(LineFolder& f, std::string_view piece,
                const std::function<void(std::string_view)>& receiver) {
  while (!piece.empty()) {
    std::string_view rest = utf8::trim_start(piece);
    f.pending.append(piece.substr(0, piece.size() - rest.size()));
    piece = rest;
    if (piece.empty()) return;
    if (!f.pending.empty()) {
      if (passes_unchanged(f)) {
        receiver(f.pending);
      } else if (f.last) {
        // A folded break becomes a space unless wide characters stand on both sides: "a\nb" gives
        // "a b", while "日\n本" gives "日本". Before the first visible text there is no last
        // character, and the break is dropped.
        const char32_t next = utf8::at(piece, 0);
        if (!(is_wide(*f.last) && is_wide(next))) receiver(" ");
      }
      f.pending.clear();
    }
    std::size_t brk = piece.find_first_of("\n\r");
    std::string_view line = piece.substr(0, brk);
    std::string_view body = utf8::trim_end(line);
    if (!body.empty()) {
      receiver(body);
      f.last = utf8::last(body);
    }
    // Trailing spaces join the break that follows them, so both are judged as one stretch of white
    // space on the next turn of the loop.
    f.pending.append(line.substr(body.size()));
    piece = brk == std::string_view::npos ? std::string_view{} : piece.substr(brk);
  }
}

// To be called once after the last piece. White space below the threshold is passed on, while a
// trailing break that would be folded disappears.
void flush_folder(LineFolder& f, const std::function<void(std::string_view)>& receiver) {
  if (!f.pending.empty() && passes_unchanged(f)) receiver(f.pending);
  f.pending.clear();
}

std::string fold_line_breaks(std::string_view text, int threshold) {
  LineFolder f;
  f.threshold = threshold;
  std::string out;
  auto rx = [&](std::string_view s) { out.append(s); };
  fold_piece(f, text, rx);
  flush_folder(f, rx);
  return out;
}

// Works only when the source has line breaks but no blank line and the output does have one. An
// empty result means there is nothing to change.
std::optional<std::string> repair_line_breaks(std::string_view source, std::string_view output) {
  if (source.find('\n') == std::string_view::npos || has_blank_line(source) || !has_blank_line(output))
    return std::nullopt;
  std::size_t lf = 0, crlf = 0;
  for (std::size_t i = 0; i < source.size(); ++i)
    if (source[i] == '\n') {
      ++lf;
      if (i > 0 && source[i - 1] == '\r') ++crlf;
    }
  // lf is at least 1 here, since the source was checked for a line feed, so equal counts mean that
  // all its breaks are CRLF.
  enum { Lf, Crlf, Mixed } style = crlf == lf ? Crlf : (crlf == 0 ? Lf : Mixed);
  std::string out;
  std::size_t i = 0;
  while (i < output.size()) {
    if (output[i] != '\n') {
      out.push_back(output[i++]);
      continue;
    }
    // White space after this line feed, and the last line feed in it.
    std::size_t j = i + 1, last_lf = i;
    while (j < output.size()) {
      std::size_t p = j;
      const char32_t c = utf8::next(output, p);
      if (!utf8::is_white_space(c)) break;
      if (c == '\n') last_lf = j;
      j = p;
    }
    // A lone line feed keeps its own ending. A longer run shrinks to one break, and white space
    // after its last line feed stays as the next line's indent.
    if (last_lf == i) {
      out.push_back('\n');
      ++i;
      continue;
    }
    const bool after_cr = i > 0 && output[i - 1] == '\r';
    // The carriage return before the first line feed has already been copied. It is removed so
    // that the chosen ending does not come out as "\r\r\n".
    if (after_cr && !out.empty() && out.back() == '\r') out.pop_back();
    const bool use_crlf = style == Crlf || (style == Mixed && after_cr);
    out += use_crlf ? "\r\n" : "\n";
    i = last_lf + 1;
  }
  if (out == output) return std::nullopt;
  return out;
}

// ---- The run ----------------------------------------------------------------

namespace {

// Pairs a fragment with the number of times the source contains it. emitted is the byte offset in
// the raw output up to which text was shown, and done ends showing while collection goes on.
struct EchoGuard {
  std::vector<std::pair<std::string, std::size_t>> fragments;
  std::size_t emitted = 0;
  bool done = false;
};

struct RunContext {
  ChunkRunState& state;
  std::string output;
  std::optional<EchoGuard> guard;
  std::optional<LineFolder> folder;
  bool live = true;
  bool stopped = false;
  std::string stripped_source;

  void show(std::string_view text) {
    if (text.empty()) return;
    if (folder) fold_piece(*folder, text, [&](std::string_view s) { state.append(s); });
    else state.append(text);
  }
};

// True when the text so far could still grow into the fragment, as "ab" could into "abc". It must
// then be held back until more arrives.
bool proper_prefix_of(std::string_view rest, std::string_view fragment) {
  return rest.size() < fragment.size() && fragment.substr(0, rest.size()) == rest;
}

void on_piece(RunContext& rc, std::string_view piece) {
  if (piece.empty() || rc.stopped) return;
  rc.output.append(piece);
  if (!rc.guard) {
    if (rc.live) rc.show(piece);
    return;
  }
  EchoGuard& g = *rc.guard;
  if (g.done) return;
  const std::string_view out(rc.output);
  const std::string_view T = utf8::trim_start(out);
  // Output that opens with a fragment absent from the source aborts the run. This is settled
  // before anything is shown, so the abort leaves nothing to truncate.
  for (const auto& [f, n] : g.fragments)
    if (n == 0 && T.substr(0, f.size()) == f) {
      rc.stopped = true;
      return;
    }
  if (T.empty()) return;
  for (const auto& [f, n] : g.fragments)
    if (n == 0 && proper_prefix_of(T, f)) return;
  std::size_t show_until = out.size();
  for (std::size_t pos = g.emitted; pos < out.size();
       pos += utf8::char_len(static_cast<unsigned char>(out[pos]))) {
    bool stop_here = false, hold_here = false;
    const std::string_view rest = out.substr(pos);
    for (const auto& [f, n] : g.fragments) {
      if (rest.substr(0, f.size()) == f) {
        // A fragment the source holds twice is hidden from its third occurrence on, and one the
        // source lacks from its first. This hides text without aborting; run_chunk judges the full
        // output afterwards.
        if (n == 0 || hy_mt2::count_occurrences(out.substr(0, pos + f.size()), f) > n) stop_here = true;
      } else if (proper_prefix_of(rest, f)) {
        hold_here = true;
      }
    }
    if (stop_here) {
      g.done = true;
      show_until = pos;
      break;
    }
    if (hold_here) {
      show_until = pos;
      break;
    }
  }
  if (show_until > g.emitted) {
    rc.show(out.substr(g.emitted, show_until - g.emitted));
    g.emitted = show_until;
  }
}

std::size_t count_in(std::string_view hay, std::string_view needle) {
  return hy_mt2::count_occurrences(hay, needle);
}

}  // namespace

RunOutcome run_chunk(ChunkRunState& state, std::string_view text, const GenerationParams& params) {
  using SK = StopReason::Kind;
  TranslationRequest request;
  request.options = state.options;
  request.history = select_history(state);
  request.text = text;

  RunContext rc{state, {}, {}, {}, true, false, {}};
  // Single-line mode.
  bool single_line = state.block_redo && text.find('\n') == std::string_view::npos;
  // The offset comes from comparing pointers, so a chunk counts as joined text only when its view
  // points into the normalised text itself, not into a copy.
  if (!single_line && state.normalized && !state.normalized->joined_ranges.empty()) {
    const std::string& base = state.normalized->text;
    if (text.data() >= base.data() && text.data() + text.size() <= base.data() + base.size()) {
      const auto start = static_cast<std::size_t>(text.data() - base.data());
      const auto end = start + text.size();
      // The first range ending after the chunk's start decides. With a range of 100 to 400, a
      // chunk from 150 to 300 is single-line, but one from 350 to 450 is not.
      for (const auto& [a, b] : state.normalized->joined_ranges)
        if (b > start) {
          single_line = a <= start && b >= end;
          break;
        }
    }
  }
  if (single_line) rc.folder = LineFolder{{}, 1, std::nullopt};
  // Without a guard, pieces are withheld when an echo test needs the whole output first; on_piece
  // does not consult this flag when a guard is set.
  rc.live = !((state.hy_echo_test && !state.live_output) || state.index_echo_test);
  rc.stripped_source = hy_mt2::strip_paired_markers(text);
  if (state.hy_stream_guard) {
    EchoGuard g;
    // Keeps one entry per fragment, with its count in the source, so text that legitimately
    // contains a fragment is not mistaken for an echo. prompt_text is called below for the
    // fragments it hands to this callback; its return value is dropped.
    auto add = [&](std::string_view f) {
      for (const auto& e : g.fragments)
        if (e.first == f) return;
      g.fragments.emplace_back(std::string(f), count_in(rc.stripped_source, f));
    };
    add("<｜hy_begin▁of▁sentence｜>");
    add("<｜hy_User｜>");
    add("<｜hy_Assistant｜>");
    (void)hy_mt2::prompt_text(request, params.markers, false, add);
    rc.guard = std::move(g);
  }

  // Rollback point for this run: text of earlier chunks lies before it and must survive a
  // truncate.
  const std::uint64_t start_len = state.output_len;
  auto gen = state.engine->generate(
      request, params, [&](std::string_view piece) { on_piece(rc, piece); },
      [&] { return rc.stopped || (state.abort && state.abort()); });
  if (!gen) return gen.error();
  state.totals.prompt_tokens += gen->prompt_tokens;
  state.totals.generated_tokens += gen->generated_tokens;
  state.totals.prompt_time += gen->prompt_time;
  state.totals.generation_time += gen->generation_time;
  StopReason stop = gen->stop;
  std::uint64_t kept = stop.is(SK::Repetition) ? stop.kept : 0;

  if (rc.stopped) {
    ++state.totals.echo_events;
    // The guard's stop and the user's cancel end generation by the same test, so the user's is
    // checked again here and takes precedence over a reported echo.
    if (state.abort && state.abort())
      return Translated{StopReason::of(SK::Cancelled), 0, {}, gen->generated_tokens};
    return EchoAborted{};
  }

  const hy_mt2::IndexEchoSettings ix{state.index_echo_test, state.history_budget == 0 &&
                                                                utf8::is_blank(state.options->context) &&
                                                                state.options->glossary.empty()};
  if (hy_mt2::index_echo(ix, text, rc.output)) {
    if (!stop.is(SK::Cancelled)) {
      ++state.totals.echo_events;
      return EngineError::of(EngineError::Kind::RepeatedInstructions);
    }
    rc.output.clear();
  }

  if (state.hy_echo_test && !(stop.is(SK::Cancelled) && !rc.live)) {
    // An echo means more occurrences in the output than in the source: one in each passes, two
    // against one does not. The short list is searched first, and the prompt is rebuilt only if it
    // matches and the turn tokens have not decided.
    const std::string out = hy_mt2::strip_paired_markers(rc.output);
    bool any = false;
    for (auto e : hy_mt2::hy_echo_list())
      if (out.find(e) != std::string::npos) any = true;
    bool echo = false;
    if (any) {
      for (auto t : state.engine->turn_texts())
        if (count_in(out, t) > count_in(rc.stripped_source, t)) echo = true;
      if (!echo) {
        (void)hy_mt2::prompt_text(request, params.markers, params.self_closing, [&](std::string_view f) {
          if (count_in(out, f) > count_in(rc.stripped_source, f)) echo = true;
        });
      }
    }
    if (echo) {
      state.truncate(start_len);
      ++state.totals.echo_events;
      if (!stop.is(SK::Cancelled)) return EngineError::of(EngineError::Kind::RepeatedInstructions);
    }
  }

  // Text still held by the guard, or withheld because the run was not live, is released now that
  // the echo test is over.
  if (state.hy_echo_test) {
    if (rc.guard) {
      const std::string_view out(rc.output);
      if (rc.guard->emitted < out.size()) rc.show(out.substr(rc.guard->emitted));
    } else if (!stop.is(SK::Cancelled) && !rc.live) {
      rc.show(rc.output);
    }
  }
  // Must follow the last show, because trailing white space is still pending in the folder.
  if (rc.folder) flush_folder(*rc.folder, [&](std::string_view s) { state.append(s); });

  if ((single_line || state.block_redo) && rc.output.find_first_of("\n\r") != std::string::npos) {
    std::function<std::string(std::string_view)> treat;
    if (single_line) {
      treat = [](std::string_view s) { return fold_line_breaks(s, 1); };
    } else if (!state.separator_repair || text.find('\n') == std::string_view::npos ||
               !stop.is(SK::Finished) || has_blank_line(text)) {
      treat = [](std::string_view s) { return fold_line_breaks(s, 2); };
    } else {
      const std::string src(text);
      treat = [src](std::string_view s) {
        auto r = repair_line_breaks(src, s);
        return r ? *r : std::string(s);
      };
    }
    std::string changed = treat(rc.output);
    if (changed != rc.output) {
      // Folding can alter the text enough to matter to the index test, so the changed form is
      // tested again.
      if (hy_mt2::index_echo(ix, text, changed)) {
        ++state.totals.echo_events;
        return EngineError::of(EngineError::Kind::RepeatedInstructions);
      }
      // The shown text is replaced only if its length shows that the whole raw output went out.
      // Single-line runs were already folded on the way.
      if (!single_line && state.output_len == start_len + rc.output.size()) {
        state.truncate(start_len);
        state.append(changed);
      }
      // kept counts bytes of the raw output and must follow the change. With threshold 2,
      // "ab\n\ncd" becomes "ab cd"; a kept of 4 covers "ab\n\n", which folds to "ab", so kept
      // becomes 2.
      if (stop.is(SK::Repetition)) {
        const std::string kept_part =
            treat(std::string_view(rc.output).substr(0, std::min<std::size_t>(kept, rc.output.size())));
        kept = kept_part.size();
        stop.kept = kept;
      }
      rc.output = std::move(changed);
    }
  }

  // With the index test on, the text was not shown live and goes out here, after the checks and in
  // its final form.
  if (state.index_echo_test && !stop.is(SK::Cancelled) && !rc.output.empty()) state.append(rc.output);
  return Translated{stop, kept, std::move(rc.output), gen->generated_tokens};
}

}  // namespace engine::document
