// Prompt processing and generation speed on the same work, three ways: the inference worker running
// a text job, a bare greedy loop written directly against llama.cpp, and llama.cpp's own
// llama-bench (built by build-llama-bench from the same source and flags). The model is generated:
// ~210 MB of F16 weights in two wide layers (2048 wide, feed-forward 4608) with a 4,096-token
// vocabulary, scripted to answer with 256 distinct tokens and then its stop token, so that the
// worker's job and the bare loop evaluate the same prompt tokens and generate the same tokens.
//
// Worker and bare loop run in pairs, the first side alternating; so do the bare loop and
// llama-bench (prompt processing of the same number of tokens; generation of the same number of
// tokens at the depth of that prompt). Each comparison prints the median, minimum and maximum of
// the per-pair speed ratios. Unequal work (other token counts, another answer, an extra attempt)
// or a failed load or command stops the benchmark.
//
//   bench_engine_generation [--threads N (at most 4)] [--rounds N] [--llama-bench PATH]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/llama.hpp"
#include "engine/worker.hpp"
#include "llama.h"
#include "pairs.hpp"
#include "process.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kAnswerTokens = 256;

// One paragraph of source text, long enough that the job's length limit lies beyond the answer.
std::string job_text() {
  std::string text;
  for (int i = 0; i < 12; ++i) text += "The reader opens the file and reads each page in turn. ";
  text.pop_back();
  return text;
}

engine::RequestOptions options() {
  engine::RequestOptions o;
  o.target = "ja";
  return o;
}

std::string ensure_model() {
  const std::string path = std::string(BENCH_MODEL_DIR) + "/bench-wide-small-vocab.gguf";
  if (std::filesystem::exists(path)) return path;
  bench::run(
      {MAKE_TEST_MODEL, "--out", path, "--tokens", "plamo", "--vocab-size", "4096", "--run",
       std::to_string(kAnswerTokens), "--embd", "2048", "--layers", "2", "--ff", "4608", "--ctx", "4096"},
      bench::output_to("/dev/null"));
  return path;
}

struct Speeds {
  double prompt = 0;  // tokens per second
  double generation = 0;
  std::uint64_t prompt_tokens = 0;
  std::uint64_t generated_tokens = 0;
  std::string text;
};

// ---- the bare loop ----

class BareLoop {
 public:
  BareLoop(const std::string& path, int threads) {
    auto mp = llama_model_default_params();
    mp.n_gpu_layers = 0;
    model_ = llama_model_load_from_file(path.c_str(), mp);
    if (!model_) throw bench::Failure("the bare loop cannot load " + path);
    auto cp = llama_context_default_params();
    cp.n_ctx = 2048;
    cp.n_batch = 512;
    cp.n_threads = threads;
    cp.n_threads_batch = threads;
    ctx_ = llama_init_from_model(model_, cp);
    if (!ctx_) throw bench::Failure("the bare loop cannot make a context");
    vocab_ = llama_model_get_vocab(model_);
    engine::llama::LoadedModel loaded;
    loaded.model.reset(model_);
    auto format = engine::llama::check_tokens(engine::Family::Plamo, model_);
    loaded.model.release();
    if (!format) throw bench::Failure("the generated model has no PLaMo tokens");
    stop_ = std::get<engine::PlamoTokens>(*format).tag();
    const engine::RequestOptions o = options();
    const std::string text = job_text();
    engine::TranslationRequest req{&o, {}, text};
    auto prompt = engine::llama::prompt_tokens(*format, vocab_, req, false, false);
    if (!prompt) throw bench::Failure("no prompt tokens");
    prompt_ = *prompt;
  }
  ~BareLoop() {
    llama_free(ctx_);
    llama_model_free(model_);
  }
  BareLoop(const BareLoop&) = delete;
  BareLoop& operator=(const BareLoop&) = delete;

  std::size_t prompt_size() const { return prompt_.size(); }

