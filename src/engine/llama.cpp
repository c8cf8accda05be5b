/*
 * Turns a translation request into tokens, decodes them with llama.cpp and streams the sampled
 * text to a sink as UTF-8. check_tokens looks up a family's control tokens in the vocabulary and
 * returns them as a PromptFormat; the alternative held there later decides the prompt layout, the
 * stop token and the sampler chain. A ModelContext keeps a pointer to its LoadedModel, so the
 * model has to outlive it, and generate clears the context's memory so that one context can serve
 * many requests. Log output of llama.cpp and ggml goes through one shared bridge state per library
 * to the subscriber of the thread that logged.
 */
#include "engine/llama.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <mutex>

#include <sys/stat.h>

#include <fmt/format.h>

#include "engine/hant.hpp"
#include "engine/hy_mt2.hpp"
#include "engine/repetition.hpp"
#include "engine/utf8.hpp"
#include "ggml-backend.h"
#include "ggml.h"
#include "gguf.h"
#include "llama.h"

namespace engine::llama {

// ---- Log bridge -----------------------------------------------------------

namespace {

// Joins the fragments of one library's log into messages. An unfinished message waits in pending
// until a continuation brings its line feed or a new message begins. The mutex guards these fields
// because the libraries may log from several threads.
struct BridgeState {
  bool off = false;
  std::mutex mutex;
  std::string pending;
  LogLevel pending_level = LogLevel::Info;
  bool has_pending = false;
  bool pending_joined = false;
  LogLevel previous = LogLevel::Info;
};

// Set per thread, so a message reaches the subscriber of the thread that logged it. Text logged on
// a thread without one is dropped.
thread_local LogSubscriber* t_subscriber = nullptr;
std::once_flag bridge_once;
// Both states are allocated once and not deleted, because the libraries keep the raw pointers as
// callback data and may log until the process ends.
BridgeState* llama_state = nullptr;
BridgeState* ggml_state = nullptr;

// Levels without a case, such as NONE, become Info. CONT doesn't get here, since bridge gives a
// continuation the level of the message before it.
LogLevel map_level(ggml_log_level level) {
  switch (level) {
    case GGML_LOG_LEVEL_DEBUG: return LogLevel::Debug;
    case GGML_LOG_LEVEL_WARN: return LogLevel::Warn;
    case GGML_LOG_LEVEL_ERROR: return LogLevel::Error;
    default: return LogLevel::Info;
  }
}

// Splits a leading function name off the text: "load_tensors: done" gives source "load_tensors"
// and text "done". The name may hold only lowercase letters and underscores, so "load_v2: done"
// stops at the digit, finds no ": " there and is passed on whole with an empty source.
void deliver(LogSubscriber* sub, LogLevel level, std::string_view text) {
  std::string_view source;
  std::size_t i = 0;
  while (i < text.size() && ((text[i] >= 'a' && text[i] <= 'z') || text[i] == '_')) ++i;
  if (i > 0 && text.substr(i, 2) == ": ") {
    source = text.substr(0, i);
    text.remove_prefix(i + 2);
  }
  if (sub->wants(level)) sub->on_message(level, source, text);
}

// Callback for both libraries; user_data tells which state to use. The subscriber is called with
// the mutex held, so on_message must not log through the same library.
void bridge(ggml_log_level level, const char* text, void* user_data) {
  auto* st = static_cast<BridgeState*>(user_data);
  if (!st || st->off || !text) return;
  const bool cont = level == GGML_LOG_LEVEL_CONT;
  LogSubscriber* sub = t_subscriber;
  std::lock_guard lock(st->mutex);
  const LogLevel lv = cont ? st->previous : map_level(level);
  // Recorded even when this thread has no subscriber, so that a later continuation still finds the
  // right level.
  if (!cont) st->previous = lv;
  if (!sub) return;
  std::string_view piece(text);
  // A new message ends an unfinished one, which is delivered first to keep the order.
  if (!cont && st->has_pending) {
    std::string done = std::move(st->pending);
    st->has_pending = false;
    st->pending.clear();
    deliver(sub, st->pending_level, done);
  }
  if (cont && st->has_pending) {
    st->pending.append(piece);
    st->pending_joined = true;
    if (!st->pending.empty() && st->pending.back() == '\n') {
      std::string done = std::move(st->pending);
      st->has_pending = false;
      st->pending.clear();
      deliver(sub, st->pending_level, done);
    }
    return;
  }
  if (!piece.empty() && piece.back() == '\n') {
    piece.remove_suffix(1);
    deliver(sub, lv, piece);
    return;
  }
  // No line feed yet: the text is held back with its own level, and the continuations that follow
  // are appended to it.
  st->pending.assign(piece);
  st->pending_level = lv;
  st->has_pending = true;
  st->pending_joined = false;
}

}  // namespace

// The first call fixes the off flag for the whole process; later calls only install the callbacks
// again. An earlier route_logs(false) therefore still holds after init_backend asks for true.
void route_logs(bool logging_off) {
  std::call_once(bridge_once, [&] {
    llama_state = new BridgeState();
    ggml_state = new BridgeState();
    llama_state->off = logging_off;
    ggml_state->off = logging_off;
  });
  llama_log_set(bridge, llama_state);
  // Has to come second, because llama_log_set also installs its callback and state in ggml. In the
  // other order ggml's messages would land in llama_state.
  ggml_log_set(bridge, ggml_state);
}

// Feeds one message through the same path the libraries use. Before route_logs has run the state
// is null and bridge drops the text.
void bridge_piece(bool from_ggml, int level, const char* text) {
  bridge(static_cast<ggml_log_level>(level), text, from_ggml ? ggml_state : llama_state);
}

// Returns the earlier subscriber so that the caller can put it back. Null stops delivery on this
// thread.
LogSubscriber* set_thread_subscriber(LogSubscriber* s) {
  LogSubscriber* prev = t_subscriber;
  t_subscriber = s;
  return prev;
}

// ---- Back end and devices -------------------------------------------------

namespace {
// True from a successful Backend::start until that Backend is destroyed, which keeps the process
// to one live backend.
std::atomic<bool> backend_in_use{false};
}

std::expected<Backend, EngineError> Backend::start() {
  bool expected = false;
  // Compare and exchange lets only one of two racing callers through; the other gets the error
  // without touching the library.
  if (!backend_in_use.compare_exchange_strong(expected, true))
    return std::unexpected(EngineError::of(EngineError::Kind::Llama, "BackendAlreadyInitialized"));
  llama_backend_init();
  Backend b;
  b.live_ = true;
  return b;
}

Backend::~Backend() {
  if (!live_) return;
  // Freed before the flag is cleared, so a start on another thread can't initialise the library
  // while it is still shutting down.
  llama_backend_free();
  backend_in_use.store(false);
}

std::expected<Backend, EngineError> init_backend() {
  route_logs(true);
  return Backend::start();
}

// Reads the device out of the description text and keeps only a selected NPU.
// "GGML_OPENVINO_DEVICE=NPU (selected) - Neural unit" gives the name "NPU" and the description
// "Neural unit". Without the " - " part the description is the bare device text. "GPU (selected)"
// and an NPU that isn't marked as selected both give nothing.
std::optional<InferenceDevice> openvino_device(InferenceDevice d) {
  constexpr std::string_view prefix = "GGML_OPENVINO_DEVICE=";
  std::string_view desc = d.description;
  if (desc.substr(0, prefix.size()) != prefix) return std::nullopt;
  desc.remove_prefix(prefix.size());
  std::string_view head = desc, tail;
  if (std::size_t sep = desc.find(" - "); sep != std::string_view::npos) {
    head = desc.substr(0, sep);
    tail = desc.substr(sep + 3);
  }
  constexpr std::string_view selected = " (selected)";
  if (head.size() < selected.size() || head.substr(head.size() - selected.size()) != selected)
    return std::nullopt;
  std::string_view bare = head.substr(0, head.size() - selected.size());
  if (bare.size() < 3 || bare.substr(0, 3) != "NPU") return std::nullopt;
  d.name = "NPU";
  d.kind = DeviceKind::Npu;
  d.description = std::string(utf8::trim(tail.empty() ? bare : tail));
  return d;
}

std::vector<InferenceDevice> list_devices() {
  std::vector<InferenceDevice> out;
  const std::size_t n = ggml_backend_dev_count();
  for (std::size_t i = 0; i < n; ++i) {
    ggml_backend_dev_t dev = ggml_backend_dev_get(i);
    ggml_backend_dev_props props{};
    ggml_backend_dev_get_props(dev, &props);
    InferenceDevice d;
    d.name = props.name ? props.name : "";
    d.description = std::string(utf8::trim(props.description ? props.description : ""));
    ggml_backend_reg_t reg = ggml_backend_dev_backend_reg(dev);
    d.backend = reg ? ggml_backend_reg_name(reg) : "";
    // The number ggml uses for the device. OpenVINO entries that are left out still count, so it
    // can be larger than the position in the returned list.
    d.index = i;
    d.total_memory = props.memory_total;
    d.free_memory = props.memory_free;
    switch (props.type) {
      case GGML_BACKEND_DEVICE_TYPE_CPU: d.kind = DeviceKind::Cpu; break;
      case GGML_BACKEND_DEVICE_TYPE_GPU: d.kind = DeviceKind::Gpu; break;
      case GGML_BACKEND_DEVICE_TYPE_IGPU: d.kind = DeviceKind::IntegratedGpu; break;
      case GGML_BACKEND_DEVICE_TYPE_ACCEL: d.kind = DeviceKind::Accelerator; break;
      default: d.kind = DeviceKind::Unknown; break;
    }
    if (d.backend == "OPENVINO") {
      if (auto listed = openvino_device(std::move(d))) out.push_back(std::move(*listed));
      continue;
    }
    out.push_back(std::move(d));
  }
  return out;
}

// Overwrites a value already in the environment. A failed setenv ends the process, so no caller
// goes on with the variable unset.
void disable_metal_bf16() {
  if (setenv("GGML_METAL_BF16_DISABLE", "1", 1) != 0) std::abort();
}

void prepare_cpu_environment() {
  // Checked first, so that once it is set nothing writes the environment again.
  if (std::getenv("KMP_BLOCKTIME") == nullptr) ::setenv("KMP_BLOCKTIME", "200", 0);
}

// ---- Models and contexts --------------------------------------------------

void ModelFree::operator()(llama_model* m) const {
  if (m) llama_model_free(m);
}

const llama_vocab* LoadedModel::vocab() const { return llama_model_get_vocab(model.get()); }

// Owns a llama_batch whose arrays have a fixed capacity. clear only resets the count, and add then
// overwrites the old entries. A full batch makes add return false and stays as it was.
struct ModelContext::Batch {
  llama_batch batch{};
  std::int32_t capacity = 0;
  ~Batch() { llama_batch_free(batch); }
  void clear() { batch.n_tokens = 0; }
  bool add(Token token, std::int32_t pos, bool logits) {
    if (batch.n_tokens >= capacity) return false;
    const auto i = batch.n_tokens;
    batch.token[i] = token;
    batch.pos[i] = pos;
    // Each token belongs to the single sequence 0, which matches the one sequence id per token
    // that the constructor reserves.
    batch.n_seq_id[i] = 1;
    batch.seq_id[i][0] = 0;
    // Only flagged tokens get logits, and only those positions can be sampled from after the
    // decode.
    batch.logits[i] = logits ? 1 : 0;
    batch.n_tokens = i + 1;
    return true;
  }
};

ModelContext::ModelContext(llama_context* ctx, const LoadedModel* model, std::uint32_t batch_size)
    : ctx_(ctx), model_(model), batch_size_(batch_size), batch_(std::make_unique<Batch>()) {
  // The 0 asks for an array of token ids instead of embeddings. The narrowing cast holds because
  // new_context refuses batch sizes above INT32_MAX.
  batch_->batch = llama_batch_init(static_cast<std::int32_t>(batch_size), 0, 1);
  batch_->capacity = static_cast<std::int32_t>(batch_size);
}

ModelContext::ModelContext(ModelContext&& o) noexcept
    : ctx_(o.ctx_), model_(o.model_), batch_size_(o.batch_size_), batch_(std::move(o.batch_)) {
  // Leaves the source without a context, so its destructor doesn't free the one that has moved
  // here.
  o.ctx_ = nullptr;
}

ModelContext::~ModelContext() {
  batch_.reset();
  if (ctx_) llama_free(ctx_);
}

std::uint32_t ModelContext::n_ctx() const { return llama_n_ctx(ctx_); }

// Checks a model file from its metadata alone: each tensor must lie inside the file, and a
// vocabulary must be present. A path that is missing or not a regular file passes here, so success
// doesn't mean that the file exists.
std::expected<void, EngineError> validate_model_file(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};  // llama.cpp reports it
  gguf_init_params gp{};
  // With no_alloc set and no ggml context to fill, the reader doesn't load the tensor data.
  gp.no_alloc = true;
  gp.ctx = nullptr;
  gguf_context* g = gguf_init_from_file(path.c_str(), gp);
  if (!g) return std::unexpected(EngineError::of(EngineError::Kind::ModelLoad, "null result from llama cpp"));
  std::optional<std::string> problem;
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  const std::uint64_t data = gguf_get_data_offset(g);
  for (std::int64_t i = 0; i < gguf_get_n_tensors(g) && !problem; ++i) {
    const std::uint64_t off = gguf_get_tensor_offset(g, i);
    const std::uint64_t len = gguf_get_tensor_size(g, i);
    // Written with subtractions because off + len could wrap around in 64 bits. With size 1000 and
    // data 200, 800 bytes remain; a tensor at 700 may be at most 100 long, so a length of 150 is
    // refused. Each test makes the subtraction in the next one valid.
    if (data > size || off > size - data || len > size - data - off) problem = "null result from llama cpp";
  }
  if (!problem) {
    const std::int64_t model_key = gguf_find_key(g, "tokenizer.ggml.model");
    const std::int64_t tokens_key = gguf_find_key(g, "tokenizer.ggml.tokens");
    // The types are tested before the values are read, since the gguf getters expect the matching
    // type.
    bool has_vocab = model_key >= 0 && tokens_key >= 0 &&
                     gguf_get_kv_type(g, model_key) == GGUF_TYPE_STRING &&
                     gguf_get_kv_type(g, tokens_key) == GGUF_TYPE_ARRAY && gguf_get_arr_n(g, tokens_key) > 0;
    if (has_vocab) {
      std::string_view m = gguf_get_val_str(g, model_key);
      if (m == "none" || m == "no_vocab") has_vocab = false;
    }
    if (!has_vocab) problem = "model must have vocabulary";
  }
  gguf_free(g);
  if (problem) return std::unexpected(EngineError::of(EngineError::Kind::ModelLoad, std::move(*problem)));
  return {};
}

