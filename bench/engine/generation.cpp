// Compares the worker's generation speed with a bare llama.cpp decode loop on the
// same ~200 MB generated model and the same thread count, and prints the ratio.
//
//   bench_engine_generation [threads (default 4, at most 4)] [tokens (default 256)]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include "engine/llama.hpp"
#include "engine/worker_detail.hpp"
#include "llama.h"

namespace {

// The source text of the worker's job: its run may generate up to 3 x tokens + 128.
std::string job_text(int tokens) {
  std::string text;
  while (3 * static_cast<int>(text.size() / 2) + 128 < tokens) text += "a ";
  return text.empty() ? "a" : text;
}

std::string ensure_model() {
  const std::string path = std::string(BENCH_MODEL_DIR) + "/bench-200mb.gguf";
  if (std::filesystem::exists(path)) return path;
  const std::string cmd = std::string(MAKE_TEST_MODEL) + " --out " + path +
                          " --tokens plamo --long 700 --embd 768 --layers 4 --ff 2048 --ctx 4096";
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "cannot write the benchmark model\n");
    std::exit(1);
  }
  return path;
}

// Tokens per second of a plain greedy loop written directly against llama.cpp.
double bare_loop(const std::string& path, int threads, int tokens) {
  llama_backend_init();
  auto mp = llama_model_default_params();
  mp.n_gpu_layers = 0;
  llama_model* model = llama_model_load_from_file(path.c_str(), mp);
  auto cp = llama_context_default_params();
  cp.n_ctx = 2048;
  cp.n_batch = 512;
  cp.n_threads = threads;
  cp.n_threads_batch = threads;
  llama_context* ctx = llama_init_from_model(model, cp);
  const llama_vocab* vocab = llama_model_get_vocab(model);
  // The same prompt as the worker's job.
  engine::llama::LoadedModel loaded;
  loaded.model.reset(model);
  loaded.format = *engine::llama::check_tokens(engine::Family::Plamo, model);
  engine::RequestOptions o;
  o.target = "ja";
  const std::string text = job_text(tokens);
  engine::TranslationRequest req{&o, {}, text};
  std::vector<llama_token> prompt = *engine::llama::prompt_tokens(loaded.format, vocab, req, false, false);
  llama_batch batch = llama_batch_get_one(prompt.data(), static_cast<int32_t>(prompt.size()));
  llama_decode(ctx, batch);
  llama_sampler* greedy = llama_sampler_init_greedy();
  const auto start = std::chrono::steady_clock::now();
  char piece[256];
  std::string out;
  for (int i = 0; i < tokens; ++i) {
    llama_token t = llama_sampler_sample(greedy, ctx, -1);
    int n = llama_token_to_piece(vocab, t, piece, sizeof piece, 0, false);
    if (n > 0) out.append(piece, static_cast<std::size_t>(n));
    llama_batch one = llama_batch_get_one(&t, 1);
    llama_decode(ctx, one);
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  llama_sampler_free(greedy);
  llama_free(ctx);
  loaded.model.reset();
  llama_backend_free();
  return tokens / secs;
}

// Tokens per second of the engine's generation step alone, without the worker.
double engine_generate(const std::string& path, int threads, int tokens) {
  engine::llama::route_logs(false);
  auto backend = engine::llama::Backend::start();
  engine::worker::Load job{path, engine::worker::DeviceChoice::cpu(), nullptr, {}};
  job.context.threads = static_cast<std::uint32_t>(threads);
  job.context.batch_threads = static_cast<std::uint32_t>(threads);
  job.context.context_length = 2048;
  job.context.batch_cap = 512;
  std::atomic<bool> cancel{false};
  auto loaded = engine::worker::load_model(
      job, [](engine::worker::WorkerEvent) {}, cancel);
  if (!loaded) return 0;
  engine::RequestOptions o;
  o.target = "ja";
  const std::string text = job_text(tokens);
  engine::TranslationRequest req{&o, {}, text};
  auto r = engine::llama::generate(
      *loaded->context, req, engine::GenerationParams{static_cast<std::uint64_t>(tokens)},
      [](std::string_view) {}, [] { return false; });
  if (!r) return 0;
  return static_cast<double>(r->generated_tokens) / std::max(r->generation_time.seconds(), 1e-9);
}

// Tokens per second reported by the worker for one text job.
double worker_run(const std::string& path, int threads, int tokens) {
  std::mutex m;
  std::condition_variable cv;
  std::optional<engine::worker::WorkerEvent> last;
  auto cb = std::make_shared<const std::function<void(engine::worker::WorkerEvent)>>(
      [&](engine::worker::WorkerEvent e) {
        if (std::holds_alternative<engine::worker::TextAppended>(e) ||
            std::holds_alternative<engine::worker::LoadProgress>(e))
          return;
        std::lock_guard lock(m);
        last = std::move(e);
        cv.notify_all();
      });
  double tps = 0;
  {
    auto h = engine::worker::spawn(cb);
    engine::llama::ContextParams p;
    p.threads = static_cast<std::uint32_t>(threads);
    p.batch_threads = static_cast<std::uint32_t>(threads);
    p.context_length = 2048;
    p.batch_cap = 512;
    h.send(engine::worker::Load{path, engine::worker::DeviceChoice::cpu(), nullptr, p});
    {
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return last && std::holds_alternative<engine::worker::Loaded>(*last); });
    }
    engine::worker::TranslateText job;
    job.options.target = "ja";
    job.text = job_text(tokens);
    job.settings = engine::worker::TextSettings{"", 1024, 4096};
    h.send(std::move(job));
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return last && std::holds_alternative<engine::worker::Translated>(*last); });
    const auto& r = std::get<engine::worker::Translated>(*last).result;
    tps = static_cast<double>(r.generated_tokens) / std::max(r.generation_time.seconds(), 1e-9);
  }
  return tps;
}

}  // namespace

int main(int argc, char** argv) {
  int threads = argc > 1 ? std::atoi(argv[1]) : 4;
  threads = std::clamp(threads, 1, 4);
  const int tokens = argc > 2 ? std::max(16, std::atoi(argv[2])) : 256;
  const std::string path = ensure_model();
  std::printf("model %s (%.0f MB), %d threads, %d tokens\n", path.c_str(),
              static_cast<double>(std::filesystem::file_size(path)) / 1e6, threads, tokens);
  double bare = 0, worker = 0, step = 0;
  for (int round = 0; round < 5; ++round) {
    bare = std::max(bare, bare_loop(path, threads, tokens));
    step = std::max(step, engine_generate(path, threads, tokens));
    worker = std::max(worker, worker_run(path, threads, tokens));
  }
  std::printf("generation step alone %.1f tok/s\n", step);
  const double ratio = worker / bare;
  std::printf("bare loop %.1f tok/s, worker %.1f tok/s, ratio %.3f: %s\n", bare, worker, ratio,
              ratio >= 0.97 ? "PASS" : "FAIL");
  return 0;
}
