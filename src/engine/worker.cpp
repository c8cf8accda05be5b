/*
 * Runs inference on one background thread that takes jobs from a queue and answers with events
 * passed to a callback. spawn starts the thread, run brings up the back end and reports the
 * devices, and run_loop then handles one job at a time, with at most one loaded model held in
 * Loop. Two shared atomics reach into running work: an epoch counter, which ends a translation
 * once it differs from the job's stamp, and cancel_load, which ends loads and measurements. The
 * loop ends when the queue is closed, or is empty and has no senders left.
 */
#include "engine/worker.hpp"

#include <chrono>
#include <exception>
#include <thread>

#include <pthread.h>

#include <fmt/format.h>

#include "appdata/applog.hpp"
#include "engine/device_choice.hpp"
#include "engine/models.hpp"
#include "engine/utf8.hpp"
#include "engine/verification.hpp"
#include "engine/worker_detail.hpp"
#include "ggml-backend.h"
#include "llama.h"

namespace engine::worker {

// ---- Queue ------------------------------------------------------------------

void QueueState::close() {
  // Declared outside the lock's scope, so the waiting jobs are destroyed after the mutex is
  // released and do not hold up senders meanwhile.
  std::deque<WorkerJob> dropped;
  {
    std::lock_guard lock(mutex);
    closed = true;
    dropped.swap(jobs);
  }
  ready.notify_all();
}

JobSender::JobSender()
    : JobSender(std::make_shared<QueueState>(), std::make_shared<std::atomic<std::uint64_t>>(0)) {}

JobSender::JobSender(std::shared_ptr<QueueState> q, std::shared_ptr<std::atomic<std::uint64_t>> epoch)
    : q_(std::move(q)), epoch_(std::move(epoch)) {
  // receive takes a count of zero for the end of the queue, so each live JobSender has to be
  // counted once. Copies come through this constructor for that reason, and release takes the
  // count back.
  std::lock_guard lock(q_->mutex);
  ++q_->senders;
}

JobSender::JobSender(const JobSender& o) : JobSender(o.q_, o.epoch_) {}

JobSender& JobSender::operator=(const JobSender& o) {
  if (this == &o) return *this;
  // If both senders share a queue, o still holds its own count, so the count cannot reach zero
  // between the two steps.
  release();
  q_ = o.q_;
  epoch_ = o.epoch_;
  std::lock_guard lock(q_->mutex);
  ++q_->senders;
  return *this;
}

void JobSender::release() {
  if (!q_) return;
  {
    std::lock_guard lock(q_->mutex);
    --q_->senders;
  }
  // The last sender's leaving is one of the conditions receive waits for, so the receiver has to
  // be woken to test it.
  q_->ready.notify_all();
  q_.reset();
}

JobSender::~JobSender() { release(); }

std::uint64_t JobSender::send(WorkerJob job) const {
  // Each job raises the epoch, so sending a Load or Release also ends the translation under way.
  // With the epoch at 4, a text job is stamped 5; the next send or cancel makes it 6, and the job
  // stamped 5 stops.
  const std::uint64_t stamp = epoch_->fetch_add(1) + 1;
  if (auto* t = std::get_if<TranslateText>(&job)) t->epoch = stamp;
  if (auto* d = std::get_if<TranslateDocument>(&job)) d->epoch = stamp;
  {
    std::lock_guard lock(q_->mutex);
    if (q_->closed) return stamp;  // the job is dropped once the lock is let go
    q_->jobs.push_back(std::move(job));
  }
  q_->ready.notify_one();
  return stamp;
}

// Nothing leaves the queue: translations stamped earlier find the epoch changed, while queued
// Load, Measure and Release jobs still run.
void JobSender::cancel() const { epoch_->fetch_add(1); }

bool JobSender::is_open() const {
  std::lock_guard lock(q_->mutex);
  return !q_->closed;
}

std::optional<WorkerJob> JobReceiver::receive() {
  std::unique_lock lock(q_->mutex);
  // After the last sender leaves, jobs still queued are handed out first and nullopt follows once
  // the queue is empty. After close, nullopt comes at once.
  q_->ready.wait(lock, [&] { return !q_->jobs.empty() || q_->senders == 0 || q_->closed; });
  if (q_->closed || q_->jobs.empty()) return std::nullopt;
  WorkerJob job = std::move(q_->jobs.front());
  q_->jobs.pop_front();
  return job;
}

// ---- Handle -----------------------------------------------------------------

WorkerHandle::WorkerHandle(JobSender jobs, std::shared_ptr<std::atomic<bool>> cancel_load,
                           std::shared_ptr<ThreadState> state, std::thread thread)
    : jobs_(std::move(jobs)),
      cancel_load_(std::move(cancel_load)),
      state_(std::move(state)),
      thread_(std::move(thread)) {}

// The sender is copied, so o keeps a counted one. Its thread_ is no longer joinable, so its stop
// returns before touching the moved-from cancel_load_ and state_.
WorkerHandle::WorkerHandle(WorkerHandle&& o) noexcept
    : jobs_(o.jobs_),
      cancel_load_(std::move(o.cancel_load_)),
      state_(std::move(o.state_)),
      thread_(std::move(o.thread_)) {}

WorkerHandle& WorkerHandle::operator=(WorkerHandle&& o) noexcept {
  if (this != &o) {
    // The thread already held has to be ended first, because assigning to a joinable std::thread
    // calls std::terminate.
    stop();
    jobs_ = o.jobs_;
    cancel_load_ = std::move(o.cancel_load_);
    state_ = std::move(o.state_);
    thread_ = std::move(o.thread_);
  }
  return *this;
}

WorkerHandle::~WorkerHandle() { stop(); }

std::uint64_t WorkerHandle::send(WorkerJob job) { return jobs_.send(std::move(job)); }

void WorkerHandle::cancel() { jobs_.cancel(); }

bool WorkerHandle::thread_finished() const {
  // A moved-from handle has no state and counts as finished.
  if (!state_) return true;
  std::lock_guard lock(state_->mutex);
  return state_->finished;
}

TranslateText text_job(const RequestOptions& options, std::string failure_text, std::uint64_t chunk_tokens,
                       std::uint64_t history_tokens, std::string text, bool from_file) {
  // The job's epoch is left for JobSender::send to fill in.
  TranslateText job;
  job.options = options;
  job.settings = TextSettings{std::move(failure_text), chunk_tokens, history_tokens};
  job.text = std::move(text);
  job.from_file = from_file;
  return job;
}

void WorkerHandle::stop() {
  // Makes a repeated call do nothing, such as the destructor's after a move or an earlier stop.
  if (!thread_.joinable()) return;
  // Each signal covers one state of the worker: cancel_load_ ends a load or measurement, the
  // raised epoch ends a translation, and the closed queue ends the wait for a job and drops those
  // not yet started.
  cancel_load_->store(true);
  jobs_.cancel();
  jobs_.q_->close();  // the worker wakes and ends, whatever senders remain
  // Gives back this handle's count and its hold on the old queue. jobs_ stays usable, though no
  // thread reads the new queue.
  jobs_ = JobSender();
  // A thread cannot join itself, and the timed wait below could not succeed here either, since
  // finished is set only after run returns.
  if (thread_.get_id() == std::this_thread::get_id()) {
    // Stopped from its own event callback: the thread ends once the callback returns.
    thread_.detach();
    return;
  }
  bool finished;
  {
    std::unique_lock lock(state_->mutex);
    // std::thread has no timed join, so the wait is on the flag. Once it is set, just the thread's
    // last steps remain and join returns promptly.
    finished = state_->ended.wait_for(lock, std::chrono::seconds(9), [&] { return state_->finished; });
  }
  if (finished) {
    thread_.join();
  } else {
    // It holds the queue, the counters and the callback through shared references, so it
    // may still finish safely on its own.
    appdata::applog::write_line("the inference thread did not stop within 9 seconds");
    thread_.detach();
  }
}

WorkerHandle spawn(EventCallback callback, model_probe::LoadGuard guard) {
  // The CPU back end would write the environment from the new thread otherwise.
  llama::prepare_cpu_environment();
  auto queue = std::make_shared<QueueState>();
  auto epoch = std::make_shared<std::atomic<std::uint64_t>>(0);
  // Counted before the thread starts; with a count of zero, the first receive would take the queue
  // for ended.
  JobSender sender(queue, epoch);
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto state = std::make_shared<ThreadState>();
  std::thread thread;
  try {
    // The lambda holds its own shared references, and mutable lets it move them into run.
    thread = std::thread([queue, callback, epoch, cancel, state, guard = std::move(guard)]() mutable {
      pthread_setname_np(pthread_self(), "inference");
      run(JobReceiver(std::move(queue)), std::move(callback), std::move(epoch), std::move(cancel),
          std::move(guard));
      {
        // Setting the flag under the mutex keeps the wait in stop from testing it, missing the
        // change and sleeping through the notification. run has returned by now, so its model and
        // back end are already gone.
        std::lock_guard lock(state->mutex);
        state->finished = true;
      }
      state->ended.notify_all();
    });
  } catch (...) {
    appdata::applog::write_line("failed to spawn the inference thread");
    // A failed start ends the process, so spawn never returns a handle without a thread.
    std::terminate();
  }
  return WorkerHandle(std::move(sender), std::move(cancel), std::move(state), std::move(thread));
}

// ---- Errors and log capture -------------------------------------------------

namespace {
std::string failure_text(std::string_view what) {
  return "the inference worker failed: " + std::string(what);
}
}  // namespace

void fmt_engine_error(const EngineError& error, std::string& sink) { sink += error.message(); }

// Matches the start of an error line. "failed to allocate " counts only together with "(out of
// memory)", while "failed to allocate compute " is enough by itself. A line that fits no rule
// stays Unclassified, and load_model then looks for other evidence.
LoadFailureKind classify_load_error(std::string_view m) {
  auto begins = [&](std::string_view p) { return m.substr(0, p.size()) == p; };
  if (begins("failed to allocate ") && m.find("(out of memory)") != std::string_view::npos)
    return LoadFailureKind::OutOfMemory;
  if (begins("error loading model: unable to allocate ")) return LoadFailureKind::OutOfMemory;
  if (begins("failed to allocate compute ")) return LoadFailureKind::OutOfMemory;
  if (begins("invalid magic characters: ")) return LoadFailureKind::InvalidFile;
  // Trailing white space is removed because a log line may end with a newline, which would defeat
  // the exact comparison.
  if (utf8::trim_end(m) == "failed to read magic") return LoadFailureKind::InvalidFile;
  return LoadFailureKind::Unclassified;
}

namespace {

struct CaptureCell {
  std::mutex mutex;
  LoadFailureKind kind = LoadFailureKind::Unclassified;
};

class LoadErrorCapture : public llama::LogSubscriber {
 public:
  explicit LoadErrorCapture(std::shared_ptr<CaptureCell> cell) : cell_(std::move(cell)) {}
  bool wants(llama::LogLevel level) const override { return level == llama::LogLevel::Error; }
  void on_message(llama::LogLevel level, std::string_view, std::string_view text) override {
    if (level != llama::LogLevel::Error) return;
    std::lock_guard lock(cell_->mutex);
    // The first recognised message wins, so a later line about the same failure cannot replace the
    // kind.
    if (cell_->kind != LoadFailureKind::Unclassified) return;
    cell_->kind = classify_load_error(text);
  }