// Adds no start or end tokens of its own; callers put them in. parse_special decides whether text
// that spells a special token becomes that token or is split like ordinary text.
std::vector<Token> tokenize(const llama_vocab* vocab, std::string_view text, bool parse_special) {
  if (text.empty()) return {};
  const std::size_t limit = static_cast<std::size_t>(INT32_MAX);
  std::vector<Token> out;
  // The tokenizer takes at most 2^31 - 1 bytes per call; longer pieces go in parts.
  while (!text.empty()) {
    std::string_view part = text.substr(0, std::min(text.size(), limit));
    // When more text follows, the cut moves back to the start of a character so that no multi-byte
    // character is split between two calls.
    if (part.size() < text.size()) part = part.substr(0, utf8::prev_start(part, part.size()));
    std::vector<Token> buf(part.size() + 4);
    std::int32_t n = llama_tokenize(vocab, part.data(), static_cast<std::int32_t>(part.size()), buf.data(),
                                    static_cast<std::int32_t>(buf.size()), false, parse_special);
    // A negative result is the needed size: -10 means ten tokens, so the buffer grows to ten and
    // the call is repeated. INT32_MIN reports an overflow instead and can't be negated in 32 bits.
    if (n < 0 && n != INT32_MIN) {
      buf.resize(static_cast<std::size_t>(-n));
      n = llama_tokenize(vocab, part.data(), static_cast<std::int32_t>(part.size()), buf.data(),
                         static_cast<std::int32_t>(buf.size()), false, parse_special);
    }
    if (n > 0) out.insert(out.end(), buf.begin(), buf.begin() + n);
    text.remove_prefix(part.size());
  }
  return out;
}

