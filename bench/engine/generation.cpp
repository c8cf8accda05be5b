// The worker's text job as the user waits for it, against llama.cpp's own llama-bench on the same
// work. The worker is loaded as the application loads it (the context length, batch and thread
// split of runtime_options_for_device for the CPU, with the threads capped as the Models window's
// thread cap does, at most 4 on these machines), and each run is one TranslateText job with the
// application's default chunk and history settings, timed from sending it to its Translated event:
// prompt formatting, tokenizing, prompt decoding, the family's own sampler chain, the repetition
// check and the streamed text events. The models are generated: ~600 MB of F16 weights in two wide
// layers (2048 wide, feed-forward 4608) with a 50,000-token vocabulary, one per model family (PLaMo,
// Hy-MT2, Index-Translate, each with its control tokens and so its sampler chain), scripted to
// answer with 256 distinct tokens and then their stop token.
//
// llama-bench (built by build-llama-bench from the same source and flags) runs with the same
// threads, batch and micro-batch: prompt processing of the job's prompt token count, and generation
// of the job's generated token count at the depth of that prompt, each repeated 5 times (-r 5); its
// time for the job's work is the prompt tokens over its prompt speed plus the generated tokens over
// its generation speed. Job and llama-bench run in pairs, the first side alternating; the median,
// minimum and maximum of the per-pair time ratios are printed for each family. Unequal work (another
// token count between runs, an extra attempt, a piece given up) or a failed load or command stops
// the benchmark (exit 2); a missed goal exits 1.
//
//   bench_engine_generation [--threads N (at most 4)] [--rounds N (3)] [--families plamo,hymt2,index]
//                           [--llama-bench PATH]

#include <algorithm>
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

#include "appdata/settings.hpp"
#include "engine/device_choice.hpp"
#include "engine/llama.hpp"
#include "engine/models.hpp"
#include "engine/worker.hpp"
#include "files/processors.hpp"
#include "llama.h"
#include "pairs.hpp"
#include "process.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kAnswerTokens = 256;
constexpr int kVocabulary = 50000;
constexpr double kGoal = 1.10;

// One paragraph of source text, long enough that the job's length limit lies beyond the answer.
std::string job_text() {
  std::string text;
  for (int i = 0; i < 12; ++i) text += "The reader opens the file and reads each page in turn. ";
  text.pop_back();
  return text;
}

engine::RequestOptions options() {
  engine::RequestOptions o;
  o.source = "en";
  o.target = "ja";
  return o;
}

// The generated model of a family ("plamo", "hymt2" or "index"), made once.
std::string ensure_model(const std::string& family) {
  const std::string path = fmt::format("{}/bench-wide-{}-{}.gguf", BENCH_MODEL_DIR, family, kVocabulary);
  if (std::filesystem::exists(path)) return path;
  bench::run({MAKE_TEST_MODEL, "--out", path + ".part", "--tokens", family, "--vocab-size",
              std::to_string(kVocabulary), "--run", std::to_string(kAnswerTokens), "--embd", "2048",
              "--layers", "2", "--ff", "4608", "--ctx", "32768"},
             bench::output_to("/dev/null"));
  std::filesystem::rename(path + ".part", path);
  return path;
}

// The catalogue entry that names a family's prompt format, as the application passes one with
// every load (the worker checks the file's control tokens against it).
const engine::models::CatalogEntry* entry_of(const std::string& family) {
  static const engine::models::CatalogEntry plamo = [] {
    engine::models::CatalogEntry e;
    e.format = engine::models::PromptFormat::PlamoPfml;
    return e;
  }();
  static const engine::models::CatalogEntry hymt2 = [] {
    engine::models::CatalogEntry e;
    e.format = engine::models::PromptFormat::HyMt2;
    return e;
  }();
  static const engine::models::CatalogEntry index = [] {
    engine::models::CatalogEntry e;
    e.format = engine::models::PromptFormat::IndexTranslate;
    return e;
  }();
  if (family == "plamo") return &plamo;
  if (family == "hymt2") return &hymt2;
  if (family == "index") return &index;
  throw bench::Failure("unknown family " + family + " (plamo, hymt2 or index)");
}

