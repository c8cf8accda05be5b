/*
 * Applies the worker's events to the view. `apply_worker_events()` takes them in batches, joins
 * the text pieces of the typed job and passes each other event to `handle_worker_event()`, where
 * file work may claim it first. What remains goes either to the engine part, which handles
 * devices, measuring and loading, or to the typed-text job, which accepts only events with its own
 * epoch. Both parts share the status, the model's life and the pending flags of the typed job, so
 * the order of the steps within a handler matters.
 */
#include "app/view/worker_events.hpp"

#include <fmt/format.h>

#include <cmath>

#include "app/files/batch_panel.hpp"
#include "app/files/file_view.hpp"
#include "app/files/model_check.hpp"
#include "app/files/texts.hpp"
#include "app/i18n/i18n.hpp"
#include "app/models/model_control.hpp"
#include "app/view/model_choice.hpp"
#include "app/view/output.hpp"
#include "app/view/quick_path.hpp"
#include "app/view/request.hpp"
#include "app/view/selects.hpp"
#include "app/view/text_utf.hpp"
#include "appdata/applog.hpp"
#include "engine/device_choice.hpp"

namespace tolvane::view {

namespace ew = engine::worker;
namespace em = engine::models;
using engine::StopReason;

namespace {

// The reason of a cut chunk: 3 a repetition, 4 the length limit, 5 given up.
StopReason cut_reason(const ew::ChunkOutcome& e) {
  using K = engine::document::ChunkEvent::Kind;
  // Only a repetition carries the amount that was kept. Any kind other than the two tested here
  // counts as incomplete.
  if (e.kind == K::RepetitionCut) return StopReason::of(StopReason::Kind::Repetition, e.kept);
  if (e.kind == K::LengthLimit) return StopReason::of(StopReason::Kind::LengthLimit);
  return StopReason::of(StopReason::Kind::Incomplete);
}

// The number to pass is the event's epoch. Events of a job that has been replaced fail this test,
// so late answers cannot touch the text or status of the current one.
bool is_text_job(const TranslatorView& view, std::uint64_t job) { return view.typed_job.runs(job); }

// ---- Typed-text job events ----------------------------------------------------------------

void on_chunk_started(TranslatorView& view, const ew::ChunkStarted& e) {
  // Chunks are numbered from 0 and shown from 1: chunk 0 of 3 becomes step 1 of 3. If the status
  // has moved on from translating, it is left alone, but the source range is still recorded below.
  if (auto* t = std::get_if<status::Translating>(&view.status)) {
    t->multi_chunk = e.chunks > 1;
    t->step = e.chunk + 1;
    t->count = e.chunks;
  }
  view.typed_job.chunk_started(e.source.start, e.source.end);
}

void on_chunk_cut(TranslatorView& view, const ew::ChunkOutcome& e) {
  std::uint64_t chars = 0;
  // The start is a byte offset into the last request's text, while the log wants characters. The
  // count stays 0 if there is no request or the offset lies outside the text or inside a
  // character. In "日本語abc" an offset of 9 counts the prefix "日本語". An offset equal to the size is
  // tested first, since no byte may be read there.
  if (view.typed_job.last_request() && e.source.start > 0 &&
      e.source.start <= view.typed_job.last_request()->text.size()) {
    const std::string_view t = view.typed_job.last_request()->text;
    if (e.source.start == t.size() || !is_continuation(static_cast<unsigned char>(t[e.source.start])))
      chars = count_chars(t.substr(0, e.source.start));
  }
  appdata::applog::write_line(
      fmt::format("chunk {}: output ran away again ({}) and was cut; source characters from {}", e.chunk + 1,
                  files::stop_reason_text(cut_reason(e)), chars));
}

void on_job_finished(TranslatorView& view, const ew::Translated& e) {
  // The job ends for every stop reason, but only a regular finish goes into the cache. A cut-off
  // translation is therefore not served again from the cache as if it were complete.
  view.typed_job.finished();
  switch (e.result.stop.kind) {
    case StopReason::Kind::Finished: {
      if (view.typed_job.last_request())
        view.typed_job.cache({*view.typed_job.last_request(), view.output.text(), view.output.chunk_ranges(),
                              view.output.cut_passages()});
      engine::Duration elapsed;
      if (view.typed_job.sent_at()) {
        const auto now = view.ports.main.now();
        // A clock reading that is not later than the sending time gives zero instead of a negative
        // duration, which would turn into a huge number in the unsigned fields. 2.5 seconds are
        // split into 2 seconds and 500,000,000 nanoseconds.
        const auto d =
            now > *view.typed_job.sent_at() ? now - *view.typed_job.sent_at() : ports::Clock::duration{};
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
        elapsed.secs = static_cast<std::uint64_t>(ns / 1'000'000'000);
        elapsed.nanos = static_cast<std::uint32_t>(ns % 1'000'000'000);
      }
      const double seconds = e.result.generation_time.seconds();
      // Without a measured generation time the speed is reported as 0, which avoids dividing by
      // zero.
      const double speed = seconds > 0 ? static_cast<double>(e.result.generated_tokens) / seconds : 0;
      view.status = status::Done{e.result.generated_tokens, speed, e.result.pieces_given_up, elapsed};
      break;
    }
    case StopReason::Kind::ContextFull: view.status = status::Truncated{}; break;
    default: view.status = status::Ready{}; break;
  }
}

void handle_text_job_event(TranslatorView& view, const ew::WorkerEvent& event) {
  // The output takes the streaming events of its own job: text, chunks, rewinds, cut passages.
  const bool own = std::visit(
      [&](const auto& e) {
        // Event types without an epoch member cannot belong to a job, so they never reach the
        // output. The check is made at compile time for each type of the variant.
        if constexpr (requires { e.epoch; }) return is_text_job(view, e.epoch);
        else return false;
      },
      event);
  // The output is updated before the handlers below run, because `on_job_finished()` copies its
  // text, chunk ranges and cut passages into the cache.
  if (own) view.output.apply(event);
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, ew::ChunkStarted>) {
          if (is_text_job(view, e.epoch)) on_chunk_started(view, e);
        } else if constexpr (std::is_same_v<E, ew::ChunkSplit>) {
          if (is_text_job(view, e.epoch))
            appdata::applog::write_line(
                fmt::format("chunk {}: output ran away ({}); retrying in smaller pieces", e.chunk + 1,
                            files::stop_reason_text(e.reason)));
        } else if constexpr (std::is_same_v<E, ew::ChunkRedone>) {
          if (is_text_job(view, e.epoch))
            appdata::applog::write_line(fmt::format(
                "chunk {}: paragraph layout changed; retrying in {} paragraphs", e.chunk + 1, e.paragraphs));
        } else if constexpr (std::is_same_v<E, ew::ChunkOutcome>) {
          if (is_text_job(view, e.epoch)) on_chunk_cut(view, e);
        } else if constexpr (std::is_same_v<E, ew::Translated>) {
          if (is_text_job(view, e.epoch)) on_job_finished(view, e);
        } else if constexpr (std::is_same_v<E, ew::JobFailed>) {
          if (is_text_job(view, e.epoch)) {
            // The job is interrupted without being cached, and the message replaces the status.
            view.typed_job.interrupt();
            view.status = status::Error{e.message};
          }
        }
      },
      event);
}

// ---- Engine and model events ------------------------------------------------------------------

void on_engine_failed(TranslatorView& view, const ew::BackendFailed& e) {
  appdata::applog::write_line(fmt::format("inference runtime failed: {}", e.message));
  // Worked out before `engine_lost()` and the other resets below, which change the state it looks
  // at. It decides at the end whether the failure is handled as a failed model load or shown as a
  // plain runtime error.
  const bool loading =
      view.model_choice.chosen() && (view.model_life.pending_loads() > 0 || is_preparing(view.status));
  view.model_life.engine_lost();
  view.backend_panel.end_measuring();
  // The wishes tied to a coming load are dropped, since that load will not arrive; left set, they
  // would act on a later, unrelated load.
  view.typed_job.set_translate_when_ready(false);
  files::drop_waiting_run(view.files_context());
  view.typed_job.set_no_translation_after_load(false);
  view.typed_job.interrupt();
  if (loading)
    models::on_model_load_failed(view.model_context(), e.message, engine::LoadFailureKind::Unclassified);
  else view.status = status::Error{e.message};
}

std::string kind_name(engine::llama::DeviceKind k) {
  using K = engine::llama::DeviceKind;
  switch (k) {
    case K::Cpu: return "Cpu";
    case K::Gpu: return "Gpu";
    case K::IntegratedGpu: return "IntegratedGpu";
    case K::Npu: return "Npu";
    case K::Accelerator: return "Accelerator";
    default: return "Unknown";
  }
}

void on_devices(TranslatorView& view, const ew::Devices& e) {
  for (const auto& d : e.devices)
    appdata::applog::write_line(fmt::format("device {}: {} ({}, {}) {} — {} MiB free of {}", d.index, d.name,
                                            d.backend, kind_name(d.kind), d.description,
                                            d.free_memory / 1048576, d.total_memory / 1048576));
  view.backend_panel.set_devices(e.devices);
  view.devices = e.devices;
  sync_models_panel(view);
  // With the memory known, a catalogue model of the automatic choice that does not fit gives
  // way to one that does, or to none.
  bool replaced = false;
  if (!view.model_life.loaded())
    if (const CatalogEntry* chosen = view.model_choice.entry()) {
      // Only catalogue models are examined here, since a model file has no entry. The name is
      // logged before the choice is changed, as afterwards `current()` would no longer give the
      // model that did not fit.
      if (const auto [changed, replacement] = models::choose_loadable_model(view.model_reads(), *chosen);
          changed) {
        appdata::applog::write_line(fmt::format("{} does not fit in memory for the automatic pair",
                                                models::model_file_label(*view.model_choice.current())));
        replaced = true;
        if (replacement) {
          view.model_choice.choose(ModelChoice::catalog(*replacement));
        } else {
          view.model_choice.clear();
          view.status = status::Ready{};
        }
      }
    }
  // A load sent before the devices were known stands, unless the devices must be measured
  // first or the model was replaced: loading the same model twice would only cost time.
  const bool measure =
      view.model_life.measuring() == MeasuringState::None &&
      (view.model_life.remeasure_requested() ||
       engine::devices::devices_to_measure(view.settings.backend, *view.devices).has_value());
  // With a load already pending, nothing is started unless `measure` or `replaced` is set. If the
  // choice was cleared above, `chosen()` is false and the engine waits for a new choice.
  if (!view.model_life.loaded() && view.model_choice.chosen() &&
      (view.model_life.pending_loads() == 0 || measure || replaced))
    models::start_engine_for_model(view.model_context());
}

void resume_after_load(TranslatorView& view, bool restored, bool suppress) {
  if (restored) {
    // The model a waiting file needed did not load: the external run waits no more, and the
    // batch row that waited fails with the notice and the batch ends.
    auto& files = view.files_context();
    files::drop_waiting_run(files);
    if (const auto job = files.run.take_waiting_batch_job()) {
      files.batch.model_wait_request.reset();
      files.batch.model_wait_model = nullptr;
      files::batch_panel::fail_current_job(files, *job, view.model_records.notice.value_or(std::string()));
    }
    view.status = status::Ready{};
    return;
  }
  // Waiting file work comes first: the batch panel starts it once the model is the one it needs.
  const auto& files = view.files_context();
  if (files.run.waits_for_model() || files.file_view.waiting_request) return;
  // While the quick path runs or its text is still the output, no translation is started over it.
  if (view.quick.output_is_quick() || view.quick.running()) return;
  // An explicit request to translate comes before the automatic mode and ignores both `suppress`
  // and the tab. It is used up here, so a later load does not repeat it.
  if (view.typed_job.take_translate_when_ready()) {
    quick::translate_text(view);
    return;
  }
  if (!suppress && view.typed_job.automatic() && !view.file_tab()) quick::translate_text(view);
}

void on_model_loaded(TranslatorView& view) {
  // An answer that is not for the current load ends here, before it can change the settings, the
  // active model or the status.
  if (view.model_life.load_answered() != models::ModelLife::Answer::Current) return;
  view.model_life.engine_restarted();
  if (!view.model_choice.chosen()) return;
  // A copy, because the choice is altered further down by `take_pending()` and `forget_previous()`
  // while its name is still needed for the log and the notice.
  const ModelChoice choice = *view.model_choice.current();
  const CatalogEntry* entry = choice.entry();
  models::set_active_model(view.models_panel, entry);
  // Both setup flags are cleared and their old values kept, so the settings are written only if a
  // flag was set or the stored model changes. An ordinary reload of the same model saves nothing.
  const bool setup_flag = std::exchange(view.settings.first_run_setup_pending, false);
  bool later_flag = false;
  if (view.settings.first_languages) later_flag = std::exchange(view.settings.first_languages->later, false);
  const CatalogEntry* pending = view.model_choice.take_pending();
  // The model in use is the one the next start loads: a catalogue model by its id, a model
  // file by its path.
  bool model_changed = false;
  if (auto stored = models::model_setting(choice); stored && view.settings.model != stored) {
    view.settings.model = std::move(stored);
    model_changed = true;
  }
  if (model_changed || setup_flag || later_flag) view.ports.settings_store.save(view.settings);
  // The focus moves only after a load the user was waiting for, a pending choice or the first
  // setup, and not on the file tab.
  if ((pending || setup_flag) && !view.file_tab()) view.ports.source_input.focus();
  view.model_choice.forget_previous();
  appdata::applog::write_line(fmt::format("model ready: {}", models::model_file_label(choice)));
  bool restored = false;
  // A stored name means that this load is the fallback for a model that failed. The name is taken
  // out, so the notice is made once, and `restored` keeps `resume_after_load()` from starting a
  // translation.
  if (auto failed = std::exchange(view.model_records.restore_notice, std::nullopt)) {
    view.model_records.notice = i18n::text(
        "status.model_restored", {{"model", *failed}, {"fallback", models::model_file_label(choice)}});
    restored = true;
  }
  view.model_life.ready(choice);
  view.load_failure.reset();
  // The language state follows the family of the loaded model, and the selects built before
  // the load (under the setup's rules, the stored target left out of the list) follow the
  // loaded model now.
  models::log_automatic_pair(view.model_context(),
                             entry ? lang::model_family(entry->format) : view.languages.family);
  view.quick.set_offered(false);
  // Compared by model id, so two entries for the same model match even if they are different
  // objects.
  if (view.required_entry() && entry && em::model_id(*view.required_entry()) == em::model_id(*entry))
    view.set_required_entry(nullptr);
  view.status = status::Ready{};
  // What the loaded file needs is judged against the model now in use.
  files::check_model_for_file(view.files_context());
  // Taken before the call and in every case, since `resume_after_load()` may return early and the
  // flag would then suppress the translation after some later load.
  const bool suppress = view.typed_job.take_no_translation_after_load();
  resume_after_load(view, restored, suppress);
}

void on_measured(TranslatorView& view, const ew::Measured& e) {
  // The previous state is kept because it tells at the end whether the user had asked for this
  // measurement.
  const MeasuringState state = view.model_life.end_measuring();
  view.backend_panel.end_measuring();
  if (!view.devices) return;
  const auto& devices = *view.devices;
  auto name_of = [&](const ew::DeviceMeasurement& m) -> std::string {
    if (!m.gpu) return "CPU";
    for (const auto& d : devices)
      if (d.index == m.index) return d.name;
    return "CPU";
  };
  const ew::DeviceMeasurement* fastest = nullptr;
  double best = 0;
  for (const auto& m : e.results) {
    const auto* s = std::get_if<ew::Speeds>(&m.result);
    if (!s) continue;
    // The seconds for 200 prompt tokens and 100 generated ones, so lower is better. A device with
    // 1000 and 50 tokens per second scores 0.2 + 2 = 2.2; one with 400 and 80 scores 0.5 + 1.25 =
    // 1.75 and wins in spite of its slower prompt.
    const double score = 200.0 / s->prompt + 100.0 / s->generation;
    // The first device with speeds is taken without a comparison, as `best` has no meaning yet. A
    // tie keeps the earlier device, and failed measurements were skipped above.
    if (!fastest || std::strong_order(score, best) < 0) {
      fastest = &m;
      best = score;
    }
  }
  appdata::settings::MeasuredChoice record;
  record.hardware = engine::devices::hardware_key(devices);
  // The device stays empty if the CPU was fastest or no measurement succeeded; the log line below
  // names the CPU in both cases.
  if (fastest && fastest->gpu) record.device = name_of(*fastest);
  for (const auto& m : e.results) {
    const auto* s = std::get_if<ew::Speeds>(&m.result);
    // Failed devices are recorded too, without a speed, so the record covers every result.
    record.results.push_back({name_of(m), s ? std::optional<double>(s->generation) : std::nullopt});
    if (s)
      appdata::applog::write_line(fmt::format("measured {}: prompt {} tok/s, generation {:.1f} tok/s",
                                              name_of(m), s->prompt, s->generation));
    else
      appdata::applog::write_line(
          fmt::format("measured {}: failed: {}", name_of(m), std::get<std::string>(m.result)));
  }
  appdata::applog::write_line(fmt::format("automatic device: {}", record.device.value_or("CPU")));
  view.settings.backend.measured = record;
  // A requested measurement puts the device choice back to automatic, so that its result takes
  // effect; any other measurement leaves the user's choice as it is.
  if (state == MeasuringState::Requested) view.settings.backend.device = appdata::settings::DeviceSetting::automatic();
  view.ports.settings_store.save(view.settings);
  view.backend_panel.set_backend_settings(view.settings.backend);
  sync_models_panel(view);
  // Comes last, so the engine is started with the new measurement already in the settings.
  models::start_engine_for_model(view.model_context());
}

void handle_engine_event(TranslatorView& view, const ew::WorkerEvent& event) {
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, ew::BackendFailed>) {
          on_engine_failed(view, e);
        } else if constexpr (std::is_same_v<E, ew::Devices>) {
          on_devices(view, e);
        } else if constexpr (std::is_same_v<E, ew::LoadProgress>) {
          // With more than one load pending, progress is not shown, because it need not belong to
          // the model chosen last.
          if (view.model_life.pending_loads() <= 1 && view.model_choice.chosen())
            view.status = status::Loading{e.fraction};
        } else if constexpr (std::is_same_v<E, ew::Loaded>) {
          on_model_loaded(view);
        } else if constexpr (std::is_same_v<E, ew::LoadFailed>) {
          if (view.model_life.load_answered() == models::ModelLife::Answer::Current)
            models::on_model_load_failed(view.model_context(), e.message, e.kind);
        } else if constexpr (std::is_same_v<E, ew::Released>) {
          handle_model_choice_event(view, event);
        } else if constexpr (std::is_same_v<E, ew::MeasuringDevice>) {
          // Ignored once measuring has ended, so a late event cannot bring the measuring status
          // back. Positions count from 0 and are shown from 1.
          if (view.model_life.measuring() != MeasuringState::None)
            view.status = status::Measuring{view.model_life.measuring() == MeasuringState::FirstMeasurement,
                                            e.position + 1, e.total};
        } else if constexpr (std::is_same_v<E, ew::Measured>) {
          on_measured(view, e);
        }
      },
      event);
}

}  // namespace

