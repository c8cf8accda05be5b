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

bool echo_in(const ChunkRunState& s, std::string_view source, std::string_view output) {
  if (s.hy_echo_test) {
    const std::string out = hy_mt2::strip_paired_markers(output);
    const std::string src = hy_mt2::strip_paired_markers(source);
    for (auto e : hy_mt2::hy_echo_list())
      if (hy_mt2::count_occurrences(out, e) > hy_mt2::count_occurrences(src, e)) return true;
  }
  if (s.index_echo_test) {
    for (auto f : hy_mt2::index_fragments())
      if (hy_mt2::count_occurrences(output, f) > hy_mt2::count_occurrences(source, f)) return true;
  }
  return false;
}

struct UnitRun {
  ChunkRunState& s;
  const DocumentJob& job;
  std::size_t index;
  bool too_short(std::uint64_t tokens, std::uint64_t generated) const { return tokens >= 200 && generated * 4 < tokens; }
};

}  // namespace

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
  std::vector<Budgets> part_budgets;
  if (family != Family::Index) {
    const std::uint64_t limit = std::min<std::uint64_t>(n_ctx / 12, 512);
    for (const auto& part : job.part_texts) {
      RequestOptions o = options;
      std::size_t take = 0;
      std::size_t pos = 0;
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

  auto aborted = [&] { return abort && abort(); };

  for (std::size_t i = 0; i < job.units.size(); ++i) {
    const DocumentUnit& u = job.units[i];
    if (aborted()) {
      result.cancelled = true;
      break;
    }
    if (previous_group && *previous_group != u.group) {
      s.history.clear();
      s.costs.clear();
    }
    previous_group = u.group;
    const bool has_part = family != Family::Index && u.part && *u.part < part_options.size();
    s.options = has_part ? &part_options[*u.part] : &options;
    const Budgets b = has_part ? part_budgets[*u.part] : job_budgets;
    s.history_budget = b.history;
    s.hy_stream_guard = !u.marked && family == Family::HyMt2 && engine.hy_user_turn() && job.hy_stream_guard;

    auto accepted = [&](std::string_view t) {
      if (job.observe) job.observe(i, t);
      return !utf8::is_blank(t) && (!job.accept || job.accept(i, t));
    };
    if (u.known && accepted(*u.known)) {
      on_unit(i, UnitOutcome{UK::Translation, *u.known, false});
      continue;
    }
    if (job.reuse) {
      auto it = reused.find(u.text);
      if (it != reused.end() && !echo_in(s, u.text, it->second) && accepted(it->second)) {
        on_unit(i, UnitOutcome{UK::Translation, it->second, false});
        continue;
      }
    }
    if (utf8::is_blank(u.text)) {
      on_unit(i, UnitOutcome{UK::Rejected, {}, false});
      continue;
    }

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
      s.output = [&](OutputEdit e) {
        if (e.kind == OutputEdit::Kind::Append) collected += e.text;
        else collected.resize(static_cast<std::size_t>(e.length));
        if (outer) outer(std::move(e));
      };
      const std::string_view text = u.text;
      auto packed = pack_chunks(text, b.chunk == 0 ? 1 : b.chunk, count, split_blocks(text, false));
      outcome.kind = UK::Translation;
      s.append(packed.leading);
      for (std::size_t c = 0; c < packed.chunks.size(); ++c) {
        const Chunk& ch = packed.chunks[c];
        auto r = translate_chunk(s, c, text.substr(ch.start, ch.end - ch.start), 0);
        if (!r) {
          if (r.error().kind == EngineError::Kind::RepeatedInstructions) outcome.kind = UK::InstructionsRepeated;
          else if (r.error().kind == EngineError::Kind::PromptTooLong) outcome.kind = UK::DoesNotFit;
          else return std::unexpected(r.error());
          break;
        }
        if (*r) {
          if ((*r)->is(SK::Cancelled)) cancelled = true;
          else if ((*r)->is(SK::ContextFull)) outcome.kind = UK::DoesNotFit;
          else outcome.kind = UK::NotTranslated;
          break;
        }
        s.append(text.substr(ch.end, ch.next - ch.end));
      }
      if (outcome.kind == UK::Translation && s.totals.pieces_given_up != given_up_before) outcome.kind = UK::NotTranslated;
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
      const std::uint64_t tokens = count(u.text);
      if (tokens > b.chunk) {
        outcome.kind = UK::DoesNotFit;
      } else {
        const bool markers = family != Family::Plamo && job.markers_allowed && u.text.find("<a i=\"") != std::string::npos;
        std::optional<std::string> refused;
        auto single_run = [&](std::string_view text, bool retry, bool mk, bool sc, bool second) -> UnitOutcome {
          GenerationParams p{3 * count(text) + 128, retry, mk, sc};
          const std::uint64_t before = s.output_len;
          RunOutcome r = run_chunk(s, text, p);
          UnitOutcome o;
          if (std::holds_alternative<EchoAborted>(r)) {
            o.kind = UK::InstructionsRepeated;
          } else if (auto* err = std::get_if<EngineError>(&r)) {
            if (err->kind == EngineError::Kind::RepeatedInstructions) o.kind = UK::InstructionsRepeated;
            else if (err->kind == EngineError::Kind::PromptTooLong) o.kind = UK::DoesNotFit;
            else throw *err;
          } else {
            auto& tr = std::get<Translated>(r);
            if (tr.stop.is(SK::Cancelled) || aborted()) {
              cancelled = true;
            } else if (tr.stop.is(SK::ContextFull)) {
              o.kind = UK::DoesNotFit;
            } else if (tr.stop.is(SK::Finished) && !(count(text) >= 200 && tr.generated * 4 < count(text))) {
              if (accepted(tr.output)) {
                o = {UK::Translation, tr.output, retry};
                remember_translation(s, u.text, tr.output);
              } else {
                o.kind = UK::Rejected;
                if (job.plain_form) refused = tr.output;
                if (second && job.second_chance && job.second_chance(i, tr.output))
                  o = {UK::Translation, tr.output, true};
              }
            } else {
              o.kind = UK::NotTranslated;
            }
          }
          if (family == Family::HyMt2 && o.kind != UK::Translation) s.truncate(before);
          return o;
        };
        try {
          outcome = single_run(u.text, false, markers, false, false);
          std::optional<UnitOutcome> candidate;
          bool extra = false;
          if (!cancelled && outcome.kind != UK::Translation) {
            if (outcome.kind == UK::Rejected && refused && job.second_chance && job.second_chance(i, *refused))
              candidate = UnitOutcome{UK::Translation, *refused, false};
            std::optional<std::string> plain = job.plain_form ? job.plain_form(i) : std::nullopt;
            if (plain) {
              extra = true;
              ++s.totals.extra_attempts;
              if (count(*plain) <= b.chunk) {
                GenerationParams p{3 * count(*plain) + 128, false, false, false};
                RunOutcome r = run_chunk(s, *plain, p);
                if (auto* tr = std::get_if<Translated>(&r)) {
                  if (tr->stop.is(SK::Cancelled)) cancelled = true;
                  else if (tr->stop.is(SK::Finished) && !(count(*plain) >= 200 && tr->generated * 4 < count(*plain)) &&
                           job.combine) {
                    if (auto combined = job.combine(i, tr->output, refused ? *refused : std::string()))
                      outcome = {UK::Translation, combined->first, combined->second};
                  }
                } else if (std::holds_alternative<EchoAborted>(r) ||
                           std::get<EngineError>(r).kind == EngineError::Kind::RepeatedInstructions) {
                  if (!candidate) outcome.kind = UK::InstructionsRepeated;
                } else if (std::get<EngineError>(r).kind != EngineError::Kind::PromptTooLong && !candidate) {
                  throw std::get<EngineError>(r);
                }
              }
            } else if ((markers && (outcome.kind == UK::Rejected || outcome.kind == UK::InstructionsRepeated)) ||
                       (!markers && outcome.kind == UK::InstructionsRepeated)) {
              extra = true;
              ++s.totals.extra_attempts;
              UnitOutcome second = single_run(u.text, true, markers, false, job.plain_form != nullptr);
              if (second.kind == UK::Translation) outcome = {UK::Translation, second.text, true};
              else if (!candidate) outcome = second;
            }
            if (!cancelled && outcome.kind != UK::Translation && candidate) outcome = *candidate;
            if (!cancelled && !extra && outcome.kind == UK::Rejected) {
              std::optional<std::string> second_text = job.second_plain ? job.second_plain(i) : std::nullopt;
              const bool use_unit = !second_text && job.last_fallback && family != Family::Plamo;
              if (second_text || use_unit) {
                const std::string text = second_text ? *second_text : u.text;
                ++s.totals.extra_attempts;
                const bool mk = !second_text;
                const bool sc = mk && text.find("\"/>") != std::string::npos;
                const bool runnable = !(mk && !sc && family == Family::HyMt2 && text.find("<a i=\"") == std::string::npos);
                if (runnable && count(text) <= b.chunk) {
                  GenerationParams p{3 * count(text) + 128, false, mk, sc};
                  RunOutcome r = run_chunk(s, text, p);
                  if (auto* tr = std::get_if<Translated>(&r)) {
                    if (tr->stop.is(SK::Cancelled)) {
                      cancelled = true;
                    } else if (tr->stop.is(SK::Finished) && !(count(text) >= 200 && tr->generated * 4 < count(text))) {
                      std::optional<std::string> final_text = tr->output;
                      if (second_text) final_text = job.finish ? job.finish(i, tr->output) : std::nullopt;
                      if (final_text && accepted(*final_text)) {
                        remember_translation(s, u.text, *final_text);
                        outcome = {UK::Translation, *final_text, true};
                      }
                    }
                  } else if (auto* err = std::get_if<EngineError>(&r)) {
                    if (err->kind != EngineError::Kind::RepeatedInstructions &&
                        err->kind != EngineError::Kind::PromptTooLong)
                      throw *err;
                  }
                }
              }
            }
          }
        } catch (const EngineError& e) {
          return std::unexpected(e);
        }
      }
    }

    if (s.output_len > 0) s.truncate(0);
    if (cancelled || aborted()) {
      result.cancelled = true;
      break;
    }
    s.totals.pieces_given_up = given_up_before + (outcome.kind == UK::NotTranslated ? 1 : 0);
    if (outcome.kind != UK::Translation) {
      s.history.resize(history_before);
      s.costs.resize(history_before);
    } else if (job.reuse) {
      reused.emplace(u.text, outcome.text);
    }
    on_unit(i, std::move(outcome));
  }
  result.totals = s.totals;
  return result;
}

}  // namespace engine::document
