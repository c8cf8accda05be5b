#pragma once

// The engine's thin layer over llama.cpp: log bridge, back end, devices, model
// files, control-token checks, contexts, prompts and generation.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/types.hpp"

struct llama_model;
struct llama_context;
struct llama_vocab;
struct llama_sampler;

namespace engine::llama {

// ---- Log bridge -----------------------------------------------------------

enum class LogLevel : std::uint8_t { Debug, Info, Warn, Error };

// Receives complete llama.cpp and ggml messages logged on the thread it is current on.
class LogSubscriber {
 public:
  virtual ~LogSubscriber() = default;
  virtual bool wants(LogLevel level) const = 0;
  virtual void on_message(LogLevel level, std::string_view source, std::string_view text) = 0;
};

// Installs the bridge as llama.cpp's and ggml's log callback. The options of the
// first call hold for the whole process.
void route_logs(bool logging_off);
// Makes s the calling thread's subscriber; returns the previous one.
LogSubscriber* set_thread_subscriber(LogSubscriber* s);
// Hands one log piece to the bridge as llama.cpp (or ggml) would; level is ggml's
// log level number (1 debug, 2 info, 3 warn, 4 error, 5 continuation).
// Only tests call this: they feed log pieces without a model that logs them.
void bridge_piece(bool from_ggml, int level, const char* text);

// ---- Back end and devices -------------------------------------------------

// The process-wide llama.cpp back end; only one can exist at a time.
class Backend {
 public:
  static std::expected<Backend, EngineError> start();
  Backend(Backend&& o) noexcept : live_(o.live_) { o.live_ = false; }
  Backend& operator=(Backend&&) = delete;
  Backend(const Backend&) = delete;
  ~Backend();

 private:
  Backend() = default;
  bool live_ = false;
};

// Installs the bridge with logging off, then starts the back end (package self-test).
std::expected<Backend, EngineError> init_backend();

enum class DeviceKind : std::uint8_t {
  Cpu = 0,
  Gpu = 1,
  IntegratedGpu = 2,
  Npu = 3,
  Accelerator = 4,
  Unknown = 5
};

struct InferenceDevice {
  std::string name;
  std::string description;
  std::string backend;
  std::size_t index = 0;
  std::uint64_t total_memory = 0;
  std::uint64_t free_memory = 0;
  DeviceKind kind = DeviceKind::Unknown;
};

std::vector<InferenceDevice> list_devices();
// The OpenVINO listing rule: the device as listed, or nothing when it is left out.
std::optional<InferenceDevice> openvino_device(InferenceDevice d);
void disable_metal_bf16();
// Sets, on the calling thread and only where unset, the environment that the CPU back end
// would otherwise set itself from the inference thread when it starts (KMP_BLOCKTIME, to
// the back end's own value). glibc's setenv is not safe against getenv in other threads
// (fontconfig, tzset, ICU), so this runs before the inference thread is started.
void prepare_cpu_environment();

// ---- Models and contexts --------------------------------------------------

struct ContextParams {
  std::optional<std::uint32_t> threads;
  std::optional<std::uint32_t> batch_threads;
  std::uint32_t context_length = 4096;
  std::uint32_t batch_cap = 2048;
  bool full_swa = false;
};

struct ModelFree {
  void operator()(llama_model* m) const;
};
using ModelPtr = std::unique_ptr<llama_model, ModelFree>;

struct LoadedModel {
  ModelPtr model;
  PromptFormat format;
  const llama_vocab* vocab() const;
};

// The context of the loaded model with its token batch.
class ModelContext {
 public:
  ModelContext(llama_context* ctx, const LoadedModel* model, std::uint32_t batch_size);
  ModelContext(ModelContext&&) noexcept;
  ModelContext& operator=(ModelContext&&) = delete;
  ModelContext(const ModelContext&) = delete;
  ~ModelContext();

  llama_context* ctx() const { return ctx_; }
  const LoadedModel& model() const { return *model_; }
  std::uint32_t batch_size() const { return batch_size_; }
  std::uint32_t n_ctx() const;
  struct Batch;
  Batch& batch() { return *batch_; }

 private:
  llama_context* ctx_ = nullptr;
  const LoadedModel* model_ = nullptr;
  std::uint32_t batch_size_ = 0;
  std::unique_ptr<Batch> batch_;
};

// Checks a model file before llama.cpp reads it: a GGUF header that parses, tensor
// data inside the file and a vocabulary. A failure is a model-load error.
std::expected<void, EngineError> validate_model_file(const std::string& path);

std::expected<PlamoTokens, EngineError> check_plamo_tokens(const llama_model* model);
std::expected<HyMt2Tokens, EngineError> check_hy_mt2_tokens(const llama_model* model);
std::expected<IndexTokens, EngineError> check_index_tokens(const llama_model* model);
std::expected<PromptFormat, EngineError> check_tokens(Family family, const llama_model* model);

std::expected<ModelContext, EngineError> new_context(const LoadedModel& model, const ContextParams& params);

// ---- Tokens and prompts ---------------------------------------------------

std::vector<Token> tokenize(const llama_vocab* vocab, std::string_view text, bool parse_special);
std::uint64_t count_tokens(const llama_vocab* vocab, std::string_view text);

struct PfmlSegment {
  int control = -1;       // 0..6 into PlamoTokens, or -1 for text
  std::string_view text;  // the text piece
  bool operator==(const PfmlSegment&) const = default;
};

std::optional<PromptError> validate_plamo(const TranslationRequest& request);
std::vector<PfmlSegment> pfml_segments(const TranslationRequest& request);
void push_input_segment(const RequestOptions& options, std::vector<PfmlSegment>& segments,
                        std::string_view text);

std::expected<std::vector<Token>, EngineError> prompt_tokens(const PromptFormat& format,
                                                             const llama_vocab* vocab,
                                                             const TranslationRequest& request, bool markers,
                                                             bool self_closing);

// ---- Generation -----------------------------------------------------------

using OutputSink = std::function<void(std::string_view)>;
using AbortTest = std::function<bool()>;

// The repetition penalty over the last `last_n` accepted tokens, with the
// arithmetic of llama.cpp's penalties sampler (no frequency or presence
// penalty): only the tokens seen lately are looked at, each by its id where
// the candidates stand in id order, instead of every candidate of the
// vocabulary looked up among them.
llama_sampler* recent_penalties_sampler(std::int32_t last_n, float repeat);

llama_sampler* plamo_sampler(const ModelContext& context, bool retry);
llama_sampler* hy_mt2_sampler(const llama_model* model, bool retry);
llama_sampler* index_sampler(Token think, const llama_model* model, bool retry);

std::expected<GenerationResult, EngineError> generate(ModelContext& context,
                                                      const TranslationRequest& request,
                                                      const GenerationParams& params, const OutputSink& sink,
                                                      const AbortTest& abort);

// Emits the complete characters of pending bytes; invalid sequences become U+FFFD.
// Returns what is emitted; what is left is the beginning of a character.
std::string take_complete_utf8(std::string& pending);

}  // namespace engine::llama