// Counts the text the way prompt_tokens encodes it, with special tokens not recognised. The
// control tokens placed around it in a prompt are not included.
std::uint64_t count_tokens(const llama_vocab* vocab, std::string_view text) {
  return tokenize(vocab, text, false).size();
}

namespace {

// Gives the id only when the whole text is exactly one token. A vocabulary that lacks the special
// token splits it into several, which gives nothing. With control set, the token must also be
// marked as a control token.
std::optional<Token> single_token(const llama_vocab* vocab, std::string_view text, bool control) {
  auto t = tokenize(vocab, text, true);
  if (t.size() != 1) return std::nullopt;
  if (control && !llama_vocab_is_control(vocab, t[0])) return std::nullopt;
  return t[0];
}

}  // namespace

std::expected<PlamoTokens, EngineError> check_plamo_tokens(const llama_model* model) {
  // The order is tied to the Ctl values: names[i] fills ids[i], and pfml_segments refers to the
  // tokens by that index.
  static constexpr std::string_view names[7] = {"<|plamo:bos|>", "<|plamo:tag|>", "<|plamo:msg|>",
                                                "<|plamo:key|>", "<|plamo:val|>", "<|plamo:index|>",
                                                "<|plamo:item|>"};
  const llama_vocab* vocab = llama_model_get_vocab(model);
  PlamoTokens t;
  for (int i = 0; i < 7; ++i) {
    auto id = single_token(vocab, names[i], false);
    if (!id) return std::unexpected(EngineError::of(EngineError::Kind::NotPlamoModel, std::string(names[i])));
    t.ids[i] = *id;
  }
  return t;
}