  Speeds run() {
    Speeds s;
    llama_memory_clear(llama_get_memory(ctx_), true);
    llama_batch batch = llama_batch_init(512, 0, 1);
    const auto t0 = Clock::now();
    for (std::size_t begin = 0; begin < prompt_.size(); begin += 512) {
      const std::size_t end = std::min(prompt_.size(), begin + 512);
      batch.n_tokens = 0;
      for (std::size_t i = begin; i < end; ++i) {
        const int k = batch.n_tokens++;
        batch.token[k] = prompt_[i];
        batch.pos[k] = static_cast<llama_pos>(i);
        batch.n_seq_id[k] = 1;
        batch.seq_id[k][0] = 0;
        batch.logits[k] = i + 1 == prompt_.size();
      }
      if (llama_decode(ctx_, batch) != 0) throw bench::Failure("the bare loop's prompt decode failed");
    }
    llama_synchronize(ctx_);
    const auto t1 = Clock::now();
    llama_sampler* greedy = llama_sampler_init_greedy();
    char piece[256];
    std::int32_t index = batch.n_tokens - 1;
    std::uint64_t generated = 0;
    for (;;) {
      const llama_token t = llama_sampler_sample(greedy, ctx_, index);
      if (t == stop_ || llama_vocab_is_eog(vocab_, t)) break;
      const int n = llama_token_to_piece(vocab_, t, piece, sizeof piece, 0, false);
      if (n > 0) s.text.append(piece, static_cast<std::size_t>(n));
      batch.n_tokens = 1;
      batch.token[0] = t;
      batch.pos[0] = static_cast<llama_pos>(prompt_.size() + generated);
      batch.n_seq_id[0] = 1;
      batch.seq_id[0][0] = 0;
      batch.logits[0] = true;
      if (llama_decode(ctx_, batch) != 0) throw bench::Failure("the bare loop's decode failed");
      index = 0;
      ++generated;
    }
    const auto t2 = Clock::now();
    llama_sampler_free(greedy);
    llama_batch_free(batch);
    s.prompt_tokens = prompt_.size();
    s.generated_tokens = generated;
    s.prompt = double(prompt_.size()) / std::chrono::duration<double>(t1 - t0).count();
    s.generation = double(generated) / std::chrono::duration<double>(t2 - t1).count();
    return s;
  }

 private:
  llama_model* model_ = nullptr;
  llama_context* ctx_ = nullptr;
  const llama_vocab* vocab_ = nullptr;
  llama_token stop_ = 0;
  std::vector<llama_token> prompt_;
};

// ---- the worker ----

class Worker {
 public:
  Worker(const std::string& path, int threads)
      : callback_(std::make_shared<const std::function<void(engine::worker::WorkerEvent)>>(
            [this](engine::worker::WorkerEvent e) { take(std::move(e)); })),
        handle_(engine::worker::spawn(callback_)) {
    engine::llama::ContextParams p;
    p.threads = static_cast<std::uint32_t>(threads);
    p.batch_threads = static_cast<std::uint32_t>(threads);
    p.context_length = 2048;
    p.batch_cap = 512;
    handle_.send(engine::worker::Load{path, engine::worker::DeviceChoice::cpu(), nullptr, p});
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return loaded_ || !failure_.empty(); });
    if (!failure_.empty()) throw bench::Failure("the worker cannot load the model: " + failure_);
  }

  Speeds run() {
    {
      std::lock_guard lock(m_);
      text_.clear();
      done_.reset();
    }
    engine::worker::TranslateText job;
    job.options = options();
    job.text = job_text();
    job.settings = engine::worker::TextSettings{"", 1024, 4096};
    handle_.send(std::move(job));
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return done_ || !failure_.empty(); });
    if (!failure_.empty()) throw bench::Failure("the worker's job failed: " + failure_);
    const engine::GenerationResult& r = *done_;
    if (r.extra_attempts != 0 || r.pieces_given_up != 0)
      throw bench::Failure(fmt::format("the worker's job took {} extra attempts and gave up {} pieces",
                                       r.extra_attempts, r.pieces_given_up));
    Speeds s;
    s.prompt_tokens = r.prompt_tokens;
    s.generated_tokens = r.generated_tokens;
    s.prompt = double(r.prompt_tokens) / std::max(r.prompt_time.seconds(), 1e-9);
    s.generation = double(r.generated_tokens) / std::max(r.generation_time.seconds(), 1e-9);
    s.text = text_;
    return s;
  }

 private:
  void take(engine::worker::WorkerEvent e) {
    std::lock_guard lock(m_);
    if (auto* t = std::get_if<engine::worker::TextAppended>(&e)) {
      text_ += t->text;
      return;
    }
    if (std::holds_alternative<engine::worker::Loaded>(e)) loaded_ = true;
    else if (auto* f = std::get_if<engine::worker::LoadFailed>(&e)) failure_ = f->message;
    else if (auto* b = std::get_if<engine::worker::BackendFailed>(&e)) failure_ = b->message;
    else if (auto* j = std::get_if<engine::worker::JobFailed>(&e)) failure_ = j->message;
    else if (auto* d = std::get_if<engine::worker::Translated>(&e)) done_ = d->result;
    else return;
    cv_.notify_all();
  }

  std::mutex m_;
  std::condition_variable cv_;
  bool loaded_ = false;
  std::string failure_;
  std::string text_;
  std::optional<engine::GenerationResult> done_;
  engine::worker::EventCallback callback_;
  engine::worker::WorkerHandle handle_;
};