 private:
  std::shared_ptr<CaptureCell> cell_;
};

// Runs step with the capture as the thread's subscriber; returns what was captured.
template <typename F>
LoadFailureKind with_capture(F&& step) {
  auto cell = std::make_shared<CaptureCell>();
  LoadErrorCapture capture(cell);
  // The subscriber is set per thread, so step has to run on this one; the previous subscriber is
  // put back once step returns.
  llama::LogSubscriber* previous = llama::set_thread_subscriber(&capture);
  step();
  llama::set_thread_subscriber(previous);
  std::lock_guard lock(cell->mutex);
  return cell->kind;
}

Family family_of_entry(const models::CatalogEntry* entry) {
  // No entry is treated like a format without its own case: both give Plamo. The family then
  // decides which tokens open_model checks for.
  if (!entry) return Family::Plamo;
  switch (entry->format) {
    case models::PromptFormat::HyMt2: return Family::HyMt2;
    case models::PromptFormat::IndexTranslate: return Family::Index;
    default: return Family::Plamo;
  }
}

struct ProgressData {
  // emit stays null in a measurement, which reports no load progress; cancel must be set, as the
  // callback reads it without a test.
  const std::function<void(WorkerEvent)>* emit = nullptr;
  const std::atomic<bool>* cancel = nullptr;
};

bool progress_with_events(float fraction, void* data) {
  auto* p = static_cast<ProgressData*>(data);
  if (p->emit) (*p->emit)(LoadProgress{fraction});
  // llama.cpp goes on while the callback returns true; false aborts the load, which then yields a
  // null model.
  return !p->cancel->load();
}

// Model parameters for a device choice; an error text of the llama.cpp layer when the
// device does not exist.
std::expected<llama_model_params, EngineError> model_params(const DeviceChoice& device,
                                                            std::vector<ggml_backend_dev_t>& devices) {
  llama_model_params mp = llama_model_default_params();
  if (device.kind == DeviceChoice::Kind::Device) {
    // Indices count from 0, so with two devices an index of 2 is already refused.
    if (device.index >= ggml_backend_dev_count())
      return std::unexpected(EngineError::of(
          EngineError::Kind::Llama, "Backend device " + std::to_string(device.index) + " not found"));
    if (1 > llama_max_devices())
      return std::unexpected(
          EngineError::of(EngineError::Kind::Llama,
                          "Max devices exceeded. Max devices is " + std::to_string(llama_max_devices())));
    // llama.cpp reads the list up to the null entry. mp.devices points into the caller's vector,
    // which has to stay unchanged until the load is over.
    devices = {ggml_backend_dev_get(device.index), nullptr};
    mp.devices = devices.data();
    // Higher than any model's layer count, so all layers go to the device.
    mp.n_gpu_layers = 2147483647;
    mp.load_mode = (mp.load_mode == LLAMA_LOAD_MODE_MLOCK || mp.load_mode == LLAMA_LOAD_MODE_MMAP_MLOCK)
                       ? LLAMA_LOAD_MODE_MMAP_MLOCK
                       : LLAMA_LOAD_MODE_MMAP;
  } else {
    // A list with just the terminator names no device, and with zero GPU layers the model stays on
    // the CPU.
    devices = {nullptr};
    mp.devices = devices.data();
    mp.n_gpu_layers = 0;
  }
  return mp;
}

// Loads the file and checks its tokens; no capture, no events.
std::expected<std::unique_ptr<llama::LoadedModel>, EngineError> open_model(const std::string& path,
                                                                           llama_model_params mp,
                                                                           Family family) {
  // The path is handed on as a C string, which a NUL would cut short, so a different file could be
  // opened.
  if (path.find('\0') != std::string::npos)
    return std::unexpected(EngineError::of(EngineError::Kind::ModelLoad, "model path contains a NUL byte"));
  if (!utf8::is_valid(path))
    return std::unexpected(EngineError::of(EngineError::Kind::ModelLoad, "model path is not valid UTF-8"));
  if (auto checked = llama::validate_model_file(path); !checked) return std::unexpected(checked.error());
  llama_model* raw = llama_model_load_from_file(path.c_str(), mp);
  if (!raw)
    return std::unexpected(EngineError::of(EngineError::Kind::ModelLoad, "null result from llama cpp"));
  auto model = std::make_unique<llama::LoadedModel>();
  // Ownership is taken before the token check, so the early return below frees the model.
  model->model.reset(raw);
  auto format = llama::check_tokens(family, raw);
  if (!format) return std::unexpected(format.error());
  model->format = std::move(*format);
  return model;
}


// The child's opening of the file (model_probe.hpp); a load error when the file must not be
// loaded here, none when the load may go on.
std::optional<LoadError> check_in_child(const model_probe::LoadGuard& guard, const std::string& path,
                                        Family family, const llama::ContextParams& context,
                                        const std::atomic<bool>& cancel_load) {
  using V = model_probe::Verdict;
  // Without a program there is no child to start, and the load goes straight on.
  if (guard.program.empty()) return std::nullopt;
  const model_probe::Result r = model_probe::probe(guard.program, path, family, context, cancel_load);
  switch (r.verdict) {
    case V::Opened:
    case V::Refused: return std::nullopt;  // a refusal is the load's to report, with its own text
    // Gives the same text as open_model does when the progress callback aborts a load, so a cancel
    // reads alike in the child and here.
    case V::Cancelled:
      return LoadError{EngineError::of(EngineError::Kind::ModelLoad, "null result from llama cpp").message(),
                       LoadFailureKind::Unclassified};
    // The file itself was not judged, so the kind stays Unclassified, but the load is still
    // refused.
    case V::NotStarted:
      appdata::applog::write_line(fmt::format("the model check of {} could not be started: {}", path, r.detail));
      return LoadError{
          EngineError::of(EngineError::Kind::ModelLoad, "the model check could not be started").message(),
          LoadFailureKind::Unclassified};
    // The check ended without a verdict; that is put down to the file and reported below as
    // InvalidFile.
    case V::Ended: break;
  }
  appdata::applog::write_line(fmt::format("the model check of {} ended: {}", path, r.detail));
  return LoadError{EngineError::of(EngineError::Kind::ModelLoad, "the file ended the model check").message(),
                   LoadFailureKind::InvalidFile};
}

}  // namespace

std::expected<LoadSuccess, LoadError> load_model(const Load& job,
                                                 const std::function<void(WorkerEvent)>& emit,
                                                 const std::atomic<bool>& cancel_load,
                                                 const model_probe::LoadGuard& guard) {
  // The checksum comes first, then the opening in a child, and the load in this process last; a
  // failure at one step keeps the later ones from running.
  if (auto verified = download::verify_model_file(job.entry, job.path, cancel_load); !verified)
    return std::unexpected(LoadError{verified.error().message(), LoadFailureKind::InvalidFile});
  const Family family = family_of_entry(job.entry);
  if (auto refused = check_in_child(guard, job.path, family, job.context, cancel_load))
    return std::unexpected(std::move(*refused));
  // Lives until the function returns, so it spans both the model load and the creation of the
  // context.
  const model_probe::LoadMarker marker(guard.marker, job.path);
  // A default std::expected would be a success holding a null pointer, so this one starts as an
  // error until the lambda replaces it.
  std::expected<std::unique_ptr<llama::LoadedModel>, EngineError> model =
      std::unexpected(EngineError::of(EngineError::Kind::ModelLoad, "null result from llama cpp"));
  ProgressData progress{&emit, &cancel_load};
  std::vector<ggml_backend_dev_t> devices;
  bool invalid_by_check = false;
  LoadFailureKind kind = with_capture([&] {
    auto mp = model_params(job.device, devices);
    if (!mp) {
      model = std::unexpected(mp.error());
      return;
    }
    mp->progress_callback = progress_with_events;
    mp->progress_callback_user_data = &progress;
    model = open_model(job.path, *mp, family);
    // This failure is recognised by its text and lies in the file, so it outranks whatever the log
    // capture found.
    if (!model && model.error().kind == EngineError::Kind::ModelLoad &&
        model.error().text == "model must have vocabulary")
      invalid_by_check = true;
  });
  if (!model) {
    if (invalid_by_check) kind = LoadFailureKind::InvalidFile;
    // With no clue from the log, the file is validated once more, and a failure there puts the
    // blame on it. Errors of kind Llama, such as a device that was not found, keep their kind.
    if (kind == LoadFailureKind::Unclassified && model.error().kind == EngineError::Kind::ModelLoad &&
        !llama::validate_model_file(job.path))
      kind = LoadFailureKind::InvalidFile;
    return std::unexpected(LoadError{model.error().message(), kind});
  }
  std::optional<std::expected<llama::ModelContext, EngineError>> context;
  // Memory can also run out here, so this step has its own capture. kind is overwritten and
  // describes the context alone.
  kind = with_capture([&] { context.emplace(llama::new_context(**model, job.context)); });
  if (!*context) return std::unexpected(LoadError{context->error().message(), kind});
  LoadSuccess ok;
  ok.model = std::move(*model);
  // Moving the unique_ptr above left the LoadedModel at its address, so the context built on it
  // still fits.
  ok.context = std::make_unique<llama::ModelContext>(std::move(**context));
  return ok;
}

// ---- The engine handle ------------------------------------------------------

Family LlamaEngine::family() const { return family_of(context_.model().format); }

bool LlamaEngine::hy_user_turn() const {
  // get_if gives null for the other families' tokens, so those answer false.
  const auto* h = std::get_if<HyMt2Tokens>(&context_.model().format);
  return h && h->user_turn;
}

std::expected<GenerationResult, EngineError> LlamaEngine::generate(const TranslationRequest& request,
                                                                   const GenerationParams& params,
                                                                   const llama::OutputSink& sink,
                                                                   const llama::AbortTest& abort) {
  return llama::generate(context_, request, params, sink, abort);
}

// ---- Measurement --------------------------------------------------------------

std::expected<GenerationResult, EngineError> warm_up_run(llama::ModelContext& context,
                                                         const std::atomic<bool>& cancel_load) {
  LlamaEngine engine(context);
  RequestOptions options;
  options.target = "ja";
  if (engine.family() != Family::Plamo) options.source = "en";
  const llama_vocab* vocab = context.model().vocab();
  document::TextRunInput in;
  in.engine = &engine;
  in.count = [vocab](std::string_view t) { return llama::count_tokens(vocab, t); };
  // Matches the context length measure_device sets; a larger figure would let the run plan for
  // more room than the context has.
  in.n_ctx = 4096;
  in.settings = TextSettings{"", 1024, 4096};
  in.options = &options;
  in.text = warm_up_text;
  in.abort = [&cancel_load] { return cancel_load.load(); };
  return document::translate_text(in);
}

namespace {
// Process-wide and read anew for each measured device; 0 means no cap.
std::atomic<unsigned> measure_thread_cap{0};
}  // namespace

void set_measure_thread_cap(unsigned cap) { measure_thread_cap.store(cap); }

namespace {

DeviceMeasurement measure_device(const MeasureTarget& target, const std::string& path, Family family,
                                 unsigned processors, const std::atomic<bool>& cancel_load) {
  // Each failure below becomes a text in result, so a device that cannot run is still an ordinary
  // entry in the list. Locals are destroyed in reverse order, which frees the context before the
  // model.
  DeviceMeasurement m{target.gpu, target.index, std::string()};
  ProgressData progress{nullptr, &cancel_load};
  std::vector<ggml_backend_dev_t> devices;
  auto mp = model_params(target.gpu ? DeviceChoice::device(target.index) : DeviceChoice::cpu(), devices);
  if (!mp) {
    m.result = mp.error().message();
    return m;
  }
  mp->progress_callback = progress_with_events;
  mp->progress_callback_user_data = &progress;
  auto model = open_model(path, *mp, family);
  if (!model) {
    m.result = model.error().message();
    return m;
  }
  // The CPU's threads as a load would pick them, on a short context.
  llama::ContextParams cp = devices::runtime_options_for_device(nullptr, processors);
  cp.context_length = 4096;
  // With a cap of 4, a choice of 8 threads becomes 4, a choice of 2 stays 2, and an unset count
  // becomes 4.
  if (const unsigned cap = measure_thread_cap.load(); cap > 0) {
    cp.threads = std::min(cp.threads.value_or(cap), cap);
    cp.batch_threads = std::min(cp.batch_threads.value_or(cap), cap);
  }
  auto context = llama::new_context(**model, cp);
  if (!context) {
    m.result = context.error().message();
    return m;
  }
  auto run = warm_up_run(*context, cancel_load);
  // The second run replaces the first, so work a GPU does once on first use does not count in its
  // speeds. The CPU is timed on its single run.
  if (run && target.gpu) run = warm_up_run(*context, cancel_load);
  if (!run) {
    m.result = run.error().message();
    return m;
  }
  // The floor of one microsecond prevents a division by zero. As an example, 300 prompt tokens in
  // 0.5 s give 600 per second.
  const double pt = std::max(run->prompt_time.seconds(), 0.000001);
  const double gt = std::max(run->generation_time.seconds(), 0.000001);
  m.result =
      Speeds{static_cast<double>(run->prompt_tokens) / pt, static_cast<double>(run->generated_tokens) / gt};
  return m;
}

// ---- The job loop ---------------------------------------------------------------

struct Loop {
  const std::function<void(WorkerEvent)>& emit;
  std::atomic<std::uint64_t>& epoch;
  std::atomic<bool>& cancel_load;
  const model_probe::LoadGuard& guard;
  // Both are set and cleared together. The context is declared second so that it is destroyed
  // first, as it works on the model.
  std::unique_ptr<llama::LoadedModel> model;
  std::unique_ptr<llama::ModelContext> context;