// Accepts one of two token sets. All four of the main set select the layout with a user turn. One
// to three of them are an error that names the first one absent, so a partial set doesn't slip
// through to the fallback. With none present, all three fallback tokens are required.
std::expected<HyMt2Tokens, EngineError> check_hy_mt2_tokens(const llama_model* model) {
  const llama_vocab* vocab = llama_model_get_vocab(model);
  static constexpr std::string_view main_set[4] = {"<｜hy_begin▁of▁sentence｜>", "<｜hy_User｜>",
                                                   "<｜hy_Assistant｜>", "<｜hy_place▁holder▁no▁2｜>"};
  std::optional<Token> ids[4];
  int present = 0;
  for (int i = 0; i < 4; ++i) {
    ids[i] = single_token(vocab, main_set[i], true);
    if (ids[i]) ++present;
  }
  if (present == 4) return HyMt2Tokens{true, *ids[1], *ids[0], *ids[2], *ids[3]};
  if (present > 0) {
    for (int i = 0; i < 4; ++i)
      if (!ids[i])
        return std::unexpected(
            EngineError::of(EngineError::Kind::MissingControlToken, std::string(main_set[i])));
  }
  static constexpr std::string_view fallback[3] = {"<|startoftext|>", "<|extra_0|>", "<|eos|>"};
  std::optional<Token> fb[3];
  for (int i = 0; i < 3; ++i) {
    fb[i] = single_token(vocab, fallback[i], true);
    if (!fb[i])
      return std::unexpected(
          EngineError::of(EngineError::Kind::MissingControlToken, std::string(fallback[i])));
  }
  // The -1 takes the place the main set fills with its User token. prompt_tokens adds that token
  // only when user_turn is true.
  return HyMt2Tokens{false, -1, *fb[0], *fb[1], *fb[2]};
}

std::expected<IndexTokens, EngineError> check_index_tokens(const llama_model* model) {
  const llama_vocab* vocab = llama_model_get_vocab(model);
  IndexTokens t;
  auto start = single_token(vocab, "<|im_start|>", true);
  if (!start) return std::unexpected(EngineError::of(EngineError::Kind::MissingControlToken, "<|im_start|>"));
  auto end = single_token(vocab, "<|im_end|>", true);
  if (!end) return std::unexpected(EngineError::of(EngineError::Kind::MissingControlToken, "<|im_end|>"));
  // Not required to be a control token, unlike the two turn tokens, since a vocabulary may mark it
  // differently. index_sampler needs the id to ban it.
  auto think = single_token(vocab, "<think>", false);
  if (!think) return std::unexpected(EngineError::of(EngineError::Kind::MissingControlToken, "<think>"));
  t.im_start = *start;
  t.im_end = *end;
  t.think = *think;
  // Tokenized once here with special tokens recognised, as it is fixed text. It opens the
  // assistant turn and holds an already closed, empty think block, so the reply begins directly
  // with the translation.
  t.suffix = tokenize(vocab, "\n<|im_start|>assistant\n<think>\n\n</think>\n\n", true);
  return t;
}

// Picks the lookup by family and wraps its result in the variant. A value without a case of its
// own is treated as Plamo.
std::expected<PromptFormat, EngineError> check_tokens(Family family, const llama_model* model) {
  switch (family) {
    case Family::HyMt2: {
      auto t = check_hy_mt2_tokens(model);
      if (!t) return std::unexpected(t.error());
      return PromptFormat{*t};
    }
    case Family::Index: {
      auto t = check_index_tokens(model);
      if (!t) return std::unexpected(t.error());
      return PromptFormat{std::move(*t)};
    }
    case Family::Plamo:
    default: {
      auto t = check_plamo_tokens(model);
      if (!t) return std::unexpected(t.error());
      return PromptFormat{*t};
    }
  }
}

std::expected<ModelContext, EngineError> new_context(const LoadedModel& model, const ContextParams& params) {
  llama_context_params cp = llama_context_default_params();
  cp.n_ctx = params.context_length;
  // A batch larger than the context would be of no use: a length of 2048 with a cap of 512 gives
  // 512, and a length of 256 gives 256.
  cp.n_batch = std::min(params.context_length, params.batch_cap);
  if (params.threads)
    cp.n_threads = static_cast<std::int32_t>(std::min<std::uint32_t>(*params.threads, INT32_MAX));
  // Prompt decoding uses its own thread count if given, otherwise the generation count. With
  // neither set, the library defaults stay.
  if (params.batch_threads)
    cp.n_threads_batch = static_cast<std::int32_t>(std::min<std::uint32_t>(*params.batch_threads, INT32_MAX));
  else if (params.threads) cp.n_threads_batch = cp.n_threads;
  cp.swa_full = params.full_swa;
  llama_context* ctx = llama_init_from_model(model.model.get(), cp);
  if (!ctx)
    return std::unexpected(EngineError::of(EngineError::Kind::Context, "null reference from llama.cpp"));
  // Read back from the context because llama.cpp may adjust the requested size. This is the size
  // that sets the Batch capacity and the prompt chunks.
  const std::uint32_t n_batch = llama_n_batch(ctx);
  if (n_batch > static_cast<std::uint32_t>(INT32_MAX)) {
    llama_free(ctx);
    return std::unexpected(EngineError::of(EngineError::Kind::Llama, "cannot fit n_tokens into a i32"));
  }
  // Stores the address of model, not a copy, so the LoadedModel must stay in place while the
  // context lives.
  return ModelContext(ctx, &model, n_batch);
}

// ---- Prompts --------------------------------------------------------------

