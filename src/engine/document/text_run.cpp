// The text run: budgets, chunks in order with history, and the recovery ladder
// for a chunk whose run failed.

#include <algorithm>

#include "engine/document.hpp"
#include "engine/utf8.hpp"

namespace engine::document {

namespace {

using SK = StopReason::Kind;
// A chunk or piece is done (no value) or hands a stop up.
using ChunkResult = std::expected<std::optional<StopReason>, EngineError>;

// Ties a chunk's index to the shared run state for event reporting. It holds state by reference
// and base as a plain pointer, so it must not outlive either.
struct Job {
  ChunkRunState& state;
  std::size_t chunk_index = 0;
  const std::string* base = nullptr;  // the normalised text

  Range source_range(std::string_view t) const {
    // A range can be given only for a view into the normalised text itself; with no base, or a
    // view from another buffer, it is empty. Offsets are in normalised text, and translate_text
    // maps them to the source.
    if (!base || t.data() < base->data() || t.data() > base->data() + base->size()) return {};
    const auto s = static_cast<std::uint64_t>(t.data() - base->data());
    return {s, s + t.size()};
  }
  void report(ChunkEvent e) {
    e.chunk = chunk_index;
    if (state.progress) state.progress(std::move(e));
  }
};

// Puts the failure text in place of a translation so the rest of the document can go on. The
// reported output range begins at out_start, so it also covers any kept text ahead of the failure
// text.
void give_up(Job& job, std::string_view t, std::uint64_t out_start, ChunkEvent::Kind kind,
             std::uint64_t kept = 0) {
  ChunkRunState& s = job.state;
  s.append(s.failure_text);
  ++s.totals.pieces_given_up;
  ChunkEvent e;
  e.kind = kind;
  e.kept = kept;
  e.source = job.source_range(t);
  e.output = {out_start, s.output_len};
  job.report(std::move(e));
}

ChunkResult translate_piece(Job& job, std::string_view t, int level);

// Runs t once more without cutting it. Repetition, length limit, incomplete output and an echo
// abort are settled here with the failure text, and the caller sees the piece as done. Cancelled,
// ContextFull and most errors still go up, because continuing with the next piece would not help.
ChunkResult last_resort(Job& job, std::string_view t) {
  ChunkRunState& s = job.state;
  ++s.totals.extra_attempts;
  const std::uint64_t start = s.output_len;
  RunOutcome r = run_with_retry(s, t);
  if (std::holds_alternative<EchoAborted>(r)) {
    give_up(job, t, start, ChunkEvent::Kind::GivenUp);
    return std::nullopt;
  }
  if (auto* err = std::get_if<EngineError>(&r)) {
    // Without the stream guard this error goes up to translate_text, which replaces the whole
    // chunk with the failure text.
    if (err->kind == EngineError::Kind::RepeatedInstructions && s.hy_stream_guard) {
      give_up(job, t, start, ChunkEvent::Kind::GivenUp);
      return std::nullopt;
    }
    return std::unexpected(*err);
  }
  auto& tr = std::get<Translated>(r);
  switch (tr.stop.kind) {
    case SK::Repetition:
      // Keeps the part of the output before the loop began, measured from this piece's start, and
      // drops the rest.
      s.truncate(start + tr.stop.kept);
      give_up(job, t, start, ChunkEvent::Kind::RepetitionCut, tr.stop.kept);
      return std::nullopt;
    case SK::LengthLimit: give_up(job, t, start, ChunkEvent::Kind::LengthLimit); return std::nullopt;
    case SK::Incomplete: give_up(job, t, start, ChunkEvent::Kind::GivenUp); return std::nullopt;
    case SK::Finished: remember_translation(s, t, tr.output); return std::nullopt;
    default: return tr.stop;
  }
}

struct Cut {
  std::string_view leading;
  std::vector<TextPiece> pieces;  // offsets into the piece text
};

// Level 0 packs blocks into groups of at most 256 tokens where they can be cut to fit; higher
// levels make every sentence its own piece. Both keep the separators, so climb can copy them
// between translations.
Cut cut_at_level(ChunkRunState& s, std::string_view t, int level) {
  Cut cut;
  auto blocks = split_blocks(t, false);
  if (!blocks.empty()) cut.leading = t.substr(0, blocks.front().start);
  if (level == 0) {
    auto packed = pack_chunks(t, 256, s.count, blocks);
    for (const auto& c : packed.chunks) cut.pieces.push_back({c.start, c.end, c.next});
  } else {
    for (const auto& b : blocks) {
      auto sentences = split_sentences(t, b, false);
      cut.pieces.insert(cut.pieces.end(), sentences.begin(), sentences.end());
    }
  }
  return cut;
}

// Moves to the next finer cut until one gives at least two pieces, and falls back to last_resort
// from level 2. It appends at the current end of the output, so a rejected translation has to be
// truncated before the call.
ChunkResult climb(Job& job, std::string_view t, int level, StopReason reason) {
  ChunkRunState& s = job.state;
  ++s.totals.extra_attempts;
  while (level < 2) {
    Cut cut = cut_at_level(s, t, level);
    if (cut.pieces.size() >= 2) {
      ChunkEvent e;
      e.kind = ChunkEvent::Kind::Split;
      e.reason = reason;
      e.count = cut.pieces.size();
      job.report(std::move(e));
      s.append(cut.leading);
      for (const auto& p : cut.pieces) {
        // Pieces start one level finer than the cut that made them, so a piece that fails again
        // cannot repeat that cut and the recursion ends.
        auto r = translate_piece(job, t.substr(p.start, p.end - p.start), level + 1);
        if (!r) return r;
        // A stop leaves the pieces already written in the output; the remaining ones are not
        // started.
        if (*r) return r;
        s.append(t.substr(p.end, p.next - p.end));
      }
      return std::nullopt;
    }
    ++level;
  }
  return last_resort(job, t);
}

std::vector<std::string_view> pieces_of(std::string_view text, const std::vector<TextPiece>& ps) {
  std::vector<std::string_view> out;
  for (const auto& p : ps) out.push_back(text.substr(p.start, p.end - p.start));
  return out;
}

// Counts non-blank lines or blocks, to be compared with the number of source pieces. "a\n\nb\nc"
// has 3 lines but 2 blocks.
std::size_t count_translation_pieces(std::string_view translation, bool every_line) {
  std::string_view t = utf8::trim(translation);
  std::size_t n = 0;
  if (every_line) {
    while (true) {
      std::size_t nl = t.find('\n');
      if (!utf8::is_blank(t.substr(0, nl))) ++n;
      if (nl == std::string_view::npos) break;
      t.remove_prefix(nl + 1);
    }
    return n;
  }
  return split_blocks(t, false).size();
}

// Translates t, then checks the result before accepting it: first that its paragraph structure
// matches the source, then that it is not too short, then how the run stopped. A structure
// mismatch redoes t piece by piece; the other failures go to climb. Only accepted output is
// remembered as history.
ChunkResult translate_piece(Job& job, std::string_view t, int level) {
  ChunkRunState& s = job.state;
  const std::uint64_t start = s.output_len;
  const std::size_t history_before = s.history.size();
  RunOutcome r = run_with_retry(s, t);
  if (std::holds_alternative<EchoAborted>(r)) {
    // With no_history set, failures are handed straight up and not climbed, so the redo loop that
    // set the flag can drop its attempt and restore the first translation.
    if (s.no_history) return std::unexpected(EngineError::of(EngineError::Kind::RepeatedInstructions));
    return climb(job, t, level, StopReason::of(SK::Incomplete));
  }
  if (auto* err = std::get_if<EngineError>(&r)) {
    if (err->kind == EngineError::Kind::RepeatedInstructions && s.hy_stream_guard && !s.no_history)
      return climb(job, t, level, StopReason::of(SK::Incomplete));
    return std::unexpected(*err);
  }
  Translated tr = std::move(std::get<Translated>(r));
  const std::uint64_t t_tokens = s.count(t);
  // Applies from 200 source tokens and means less than a quarter as many were generated: for 400
  // source tokens, 99 is too short and 100 is not.
  const bool too_short = tr.stop.is(SK::Finished) && t_tokens >= 200 && tr.generated * 4 < t_tokens;

  // The flag is set while a redo translates its pieces, so those pieces do not start redos of
  // their own.
  if (!s.block_redo) {
    const bool joined = s.normalized && !s.normalized->joins.empty();
    std::vector<TextPiece> normal_pieces;
    bool normal_failed = false;
    if (s.normalized && t.find('\n') != std::string_view::npos) {
      std::vector<TextPiece> src = split_paragraphs_of(*s.normalized, t);
      // Text without joins can have paragraphs that hold several complete lines, so these are
      // separated at sentence ends as well: "A.\nB.\nC." is expected to come back as three pieces.
      if (!joined) {
        std::vector<TextPiece> cut;
        for (const auto& p : src) {
          auto lines = split_at_sentence_lines(t, p);
          cut.insert(cut.end(), lines.begin(), lines.end());
        }
        src = std::move(cut);
      }
      bool piece_has_lf = false;
      for (auto p : pieces_of(t, src))
        if (p.find('\n') != std::string_view::npos) piece_has_lf = true;
      // If a piece still spans lines, the finer pieces are dropped for plain blocks, and the flag
      // is worked out again because the comparison below depends on it.
      if (piece_has_lf) src = split_blocks(t, false);
      piece_has_lf = false;
      for (auto p : pieces_of(t, src))
        if (p.find('\n') != std::string_view::npos) piece_has_lf = true;
      if (src.size() >= 2) {
        const std::size_t n = count_translation_pieces(tr.output, joined || !piece_has_lf);
        // Too few pieces is always a mismatch. Too many is tolerated only for joined text with
        // multi-line pieces, where the translation is counted by lines and may have more lines
        // than the source has paragraphs.
        if (n != src.size() && !(n > src.size() && piece_has_lf && joined)) normal_failed = true;
      }
      normal_pieces = std::move(src);
    }
    std::vector<TextPiece> block_pieces;
    bool blocks_failed = false;
    if (s.separator_repair && !too_short) {
      block_pieces = split_blocks(t, true);
      // Extra blocks in the translation are accepted here; only lost ones trigger the redo.
      if (block_pieces.size() >= 2 && split_blocks(tr.output, true).size() < block_pieces.size())
        blocks_failed = true;
    }
    if (normal_failed || blocks_failed) {
      // If both checks failed, the list with more pieces is used, and block_pieces wins a tie.
      const auto& redo = (blocks_failed && (!normal_failed || block_pieces.size() >= normal_pieces.size()))
                             ? block_pieces
                             : normal_pieces;
      s.truncate(start);
      ++s.totals.extra_attempts;
      ChunkEvent e;
      e.kind = ChunkEvent::Kind::Redone;
      e.count = redo.size();
      job.report(std::move(e));
      s.block_redo = true;
      s.no_history = blocks_failed;
      // The loop leaves by break, not by return, so that both flags are cleared before any result
      // is handed up.
      ChunkResult first_stop = std::nullopt;
      bool failed_piece = false;
      if (!redo.empty()) s.append(t.substr(0, redo.front().start));
      for (const auto& p : redo) {
        auto pr = translate_piece(job, t.substr(p.start, p.end - p.start), 0);
        if (!pr || *pr) {
          // A cancelled run is not a failed piece: the stop must reach the caller and not be
          // hidden by restoring the first translation.
          failed_piece = !pr || !(*pr)->is(SK::Cancelled);
          first_stop = pr;
          break;
        }
        s.append(t.substr(p.end, p.next - p.end));
      }
      s.block_redo = false;
      s.no_history = false;
      if (blocks_failed && failed_piece && !(s.abort && s.abort())) {
        // Falls back to the first translation, which had fewer blocks but was complete enough to
        // use. Output, history and costs all go back to their state before this piece, since the
        // redo may have added to each, and history and costs must keep equal lengths.
        s.truncate(start);
        s.history.resize(history_before);
        s.costs.resize(history_before);
        s.append(tr.output);
        remember_translation(s, t, tr.output);
        return std::nullopt;
      }
      return first_stop;
    }
  }

  if (too_short) {
    if (s.no_history) return StopReason::of(SK::Incomplete);
    s.truncate(start);
    return climb(job, t, level, StopReason::of(SK::Incomplete));
  }
  // A translation that is withdrawn (a loop, the junk of a length limit) is not remembered
  // either: as history it would stand in the next prompts, the cut one's own attempts among
  // them, and the loop would grow there instead of being cut.
  if (tr.stop.is(SK::Repetition) || tr.stop.is(SK::LengthLimit) || tr.stop.is(SK::Incomplete)) {
    s.truncate(start);
    if (s.no_history) return tr.stop;
    return climb(job, t, level, tr.stop);
  }
  remember_translation(s, t, tr.output);
  // The partial translation stays in the output; the stop tells the callers to start nothing
  // further.
  if (tr.stop.is(SK::Cancelled) || tr.stop.is(SK::ContextFull)) return tr.stop;
  return std::nullopt;
}

}  // namespace

RunOutcome run_with_retry(ChunkRunState& state, std::string_view text) {
  GenerationParams params;
  // Leaves room for a translation longer than its source: 100 source tokens allow 428. The
  // constant keeps very short texts from hitting the limit.
  params.max_tokens = 3 * state.count(text) + 128;
  RunOutcome r = run_chunk(state, text, params);
  auto* err = std::get_if<EngineError>(&r);
  // One retry at most, and none while history is switched off.
  if (err && err->kind == EngineError::Kind::RepeatedInstructions && !state.no_history) {
    ++state.totals.extra_attempts;
    params.retry = true;
    r = run_chunk(state, text, params);
    // An echo on the retry becomes an error, so callers can tell it from an echo on the first run.
    if (std::holds_alternative<EchoAborted>(r))
      return EngineError::of(EngineError::Kind::RepeatedInstructions);
  }
  return r;
}

std::expected<std::optional<StopReason>, EngineError> translate_last_resort(ChunkRunState& state,
                                                                            std::size_t chunk_index,
                                                                            std::string_view text) {
  Job job{state, chunk_index, state.normalized ? &state.normalized->text : nullptr};
  return last_resort(job, text);
}

std::expected<std::optional<StopReason>, EngineError> translate_chunk(ChunkRunState& state,
                                                                      std::size_t chunk_index,
                                                                      std::string_view text, int level) {
  // Without normalised text the base is null and reported source ranges are empty.
  Job job{state, chunk_index, state.normalized ? &state.normalized->text : nullptr};
  return translate_piece(job, text, level);
}

// Takes the fixed prompt cost off the context window, then caps a chunk at a sixth and history at
// a third of what is left. With n_ctx 8192 and 192 fixed tokens, 8000 remain, for caps of 1333 and
// 2666.
Budgets compute_budgets(const RequestOptions& options, const TokenCounter& count, std::uint64_t n_ctx,
                        std::uint64_t chunk_tokens, std::uint64_t history_tokens) {
  std::uint64_t fixed = count(options.context) + 64;
  for (const auto& g : options.glossary) fixed += count(g.source) + count(g.target) + 2;
  // The comparison comes first because the unsigned subtraction would wrap. The floor of 384 below
  // still permits a chunk of 64 and history of 128.
  std::uint64_t available = fixed > n_ctx ? 0 : n_ctx - fixed;
  available = std::max<std::uint64_t>(available, 384);
  return Budgets{std::min(chunk_tokens, available / 6), std::min(history_tokens, available / 3)};
}

// Normalises the text, packs it into chunks and translates them in order, copying the white space
// before, between and after them unchanged. Text without any paragraph returns an empty result
// before the engine is run.
std::expected<GenerationResult, EngineError> translate_text(const TextRunInput& in) {
  const RequestOptions& options = *in.options;
  Budgets budgets =
      compute_budgets(options, in.count, in.n_ctx, in.settings.chunk_tokens, in.settings.history_tokens);
  const Family family = in.engine->family();
  if ((family == Family::HyMt2 && in.engine->hy_user_turn()) || (in.from_file && family == Family::Index))
    budgets.history = 0;

  const NormalizedText normalized = normalize_line_breaks(in.text);
  const auto paragraphs = split_paragraphs(normalized);
  // Keeps the budget above zero even when the configured chunk size is 0.
  const PackedChunks packed =
      pack_chunks(normalized.text, std::max<std::uint64_t>(budgets.chunk, 1), in.count, paragraphs);
  GenerationResult result;
  if (packed.chunks.empty()) return result;

  std::string recorded;
  ChunkRunState state;
  state.options = in.options;
  state.engine = in.engine;
  state.count = in.count;
  // Mirrors each append and truncation in recorded, so a chunk's final translation can be read
  // back from its output offset for the separator repair. The caller's output receives the same
  // edits.
  state.output = [&](OutputEdit e) {
    if (in.separator_repair) {
      if (e.kind == OutputEdit::Kind::Append) recorded += e.text;
      else recorded.resize(static_cast<std::size_t>(e.length));
    }
    if (in.output) in.output(std::move(e));
  };
  state.progress = [&](ChunkEvent e) {
    // Ranges of the normalised text are reported in the source text.
    if (e.kind != ChunkEvent::Kind::Split && e.kind != ChunkEvent::Kind::Redone) {
      e.source.start = normalized.to_source(static_cast<std::size_t>(e.source.start));
      e.source.end = normalized.to_source(static_cast<std::size_t>(e.source.end));
    }
    if (in.progress) in.progress(std::move(e));
  };
  state.abort = in.abort;
  state.history_budget = budgets.history;
  state.normalized = &normalized;
  state.failure_text = in.settings.failure_text;
  state.hy_echo_test = family == Family::HyMt2;
  state.live_output = true;
  state.separator_repair = in.separator_repair;
  state.hy_stream_guard = family == Family::HyMt2 && in.engine->hy_user_turn();
  state.index_echo_test = in.from_file && family == Family::Index;

  const std::string_view text = normalized.text;
  state.append(packed.leading);
  const std::size_t n = packed.chunks.size();
  for (std::size_t i = 0; i < n; ++i) {
    const Chunk& c = packed.chunks[i];
    const std::string_view chunk_text = text.substr(c.start, c.end - c.start);
    Job job{state, i, &normalized.text};
    ChunkEvent start;
    start.kind = ChunkEvent::Kind::Started;
    start.source = {c.start, c.end};
    start.count = n;
    job.report(std::move(start));
    // Snapshot taken before the chunk runs, so a failed one can be rolled back completely.
    const std::uint64_t out_start = state.output_len;
    const std::size_t history_len = state.history.size();
    const std::uint64_t given_up = state.totals.pieces_given_up;
    auto r = translate_piece(job, chunk_text, 0);
    if (!r) {
      if (r.error().kind != EngineError::Kind::RepeatedInstructions) return std::unexpected(r.error());
      state.truncate(out_start);
      state.history.resize(history_len);
      state.costs.resize(history_len);
      // Counts the chunk as one given-up piece; pieces given up inside it are no longer in the
      // output, so their count is replaced.
      state.totals.pieces_given_up = given_up + 1;
      state.append(state.failure_text);
      ChunkEvent e;
      e.kind = ChunkEvent::Kind::GivenUp;
      e.source = {c.start, c.end};
      e.output = {out_start, state.output_len};
      job.report(std::move(e));
    } else if (*r) {
      result = state.totals;
      // Only Cancelled and ContextFull end a job; another stop reaches this point only
      // from a redo that the abort check cut short.
      result.stop =
          ((*r)->is(SK::ContextFull) || (*r)->is(SK::Cancelled)) ? **r : StopReason::of(SK::Cancelled);
      return result;
    }
    // Chunks holding failure text are left alone. The size check keeps substr within recorded.
    if (in.separator_repair && state.totals.pieces_given_up == given_up && recorded.size() >= out_start) {
      const std::string translation = recorded.substr(static_cast<std::size_t>(out_start));
      std::optional<std::string> replacement = repair_line_breaks(chunk_text, translation);
      if (!replacement) {
        const auto src_blocks = split_blocks(chunk_text, true);
        const auto out_blocks = split_blocks(translation, true);
        // Block i of the translation can take the separator of source block i only if the counts
        // agree. Source "A\n\n\nB" with translation "X\n\nY" becomes "X\n\n\nY".
        if (src_blocks.size() >= 2 && out_blocks.size() == src_blocks.size()) {
          std::string rebuilt(translation.substr(0, out_blocks.front().start));
          for (std::size_t b = 0; b < out_blocks.size(); ++b) {
            rebuilt += translation.substr(out_blocks[b].start, out_blocks[b].end - out_blocks[b].start);
            rebuilt += chunk_text.substr(src_blocks[b].end, src_blocks[b].next - src_blocks[b].end);
          }
          replacement = std::move(rebuilt);
        }
      }
      // An unchanged result causes no truncation, so the reader of the live output sees no
      // needless rewrite.
      if (replacement && *replacement != translation) {
        state.truncate(out_start);
        state.append(*replacement);
      }
    }
    // Also reached after a chunk was given up, so the chunks that follow keep their spacing.
    state.append(text.substr(c.end, c.next - c.end));
  }
  result = state.totals;
  result.stop = StopReason::of(SK::Finished);
  return result;
}

}  // namespace engine::document