  void drop_model() {
    context.reset();
    model.reset();
  }

  void load(const Load& job) {
    // Expects that no model is held, which run_loop sees to. On failure both members stay null,
    // and later translations are answered with "no model is loaded".
    auto r = load_model(job, emit, cancel_load, guard);
    if (!r) {
      emit(LoadFailed{std::move(r.error().message), r.error().kind});
      return;
    }
    model = std::move(r->model);
    context = std::move(r->context);
    emit(Loaded{job.path, llama_model_n_params(model->model.get()), llama_model_size(model->model.get()),
                context->n_ctx()});
  }

  void measure(const Measure& job) {
    const Family family = family_of_entry(job.entry);
    std::expected<void, std::string> verified;
    // One check serves the whole job; its failure is repeated for each device, so the receiver
    // still gets one entry per device.
    if (auto checked = download::verify_model_file(job.entry, job.path, cancel_load); !checked)
      verified = std::unexpected(checked.error().message());
    llama::ContextParams measured;
    measured.context_length = 4096;
    if (verified)
      if (auto refused = check_in_child(guard, job.path, family, measured, cancel_load))
        verified = std::unexpected(std::move(refused->message));
    std::vector<DeviceMeasurement> results;
    for (std::size_t i = 0; i < job.devices.size(); ++i) {
      // A cancel leaves the list shorter than the request, and Measured is still sent with what
      // was done.
      if (cancel_load.load()) break;
      emit(MeasuringDevice{i, job.devices.size()});
      if (!verified) {
        results.push_back({job.devices[i].gpu, job.devices[i].index, verified.error()});
        continue;
      }
      // Caught per device, so an exception costs one entry and the remaining devices are still
      // measured.
      try {
        const model_probe::LoadMarker marker(guard.marker, job.path);
        results.push_back(measure_device(job.devices[i], job.path, family, job.processors, cancel_load));
      } catch (const std::exception& e) {
        DeviceMeasurement failed{job.devices[i].gpu, job.devices[i].index, std::string()};
        failed.result = failure_text(e.what());
        results.push_back(std::move(failed));
      }
    }
    emit(Measured{std::move(results)});
  }