std::optional<PromptError> validate_plamo(const TranslationRequest& r) {
  using K = PromptField::Kind;
  auto empty = [](K k, std::size_t n = 0) {
    return PromptError{PromptError::Kind::EmptyField, PromptField{k, n}};
  };
  // The order decides which error is reported when several fields are blank: the text first, then
  // history entries by index with the source before the translation, then the glossary in the same
  // way, and the style last.
  if (utf8::is_blank(r.text)) return empty(K::SourceText);
  for (std::size_t n = 0; n < r.history.size(); ++n) {
    if (utf8::is_blank(r.history[n].source)) return empty(K::HistorySource, n);
    if (utf8::is_blank(r.history[n].translation)) return empty(K::HistoryTranslation, n);
  }
  for (std::size_t n = 0; n < r.options->glossary.size(); ++n) {
    if (utf8::is_blank(r.options->glossary[n].source)) return empty(K::GlossarySource, n);
    if (utf8::is_blank(r.options->glossary[n].target)) return empty(K::GlossaryTarget, n);
  }
  if (r.options->style && r.options->target != "ja")
    return PromptError{PromptError::Kind::StyleNeedsJapanese, {}};
  return std::nullopt;
}

namespace {
// These values index PlamoTokens::ids and must keep the order of the names in check_plamo_tokens.
// A segment with control -1 carries plain text instead.
enum Ctl { Bos = 0, Tag = 1, Msg = 2, Key = 3, Val = 4, Index = 5, Item = 6 };
PfmlSegment ctl(int c) { return PfmlSegment{c, {}}; }
PfmlSegment txt(std::string_view t) { return PfmlSegment{-1, t}; }
}  // namespace

// Used for past turns and for the current text, so both have the same shape. The language key is
// left out when the request names no source language.
void push_input_segment(const RequestOptions& o, std::vector<PfmlSegment>& s, std::string_view text) {
  s.push_back(ctl(Tag));
  s.push_back(txt("input"));
  if (o.source) {
    s.push_back(ctl(Key));
    s.push_back(txt("lang"));
    s.push_back(ctl(Val));
    s.push_back(txt(*o.source));
  }
  s.push_back(ctl(Msg));
  s.push_back(txt(text));
}

// The output tag with its target language; the form key, when there is one, follows it.
void push_output_header(const RequestOptions& o, std::vector<PfmlSegment>& s) {
  s.push_back(ctl(Tag));
  s.push_back(txt("output"));
  s.push_back(ctl(Key));
  s.push_back(txt("lang"));
  s.push_back(ctl(Val));
  s.push_back(txt(o.target));
}

// Lays out the prompt as dataset, context, past turns, glossary, current input and an open output
// tag. Blank context and an empty glossary leave no tag behind.
std::vector<PfmlSegment> pfml_segments(const TranslationRequest& r) {
  const RequestOptions& o = *r.options;
  std::vector<PfmlSegment> s;
  s.push_back(ctl(Tag));
  s.push_back(txt("dataset"));
  s.push_back(ctl(Msg));
  s.push_back(txt("translation"));
  if (!utf8::is_blank(o.context)) {
    s.push_back(ctl(Tag));
    s.push_back(txt("context"));
    s.push_back(ctl(Msg));
    s.push_back(txt(o.context));
  }
  for (const auto& h : r.history) {
    push_input_segment(o, s, h.source);
    push_output_header(o, s);
    s.push_back(ctl(Msg));
    s.push_back(txt(h.translation));
  }
  if (!o.glossary.empty()) {
    s.push_back(ctl(Tag));
    s.push_back(txt("glossary"));
    for (const auto& g : o.glossary) {
      s.push_back(ctl(Index));
      s.push_back(txt(g.source));
      s.push_back(ctl(Item));
      s.push_back(txt(g.target));
    }
  }
  push_input_segment(o, s, r.text);
  push_output_header(o, s);
  if (o.style) {
    s.push_back(ctl(Key));
    s.push_back(txt("form"));
    s.push_back(ctl(Val));
    s.push_back(txt(*o.style == Style::Plain ? "plain" : "polite"));
  }
  // The prompt ends right after the message token of the output, so the model continues with the
  // translation. Its next tag token would open another segment, which is why generate stops there.
  s.push_back(ctl(Msg));
  return s;
}

std::expected<std::vector<Token>, EngineError> prompt_tokens(const PromptFormat& format,
                                                             const llama_vocab* vocab,
                                                             const TranslationRequest& request, bool markers,
                                                             bool self_closing) {
  std::vector<Token> out;
  // Request text is encoded with special tokens not recognised, so a source that spells out a
  // control token stays ordinary text. Control tokens enter the prompt by id only.
  auto append_text = [&](std::string_view t) {
    auto ids = tokenize(vocab, t, false);
    out.insert(out.end(), ids.begin(), ids.end());
  };
  if (const auto* p = std::get_if<PlamoTokens>(&format)) {
    // Only this family is checked here; the other two report their errors through the functions
    // that build their prompt text.
    if (auto err = validate_plamo(request)) return std::unexpected(EngineError::prompt_error(*err));
    out.push_back(p->bos());
    for (const auto& seg : pfml_segments(request)) {
      if (seg.control >= 0) out.push_back(p->ids[seg.control]);
      else append_text(seg.text);
    }
    return out;
  }
  if (const auto* h = std::get_if<HyMt2Tokens>(&format)) {
    auto text = hy_mt2::prompt_text(request, markers, self_closing, nullptr);
    if (!text) return std::unexpected(text.error());
    out.push_back(h->bos);
    if (h->user_turn) out.push_back(h->user);
    append_text(*text);
    out.push_back(h->assistant);
    return out;
  }
  const auto& ix = std::get<IndexTokens>(format);
  auto text = hy_mt2::index_prompt_text(request, markers, self_closing);
  if (!text) return std::unexpected(text.error());
  out.push_back(ix.im_start);
  append_text(*text);
  out.push_back(ix.im_end);
  out.insert(out.end(), ix.suffix.begin(), ix.suffix.end());
  return out;
}

