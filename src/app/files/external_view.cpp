/*
 * Runs the view's loaded PDF through an external engine and turns the run's events into progress,
 * notice and result. A start checks the request, then stores a Held in `external_run_handle`;
 * while that handle is set, a run counts as active. Engine events are posted to the main thread
 * and end in apply_run_event, while the run's text requests go to the inference worker, whose
 * reports return through handle_worker_event. The run's end goes through finish, which lets go of
 * the handle before it reports the end and last carries out a close that was waiting.
 */
#include "app/files/external_view.hpp"

#include <algorithm>

#include "app/files/state.hpp"
#include "app/common/background.hpp"
#include "appdata/applog.hpp"
#include "files/pdf/process/layout_save.hpp"
#include "files/pdf/worker/client.hpp"
#include "files/pdf_languages.hpp"

namespace tolvane::files::external_pdf {

namespace {

namespace ew = engine::worker;

// What the view keeps of a run besides the run itself.
struct Held {
  std::unique_ptr<ActiveRun> run;
  ports::Instant started{};
  ViewHooks hooks;
};

// The handle is a shared void pointer, so this cast is right only as long as start_external_run is
// what fills it, with a Held. Null when no run is held.
Held* held(FilesContext& tab) { return static_cast<Held*>(tab.file_view.external_run_handle.get()); }

// Used before a Held exists, so it takes the caller's hooks. It still reports the run as ended,
// since the file job that asked for it must be closed although nothing started.
void refuse(FilesContext& tab, const ViewHooks& hooks, std::string key,
            std::optional<std::string> detail = std::nullopt) {
  tab.file_view.notice = message(std::move(key), std::move(detail));
  hooks.run_ended(tab);
}

void finish(FilesContext& tab, const babeldoc::RunFinished* finished) {
  Held* h = held(tab);
  if (h == nullptr) return;
  const EndMarks marks = h->run->marks();
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(tab.ports.main.now() - h->started);
  appdata::applog::write_line(finished_log_line(finished, elapsed));
  auto& fv = tab.file_view;
  fv.progress.reset();
  if (auto shown = finished_message(finished, marks)) {
    fv.notice = message(shown->key, shown->detail);
  } else if (const babeldoc::Saved* saved = babeldoc::saved_of(finished->outcome)) {
    TranslationResult r;
    r.summary.partial = std::holds_alternative<babeldoc::outcome::Partial>(finished->outcome);
    // A saved output without a translated unit counts as no change: the view gets a notice and no
    // result, so there is nothing to save.
    r.has_changes = saved->units.translated > 0;
    r.content = content::ExternalText{
        std::make_shared<const std::string>(std::get<std::string>(*finished->output_bytes))};
    if (!r.has_changes) {
      fv.notice = message("files.no_changes");
    } else {
      if (fv.progress) fv.progress->fraction = 1.0;
      fv.result = std::move(r);
    }
  }
  // An engine that could not be started may have been moved or changed: check it again.
  const bool recheck = finished && std::holds_alternative<babeldoc::outcome::SpawnFailed>(finished->outcome);
  // The run's threads end by themselves now that the final event was sent.
  std::shared_ptr<void> handle = std::move(fv.external_run_handle);
  // The handle now lives in a local, so active_run already answers null and the hook below can
  // start another run in the same field. `h` stays valid until handle.reset(), which must
  // therefore follow the last use of its hooks.
  tab.run.set_external_run(false);
  if (recheck && tab.external_engine.start_check) tab.external_engine.start_check();
  h->hooks.run_ended(tab);
  handle.reset();
  auto& engine = tab.external_engine;
  if (engine.close_mode == CloseMode::None) return;
  // Copied and cleared before the close is carried out, so that confirm_close finds no pending
  // close if it is asked again from there.
  const bool quit = engine.close_mode == CloseMode::Quit;
  engine.close_mode = CloseMode::None;
  engine.close_watchdog.cancel();
  appdata::applog::write_line("babeldoc: the stopped run is cleaned up; closing");
  if (engine.carry_out_close) engine.carry_out_close(quit);
}

}  // namespace

bool supports_language(std::string_view language) { return ::files::pdf::inplace::supports_language(language); }

ActiveRun* active_run(FilesContext& tab) {
  Held* h = held(tab);
  return h != nullptr ? h->run.get() : nullptr;
}

bool start_external_run(FilesContext& tab, const typed::TextRequest& request, ViewHooks hooks) {
  auto& fv = tab.file_view;
  // The false answers come before the view is touched, so the caller can go on by its own road. A
  // target without a code isn't one of them: it passes here and is refused further down with a
  // message.
  if (!fv.loaded || !fv.loaded->document.pdf()) return false;
  const auto target = hooks.language_code(request.target);
  if (target && !supports_language(*target)) return false;
  fv.progress.reset();
  const bool ready = tab.babeldoc_status.kind == babeldoc::BabeldocStatus::Ready;
  const auto& engine = tab.settings.babeldoc_engine;
  if (!ready || !engine) {
    refuse(tab, hooks, "files.babeldoc_unavailable");
    // True although nothing runs: the refusal has dealt with the file, and false would make the
    // caller translate it by the built-in road.
    return true;
  }
  // The engine is told the chosen source. With the source detected, only a document detected
  // as Japanese goes, as Japanese; a batch's jobs always need a chosen source.
  const bool batch = tab.run.batch_running();
  std::optional<std::string> run_source;
  if (batch) {
    if (tab.batch.settings) run_source = tab.batch.settings->babeldoc_source;
  } else if (tab.languages.source) {
    run_source = std::string(*tab.languages.source);
  } else if (fv.document_language ? *fv.document_language == "ja" : fv.looks_japanese) {
    // A detected language decides when there is one; looks_japanese counts only without it. A
    // document detected as "de" thus leaves the source empty and is refused below.
    run_source = std::string("ja");
  }
  if (!run_source) {
    refuse(tab, hooks, batch ? "files.babeldoc_choose_source_batch" : "files.babeldoc_choose_source");
    return true;
  }
  if (!target) {
    refuse(tab, hooks, "files.babeldoc_failed", "target language");
    return true;
  }
  // A source that is no language tag the engine can be given.
  const auto source = hooks.language_code(*run_source);
  if (!source) {
    refuse(tab, hooks, "files.babeldoc_failed", "source language");
    return true;
  }

  babeldoc::run::RunRequest run;
  run.engine = *engine;
  run.input = fv.loaded->path;
  run.source = *source;
  run.target = *target;
  run.timeout = tab.external_engine.times.time_limit;
  run.stop_grace = tab.external_engine.times.stop_grace;
  run.business = false;

  const engine::RequestOptions options = request.options();
  ActiveRun::Ports ports;
  // The worker port outlives the view, and with it the context, which a run that ends as the
  // view goes may still reach through these.
  ports::Worker* worker = &tab.ports.worker;
  // The request is captured by value, because the run asks for texts after this call has returned.
  ports.send_text_job = [worker, request](const std::string& text, const engine::RequestOptions& options) {
    return worker->send(ew::text_job(options, "[cut]", request.chunk_tokens, request.history_tokens, text, true));
  };
  ports.cancel_epoch = [worker] { worker->cancel(); };
  ports.deliver = [main = &tab.ports.main, weak = tab.weak()](std::shared_ptr<babeldoc::RunEvent> event) {
    common::post_to_view(*main, weak, [event](FilesContext& v) { apply_run_event(v, event); });
  };
  ports.executor = tab.external_engine.runs != nullptr ? tab.external_engine.runs : &tab.background();
  auto started = ActiveRun::start(std::move(run), options, std::move(ports));
  if (!started) {
    refuse(tab, hooks, "files.babeldoc_failed", started.error());
    return true;
  }
  const std::uint64_t units = fv.loaded->document.pdf()->units.size();
  appdata::applog::write_line(started_log_line(units, source, *target, options));
  auto h = std::make_shared<Held>();
  h->run = std::move(*started);
  h->started = tab.ports.main.now();
  // From here on active_run finds the run. Handle, run flag and fresh progress are set before the
  // ticker starts, so its ticks meet a running job.
  fv.external_run_handle = h;
  tab.run.set_external_run(true);
  fv.target = request.target;
  fv.result.reset();
  RunProgress progress;
  progress.started = h->started;
  fv.progress = progress;
  h->hooks = std::move(hooks);
  h->hooks.start_ticker(tab);
  tab.notify();
  return true;
}

void apply_run_event(FilesContext& tab, const std::shared_ptr<babeldoc::RunEvent>& event) {
  ActiveRun* run = active_run(tab);
  if (run == nullptr) {
    // A request of a run that is no longer the view's is answered at once.
    if (event) {
      if (auto* request = std::get_if<babeldoc::event::Request>(&*event)) {
        request->request.reply.send(babeldoc::reply::Failed{});
      }
    }
    return;
  }
  if (!event) {
    finish(tab, nullptr);
    return;
  }
  // Looked at before the event is moved into the run, after which its content can't be relied on.
  const bool progress = std::holds_alternative<babeldoc::event::Progress>(*event);
  auto finished = run->apply(std::move(*event));
  if (finished) {
    finish(tab, &*finished);
    return;
  }
  if (progress && tab.file_view.progress) {
    tab.file_view.progress->fraction = run->fraction();
    tab.notify();
  }
}

bool handle_worker_event(FilesContext& tab, const ew::WorkerEvent& event) {
  ActiveRun* run = active_run(tab);
  if (run == nullptr) return false;
  if (const auto* e = std::get_if<ew::TextAppended>(&event)) return run->on_job_text(e->epoch, e->text);
  if (const auto* e = std::get_if<ew::TextTruncated>(&event)) return run->on_job_truncated(e->epoch, e->length);
  if (const auto* e = std::get_if<ew::Translated>(&event)) {
    return run->on_job_end_streamed(e->epoch, e->result.stop.kind == engine::StopReason::Kind::Cancelled);
  }
  if (const auto* e = std::get_if<ew::JobFailed>(&event)) return run->on_job_error(e->epoch);
  // No return here: the run learns that its worker is gone, and the report can still go on to the
  // file view, which has its own handling.
  if (std::holds_alternative<ew::BackendFailed>(event)) run->worker_stopped();
  // Every other report of the waiting job is consumed without being shown.
  if (run->waiting()) {
    return std::visit(
        [&](const auto& e) {
          // The empty text lets the run judge by the epoch whether the report is its own, with
          // nothing to add to the answer.
          if constexpr (requires { e.epoch; }) return run->on_job_text(e.epoch, {});
          return false;
        },
        event);
  }
  return false;
}

void stop_external_run(FilesContext& tab) {
  if (ActiveRun* run = active_run(tab)) {
    // This only asks for the stop. The handle stays until the end of the run reaches finish.
    run->stop();
    tab.notify();
  }
}

}  // namespace tolvane::files::external_pdf
