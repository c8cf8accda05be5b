/*
 * Runs the engine on an executor and answers its translation requests one at a time through the
 * inference worker. Events leave the run over a channel, pass through a second task when a
 * delivery hook is set, and are given to apply. There a request becomes a text job, and its epoch
 * is kept beside the reply sender. The worker's reports are matched by that epoch until the job's
 * end sends the reply and frees the slot. The free functions turn the end of the run into a
 * message and log lines.
 */
#include "app/files/external_run.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "appdata/applog.hpp"

namespace tolvane::files::external_pdf {

namespace {

using namespace babeldoc;

RunMessage failed_with(std::string detail) { return {"files.babeldoc_failed", std::move(detail)}; }

// A code without a message of its own becomes the detail of the general failure, so an unfamiliar
// code still reaches the user.
RunMessage refusal_message(const std::string& code) {
  if (code == "not_pdf" || code == "unreadable") return {"files.babeldoc_unreadable", std::nullopt};
  if (code == "encrypted") return {"files.pdf_password", std::nullopt};
  if (code == "protected") return {"files.pdf_protected", std::nullopt};
  if (code == "editing_restricted") return {"files.pdf_edit_restricted", std::nullopt};
  if (code == "signed" || code == "interactive_form") return {"files.pdf_interactive", std::nullopt};
  if (code == "too_many_pages" || code == "too_large") return {"files.pdf_limit", std::nullopt};
  if (code == "scanned_pdf") return {"files.babeldoc_scanned", std::nullopt};
  if (code == "already_translated") return {"files.babeldoc_already_translated", std::nullopt};
  return failed_with(code);
}

}  // namespace

// The marks win over the outcome: a run that saved its PDF just as the user stopped it is still
// shown as cancelled. Closing is tested first because a close also stops the run and so sets
// stop_requested too.
std::optional<RunMessage> finished_message(const RunFinished* finished, const EndMarks& marks) {
  if (marks.closing) return RunMessage{"files.cancelled", std::nullopt};
  if (marks.model_stopped) return RunMessage{"files.translation_failed", "the model stopped"};
  if (marks.stop_requested) return RunMessage{"files.cancelled", std::nullopt};
  if (finished == nullptr) return failed_with("thread_lost");
  const RunOutcome& o = finished->outcome;
  if (saved_of(o) != nullptr) {
    // A saved outcome still counts as failed when reading the PDF gave an error kind instead of
    // its bytes.
    if (finished->output_bytes) {
      if (const auto* kind = std::get_if<IoErrorKind>(&*finished->output_bytes)) {
        return failed_with(fmt::format("reading the PDF: {}", io_error_kind_name(*kind)));
      }
    }
    return std::nullopt;
  }
  if (const auto* r = std::get_if<outcome::Refused>(&o)) return refusal_message(r->code);
  if (const auto* t = std::get_if<outcome::TranslatorFailed>(&o)) return RunMessage{"files.translation_failed", t->code};
  if (std::holds_alternative<outcome::AssetsMissing>(o)) return RunMessage{"files.babeldoc_assets_missing", std::nullopt};
  if (std::holds_alternative<outcome::Interrupted>(o)) return RunMessage{"files.cancelled", std::nullopt};
  // Just these two kinds mean that the engine cannot be used at its path; other spawn failures
  // fall through to the general text below.
  if (const auto* s = std::get_if<outcome::SpawnFailed>(&o);
      s && (s->kind == IoErrorKind::NotFound || s->kind == IoErrorKind::PermissionDenied)) {
    return RunMessage{"files.babeldoc_engine_gone", std::nullopt};
  }
  return failed_with(outcome_text(o));
}

// The context and glossary are given as sizes only, which keeps their text out of the log.
std::string started_log_line(std::uint64_t units, const std::optional<std::string>& source, const std::string& target,
                             const engine::RequestOptions& options) {
  std::string form = "None";
  if (options.style) form = *options.style == engine::Style::Polite ? "Some(Polite)" : "Some(Plain)";
  return fmt::format(
      "babeldoc: started ({} units read by the app; source {}, target {}, form {}, context {} bytes, glossary {} "
      "entries)",
      units, source.value_or("none"), target, form, options.context.size(), options.glossary.size());
}

std::string finished_log_line(const RunFinished* finished, std::chrono::nanoseconds elapsed) {
  return fmt::format("babeldoc: finished as {} in {}", finished ? outcome_word(finished->outcome) : "thread_lost",
                     format_duration(elapsed));
}

// On an error after the run object exists, its destructor calls stop(), so the stop flag is set
// and the cancel epoch raised even though no run began.
std::expected<std::unique_ptr<ActiveRun>, std::string> ActiveRun::start(run::RunRequest request,
                                                                        engine::RequestOptions options, Ports ports) {
  if (ports.executor == nullptr) return std::unexpected(std::string("no executor for the run"));
  common::Executor& executor = *ports.executor;
  std::unique_ptr<ActiveRun> active(new ActiveRun(std::move(options), std::move(ports)));
  auto [sender, receiver] = EventChannel::make();
  active->receiver_ = std::move(receiver);
  // Copied before the request moves to the executor: this shared flag is how stop() later reaches
  // the run.
  active->stop_ = request.stop;
  request.events = std::move(sender);
  // The hand-over starts first: once the run is going, nothing of its start can fail.
  if (active->ports_.deliver) {
    active->delivery_ = std::make_shared<Delivery>();
    active->delivery_->deliver = active->ports_.deliver;
    // The executor takes copyable work: the receiver travels in a shared box.
    auto events = std::make_shared<EventReceiver>(std::move(active->receiver_));
    try {
      // The task holds the channel and the shared Delivery, not the ActiveRun, so it can go on
      // draining events after the run object is gone.
      executor.submit([events, delivery = active->delivery_] {
        appdata::applog::set_thread_name("babeldoc-events");
        while (auto event = events->recv()) delivery->send(std::make_shared<RunEvent>(std::move(*event)));
        delivery->send(nullptr);
        appdata::applog::set_thread_name("background");
      });
    } catch (const std::system_error& e) {
      return std::unexpected(std::string(e.what()));
    }
  }
  auto held = std::make_shared<run::RunRequest>(std::move(request));
  try {
    executor.submit([held] {
      appdata::applog::set_thread_name("babeldoc-run");
      run::run(std::move(*held));
      appdata::applog::set_thread_name("background");
    });
  } catch (const std::system_error& e) {
    // The hand-over ends when the run's request, and with it the channel's sender, goes.
    held.reset();
    return std::unexpected(std::string(e.what()));
  }
  return active;
}

ActiveRun::~ActiveRun() {
  // Closed before the stop, so that events caused by stopping no longer reach the view.
  if (delivery_) delivery_->close();
  // A run still going ends by itself on the executor once stopped; a finished one is ending.
  if (!finished_) stop();
}

// The lock is held during the call, so close() waits for a delivery under way and none begins
// after it returns. The hook must not destroy the run from inside the call, since close() would
// lock the same mutex again.
void ActiveRun::Delivery::send(std::shared_ptr<RunEvent> event) {
  std::lock_guard lock(mutex);
  if (open) deliver(std::move(event));
}

void ActiveRun::Delivery::close() {
  std::lock_guard lock(mutex);
  open = false;
}

// Rounds down, so 100 appears only at the full fraction: a progress of 99.6 is held as 0.996 and
// shown as 99.
int ActiveRun::percent() const { return std::min(100, static_cast<int>(std::floor(fraction_ * 100.0))); }

// The slot is emptied with the reply, so each request is answered once and a late report for its
// epoch finds no match.
void ActiveRun::answer_waiting(EndpointReply reply) {
  if (!waiting_) return;
  waiting_->reply.send(std::move(reply));
  waiting_.reset();
}

std::optional<RunFinished> ActiveRun::apply(RunEvent event) {
  if (auto* request = std::get_if<event::Request>(&event)) {
    // The slot holds one request, so an older one still waiting is failed before the new one takes
    // its place.
    answer_waiting(reply::Failed{});
    // After a stop or the end no new job may reach the worker; the engine gets its answer right
    // away.
    if (finished_ || marks_.stop_requested) {
      request->request.reply.send(reply::Failed{});
      return std::nullopt;
    }
    const std::uint64_t epoch = ports_.send_text_job(request->request.text, options_);
    waiting_ = Waiting{epoch, std::move(request->request.reply), std::nullopt, {}};
    return std::nullopt;
  }
  if (const auto* progress = std::get_if<event::Progress>(&event)) {
    // Progress is clamped and never goes back: 40 followed by 35 stays at 0.4, and 120 counts as
    // 1.
    if (!finished_) fraction_ = std::max(fraction_, std::clamp(static_cast<double>(progress->overall) / 100.0, 0.0, 1.0));
    return std::nullopt;
  }
  auto& done = std::get<event::Finished>(event);
  // From here the destructor skips stop(), so letting go of an ended run does not raise the cancel
  // epoch, which could hit another job.
  finished_ = true;
  answer_waiting(reply::Failed{});
  return std::move(done.finished);
}

// An absent text is still stored as a result. At the job's end it is treated like no result at
// all.
bool ActiveRun::on_job_result(std::uint64_t epoch, std::optional<std::string> text) {
  if (!waiting_ || waiting_->epoch != epoch) return false;
  waiting_->kept = std::move(text);
  return true;
}

bool ActiveRun::on_job_text(std::uint64_t epoch, std::string_view text) {
  if (!waiting_ || waiting_->epoch != epoch) return false;
  waiting_->streamed += text;
  return true;
}

// The length is in bytes and can only shorten: of 12 streamed bytes, a cut to 8 leaves 8, while a
// cut to 20 changes nothing.
bool ActiveRun::on_job_truncated(std::uint64_t epoch, std::uint64_t length) {
  if (!waiting_ || waiting_->epoch != epoch) return false;
  if (length < waiting_->streamed.size()) waiting_->streamed.resize(length);
  return true;
}

bool ActiveRun::on_job_end_streamed(std::uint64_t epoch, bool cancelled) {
  if (!waiting_ || waiting_->epoch != epoch) return false;
  // Replaces any result kept earlier; an empty stream therefore ends as UnitFailed.
  waiting_->kept = std::move(waiting_->streamed);
  return on_job_end(epoch, cancelled);
}

bool ActiveRun::on_job_end(std::uint64_t epoch, bool cancelled) {
  if (!waiting_ || waiting_->epoch != epoch) return false;
  // Tested before the kept text, because a cancelled job may have streamed only part of its
  // translation.
  if (cancelled) {
    answer_waiting(reply::Failed{});
  } else if (waiting_->kept && *waiting_->kept && !(*waiting_->kept)->empty()) {
    answer_waiting(reply::Text{std::move(**waiting_->kept)});
  } else {
    answer_waiting(reply::UnitFailed{});
  }
  return true;
}

bool ActiveRun::on_job_error(std::uint64_t epoch) {
  if (!waiting_ || waiting_->epoch != epoch) return false;
  answer_waiting(reply::Failed{});
  return true;
}

// The flag is set before the waiting request is answered, so a run woken by Failed can already see
// the stop. Repeated calls are allowed: later ones find no waiting request but raise the epoch
// again.
void ActiveRun::stop() {
  if (stop_) stop_->store(true, std::memory_order_release);
  marks_.stop_requested = true;
  answer_waiting(reply::Failed{});
  if (ports_.cancel_epoch) ports_.cancel_epoch();
}

// Both marks end up set, since stop() adds its own; finished_message tests model_stopped first and
// so reports a failure, not a cancel.
void ActiveRun::worker_stopped() {
  marks_.model_stopped = true;
  stop();
}

}  // namespace tolvane::files::external_pdf