// ---- Samplers -------------------------------------------------------------

namespace {
// Can return null, which the sampler functions pass on and generate turns into an error.
llama_sampler* new_chain() {
  auto params = llama_sampler_chain_default_params();
  params.no_perf = true;
  return llama_sampler_chain_init(params);
}
}  // namespace

namespace {

// A repetition penalty over the last last_n accepted tokens. The counts add up to the size of
// recent, so a token leaves counts when its last copy leaves the window.
struct RecentPenalties {
  std::int32_t last_n = 0;
  float repeat = 1.0f;
  std::deque<llama_token> recent;
  std::vector<std::pair<llama_token, std::int32_t>> counts;  // the tokens of `recent`, each once

  std::vector<std::pair<llama_token, std::int32_t>>::iterator find(llama_token token) {
    return std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == token; });
  }
};

// Declared ahead because the two functions need each other: making a sampler needs the interface,
// and the interface's clone makes a sampler.
llama_sampler_i recent_penalties_interface();

llama_sampler* new_recent_penalties(const RecentPenalties& state) {
  // One static table serves all these samplers, because each sampler keeps a pointer to it. The
  // state is a separate heap copy that the free callback deletes.
  static llama_sampler_i iface = recent_penalties_interface();
  return llama_sampler_init(&iface, new RecentPenalties(state));
}

llama_sampler_i recent_penalties_interface() {
  llama_sampler_i iface{};
  iface.name = [](const llama_sampler*) { return "recent-penalties"; };
  iface.accept = [](llama_sampler* s, llama_token token) {
    auto& p = *static_cast<RecentPenalties*>(s->ctx);
    if (p.last_n == 0) return;
    // The new token is counted before the oldest is dropped. With last_n 2 and recent {5, 7},
    // accepting 5 raises its count to 2, and dropping the old 5 brings it back to 1, so the entry
    // isn't erased and added again.
    if (auto it = p.find(token); it != p.counts.end()) ++it->second;
    else p.counts.emplace_back(token, 1);
    if (p.recent.size() >= static_cast<std::size_t>(p.last_n)) {
      const llama_token old = p.recent.front();
      p.recent.pop_front();
      if (auto it = p.find(old); it != p.counts.end() && --it->second == 0) p.counts.erase(it);
    }
    p.recent.push_back(token);
  };
  iface.apply = [](llama_sampler* s, llama_token_data_array* cur) {
    const auto& p = *static_cast<const RecentPenalties*>(s->ctx);
    if (p.last_n == 0 || p.repeat == 1.0f) return;
    // Walks the distinct tokens, so a token seen five times in the window is penalised once, not
    // five times.
    for (const auto& entry : p.counts) {
      const llama_token token = entry.first;
      llama_token_data* d = nullptr;
      const auto at = static_cast<std::size_t>(token);
      // While the candidates are still in vocabulary order, a token sits at the index equal to its
      // id. After sorting or filtering that may not hold, so the id is compared and a scan takes
      // over.
      if (token >= 0 && at < cur->size && cur->data[at].id == token) {
        d = &cur->data[at];
      } else {
        for (std::size_t i = 0; i < cur->size && d == nullptr; ++i)
          if (cur->data[i].id == token) d = &cur->data[i];
      }
      if (d == nullptr) continue;
      // Both branches lower the logit: at 1.05 a logit of 2.1 becomes 2.0, and -2.0 becomes -2.1.
      // Dividing a negative one would raise it.
      if (d->logit <= 0) d->logit *= p.repeat;
      else d->logit /= p.repeat;
    }
    // The changed logits may break the order, so later samplers must not rely on an earlier sort.
    cur->sorted = false;
  };
  iface.reset = [](llama_sampler* s) {
    auto& p = *static_cast<RecentPenalties*>(s->ctx);
    p.recent.clear();
    p.counts.clear();
  };
  iface.clone = [](const llama_sampler* s) {
    return new_recent_penalties(*static_cast<const RecentPenalties*>(s->ctx));
  };
  iface.free = [](llama_sampler* s) { delete static_cast<RecentPenalties*>(s->ctx); };
  return iface;
}

}  // namespace

// A negative last_n becomes 0, which turns both accept and apply into no-ops.
llama_sampler* recent_penalties_sampler(std::int32_t last_n, float repeat) {
  RecentPenalties state;
  state.last_n = std::max(last_n, 0);
  state.repeat = repeat;
  return new_recent_penalties(state);
}

// The first attempt takes the most likely token each time. A retry puts the DRY sampler in front,
// which lowers tokens that would extend a sequence already generated. Its window spans the whole
// context, and the four breaker strings end a matched sequence.
llama_sampler* plamo_sampler(const ModelContext& context, bool retry) {
  llama_sampler* chain = new_chain();
  if (!chain) return nullptr;
  // Greedy inside a chain: the chain keeps its candidate array from token to token.
  if (!retry) {
    llama_sampler_chain_add(chain, llama_sampler_init_greedy());
    return chain;
  }
  const char* breakers[] = {"\n", ":", "\"", "*"};
  const auto window = static_cast<std::int32_t>(std::min<std::uint32_t>(context.n_ctx(), INT32_MAX));
  llama_sampler_chain_add(
      chain, llama_sampler_init_dry(context.model().vocab(), 0.8f, 1.75f, 2, window, breakers, 4));
  llama_sampler_chain_add(chain, llama_sampler_init_greedy());
  return chain;
}

llama_sampler* hy_mt2_sampler(const llama_model* /*model*/, bool retry) {
  llama_sampler* chain = new_chain();
  if (!chain) return nullptr;
  // Comes first so that the top-k and top-p cuts see the penalised logits. generate doesn't feed
  // the prompt to the chain, so only generated tokens are penalised and words copied from the
  // source are not.
  llama_sampler_chain_add(chain, recent_penalties_sampler(64, retry ? 1.1f : 1.05f));
  llama_sampler_chain_add(chain, llama_sampler_init_top_k(20));
  llama_sampler_chain_add(chain, llama_sampler_init_top_p(0.6f, 1));
  llama_sampler_chain_add(chain, llama_sampler_init_temp(0.7f));
  // Makes the actual choice, so it has to be last. The fixed seed gives the same draws for the
  // same logits.
  llama_sampler_chain_add(chain, llama_sampler_init_dist(42));
  return chain;
}

