/*
 * Turns the view's status into one localised line, reading the view without changing it. Batch
 * progress is considered first and replaces most statuses; otherwise the status variant is visited
 * and each alternative picks its own message. While text is being translated, the line grows with
 * piece count, speed and time left as soon as the typed job holds enough figures for each.
 */
#include "app/view/status_line.hpp"

#include <fmt/format.h>

#include <cmath>

#include "app/files/batch_panel.hpp"
#include "app/i18n/i18n.hpp"
#include "app/lang/display_name.hpp"
#include "app/lang/format.hpp"
#include "app/models/model_control.hpp"

namespace tolvane::view {

namespace {

using i18n::text;

std::string model_name(const std::optional<ModelChoice>& choice) {
  return choice ? models::model_display_name(*choice) : std::string();
}

std::string speed_text(double speed) { return lang::interface_decimal_text(fmt::format("{:.1f}", speed)); }

// A duration given in seconds as the elapsed-time text.
std::string seconds_text(double seconds) {
  // Written as a negation so that NaN, like zero and negative values, gives the zero duration
  // instead of reaching the casts below.
  if (!(seconds > 0)) return lang::format_elapsed(0, 0);
  const double whole = std::floor(seconds);
  // The cap lies just under the largest 64-bit value, because casting a larger double to an
  // integer is undefined. The nanoseconds are capped below a full second for the same clean split:
  // 2.5 gives 2 and 500000000.
  const auto secs = static_cast<std::uint64_t>(std::min(whole, 1.8e19));
  const auto nanos = static_cast<std::uint32_t>(std::min((seconds - whole) * 1e9, 999999999.0));
  return lang::format_elapsed(secs, nanos);
}

double seconds_since(const TranslatorView& view, ports::Instant since) {
  const auto now = view.ports.main.now();
  // A start later than the present reading counts as no time passed, so callers never see a
  // negative duration.
  if (now < since) return 0;
  return std::chrono::duration<double>(now - since).count();
}

std::string translating_text(const TranslatorView& view, const status::Translating& t) {
  std::string out = text("status.translating", {{"lang", lang::language_display_name(t.target)}});
  if (t.multi_chunk) out += fmt::format(" ({}/{})", t.step, t.count);
  const std::uint64_t n = view.typed_job.streamed_pieces();
  if (n > 0) out += " · " + text(n == 1 ? "status.tokens_one" : "status.tokens", {{"count", lang::format_number(n)}});
  // Speed counts the gaps between pieces, hence n - 1: 31 pieces, 2 seconds after the first, give
  // 15.0. Below 0.3 seconds no speed is shown, which also keeps the divisor away from zero.
  if (view.typed_job.first_piece_at() && n >= 2) {
    const double t_since = seconds_since(view, *view.typed_job.first_piece_at());
    if (t_since >= 0.3)
      out += " · " + text("status.speed", {{"speed", speed_text(static_cast<double>(n - 1) / t_since)}});
  }
  if (view.typed_job.current_chunk() && view.typed_job.last_request() && view.typed_job.sent_at()) {
    const double s = static_cast<double>(view.typed_job.current_chunk()->source_start);
    const double e = static_cast<double>(view.typed_job.current_chunk()->source_end);
    const double p0 = static_cast<double>(view.typed_job.current_chunk()->pieces_before);
    const double l = static_cast<double>(view.typed_job.last_request()->text.size());
    const double elapsed = seconds_since(view, *view.typed_job.sent_at());
    // An estimate needs a finished stretch of source to learn from, so none appears during a chunk
    // that starts at 0. These checks also keep the divisions by `s` and `done` from meeting zero.
    if (s > 0 && p0 > 0 && l > 0 && elapsed >= 1) {
      // Pieces per unit of source so far, applied to this chunk's length. With s 1000, e 2000, l
      // 4000, p0 200, n 300 and 20 seconds elapsed, 200 pieces are expected, half are there,
      // `done` is 1500 and about 33 seconds are left.
      const double expected = std::max(p0 / s * (e - s), 1.0);
      // Capped at 0.95 so that a chunk running longer than expected is not counted as finished
      // while it is still the current one.
      const double fraction = std::min((static_cast<double>(n) - p0) / expected, 0.95);
      const double done = fraction * (e - s) + s;
      const double left = std::max(l - done, 0.0) * elapsed / done;
      if (left >= 1) out += " · " + text("status.remaining", {{"time", seconds_text(left)}});
    }
  }
  return out;
}

}  // namespace

std::string render_status_line(const TranslatorView& view) {
  // While a batch list is worked through (or shown on the file tab), the line tells how far it
  // has got, unless a model loads or an error is to be read.
  const auto& files = view.files_context();
  if ((view.file_tab() || files.run.document_busy()) && !files.batch.jobs.empty() &&
      !std::holds_alternative<status::Loading>(view.status) &&
      !std::holds_alternative<status::Error>(view.status))
    return files::progress_text(files);
  return std::visit(
      [&](const auto& s) -> std::string {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, status::Unloaded>) {
          return text("status.unloaded");
        } else if constexpr (std::is_same_v<S, status::LicenseRequired>) {
          return text("status.license_required",
                      {{"model", view.model_choice.chosen() ? model_name(view.model_choice.current())
                                                            : std::string("PLaMo")}});
        } else if constexpr (std::is_same_v<S, status::Loading>) {
          // A document run waiting for its model, or a previous model still on record, makes this
          // a switch: the line names the model and leaves out the percentage.
          if (view.files_context().run.waits_for_model() || view.model_choice.previous())
            return text("status.switching_model", {{"model", model_name(view.model_choice.current())}});
          // Progress is a fraction, so 0.426 reads as 43.
          const double percent = std::round(static_cast<double>(s.progress) * 100.0);
          return text("status.loading", {{"percent", fmt::format("{:.0f}", percent)}});
        } else if constexpr (std::is_same_v<S, status::Measuring>) {
          // Zero is raised to one, so the line never reads as step 0 or as a count of 0.
          const i18n::Arg args[] = {{"step", std::max<std::uint64_t>(s.step, 1)},
                                    {"count", std::max<std::uint64_t>(s.count, 1)}};
          return text(s.first ? "status.measuring_first" : "status.measuring", args);
        } else if constexpr (std::is_same_v<S, status::Ready>) {
          return text("status.ready");
        } else if constexpr (std::is_same_v<S, status::Translating>) {
          return translating_text(view, s);
        } else if constexpr (std::is_same_v<S, status::Done>) {
          const i18n::Arg args[] = {{"time", lang::format_elapsed(s.elapsed.secs, s.elapsed.nanos)},
                                    {"tokens", lang::format_number(s.tokens)},
                                    {"speed", speed_text(s.speed)},
                                    {"count", s.cut_count}};
          return text(s.cut_count == 0 ? "status.done" : "status.done_cut", args);
        } else if constexpr (std::is_same_v<S, status::Cached>) {
          if (s.cut_count == 0) return text("status.cached");
          return text("status.cached_cut", {{"count", s.cut_count}});
        } else if constexpr (std::is_same_v<S, status::Stopped>) {
          return text("status.stopped");
        } else if constexpr (std::is_same_v<S, status::Truncated>) {
          return text("status.truncated");
        } else if constexpr (std::is_same_v<S, status::Error>) {
          return text("status.error", {{"message", s.message}});
        } else if constexpr (std::is_same_v<S, status::QuickWaiting>) {
          // Without a download entry the name is an empty string, and the messages are still built
          // with it.
          const std::string model =
              view.setup.download_entry ? model_name(ModelChoice::catalog(*view.setup.download_entry)) : "";
          switch (s.reason) {
            case QuickWaitReason::Model: return text("quick.waiting_model", {{"model", model}});
            case QuickWaitReason::Glossary: return text("quick.waiting_glossary", {{"model", model}});
            case QuickWaitReason::Pair: return text("quick.waiting_pair", {{"model", model}});
            case QuickWaitReason::Source: return text("quick.waiting_source");
            // Leaves the switch for the return after it, which thereby also serves as the result
            // for a value no case names.
            case QuickWaitReason::File: break;
          }
          return text("quick.waiting_file", {{"model", model}});
        } else if constexpr (std::is_same_v<S, status::QuickDone>) {
          return text("quick.done");
        } else {
          // Takes every status alternative not tested above, so a newly added one would show the
          // no-model text until it gets its own branch.
          return text("status.no_model");
        }
      },
      view.status);
}

}  // namespace tolvane::view