// ---- llama-bench ----

// The value of a numeric field in one JSON object of llama-bench's output.
double field(std::string_view object, std::string_view name) {
  const std::string key = fmt::format("\"{}\":", name);
  const std::size_t at = object.find(key);
  if (at == std::string_view::npos) throw bench::Failure(fmt::format("llama-bench gave no {}", name));
  return std::strtod(std::string(object.substr(at + key.size(), 32)).c_str(), nullptr);
}

// llama-bench runs on the product's own llama.cpp libraries, and on its common library from the
// same build.
bench::Io llama_bench_io(const std::string& binary) {
  bench::Io io = bench::captured();
  const std::filesystem::path own = std::filesystem::path(binary).parent_path().parent_path() / "lib";
  io.environment.emplace_back("LD_LIBRARY_PATH", std::string(LLAMA_PREFIX) + "/lib:" + own.string());
  return io;
}

// Prompt processing of `prompt` tokens, and generation of `generated` tokens after as many.
Speeds llama_bench(const std::string& binary, const std::string& model, int threads, std::size_t prompt,
                   std::uint64_t generated) {
  const bench::Run r = bench::run({binary,
                                   "-m",
                                   model,
                                   "-t",
                                   std::to_string(threads),
                                   "-ngl",
                                   "0",
                                   "-b",
                                   "512",
                                   "-ub",
                                   "512",
                                   "-p",
                                   std::to_string(prompt),
                                   "-n",
                                   "0",
                                   "-r",
                                   "1",
                                   "-o",
                                   "json",
                                   "-p",
                                   "0",
                                   "-n",
                                   std::to_string(generated),
                                   "-d",
                                   std::to_string(prompt)},
                                  llama_bench_io(binary));
  Speeds s;
  for (std::size_t at = r.out.find('{'); at != std::string::npos; at = r.out.find('{', at + 1)) {
    const std::size_t end = r.out.find('}', at);
    const std::string_view object = std::string_view(r.out).substr(at, end - at);
    if (object.find("\"avg_ts\"") == std::string_view::npos) continue;
    const double n_prompt = field(object, "n_prompt"), n_gen = field(object, "n_gen");
    if (n_prompt == double(prompt) && n_gen == 0) s.prompt = field(object, "avg_ts");
    if (n_prompt == 0 && n_gen == double(generated)) s.generation = field(object, "avg_ts");
  }
  if (s.prompt <= 0 || s.generation <= 0)
    throw bench::Failure("llama-bench reported no matching tests:\n" + r.out);
  s.prompt_tokens = prompt;
  s.generated_tokens = generated;
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  int threads = 4;
  int rounds = 7;
  std::string llama_bench_path = LLAMA_BENCH;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--threads" && i + 1 < argc) threads = std::clamp(std::atoi(argv[++i]), 1, 4);
    else if (a == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
    else if (a == "--llama-bench" && i + 1 < argc) llama_bench_path = argv[++i];
  }
  try {
    if (!std::filesystem::exists(llama_bench_path))
      throw bench::Failure(llama_bench_path + " is missing: run bench/engine/build-llama-bench");
    const std::string path = ensure_model();
    engine::llama::route_logs(true);
    llama_backend_init();
    fmt::print("model {} ({:.0f} MB), {} threads\n", path, double(std::filesystem::file_size(path)) / 1e6,
               threads);

    BareLoop bare(path, threads);
    Worker worker(path, threads);
    // One of each first, to check that the work is equal.
    const Speeds w0 = worker.run(), b0 = bare.run();
    if (w0.prompt_tokens != b0.prompt_tokens || w0.generated_tokens != b0.generated_tokens)
      throw bench::Failure(
          fmt::format("unequal work: worker {} prompt and {} generated tokens, bare loop {} and {}",
                      w0.prompt_tokens, w0.generated_tokens, b0.prompt_tokens, b0.generated_tokens));
    if (b0.generated_tokens != kAnswerTokens)
      throw bench::Failure(fmt::format("the bare loop generated {} tokens, the model answers with {}",
                                       b0.generated_tokens, kAnswerTokens));
    if (w0.text != b0.text) {
      std::size_t at = 0;
      while (at < w0.text.size() && at < b0.text.size() && w0.text[at] == b0.text[at]) ++at;
      const std::size_t from = at < 20 ? 0 : at - 20;
      throw bench::Failure(
          fmt::format("the worker's answer differs from the bare loop's at byte {}: {:?} against {:?}", at,
                      w0.text.substr(from, 40), b0.text.substr(from, 40)));
    }
    fmt::print("work: {} prompt tokens, {} generated tokens on both sides\n\n", b0.prompt_tokens,
               b0.generated_tokens);

    std::vector<bench::Pair> wp, wg, bp, bg;
    // Each pair's first side alternates: even pairs start with the worker (and the bare loop before
    // llama-bench), odd pairs with the other side.
    for (int i = 0; i < rounds; ++i) {
      Speeds w, b;
      if (i % 2 == 0) {
        w = worker.run();
        b = bare.run();
      } else {
        b = bare.run();
        w = worker.run();
      }
      if (w.text != b0.text || b.text != b0.text) throw bench::Failure("an answer changed between runs");
      wp.push_back({w.prompt, b.prompt});
      wg.push_back({w.generation, b.generation});
    }
    for (int i = 0; i < rounds; ++i) {
      Speeds b, l;
      if (i % 2 == 0) {
        b = bare.run();
        l = llama_bench(llama_bench_path, path, threads, b0.prompt_tokens, b0.generated_tokens);
      } else {
        l = llama_bench(llama_bench_path, path, threads, b0.prompt_tokens, b0.generated_tokens);
        b = bare.run();
      }
      bp.push_back({b.prompt, l.prompt});
      bg.push_back({b.generation, l.generation});
    }
    auto speeds = [](const char* label, const std::vector<bench::Pair>& v, const char* a, const char* b) {
      fmt::print("{:<18} {} median {:8.1f} tok/s   {} median {:8.1f} tok/s\n", label, a,
                 bench::spread_of_ours(v).median, b, bench::spread_of_theirs(v).median);
    };
    speeds("prompt", wp, "worker", "bare loop");
    speeds("generation", wg, "worker", "bare loop");
    speeds("prompt", bp, "bare loop", "llama-bench");
    speeds("generation", bg, "bare loop", "llama-bench");
    fmt::print("\n");
    bool met = true;
    met = bench::report("prompt, worker / bare loop", bench::spread(bench::ratios(wp)), 0.97, false) && met;
    met =
        bench::report("generation, worker / bare loop", bench::spread(bench::ratios(wg)), 0.97, false) && met;
    met = bench::report("prompt, bare loop / llama-bench", bench::spread(bench::ratios(bp)), 0.97, false) &&
          met;
    met =
        bench::report("generation, bare loop / llama-bench", bench::spread(bench::ratios(bg)), 0.97, false) &&
        met;
    fmt::print("\n{}\n", met ? "PASS" : "FAIL");
    return met ? 0 : 1;
  } catch (const std::exception& e) {
    fmt::print(stderr, "bench_engine_generation: {}\n", e.what());
    return 2;
  }
}