llama_sampler* index_sampler(Token think, const llama_model* model, bool retry) {
  llama_sampler* chain = new_chain();
  if (!chain) return nullptr;
  const std::int32_t n_vocab = llama_vocab_n_tokens(llama_model_get_vocab(model));
  // An infinite negative bias keeps the greedy step from choosing the think token, so the model
  // can't open a new think block after the empty one in the prompt.
  llama_logit_bias bias{think, -INFINITY};
  llama_sampler_chain_add(chain, llama_sampler_init_logit_bias(n_vocab, 1, &bias));
  if (retry) llama_sampler_chain_add(chain, recent_penalties_sampler(64, 1.1f));
  llama_sampler_chain_add(chain, llama_sampler_init_greedy());
  return chain;
}

// ---- Generation -----------------------------------------------------------

std::string take_complete_utf8(std::string& pending) {
  std::string out;
  std::string_view rest = pending;
  while (!rest.empty()) {
    // v is the length of the valid start of rest. err is the number of bad bytes after it, or 0
    // when the text merely ends inside a character. For "a" followed by the first two bytes of a
    // three-byte character, "a" is returned and the two bytes wait for the next token.
    std::size_t err = 0;
    const std::size_t v = utf8::valid_prefix(rest, err);
    out.append(rest.substr(0, v));
    if (v == rest.size()) {
      rest = {};
      break;
    }
    if (err == 0) {  // a character cut off at the end
      rest.remove_prefix(v);
      break;
    }
    // Bad bytes become one U+FFFD and are skipped, so each pass moves forward.
    out.append("\xEF\xBF\xBD");
    rest.remove_prefix(v + err);
  }
  // rest is a view into pending, so it is copied out before pending is overwritten.
  pending = std::string(rest);
  return out;
}

namespace {

// Splits the time into seconds and nanoseconds: 1,500,000,000 ns gives 1 and 500,000,000. A
// negative span counts as zero.
Duration since(std::chrono::steady_clock::time_point start) {
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
  const auto v = ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
  return Duration{v / 1'000'000'000u, static_cast<std::uint32_t>(v % 1'000'000'000u)};
}

struct SamplerFree {
  void operator()(llama_sampler* s) const {
    if (s) llama_sampler_free(s);
  }
};

}  // namespace