// The context the application loads a model on the CPU with, its threads capped.
engine::llama::ContextParams application_context(unsigned cap) {
  engine::llama::ContextParams p = engine::devices::runtime_options_for_device(nullptr, files::usable_processors());
  p.threads = std::min(p.threads.value_or(cap), cap);
  p.batch_threads = std::min(p.batch_threads.value_or(cap), cap);
  return p;
}

struct Job {
  double seconds = 0;  // from sending the job to its Translated event
  double prompt_speed = 0;
  double generation_speed = 0;
  std::uint64_t prompt_tokens = 0;
  std::uint64_t generated_tokens = 0;
  std::string text;
};

// ---- the worker ----

class Worker {
 public:
  Worker(const std::string& path, const engine::models::CatalogEntry* entry,
         const engine::llama::ContextParams& context)
      : callback_(std::make_shared<const std::function<void(engine::worker::WorkerEvent)>>(
            [this](engine::worker::WorkerEvent e) { take(std::move(e)); })),
        handle_(engine::worker::spawn(callback_)) {
    handle_.send(engine::worker::Load{path, engine::worker::DeviceChoice::cpu(), entry, context});
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return loaded_ || !failure_.empty(); });
    if (!failure_.empty()) throw bench::Failure("the worker cannot load the model: " + failure_);
  }

  Job run() {
    {
      std::lock_guard lock(m_);
      text_.clear();
      done_.reset();
    }
    engine::worker::TranslateText job;
    job.options = options();
    job.text = job_text();
    const appdata::settings::DocumentSettings defaults;
    job.settings = engine::worker::TextSettings{"", defaults.chunk_tokens, defaults.history_tokens};
    const auto start = Clock::now();
    handle_.send(std::move(job));
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return done_ || !failure_.empty(); });
    const auto end = Clock::now();
    if (!failure_.empty()) throw bench::Failure("the worker's job failed: " + failure_);
    const engine::GenerationResult& r = *done_;
    if (r.extra_attempts != 0 || r.pieces_given_up != 0)
      throw bench::Failure(fmt::format("the worker's job took {} extra attempts and gave up {} pieces",
                                       r.extra_attempts, r.pieces_given_up));
    Job j;
    j.seconds = std::chrono::duration<double>(end - start).count();
    j.prompt_tokens = r.prompt_tokens;
    j.generated_tokens = r.generated_tokens;
    j.prompt_speed = double(r.prompt_tokens) / std::max(r.prompt_time.seconds(), 1e-9);
    j.generation_speed = double(r.generated_tokens) / std::max(r.generation_time.seconds(), 1e-9);
    j.text = text_;
    return j;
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

struct Speeds {
  double prompt = 0;  // tokens per second
  double generation = 0;
};

// Prompt processing of `prompt` tokens, and generation of `generated` tokens after as many, with the
// context's threads, batch and the default micro-batch of both sides, 5 repetitions each.
Speeds llama_bench(const std::string& binary, const std::string& model,
                   const engine::llama::ContextParams& context, std::size_t prompt, std::uint64_t generated) {
  const std::uint32_t batch = std::min(context.context_length, context.batch_cap);
  const bench::Run r = bench::run({binary,
                                   "-m",
                                   model,
                                   "-t",
                                   std::to_string(context.threads.value_or(4)),
                                   "-ngl",
                                   "0",
                                   "-b",
                                   std::to_string(batch),
                                   "-ub",
                                   std::to_string(std::min<std::uint32_t>(batch, 512)),
                                   "-r",
                                   "5",
                                   "-o",
                                   "json",
                                   "-p",
                                   std::to_string(prompt),
                                   "-n",
                                   "0",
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
  return s;
}

std::vector<std::string> split(const std::string& list) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at <= list.size()) {
    std::size_t comma = list.find(',', at);
    if (comma == std::string::npos) comma = list.size();
    if (comma > at) out.push_back(list.substr(at, comma - at));
    at = comma + 1;
  }
  return out;
}