  template <typename J>
  void translate(J& job) {
    const std::uint64_t stamp = job.epoch;
    // A later send or a cancel came while the job was queued, so it is answered as cancelled
    // without running. The event carries the job's own stamp, which the sender knows from the
    // return value of send.
    if (epoch.load(std::memory_order_acquire) != stamp) {
      Translated t;
      t.result.stop = StopReason::of(StopReason::Kind::Cancelled);
      t.epoch = stamp;
      emit(std::move(t));
      return;
    }
    LlamaEngine engine(*context);
    const llama_vocab* vocab = model->vocab();
    document::TokenCounter count = [vocab](std::string_view t) { return llama::count_tokens(vocab, t); };
    // Polled during the run; the next send or cancel changes the epoch and so ends this job.
    auto abort = [this, stamp] { return epoch.load(std::memory_order_acquire) != stamp; };
    // Edits carry the stamp, so a receiver can tell those of a replaced job from those of the
    // current one.
    auto output = [this, stamp](document::OutputEdit e) {
      if (e.kind == document::OutputEdit::Kind::Append) emit(TextAppended{std::move(e.text), stamp});
      else emit(TextTruncated{stamp, e.length});
    };
    auto progress = [this, stamp](document::ChunkEvent e) {
      using K = document::ChunkEvent::Kind;
      switch (e.kind) {
        case K::Started: emit(ChunkStarted{e.source, e.chunk, e.count, stamp}); break;
        case K::Split: emit(ChunkSplit{e.reason, e.chunk, e.count, stamp}); break;
        case K::Redone: emit(ChunkRedone{e.chunk, e.count, stamp}); break;
        case K::RepetitionCut:
        case K::LengthLimit:
        case K::GivenUp: emit(ChunkOutcome{e.kind, e.kept, e.chunk, e.source, e.output, stamp}); break;
      }
    };
    const std::uint64_t n_ctx = context->n_ctx();
    // The two job types have different fields, so the branch for the other type must not be
    // compiled.
    if constexpr (std::is_same_v<J, TranslateText>) {
      document::TextRunInput in;
      in.engine = &engine;
      in.count = count;
      in.n_ctx = n_ctx;
      in.settings = job.settings;
      in.options = &job.options;
      in.text = job.text;
      in.output = output;
      in.progress = progress;
      in.abort = abort;
      in.from_file = job.from_file;
      in.separator_repair = true;
      auto r = document::translate_text(in);
      if (r) emit(Translated{*r, stamp});
      else emit(JobFailed{r.error().message(), stamp});
    } else {
      auto r = document::translate_units(
          engine, count, n_ctx, job.options, job.document,
          [this, stamp](std::size_t unit, document::UnitOutcome o) {
            emit(UnitTranslated{unit, std::move(o), stamp});
          },
          output, abort);
      if (r) {
        // The stop reason in the totals is replaced, so a document ends as either Cancelled or
        // Finished.
        GenerationResult g = r->totals;
        g.stop = StopReason::of(r->cancelled ? StopReason::Kind::Cancelled : StopReason::Kind::Finished);
        emit(Translated{g, stamp});
      } else {
        emit(JobFailed{r.error().message(), stamp});
      }
    }
  }
};

}  // namespace

namespace {

// Answers a job that failed with an exception with the job's own failure event.
void report_job_failure(const std::function<void(WorkerEvent)>& emit, const WorkerJob& job,
                        const std::string& text) {
  appdata::applog::write_line(text);
  try {
    std::visit(
        [&](const auto& j) {
          using J = std::decay_t<decltype(j)>;
          // Each type gets an event that closes it, so a receiver waiting for the answer is not
          // left hanging. Measured goes out with an empty list.
          if constexpr (std::is_same_v<J, Load>) emit(LoadFailed{text, LoadFailureKind::Unclassified});
          else if constexpr (std::is_same_v<J, Measure>) emit(Measured{});
          else if constexpr (std::is_same_v<J, Release>) emit(Released{});
          else emit(JobFailed{text, j.epoch});
        },
        job);
  } catch (...) {
    // A callback that throws here as well is logged and dropped, and the loop goes on to the next
    // job.
    appdata::applog::write_line("the inference worker's event callback failed");
  }
}

void run_loop(JobReceiver& jobs, const std::function<void(WorkerEvent)>& emit, Loop& loop) {
  std::optional<WorkerJob> pending;
  while (true) {
    std::optional<WorkerJob> job;
    if (pending) {
      job = std::move(pending);
      // A moved-from optional still has a value; without the reset the same slot would be taken
      // again next round.
      pending.reset();
    } else {
      job = jobs.receive();
    }
    if (!job) {
      // The queue has ended. The model is freed on this thread, and Released is sent only if there
      // was one.
      if (loop.model) {
        loop.drop_model();
        emit(Released{});
      }
      break;
    }
    try {
      if (loop.model) {
        if (std::holds_alternative<Release>(*job)) {
          loop.drop_model();
          emit(Released{});
          continue;
        }
        if (std::holds_alternative<Load>(*job) || std::holds_alternative<Measure>(*job)) {
          // Frees the old model before the new load, so the two are not in memory together. The
          // job waits in pending and returns next round through the branch without a model; no
          // Released is sent for this.
          loop.drop_model();
          pending = std::move(job);
          continue;
        }
        if (auto* t = std::get_if<TranslateText>(&*job)) loop.translate(*t);
        else if (auto* d = std::get_if<TranslateDocument>(&*job)) loop.translate(*d);
        continue;
      }
      std::visit(
          [&](auto& j) {
            using J = std::decay_t<decltype(j)>;
            if constexpr (std::is_same_v<J, Load>) loop.load(j);
            else if constexpr (std::is_same_v<J, Measure>) loop.measure(j);
            else if constexpr (std::is_same_v<J, Release>) emit(Released{});
            else emit(JobFailed{"no model is loaded", j.epoch});
          },
          *job);
    } catch (const std::exception& e) {
      // The callback may have thrown on Loaded after the model was stored. Dropping it keeps the
      // worker in line with the LoadFailed sent next.
      if (std::holds_alternative<Load>(*job)) loop.drop_model();  // no half-reported model
      report_job_failure(emit, *job, failure_text(e.what()));
    } catch (...) {
      if (std::holds_alternative<Load>(*job)) loop.drop_model();
      report_job_failure(emit, *job, failure_text("unknown exception"));
    }
  }
}

}  // namespace

void run(JobReceiver jobs, EventCallback callback, std::shared_ptr<std::atomic<std::uint64_t>> epoch,
         std::shared_ptr<std::atomic<bool>> cancel_load, model_probe::LoadGuard guard) {
  const std::function<void(WorkerEvent)> emit = [callback](WorkerEvent e) {
    // The pointer and the function behind it may each be empty; events are then dropped.
    if (callback && *callback) (*callback)(std::move(e));
  };
  std::string failure;
  try {
    llama::route_logs(false);
    auto backend = llama::Backend::start();
    if (!backend) {
      // Closed before the event goes out, so a receiver that asks is_open on BackendFailed already
      // gets false.
      jobs.close();
      emit(BackendFailed{backend.error().message()});
      return;
    }
    emit(Devices{llama::list_devices()});
    // Declared after backend, so a model still held is freed before the back end on leaving the
    // scope.
    Loop loop{emit, *epoch, *cancel_load, guard, nullptr, nullptr};
    run_loop(jobs, emit, loop);
    // run_loop returns only when the queue is closed or has no senders left, so no close is needed
    // here.
    return;
  } catch (const std::exception& e) {
    failure = failure_text(e.what());
  } catch (...) {
    failure = failure_text("unknown exception");
  }
  // Nothing answers jobs any more: senders see the queue closed.
  jobs.close();
  appdata::applog::write_line(failure);
  // The failure may have come from the callback itself, so this call is guarded too; an exception
  // leaving the thread's function would end the process.
  try {
    emit(BackendFailed{failure});
  } catch (...) {
    appdata::applog::write_line("the inference worker's event callback failed");
  }
}

}  // namespace engine::worker