// Runs one request from prompt to last piece of text. Text goes to the sink while tokens are
// produced, so a decode error can come after part of the translation has been delivered.
// Cancelling is an ordinary result with its own stop reason, not an error.
std::expected<GenerationResult, EngineError> generate(ModelContext& context,
                                                      const TranslationRequest& request,
                                                      const GenerationParams& params, const OutputSink& sink,
                                                      const AbortTest& abort) {
  using SK = StopReason::Kind;
  GenerationResult result;
  if (abort()) {
    result.stop = StopReason::of(SK::Cancelled);
    return result;
  }
  const LoadedModel& model = context.model();
  const llama_vocab* vocab = model.vocab();
  auto prompt = prompt_tokens(model.format, vocab, request, params.markers, params.self_closing);
  if (!prompt) return std::unexpected(prompt.error());
  const std::uint32_t n = context.n_ctx();
  const std::size_t np = prompt->size();
  // The prompt must leave at least one free position, or the first generated token could not be
  // decoded.
  if (np >= n) return std::unexpected(EngineError::too_long(np, n));

  // Drops what an earlier request left behind, since positions start again at 0.
  llama_memory_clear(llama_get_memory(context.ctx()), true);

  const auto prompt_start = std::chrono::steady_clock::now();
  const std::size_t chunk = context.batch_size();
  if (chunk == 0)
    return std::unexpected(EngineError::of(EngineError::Kind::Llama, "chunk size must be non-zero"));
  auto& batch = context.batch();
  // With 1000 prompt tokens and a chunk of 512, the batches hold 512 and 488 tokens. Only token
  // 999 asks for logits, as sampling starts from the end of the prompt.
  for (std::size_t begin = 0; begin < np; begin += chunk) {
    if (abort()) {
      result = GenerationResult{};
      result.stop = StopReason::of(SK::Cancelled);
      return result;
    }
    batch.clear();
    const std::size_t end = std::min(np, begin + chunk);
    for (std::size_t i = begin; i < end; ++i) {
      if (!batch.add((*prompt)[i], static_cast<std::int32_t>(i), i + 1 == np))
        return std::unexpected(
            EngineError::of(EngineError::Kind::Batch, fmt::format("Insufficient Space of {}", chunk)));
    }
    if (const std::int32_t rc = llama_decode(context.ctx(), batch.batch); rc != 0)
      return std::unexpected(EngineError::decode(rc));
  }
  // llama_decode may return while work is still running on a device. Waiting here counts that work
  // as prompt time.
  llama_synchronize(context.ctx());
  result.prompt_time = since(prompt_start);
  result.prompt_tokens = np;

  // Stop token, maximum tokens and sampler chain of the family.
  Token stop_token = 0;
  // The limit is compared with g + 1 after each token, which a limit of 0 would not meet, so 0 is
  // raised to 1.
  std::uint64_t m = params.max_tokens == 0 ? 1 : params.max_tokens;
  std::unique_ptr<llama_sampler, SamplerFree> sampler;
  const HyMt2Tokens* hy = std::get_if<HyMt2Tokens>(&model.format);
  if (const auto* p = std::get_if<PlamoTokens>(&model.format)) {
    stop_token = p->tag();
    sampler.reset(plamo_sampler(context, params.retry));
  } else if (hy) {
    stop_token = hy->end;
    m = std::min<std::uint64_t>(m, 4096);
    sampler.reset(hy_mt2_sampler(model.model.get(), params.retry));
  } else {
    const auto& ix = std::get<IndexTokens>(model.format);
    stop_token = ix.im_end;
    m = std::min<std::uint64_t>(m, 4096);
    sampler.reset(index_sampler(ix.think, model.model.get(), params.retry));
  }
  if (!sampler)
    return std::unexpected(EngineError::of(EngineError::Kind::Llama, "failed creating sampler chain"));

  repetition::RepetitionDetector detector(*prompt);

  std::optional<hant::HantConverter> converter;
  if (request.options->target == "zh-hant") {
    std::vector<std::string> targets;
    for (const auto& g : request.options->glossary) targets.push_back(g.target);
    const Family family = family_of(model.format);
    const bool chars = family != Family::Plamo;
    // Plamo gets wording without chars, and Hy-MT2 with a user turn gets chars without wording.
    // Hy-MT2 with the fallback tokens and Index get both.
    const bool wording = !(family == Family::HyMt2 && hy && hy->user_turn);
    converter = hant::make_converter(targets, request.text, chars, wording);
  }

  std::uint64_t emitted_total = 0;
  // Entry i is the number of bytes sent to the sink once generated token i was handled. The
  // repetition stop uses it to turn a token count into a byte count.
  std::vector<std::uint64_t> totals;
  std::string pending;
  auto emit = [&](std::string_view text) {
    if (text.empty()) return;
    if (converter) {
      // The converter may hold text back until more arrives, so an empty result is normal. Totals
      // count converted bytes, the ones the sink receives.
      std::string out = hant::push_piece(*converter, text);
      if (!out.empty()) {
        emitted_total += out.size();
        sink(out);
      }
    } else {
      emitted_total += text.size();
      sink(text);
    }
  };

  const auto gen_start = std::chrono::steady_clock::now();
  std::uint64_t g = 0;
  StopReason stop = StopReason::of(SK::Finished);
  std::vector<char> piece(64);
  // The position of the last prompt token within its own batch, not within the prompt: 487 when
  // the last batch held 488 tokens.
  std::int32_t logits_index = batch.batch.n_tokens - 1;
  while (true) {
    if (abort()) {
      stop = StopReason::of(SK::Cancelled);
      break;
    }
    // Also accepts the token into the chain, which is how the repetition samplers learn the
    // history.
    const Token token = llama_sampler_sample(sampler.get(), context.ctx(), logits_index);
    if (hy) {
      if (token == stop_token) break;
      // With the fallback token set, an end-of-generation token that isn't a control token is
      // treated as text and generation goes on.
      if (llama_vocab_is_eog(vocab, token)) {
        if (hy->user_turn || llama_vocab_is_control(vocab, token)) break;
      }
    } else if (token == stop_token || llama_vocab_is_eog(vocab, token)) {
      break;
    }
    std::int32_t len =
        llama_token_to_piece(vocab, token, piece.data(), static_cast<std::int32_t>(piece.size()), 0, false);
    // A negative length is the room needed for the piece, so the buffer grows and the call is
    // repeated. The larger buffer is kept for later tokens.
    if (len < 0) {
      piece.resize(static_cast<std::size_t>(-len));
      len =
          llama_token_to_piece(vocab, token, piece.data(), static_cast<std::int32_t>(piece.size()), 0, false);
    }
    if (len > 0) pending.append(piece.data(), static_cast<std::size_t>(len));
    emit(take_complete_utf8(pending));
    // Added even when the token produced no visible text, so that totals keeps one entry per
    // token.
    totals.push_back(emitted_total);
    if (hy && hy->user_turn && abort()) {
      stop = StopReason::of(SK::Cancelled);
      g += 1;
      break;
    }
    if (auto report = detector.push(token)) {
      // k is how many generated tokens to keep. With totals {3, 3, 7}, k = 2 keeps 3 bytes and k =
      // 0 keeps none. The text beyond that has already gone to the sink, so the stop reason
      // carries the byte count for the caller.
      const std::size_t k = detector.cut_point(report->period, report->start);
      const std::uint64_t kept = k == 0 ? 0 : totals[std::min(k, totals.size()) - 1];
      stop = StopReason::of(SK::Repetition, kept);
      g += 1;
      break;
    }
    // Tested before the decode, because the logits after the last token would not be used. With m
    // = 3 the third token arrives at g = 2 and ends the loop.
    if (g + 1 == m) {
      stop = StopReason::of(SK::LengthLimit);
      g = m;
      break;
    }
    // The token would need position np + g, which must stay below n. With n = 10 and np = 8, two
    // tokens are decoded at positions 8 and 9; the third is still emitted, but has no position
    // left.
    if (g == n - np) {
      stop = StopReason::of(SK::ContextFull);
      g += 1;
      break;
    }
    batch.clear();
    if (!batch.add(token, static_cast<std::int32_t>(np + g), true))
      return std::unexpected(EngineError::of(EngineError::Kind::Batch,
                                             fmt::format("Insufficient Space of {}", context.batch_size())));
    if (const std::int32_t rc = llama_decode(context.ctx(), batch.batch); rc != 0)
      return std::unexpected(EngineError::decode(rc));
    // From here on each batch holds one token, so its logits are at index 0.
    logits_index = 0;
    g += 1;
  }

  // A cancelled run drops whatever is still held back. Otherwise the bytes of a cut-off character
  // become one U+FFFD, which must go through the converter before the converter is drained.
  if (!stop.is(SK::Cancelled)) {
    if (!pending.empty()) emit("\xEF\xBF\xBD");
    if (converter) {
      std::string rest = hant::drain(*converter, true);
      if (!rest.empty()) {
        emitted_total += rest.size();
        // Sent straight to the sink, because this text has already been converted and emit would
        // push it through again.
        sink(rest);
      }
    }
  }
  result.stop = stop;
  result.generation_time = since(gen_start);
  result.generated_tokens = g;
  return result;
}

}  // namespace engine::llama