void handle_worker_event(TranslatorView& view, ew::WorkerEvent event) {
  // File work is asked first, and an event it claims goes no further, neither to the engine part
  // nor to the typed text.
  if (files::handle_file_worker_event(view.files_context(), event)) return;
  // The model's life (engine, devices, load, release, measurement) concerns the model part
  // and the batch that waits for it; every other event belongs to a translation job.
  const bool model_life = std::visit(
      [](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        // These types must match the branches of `handle_engine_event()`. An engine event missing
        // here would go to the typed-text handler, which has no branch for it, and would be lost
        // without a trace.
        return std::is_same_v<E, ew::BackendFailed> || std::is_same_v<E, ew::Devices> ||
               std::is_same_v<E, ew::LoadProgress> || std::is_same_v<E, ew::Loaded> ||
               std::is_same_v<E, ew::LoadFailed> || std::is_same_v<E, ew::Released> ||
               std::is_same_v<E, ew::MeasuringDevice> || std::is_same_v<E, ew::Measured>;
      },
      event);
  if (model_life) {
    handle_engine_event(view, event);
    // Runs after the engine handler, so the batch sees the model state and status that the event
    // has produced.
    files::batch_panel::after_engine_event(view.files_context(), event);
  } else {
    handle_text_job_event(view, event);
  }
}