// One family: the job against llama-bench in pairs; whether the goal is met.
bool compare(const std::string& family, const engine::llama::ContextParams& context,
             const std::string& llama_bench_path, int rounds) {
  const std::string path = ensure_model(family);
  Worker worker(path, entry_of(family), context);
  // One job first, to check the work.
  const Job first = worker.run();
  if (first.generated_tokens != kAnswerTokens)
    throw bench::Failure(fmt::format("{}: the job generated {} tokens, the model answers with {}", family,
                                     first.generated_tokens, kAnswerTokens));
  fmt::print("\n{} ({}, {:.0f} MB): {} prompt tokens, {} generated tokens\n", family, path,
             double(std::filesystem::file_size(path)) / 1e6, first.prompt_tokens, first.generated_tokens);
  std::vector<bench::Pair> time, prompt, generation;
  for (int i = 0; i < rounds; ++i) {
    Job job;
    Speeds peer;
    auto run_job = [&] {
      job = worker.run();
      if (job.prompt_tokens != first.prompt_tokens || job.generated_tokens != first.generated_tokens)
        throw bench::Failure(fmt::format("{}: the work changed between jobs", family));
    };
    auto run_peer = [&] {
      peer = llama_bench(llama_bench_path, path, context, first.prompt_tokens, first.generated_tokens);
    };
    if (i % 2 == 0) {
      run_job();
      run_peer();
    } else {
      run_peer();
      run_job();
    }
    const double peer_seconds =
        double(first.prompt_tokens) / peer.prompt + double(first.generated_tokens) / peer.generation;
    time.push_back({job.seconds, peer_seconds});
    prompt.push_back({job.prompt_speed, peer.prompt});
    generation.push_back({job.generation_speed, peer.generation});
  }
  fmt::print("  job median {:7.1f} ms        llama-bench median {:7.1f} ms for the same tokens\n",
             bench::spread_of_ours(time).median * 1e3, bench::spread_of_theirs(time).median * 1e3);
  fmt::print("  prompt     job {:8.1f} tok/s   llama-bench {:8.1f} tok/s\n",
             bench::spread_of_ours(prompt).median, bench::spread_of_theirs(prompt).median);
  fmt::print("  generation job {:8.1f} tok/s   llama-bench {:8.1f} tok/s\n",
             bench::spread_of_ours(generation).median, bench::spread_of_theirs(generation).median);
  return bench::report(fmt::format("  time, {} job / llama-bench", family),
                       bench::spread(bench::ratios(time)), kGoal);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // a long run shows each line as it comes
  unsigned threads = 4;
  int rounds = 3;
  std::vector<std::string> families = {"plamo", "hymt2", "index"};
  std::string llama_bench_path = LLAMA_BENCH;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--threads" && i + 1 < argc)
      threads = static_cast<unsigned>(std::clamp(std::atoi(argv[++i]), 1, 4));
    else if (a == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
    else if (a == "--families" && i + 1 < argc) families = split(argv[++i]);
    else if (a == "--llama-bench" && i + 1 < argc) llama_bench_path = argv[++i];
  }
  fmt::print(
      "goal: each family's text job, as the application runs it, at most {:.2f} x llama-bench's time for "
      "the same prompt and generated tokens\n",
      kGoal);
  try {
    if (!std::filesystem::exists(llama_bench_path))
      throw bench::Failure(llama_bench_path + " is missing: run bench/engine/build-llama-bench");
    const engine::llama::ContextParams context = application_context(threads);
    fmt::print("context {} tokens, batch {}, {} threads ({} for batches)\n", context.context_length,
               std::min(context.context_length, context.batch_cap), context.threads.value_or(0),
               context.batch_threads.value_or(0));
    engine::llama::route_logs(true);
    llama_backend_init();
    bool met = true;
    for (const std::string& family : families)
      met = compare(family, context, llama_bench_path, rounds) && met;
    fmt::print("\n{}\n", met ? "PASS" : "FAIL");
    return met ? 0 : 1;
  } catch (const std::exception& e) {
    fmt::print(stderr, "bench_engine_generation: {}\n", e.what());
    return 2;
  }
}
