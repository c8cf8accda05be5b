// Document units: each unit in order, with per-part context, group history,
// reuse of known and identical translations, and the fallbacks of marked units.

#include <algorithm>
#include <map>

#include "engine/document.hpp"
#include "engine/hy_mt2.hpp"
#include "engine/utf8.hpp"

namespace engine::document {

namespace {

using SK = StopReason::Kind;
using UK = UnitOutcome::Kind;

// The echo tests of the model family over a finished translation.
bool echo_in(const ChunkRunState& s, std::string_view source, std::string_view output) {
  // A listed phrase counts as an echo only when the output holds it more often than the source
  // does. A phrase that stands once in the source and once in the output passes (1 > 1 is false);
  // twice in the output fails. Paired markers are stripped from both sides first so that they
  // cannot split a phrase.
  if (s.hy_echo_test) {
    const std::string out = hy_mt2::strip_paired_markers(output);
    const std::string src = hy_mt2::strip_paired_markers(source);
    for (auto e : hy_mt2::hy_echo_list())
      if (hy_mt2::count_occurrences(out, e) > hy_mt2::count_occurrences(src, e)) return true;
  }
  // The second setting is true only for a request with no history budget, a blank context and an
  // empty glossary; a null options pointer makes it false.
  const hy_mt2::IndexEchoSettings ix{s.index_echo_test, s.history_budget == 0 && s.options &&
                                                            utf8::is_blank(s.options->context) &&
                                                            s.options->glossary.empty()};
  return hy_mt2::index_echo(ix, source, output);
}

// Sources under 200 tokens are never judged by length. From 200 on, the output must reach a
// quarter of the source: for 200 tokens, 49 generated is too short (196 < 200) and 50 is enough.
bool too_short(std::uint64_t tokens, std::uint64_t generated) {
  return tokens >= 200 && generated * 4 < tokens;
}

// An unset abort function means the run cannot be aborted this way.
bool aborted(const ChunkRunState& s) { return s.abort && s.abort(); }

}  // namespace

// Needs at least one digit between the opening quote and the closing part, so a marker with an
// empty number does not count, nor does a paired opening marker. After a failed match the search
// resumes one character further on, so later markers are still found.
bool has_self_closing_marker(std::string_view text) {
  static constexpr std::string_view open = "<a i=\"";
  for (std::size_t p = text.find(open); p != std::string_view::npos; p = text.find(open, p + 1)) {
    std::size_t q = p + open.size();
    const std::size_t digits = q;
    while (q < text.size() && text[q] >= '0' && text[q] <= '9') ++q;
    if (q > digits && text.substr(q, 3) == "\"/>") return true;
  }
  return false;
}

// Runs one text and sorts the result into an outcome. Repeated instructions, a prompt that is too
// long and a full context become outcome kinds, so the caller can go on to a fallback or the next
// unit; other engine errors are returned and end the document. The accept callback sees only
// output that finished and is long enough.
std::expected<UnitRun, EngineError> run_unit(ChunkRunState& s, std::string_view text, std::uint64_t tokens,
                                             const GenerationParams& params, const UnitAcceptFn& accept) {
  const std::uint64_t before = s.output_len;
  RunOutcome r = run_chunk(s, text, params);
  UnitRun run;
  // Abort is tested before the result, so a stopped run is reported as cancelled whatever the
  // chunk returned, and not as a failed unit.
  if (aborted(s)) {
    run.cancelled = true;
  } else if (std::holds_alternative<EchoAborted>(r)) {
    run.outcome.kind = UK::InstructionsRepeated;
  } else if (auto* err = std::get_if<EngineError>(&r)) {
    if (err->kind == EngineError::Kind::RepeatedInstructions) run.outcome.kind = UK::InstructionsRepeated;
    else if (err->kind == EngineError::Kind::PromptTooLong) run.outcome.kind = UK::DoesNotFit;
    else return std::unexpected(*err);
  } else {
    auto& tr = std::get<Translated>(r);
    if (tr.stop.is(SK::Cancelled)) {
      run.cancelled = true;
    } else if (tr.stop.is(SK::ContextFull)) {
      run.outcome.kind = UK::DoesNotFit;
    } else if (tr.stop.is(SK::Finished) && !too_short(tokens, tr.generated)) {
      switch (accept(tr.output)) {
        case UnitVerdict::Accepted:
          // Only an accepted translation is remembered for later units. One that passes as a
          // second chance is returned without this step and is marked as a fallback.
          remember_translation(s, text, tr.output);
          run.outcome = {UK::Translation, tr.output, params.retry};
          break;
        case UnitVerdict::SecondChance: run.outcome = {UK::Translation, tr.output, true}; break;
        case UnitVerdict::Refused:
          run.outcome.kind = UK::Rejected;
          // The refused text is kept because translate_marked may still use it as a candidate or
          // combine it with a plain translation.
          run.refused = std::move(tr.output);
          break;
      }
    } else {
      run.outcome.kind = UK::NotTranslated;
    }
  }
  // For this family a run without a translation takes its output back to the length at entry, so a
  // following attempt does not write behind it. For the others the text stays until
  // translate_units truncates it at the end of the unit.
  if (s.engine->family() == Family::HyMt2 && run.outcome.kind != UK::Translation) s.truncate(before);
  return run;
}

// One more attempt whose raw output goes through finish before it counts. The outcome starts as
// Rejected, so a text over the budget, an echo, a full context, a short output and an empty answer
// from finish all end there without further handling. It does not remember the translation; the
// caller does, under the unit's own text.
std::expected<UnitRun, EngineError> run_unit_plain(
    ChunkRunState& s, std::string_view text, std::uint64_t chunk_budget, bool markers,
    const std::function<std::optional<std::string>(std::string_view)>& finish) {
  UnitRun run;
  run.outcome.kind = UK::Rejected;
  const std::uint64_t tokens = s.count(text);
  if (tokens > chunk_budget) return run;
  const bool self_closing = markers && has_self_closing_marker(text);
  // With markers requested, this family gets no run for a text that holds no marker at all.
  if (markers && !self_closing && s.engine->family() == Family::HyMt2 &&
      text.find("<a i=\"") == std::string_view::npos)
    return run;
  // Counted only here, after the early returns, so a skipped attempt does not show in the totals.
  ++s.totals.extra_attempts;
  RunOutcome r = run_chunk(s, text, GenerationParams{3 * tokens + 128, false, markers, self_closing});
  if (aborted(s)) {
    run.cancelled = true;
  } else if (auto* err = std::get_if<EngineError>(&r)) {
    // These two errors leave the outcome as Rejected; any other error is passed up.
    if (err->kind != EngineError::Kind::RepeatedInstructions && err->kind != EngineError::Kind::PromptTooLong)
      return std::unexpected(*err);
  } else if (auto* tr = std::get_if<Translated>(&r)) {
    if (tr->stop.is(SK::Cancelled)) {
      run.cancelled = true;
    } else if (tr->stop.is(SK::Finished) && !too_short(tokens, tr->generated)) {
      if (auto done = finish(tr->output)) run.outcome = {UK::Translation, std::move(*done), true};
    }
  }
  return run;
}

namespace {

// A marked unit: one run, then the fallbacks while no translation came out.
std::expected<UnitRun, EngineError> translate_marked(ChunkRunState& s, const DocumentJob& job, std::size_t i,
                                                     const DocumentUnit& u, const Budgets& b, Family family) {
  UnitRun result;
  const std::uint64_t tokens = s.count(u.text);
  // A marked unit is translated whole or not at all: unlike a plain unit it is not packed into
  // chunks, so one over the chunk budget stops here.
  if (tokens > b.chunk) {
    result.outcome.kind = UK::DoesNotFit;
    return result;
  }
  // The observer runs before the checks and so also sees blank and refused translations. Without
  // an accept hook, any translation that is not blank is accepted.
  auto accepted = [&](std::string_view t) {
    if (job.observe) job.observe(i, t);
    return !utf8::is_blank(t) && (!job.accept || job.accept(i, t));
  };
  const bool markers =
      family != Family::Plamo && job.markers_allowed && u.text.find("<a i=\"") != std::string::npos;
  // The first value grows with the text: 100 tokens give 3 * 100 + 128 = 428, so even a very short
  // text keeps a base of 128.
  const GenerationParams first{3 * tokens + 128, false, markers, false};
  auto o1 = run_unit(s, u.text, tokens, first, [&](std::string_view t) {
    return accepted(t) ? UnitVerdict::Accepted : UnitVerdict::Refused;
  });
  if (!o1) return o1;
  if (o1->cancelled || o1->outcome.kind == UK::Translation) return o1;

  UnitOutcome outcome = std::move(o1->outcome);
  // The refused text is kept only when the job can supply plain forms; otherwise there is neither
  // a candidate nor anything to combine.
  const std::optional<std::string> refused = job.plain_form ? std::move(o1->refused) : std::nullopt;
  // A refused translation that passes the second-chance test stands only when no
  // later fallback yields a translation.
  std::optional<UnitOutcome> candidate;
  if (outcome.kind == UK::Rejected && refused && job.second_chance && job.second_chance(i, *refused))
    candidate = UnitOutcome{UK::Translation, *refused, false};
  // Each exit through here prefers a real translation, then the candidate, then the failure kind
  // it was given.
  auto finish = [&](UnitOutcome o) {
    result.outcome = (o.kind != UK::Translation && candidate) ? *candidate : std::move(o);
    return result;
  };
  auto cancel = [&] {
    result.cancelled = true;
    return result;
  };

  // Set as soon as one of the two fallbacks below is chosen; it rules out the last fallback
  // further down.
  bool extra = false;
  // The presence of a plain form picks the branch: a unit that has one is not retried with the
  // stronger parameters, even if its plain form turns out to be over the budget.
  const std::optional<std::string> plain = job.plain_form ? job.plain_form(i) : std::nullopt;
  if (plain) {
    // DoesNotFit is left out, so such a unit keeps its first outcome.
    const bool eligible = outcome.kind == UK::NotTranslated || outcome.kind == UK::Rejected ||
                          outcome.kind == UK::InstructionsRepeated;
    if (eligible) {
      // Tried once the plain form is counted: over the budget the first outcome stands.
      extra = true;
      ++s.totals.extra_attempts;
    }
    const std::uint64_t plain_tokens = eligible ? s.count(*plain) : 0;
    if (eligible && plain_tokens <= b.chunk) {
      // This calls run_chunk directly, not run_unit, because the plain output is not yet a
      // translation of the marked unit: combine has to join it with the unit first.
      RunOutcome r = run_chunk(s, *plain, GenerationParams{3 * plain_tokens + 128, false, false, false});
      if (aborted(s)) return cancel();
      if (auto* tr = std::get_if<Translated>(&r)) {
        if (tr->stop.is(SK::Cancelled)) return cancel();
        // combine gets the plain translation and the refused marked one, or an empty view if there
        // was none. It returns the final text with its fallback flag; an empty answer leaves the
        // first outcome in place.
        if (tr->stop.is(SK::Finished) && !too_short(plain_tokens, tr->generated) && job.combine) {
          if (auto combined =
                  job.combine(i, tr->output, refused ? std::string_view(*refused) : std::string_view()))
            return finish(UnitOutcome{UK::Translation, std::move(combined->first), combined->second});
        }
      } else if (std::holds_alternative<EchoAborted>(r) ||
                 std::get<EngineError>(r).kind == EngineError::Kind::RepeatedInstructions) {
        outcome = UnitOutcome{UK::InstructionsRepeated, {}, false};
      } else if (std::get<EngineError>(r).kind != EngineError::Kind::PromptTooLong) {
        // With a candidate in hand, an engine error does not end the document: the candidate is
        // used and the error is dropped.
        if (!candidate) return std::unexpected(std::get<EngineError>(r));
        return finish(std::move(outcome));
      }
    }
  } else if ((markers && (outcome.kind == UK::Rejected || outcome.kind == UK::InstructionsRepeated)) ||
             (!markers && outcome.kind == UK::InstructionsRepeated)) {
    // Without a plain form, text with markers is run again after a refusal or an echo, text
    // without markers only after an echo.
    extra = true;
    ++s.totals.extra_attempts;
    const GenerationParams stronger{3 * tokens + 128, true, markers, false};
    auto second = run_unit(s, u.text, tokens, stronger, [&](std::string_view t) {
      if (accepted(t)) return UnitVerdict::Accepted;
      if (job.plain_form && job.second_chance && job.second_chance(i, t)) return UnitVerdict::SecondChance;
      return UnitVerdict::Refused;
    });
    if (!second) {
      if (!candidate) return std::unexpected(second.error());
      return finish(std::move(outcome));
    }
    if (second->cancelled) return cancel();
    // Whatever run_unit set, a translation from the second run is reported as a fallback. When it
    // fails too, its kind replaces that of the first run.
    if (second->outcome.kind == UK::Translation) second->outcome.fallback = true;
    outcome = std::move(second->outcome);
  }

  // Only a unit without markers and without a plain form can get here, since a refused unit with
  // either has already set the flag above.
  if (!extra && outcome.kind == UK::Rejected) {
    const std::optional<std::string> second_text = job.second_plain ? job.second_plain(i) : std::nullopt;
    if (second_text || (job.last_fallback && family != Family::Plamo)) {
      const std::string_view text = second_text ? std::string_view(*second_text) : std::string_view(u.text);
      // The job's second plain text is preferred and is run without markers; only the unit's own
      // text is run with them.
      auto last = run_unit_plain(s, text, b.chunk, !second_text,
                                 [&](std::string_view t) -> std::optional<std::string> {
                                   std::optional<std::string> final_text(t);
                                   // Output made from the second plain text must be turned back
                                   // into the unit's form by the finish hook; without that hook it
                                   // is discarded. The accept test then judges the finished form.
                                   if (second_text) final_text = job.finish ? job.finish(i, t) : std::nullopt;
                                   if (!final_text || !accepted(*final_text)) return std::nullopt;
                                   return final_text;
                                 });
      if (!last) return last;
      if (last->cancelled) return cancel();
      if (last->outcome.kind == UK::Translation) {
        // Stored under the unit's own text, which may differ from the text that was sent.
        remember_translation(s, u.text, last->outcome.text);
        outcome = std::move(last->outcome);
      }
    }
  }
  return finish(std::move(outcome));
}

}  // namespace

// Tries the known translation, then reuse, then the model, in unit order. Each unit reached is
// reported through on_unit once, except the one during which the run is cancelled. A cancelled run
// still returns its totals; an engine error returns no result, though earlier units have been
// reported.
std::expected<DocumentResult, EngineError> translate_units(
    EngineHandle& engine, const TokenCounter& count, std::uint64_t n_ctx, const RequestOptions& options,
    const DocumentJob& job, const std::function<void(std::size_t, UnitOutcome)>& on_unit,
    const OutputSinkFn& output, const AbortFn& abort) {
  DocumentResult result;
  const Family family = engine.family();
  const std::uint64_t chunk_tokens = std::max<std::uint64_t>(job.chunk_tokens, 1);
  const Budgets job_budgets = compute_budgets(options, count, n_ctx, chunk_tokens, job.history_tokens);

  // Per-part options and budgets (not for Index-Translate).
  std::vector<RequestOptions> part_options;
  // Both vectors run parallel to job.part_texts. The run state later keeps pointers into
  // part_options, so neither may grow once the unit loop has begun.
  std::vector<Budgets> part_budgets;
  if (family != Family::Index) {
    // A twelfth of the context, at most 512 tokens: a context of 4096 gives 341, one of 8192 would
    // give 682 and is capped.
    const std::uint64_t limit = std::min<std::uint64_t>(n_ctx / 12, 512);
    for (const auto& part : job.part_texts) {
      RequestOptions o = options;
      std::size_t take = 0;
      std::size_t pos = 0;
      // Takes whole lines from the start of the part while they fit. The prefix is counted as a
      // whole each time, since token counts of single lines need not add up to that of the joined
      // text.
      while (pos < part.size()) {
        std::size_t nl = part.find('\n', pos);
        std::size_t end = nl == std::string::npos ? part.size() : nl + 1;
        if (count(std::string_view(part).substr(0, end)) > limit) break;
        take = end;
        pos = end;
      }
      const std::string_view lines = utf8::trim(std::string_view(part).substr(0, take));
      if (!lines.empty()) {
        if (!utf8::is_blank(options.context)) o.context += "\n";
        o.context += lines;
      }
      // The budgets are computed from the extended context, and before the options are moved away.
      part_budgets.push_back(compute_budgets(o, count, n_ctx, chunk_tokens, job.history_tokens));
      part_options.push_back(std::move(o));
    }
  }

  ChunkRunState s;
  s.engine = &engine;
  s.count = count;
  s.output = output;
  s.abort = abort;
  s.hy_echo_test = family == Family::HyMt2;
  s.index_echo_test = family == Family::Index;
  std::map<std::string, std::string> reused;
  std::optional<std::size_t> previous_group;

  for (std::size_t i = 0; i < job.units.size(); ++i) {
    const DocumentUnit& u = job.units[i];
    if (aborted(s)) {
      result.cancelled = true;
      break;
    }
    // History carries over only between neighbouring units of one group. With groups 1, 1, 2, 1 it
    // is cleared before the third and again before the fourth unit.
    if (previous_group && *previous_group != u.group) {
      s.history.clear();
      s.costs.clear();
    }
    previous_group = u.group;
    // A part index beyond the list falls back to the options and budgets of the request.
    const bool has_part = family != Family::Index && u.part && *u.part < part_options.size();
    s.options = has_part ? &part_options[*u.part] : &options;
    const Budgets b = has_part ? part_budgets[*u.part] : job_budgets;
    s.history_budget = b.history;
    s.hy_stream_guard = !u.marked && family == Family::HyMt2 && engine.hy_user_turn() && job.hy_stream_guard;

    auto accepted = [&](std::string_view t) {
      if (job.observe) job.observe(i, t);
      return !utf8::is_blank(t) && (!job.accept || job.accept(i, t));
    };
    // A known translation must pass the same test as a new one; if refused, the unit goes on as if
    // it had none. It enters neither the history nor the reuse table.
    if (u.known && accepted(*u.known)) {
      on_unit(i, UnitOutcome{UK::Translation, *u.known, false});
      continue;
    }
    if (job.reuse) {
      auto it = reused.find(u.text);
      // Checked again for this unit, because the hooks take the unit's index and may judge the
      // same text differently elsewhere.
      if (it != reused.end() && !echo_in(s, u.text, it->second) && accepted(it->second)) {
        on_unit(i, UnitOutcome{UK::Translation, it->second, false});
        continue;
      }
    }
    if (utf8::is_blank(u.text)) {
      on_unit(i, UnitOutcome{UK::Rejected, {}, false});
      continue;
    }

    // Marks taken before the unit, used below to undo its history and to see whether it needed
    // extra attempts.
    const std::size_t history_before = s.history.size();
    const std::uint64_t given_up_before = s.totals.pieces_given_up;
    const std::uint64_t attempts_before = s.totals.extra_attempts;
    s.output_len = 0;
    UnitOutcome outcome;
    bool cancelled = false;

    if (!u.marked) {
      // A plain unit goes through the chunk machinery.
      std::string collected;
      OutputSinkFn outer = output;
      // Mirrors the streamed edits so that the finished text can be judged: an append adds, any
      // other edit cuts back to the given length. The lengths match because output_len was set to
      // 0 for this unit.
      s.output = [&](OutputEdit e) {
        if (e.kind == OutputEdit::Kind::Append) collected += e.text;
        else collected.resize(static_cast<std::size_t>(e.length));
        if (outer) outer(std::move(e));
      };
      const std::string_view text = u.text;
      auto packed = pack_chunks(text, b.chunk == 0 ? 1 : b.chunk, count, split_blocks(text, false));
      outcome.kind = UK::Translation;
      for (std::size_t c = 0; c < packed.chunks.size(); ++c) {
        const Chunk& ch = packed.chunks[c];
        auto r = translate_chunk(s, c, text.substr(ch.start, ch.end - ch.start), 0);
        if (!r) {
          if (r.error().kind == EngineError::Kind::RepeatedInstructions)
            outcome.kind = UK::InstructionsRepeated;
          else if (r.error().kind == EngineError::Kind::PromptTooLong) outcome.kind = UK::DoesNotFit;
          else return std::unexpected(r.error());
          break;
        }
        // An empty value means the chunk is done; a stop reason ends the unit, and the remaining
        // chunks are not run.
        if (*r) {
          if ((*r)->is(SK::Cancelled)) cancelled = true;
          else if ((*r)->is(SK::ContextFull)) outcome.kind = UK::DoesNotFit;
          else outcome.kind = UK::NotTranslated;
          break;
        }
        // Separators stand between the chunks; the unit's own leading and trailing
        // white space is not part of its translation.
        if (c + 1 < packed.chunks.size()) s.append(text.substr(ch.end, ch.next - ch.end));
      }
      // One piece given up makes the whole unit untranslated, even if the other pieces came
      // through.
      if (outcome.kind == UK::Translation && s.totals.pieces_given_up != given_up_before)
        outcome.kind = UK::NotTranslated;
      // The wrapper refers to the local collected text, so it must be replaced before this block
      // ends.
      s.output = output;
      if (!cancelled && outcome.kind == UK::Translation) {
        if (echo_in(s, u.text, collected)) {
          ++s.totals.echo_events;
          outcome.kind = UK::InstructionsRepeated;
        } else if (accepted(collected)) {
          outcome.text = collected;
          outcome.fallback = s.totals.extra_attempts != attempts_before;
        } else {
          outcome.kind = UK::Rejected;
        }
      }
    } else {
      auto r = translate_marked(s, job, i, u, b, family);
      if (!r) return std::unexpected(r.error());
      outcome = std::move(r->outcome);
      cancelled = r->cancelled;
    }

    // The unit's streamed text is taken back in each case, also after success or cancelling; the
    // final text travels through on_unit.
    if (s.output_len > 0) s.truncate(0);
    if (cancelled || aborted(s)) {
      result.cancelled = true;
      break;
    }
    // Counts units here, not pieces: with 2 before and three pieces given up in this unit, the
    // total becomes 3, not 5.
    s.totals.pieces_given_up = given_up_before + (outcome.kind == UK::NotTranslated ? 1 : 0);
    if (outcome.kind != UK::Translation) {
      // A failed unit leaves no trace in the context of the next one. History and costs are cut to
      // the same length because they are kept in step.
      s.history.resize(history_before);
      s.costs.resize(history_before);
    } else if (job.reuse) {
      // The first translation of a text stays in the table. The copy is made before the outcome is
      // moved out below.
      reused.emplace(u.text, outcome.text);
    }
    on_unit(i, std::move(outcome));
  }
  result.totals = s.totals;
  return result;
}

}  // namespace engine::document