void apply_worker_events(TranslatorView& view, std::vector<ew::WorkerEvent> events) {
  // Joins consecutive pieces of the typed job: "Hel" and "lo" followed by a chunk event give one
  // append of "Hello" and then the event. The output is thus updated once for many small pieces.
  // Pieces for other epochs go straight to the file text and leave the buffer as it is.
  std::string buffer;
  for (auto& event : events) {
    if (auto* piece = std::get_if<ew::TextAppended>(&event)) {
      if (is_text_job(view, piece->epoch)) {
        buffer += piece->text;
        view.typed_job.piece_arrived(view.ports.main.now());
      } else {
        files::append_file_text(view.files_context(), piece->epoch, piece->text);
      }
      continue;
    }
    // Text collected so far must be in the output before the next event is handled; a rewind or
    // the end of the job would otherwise work on text that lacks its last pieces.
    if (!buffer.empty()) view.output.append(std::exchange(buffer, {}));
    handle_worker_event(view, std::move(event));
    view.notify();
  }
  // Text at the end of the batch has no event after it to flush it, so it is written here with its
  // own notification.
  if (!buffer.empty()) {
    view.output.append(buffer);
    view.notify();
  }
  // Runs once for each batch, after all its events, and not once per event.
  apply_pending_model_updates(view);
}

void connect_pump(WorkerEventPump& pump, TranslatorView& view) {
  // The pump holds only a weak reference, so the connection does not keep the view alive; batches
  // that arrive after the view is gone are dropped.
  pump.connect([weak = view.weak()](std::vector<ew::WorkerEvent> events) {
    if (auto self = weak.lock()) apply_worker_events(**self, std::move(events));
  });
}

}  // namespace tolvane::view
