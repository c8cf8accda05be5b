// make-test-model: writes a small llama-architecture GGUF model whose greedy
// output follows a scripted successor table.
//
// The tokenizer is copied from a vocabulary-only GGUF; the control tokens of a
// model family are appended to it. Attention and feed-forward outputs are zero,
// so the residual stream after the last layer is the embedding of the current
// token. Each scripted token owns one embedding dimension, and the output matrix
// maps that dimension to the token's successor; every other token leads to the
// family's stop token.
//
// Usage:
//   make-test-model --out FILE [--vocab FILE] [--tokens SET] [--answer TEXT]
//                   [--loop TEXT] [--long N] [--embd N] [--layers N] [--ff N]
//                   [--ctx N] [--no-vocab] [--truncate] [--eos TEXT] [--run N]
//                   [--vocab-size N]
// --long N loops through N plain tokens forever; --run N says N distinct plain ASCII tokens once,
// then the stop token. --vocab-size N keeps the first N tokens of the vocabulary file (and the merges
// that only make kept tokens; special-token ids beyond them become N - 1) before the family's
// control tokens are added, for models whose weights are not dominated by the vocabulary.
// SET: plamo (default), hymt2, hymt2-fallback, hymt2-partial, index,
//      index-no-im-end, plain.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "build_info.hpp"
#include "ggml.h"
#include "gguf.h"
#include "llama.h"

namespace {

// Zero in a numeric field means the option was not given: vocab_size 0 keeps the whole vocabulary,
// embd 0 derives the width from the script, ff 0 means twice the width, and long_run or run 0 adds
// no generated tokens.
struct Options {
  std::string out;
  std::string vocab;
  std::string tokens = "plamo";
  std::string answer;
  std::string loop;
  std::string eos;  // a plain token made the vocabulary's end-of-sequence token
  int long_run = 0;
  int run = 0;
  int vocab_size = 0;
  int embd = 0;
  int layers = 1;
  int ff = 0;
  int ctx = 8192;
  bool no_vocab = false;
  bool truncate = false;
};

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "make-test-model: %s\n", message.c_str());
  std::exit(1);
}

// Accepts a whole decimal number from 0 to 1000000. The end pointer catches empty text and
// trailing characters such as "12x"; a number too large for long comes back as the limit of long
// and fails the range check. The upper bound also keeps the cast to int lossless.
int to_int(const char* text) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < 0 || v > 1'000'000) fail(std::string("bad number: ") + text);
  return static_cast<int>(v);
}

// Later options overwrite earlier ones, and --out and --layers are checked after the loop so that
// options may come in any order.
Options parse(int argc, char** argv) {
  Options o;
  o.vocab = std::string(tolvane::build::llama_prefix) + "/share/vocab/ggml-vocab-gpt-2.gguf";
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    // Advances the loop's own index, so the value is not read again as an option. The next
    // argument is taken as it stands, even if it begins with dashes.
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) fail("missing value for " + std::string(a));
      return argv[++i];
    };
    if (a == "--out") o.out = value();
    else if (a == "--vocab") o.vocab = value();
    else if (a == "--tokens") o.tokens = value();
    else if (a == "--answer") o.answer = value();
    else if (a == "--loop") o.loop = value();
    else if (a == "--long") o.long_run = to_int(value());
    else if (a == "--run") o.run = to_int(value());
    else if (a == "--vocab-size") o.vocab_size = to_int(value());
    else if (a == "--embd") o.embd = to_int(value());
    else if (a == "--layers") o.layers = to_int(value());
    else if (a == "--ff") o.ff = to_int(value());
    else if (a == "--ctx") o.ctx = to_int(value());
    else if (a == "--no-vocab") o.no_vocab = true;
    else if (a == "--truncate") o.truncate = true;
    else if (a == "--eos") o.eos = value();
    else fail("unknown argument " + std::string(a));
  }
  if (o.out.empty()) fail("--out is required");
  if (o.layers < 1) fail("--layers must be at least 1");
  return o;
}

// Control tokens appended to the vocabulary, with their token type
// (3 = control, 4 = user defined).
std::vector<std::pair<std::string, int>> added_tokens(const std::string& set) {
  // The order of each list fixes the token ids, because copy_vocab appends the entries after the
  // kept tokens: with 1000 kept tokens, <|plamo:bos|> becomes 1000 and <|plamo:item|> 1006.
  if (set == "plamo")
    return {{"<|plamo:bos|>", 3}, {"<|plamo:tag|>", 3},   {"<|plamo:msg|>", 3}, {"<|plamo:key|>", 3},
            {"<|plamo:val|>", 3}, {"<|plamo:index|>", 3}, {"<|plamo:item|>", 3}};
  if (set == "hymt2")
    return {{"<｜hy_begin▁of▁sentence｜>", 3},
            {"<｜hy_User｜>", 3},
            {"<｜hy_Assistant｜>", 3},
            {"<｜hy_place▁holder▁no▁2｜>", 3}};
  if (set == "hymt2-partial")
    return {{"<｜hy_User｜>", 3}, {"<｜hy_Assistant｜>", 3}, {"<｜hy_place▁holder▁no▁2｜>", 3}};
  if (set == "hymt2-fallback") return {{"<|startoftext|>", 3}, {"<|extra_0|>", 3}, {"<|eos|>", 3}};
  if (set == "index") return {{"<|im_start|>", 3}, {"<|im_end|>", 3}, {"<think>", 4}, {"</think>", 4}};
  if (set == "index-no-im-end") return {{"<|im_start|>", 3}, {"<think>", 4}, {"</think>", 4}};
  if (set == "plain") return {};
  fail("unknown token set " + set);
}

// (last prompt token text or "" for the Index suffix, stop token text)
std::pair<std::string, std::string> family_tokens(const std::string& set) {
  // For plain these texts are placeholders, since that set adds no tokens; main picks both ids by
  // number there instead of looking them up.
  if (set == "plamo" || set == "plain") return {"<|plamo:msg|>", "<|plamo:tag|>"};
  if (set == "hymt2" || set == "hymt2-partial") return {"<｜hy_Assistant｜>", "<｜hy_place▁holder▁no▁2｜>"};
  if (set == "hymt2-fallback") return {"<|extra_0|>", "<|eos|>"};
  return {"", "<|im_end|>"};
}

// Called twice by main: first with a placeholder width for the vocabulary-only load, then with the
// width the script needs. Setting a key again replaces its value, so the second call wins.
void set_arch(gguf_context* g, const Options& o, int embd, int n_vocab) {
  const int head_dim = 32;
  // One head per 32 dimensions, and at least one, so a narrow model does not divide by zero below:
  // width 96 gives 3 heads of 32, width 16 gives 1 head of 16.
  const int heads = embd / head_dim > 0 ? embd / head_dim : 1;
  gguf_set_val_str(g, "general.architecture", "llama");
  gguf_set_val_str(g, "general.name", "tolvane-test-model");
  gguf_set_val_u32(g, "general.file_type", 1);
  gguf_set_val_u32(g, "llama.context_length", static_cast<uint32_t>(o.ctx));
  gguf_set_val_u32(g, "llama.embedding_length", static_cast<uint32_t>(embd));
  gguf_set_val_u32(g, "llama.block_count", static_cast<uint32_t>(o.layers));
  gguf_set_val_u32(g, "llama.feed_forward_length", static_cast<uint32_t>(o.ff > 0 ? o.ff : embd * 2));
  gguf_set_val_u32(g, "llama.attention.head_count", static_cast<uint32_t>(heads));
  gguf_set_val_u32(g, "llama.attention.head_count_kv", static_cast<uint32_t>(heads));
  gguf_set_val_f32(g, "llama.attention.layer_norm_rms_epsilon", 1e-5f);
  gguf_set_val_u32(g, "llama.rope.dimension_count", static_cast<uint32_t>(embd / heads));
  gguf_set_val_u32(g, "llama.vocab_size", static_cast<uint32_t>(n_vocab));
}

// Three parallel arrays indexed by token id; whatever adds or drops a token must do it in all
// three.
struct Vocab {
  std::vector<std::string> tokens;
  std::vector<float> scores;
  std::vector<int32_t> types;
};

// Copies the tokenizer keys of the vocabulary file into g and appends the added tokens.
Vocab copy_vocab(gguf_context* g, gguf_context* src, const std::vector<std::pair<std::string, int>>& extra,
                 int keep) {
  // Tokens, scores and types are collected here instead of copied, because they are cut and
  // extended before being written once at the end. The other tokenizer keys go straight into g.
  Vocab v;
  std::vector<std::string> merges;
  bool has_merges = false;
  const int64_t n_kv = gguf_get_n_kv(src);
  for (int64_t i = 0; i < n_kv; ++i) {
    std::string key = gguf_get_key(src, i);
    if (key.rfind("tokenizer.", 0) != 0) continue;
    // Merges are held back when the vocabulary is cut, since filtering them needs the final token
    // list and this key may be reached before the tokens. Without a cut they are copied below like
    // any other string array.
    if (key == "tokenizer.ggml.merges" && keep > 0) {
      for (size_t j = 0; j < gguf_get_arr_n(src, i); ++j) merges.emplace_back(gguf_get_arr_str(src, i, j));
      has_merges = true;
      continue;
    }
    if (key == "tokenizer.ggml.tokens") {
      for (size_t j = 0; j < gguf_get_arr_n(src, i); ++j) v.tokens.emplace_back(gguf_get_arr_str(src, i, j));
      continue;
    }
    if (key == "tokenizer.ggml.scores") {
      const auto* d = static_cast<const float*>(gguf_get_arr_data(src, i));
      v.scores.assign(d, d + gguf_get_arr_n(src, i));
      continue;
    }
    if (key == "tokenizer.ggml.token_type") {
      const auto* d = static_cast<const int32_t*>(gguf_get_arr_data(src, i));
      v.types.assign(d, d + gguf_get_arr_n(src, i));
      continue;
    }
    // The setters are typed, so each value type needs its own case. Keys of a type not listed here
    // are left out of the result.
    switch (gguf_get_kv_type(src, i)) {
      case GGUF_TYPE_STRING: gguf_set_val_str(g, key.c_str(), gguf_get_val_str(src, i)); break;
      case GGUF_TYPE_UINT32: gguf_set_val_u32(g, key.c_str(), gguf_get_val_u32(src, i)); break;
      case GGUF_TYPE_INT32: gguf_set_val_i32(g, key.c_str(), gguf_get_val_i32(src, i)); break;
      case GGUF_TYPE_BOOL: gguf_set_val_bool(g, key.c_str(), gguf_get_val_bool(src, i)); break;
      case GGUF_TYPE_FLOAT32: gguf_set_val_f32(g, key.c_str(), gguf_get_val_f32(src, i)); break;
      case GGUF_TYPE_ARRAY:
        if (gguf_get_arr_type(src, i) == GGUF_TYPE_STRING) {
          std::vector<const char*> items;
          for (size_t j = 0; j < gguf_get_arr_n(src, i); ++j) items.push_back(gguf_get_arr_str(src, i, j));
          gguf_set_arr_str(g, key.c_str(), items.data(), items.size());
        } else {
          gguf_set_arr_data(g, key.c_str(), gguf_get_arr_type(src, i), gguf_get_arr_data(src, i),
                            gguf_get_arr_n(src, i));
        }
        break;
      default: break;
    }
  }
  if (v.tokens.empty()) fail("vocabulary file has no tokens");
  // Scores and types are optional in the source. Missing ones are filled in, with 1 marking a
  // normal token, so that the arrays match the tokens in length before they are cut or extended.
  if (v.scores.empty()) v.scores.assign(v.tokens.size(), 0.0f);
  if (v.types.empty()) v.types.assign(v.tokens.size(), 1);
  // The cut comes before the added tokens are appended, so those survive it and take the ids from
  // keep upwards.
  if (keep > 0) {
    if (static_cast<size_t>(keep) > v.tokens.size()) fail("--vocab-size is larger than the vocabulary");
    v.tokens.resize(static_cast<size_t>(keep));
    v.scores.resize(static_cast<size_t>(keep));
    v.types.resize(static_cast<size_t>(keep));
    // Special-token ids that name dropped tokens name the last kept one instead.
    for (int64_t i = 0; i < gguf_get_n_kv(g); ++i) {
      std::string key = gguf_get_key(g, i);
      if (key.ends_with("_token_id") && gguf_get_kv_type(g, i) == GGUF_TYPE_UINT32 &&
          gguf_get_val_u32(g, i) >= static_cast<uint32_t>(keep))
        gguf_set_val_u32(g, key.c_str(), static_cast<uint32_t>(keep - 1));
    }
    if (has_merges) {
      std::set<std::string> kept(v.tokens.begin(), v.tokens.end());
      std::vector<const char*> items;
      for (const auto& m : merges) {
        const size_t space = m.find(' ');
        if (space == std::string::npos) continue;
        const std::string a = m.substr(0, space), b = m.substr(space + 1);
        // A merge "h e" stays only if "h", "e" and "he" are all kept; otherwise the tokenizer
        // could be led to a piece that has no id. The order of the remaining merges is preserved
        // because it is their priority.
        if (kept.count(a) && kept.count(b) && kept.count(a + b)) items.push_back(m.c_str());
      }
      gguf_set_arr_str(g, "tokenizer.ggml.merges", items.data(), items.size());
    }
  }
  for (const auto& [text, type] : extra) {
    v.tokens.push_back(text);
    v.scores.push_back(0.0f);
    v.types.push_back(type);
  }
  // items borrows pointers into v.tokens, so the vector must not change between filling items and
  // the call that reads them.
  std::vector<const char*> items;
  for (const auto& t : v.tokens) items.push_back(t.c_str());
  gguf_set_arr_str(g, "tokenizer.ggml.tokens", items.data(), items.size());
  gguf_set_arr_data(g, "tokenizer.ggml.scores", GGUF_TYPE_FLOAT32, v.scores.data(), v.scores.size());
  gguf_set_arr_data(g, "tokenizer.ggml.token_type", GGUF_TYPE_INT32, v.types.data(), v.types.size());
  return v;
}

// The buffer allows one token per byte of text plus a few spare; a negative result would mean it
// was too small. No beginning token is added. With special set, the text of a control token is
// read as that token; otherwise it is split like ordinary text.
std::vector<llama_token> tokenize(const llama_vocab* vocab, const std::string& text, bool special) {
  std::vector<llama_token> out(text.size() + 8);
  int n = llama_tokenize(vocab, text.data(), static_cast<int32_t>(text.size()), out.data(),
                         static_cast<int32_t>(out.size()), false, special);
  if (n < 0) fail("tokenize failed");
  out.resize(static_cast<size_t>(n));
  return out;
}

// For texts that must be one vocabulary entry. More than one token means that the control token
// was not added or not recognised, and scripting just a part of it would give a wrong chain.
llama_token single(const llama_vocab* vocab, const std::string& text) {
  auto t = tokenize(vocab, text, true);
  if (t.size() != 1) fail("token " + text + " is not a single token");
  return t[0];
}

// ne[0] is the length of a row and ne[1] the number of rows, absent for a vector. The same plan
// declares the tensors and later drives the writing of their data, which keeps the two in step.
struct TensorPlan {
  std::string name;
  std::vector<int64_t> ne;
  ggml_type type;
};

}  // namespace

int main(int argc, char** argv) {
  Options o = parse(argc, argv);

  gguf_init_params gp{};
  // Only the metadata of the vocabulary file is wanted, so no tensor data is loaded and no ggml
  // context is requested.
  gp.no_alloc = true;
  gp.ctx = nullptr;
  gguf_context* src = gguf_init_from_file(o.vocab.c_str(), gp);
  if (!src) fail("cannot read vocabulary " + o.vocab);

  auto extra = added_tokens(o.tokens);
  gguf_context* meta = gguf_init_empty();
  Vocab v = copy_vocab(meta, src, extra, o.vocab_size);
  gguf_free(src);
  // Counts the added tokens too; the embedding and output matrices get one row for each of these
  // ids.
  const int n_vocab = static_cast<int>(v.tokens.size());

  // Find the scripted tokens with the real tokenizer: write the metadata, load it vocabulary-only.
  std::map<llama_token, llama_token> succ;
  llama_token stop = 0;
  // -1 means that --eos was not given and the end-of-sequence id stays as copied.
  llama_token eos = -1;
  {
    // The real width depends on the script, which can't be known before the tokenizer has run, so
    // 64 stands in for it. The file written here holds metadata only.
    set_arch(meta, o, 64, n_vocab);
    std::string tmp = o.out + ".vocab.tmp";
    if (!gguf_write_to_file(meta, tmp.c_str(), true)) fail("cannot write " + tmp);
    llama_backend_init();
    llama_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
    auto mp = llama_model_default_params();
    mp.vocab_only = true;
    llama_model* model = llama_model_load_from_file(tmp.c_str(), mp);
    // Removed before the result is checked, so the temporary file goes away whether or not the
    // load succeeded.
    unlink(tmp.c_str());
    if (!model) fail("cannot load the vocabulary");
    const llama_vocab* vocab = llama_model_get_vocab(model);

    auto [start_text, stop_text] = family_tokens(o.tokens);
    llama_token start = 0;
    if (start_text.empty()) {
      // The suffix is tokenized as a whole because the tokenizer decides how the closing newlines
      // join. The last resulting token is the one the model sees before its answer.
      auto suffix = tokenize(vocab, "\n<|im_start|>assistant\n<think>\n\n</think>\n\n", true);
      start = suffix.back();
    } else if (o.tokens == "hymt2-partial" || o.tokens == "index-no-im-end" || o.tokens == "plain") {
      // Token 0 heads the chain here, so the script begins when the context ends in token 0. After
      // a token outside the script, the model answers with the stop token.
      start = 0;
    } else {
      start = single(vocab, start_text);
    }
    // These sets have no stop text to look up, so the last id of the vocabulary serves as the stop
    // token.
    if (o.tokens == "index-no-im-end" || o.tokens == "plain") stop = static_cast<llama_token>(n_vocab - 1);
    else stop = single(vocab, stop_text);

    // The chain is what the model says once: the start token, the tokens of the answer, then those
    // of --run.
    std::vector<llama_token> chain{start};
    for (auto t : tokenize(vocab, o.answer, false)) chain.push_back(t);
    if (o.run > 0) {
      std::set<llama_token> used(chain.begin(), chain.end());
      int added = 0;
      for (llama_token t = 1000; added < o.run; ++t) {
        // Keeps the search below the added tokens and the last copied one. With 50257 copied and 7
        // added tokens, n_vocab is 50264 and the highest usable id is 50255.
        if (t >= static_cast<llama_token>(n_vocab) - static_cast<llama_token>(extra.size()) - 1)
          fail("--run is longer than the vocabulary allows");
        // The ids rise, so the new tokens can't repeat each other; this check covers the ones
        // already in the chain, which have a successor of their own.
        if (used.count(t)) continue;
        // Only tokens that read as ASCII text, so that the answer is well-formed UTF-8.
        char piece[64];
        const int n = llama_token_to_piece(vocab, t, piece, sizeof piece, 0, false);
        // Zero means that the token has no printable piece, and a negative result that the piece
        // exceeds the buffer. Both are skipped, as the range given to any_of needs a positive
        // length.
        if (n <= 0 ||
            std::any_of(piece, piece + n, [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
          continue;
        chain.push_back(t);
        ++added;
      }
    }
    std::vector<llama_token> cycle;
    if (!o.loop.empty()) cycle = tokenize(vocab, o.loop, false);
    // Tokens of --loop count towards N. Tokens of the chain are passed over, because an id in both
    // would need two successors.
    if (o.long_run > 0) {
      std::set<llama_token> used(chain.begin(), chain.end());
      for (llama_token t = 1000; static_cast<int>(cycle.size()) < o.long_run; ++t)
        if (!used.count(t)) cycle.push_back(t);
    }
    // With attention switched off, the next token depends on the current one alone, so a token can
    // have just one successor. Repeating the same pair is fine, but an answer whose tokens are A B
    // A C fails, as A would lead to both B and C.
    auto link = [&](llama_token a, llama_token b) {
      auto [it, inserted] = succ.emplace(a, b);
      if (!inserted && it->second != b) fail("the script repeats a token with another successor");
    };
    for (size_t i = 0; i + 1 < chain.size(); ++i) link(chain[i], chain[i + 1]);
    // A chain S A B gives S to A, A to B and B to stop. With a cycle X Y, B leads to X, X to Y and
    // Y back to X, so the stop token is not reached. A cycle of one token leads to itself.
    if (cycle.empty()) {
      link(chain.back(), stop);
    } else {
      link(chain.back(), cycle.front());
      for (size_t i = 0; i + 1 < cycle.size(); ++i) link(cycle[i], cycle[i + 1]);
      link(cycle.back(), cycle.front());
    }
    if (!o.eos.empty()) {
      // Resolved while the tokenizer is still loaded; the id is put into the metadata later.
      auto t = tokenize(vocab, o.eos, false);
      if (t.size() != 1) fail("--eos " + o.eos + " is not a single token");
      eos = t[0];
    }
    // The vocabulary belongs to the model, so no lookup is possible after this; just the ids in
    // succ, stop and eos are carried on.
    llama_model_free(model);
    llama_backend_free();
  }

  // One dimension per scripted token plus one for every other token.
  const int states = static_cast<int>(succ.size()) + 1;
  int embd = o.embd;
  // Rounded up to a multiple of 32, the head size used by set_arch: 40 scripted tokens make 41
  // states and a width of 64.
  if (embd == 0) embd = (states + 31) / 32 * 32;
  if (embd < states) fail("--embd is too small for the script");
  // Must follow the same rule as the feed-forward length in set_arch, or the tensor shapes would
  // contradict the metadata.
  const int ff = o.ff > 0 ? o.ff : embd * 2;
  std::map<llama_token, int> dim_of;
  {
    int d = 0;
    for (const auto& [t, s] : succ) dim_of[t] = d++;
  }
  // Scripted tokens take dimensions from 0 to states - 2, and embd is at least states, so the last
  // dimension is free for the tokens outside the script.
  const int default_dim = embd - 1;

  gguf_remove_key(meta, "llama.embedding_length");
  // Replaces the placeholder width of 64 along with the head count and feed-forward length derived
  // from it.
  set_arch(meta, o, embd, n_vocab);
  if (eos >= 0) gguf_set_val_u32(meta, "tokenizer.ggml.eos_token_id", static_cast<uint32_t>(eos));
  if (o.no_vocab) {
    // The names are gathered first because removing a key shifts the indices of those after it. An
    // end-of-sequence id set just above goes as well, while llama.vocab_size stays to give the
    // number of tokens.
    std::vector<std::string> keys;
    for (int64_t i = 0; i < gguf_get_n_kv(meta); ++i) {
      std::string k = gguf_get_key(meta, i);
      if (k.rfind("tokenizer.", 0) == 0) keys.push_back(k);
    }
    for (const auto& k : keys) gguf_remove_key(meta, k.c_str());
    gguf_set_val_str(meta, "tokenizer.ggml.model", "none");
  }

  // The order of this list is the order of the tensor data in the file.
  std::vector<TensorPlan> plan;
  plan.push_back({"token_embd.weight", {embd, n_vocab}, GGML_TYPE_F16});
  plan.push_back({"output_norm.weight", {embd}, GGML_TYPE_F32});
  plan.push_back({"output.weight", {embd, n_vocab}, GGML_TYPE_F16});
  for (int l = 0; l < o.layers; ++l) {
    std::string p = "blk." + std::to_string(l) + ".";
    plan.push_back({p + "attn_norm.weight", {embd}, GGML_TYPE_F32});
    plan.push_back({p + "attn_q.weight", {embd, embd}, GGML_TYPE_F16});
    plan.push_back({p + "attn_k.weight", {embd, embd}, GGML_TYPE_F16});
    plan.push_back({p + "attn_v.weight", {embd, embd}, GGML_TYPE_F16});
    plan.push_back({p + "attn_output.weight", {embd, embd}, GGML_TYPE_F16});
    plan.push_back({p + "ffn_norm.weight", {embd}, GGML_TYPE_F32});
    plan.push_back({p + "ffn_gate.weight", {embd, ff}, GGML_TYPE_F16});
    plan.push_back({p + "ffn_up.weight", {embd, ff}, GGML_TYPE_F16});
    plan.push_back({p + "ffn_down.weight", {ff, embd}, GGML_TYPE_F16});
  }

  ggml_init_params ip{};
  // The context holds tensor headers only, with room for a few more than planned; the data is
  // generated row by row while writing.
  ip.mem_size = ggml_tensor_overhead() * (plan.size() + 4);
  ip.no_alloc = true;
  ggml_context* gctx = ggml_init(ip);
  for (const auto& t : plan) {
    ggml_tensor* tensor = t.ne.size() == 1 ? ggml_new_tensor_1d(gctx, t.type, t.ne[0])
                                           : ggml_new_tensor_2d(gctx, t.type, t.ne[0], t.ne[1]);
    // The name has to be set before the tensor is added, since the metadata identifies the tensor
    // by it.
    ggml_set_name(tensor, t.name.c_str());
    // Each tensor's offset follows from the sizes of those added before it, padded to the
    // alignment, so the write loop below must keep this order and padding.
    gguf_add_tensor(meta, tensor);
  }

  std::FILE* f = std::fopen(o.out.c_str(), "wb");
  if (!f) fail("cannot create " + o.out);
  // The size includes the padding after the metadata, so tensor data can start right behind it.
  // Nothing in meta may change from here on.
  std::vector<uint8_t> head(gguf_get_meta_size(meta));
  gguf_get_meta_data(meta, head.data());
  std::fwrite(head.data(), 1, head.size(), f);
  const size_t align = gguf_get_alignment(meta);

  const ggml_fp16_t one = ggml_fp32_to_fp16(1.0f);
  // The final normalization scales a vector with a single 1 to about the square root of the width.
  // At width 64 that is 8, so the scripted successor gets a logit near 32 and the other tokens 0.
  const ggml_fp16_t strong = ggml_fp32_to_fp16(4.0f);
  for (const auto& t : plan) {
    const int64_t cols = t.ne[0];
    const int64_t rows = t.ne.size() > 1 ? t.ne[1] : 1;
    size_t written = 0;
    if (t.type == GGML_TYPE_F32) {
      // The one-dimensional tensors are all normalization weights; ones leave the normalized
      // values unchanged.
      std::vector<float> row(static_cast<size_t>(cols), 1.0f);
      written += std::fwrite(row.data(), sizeof(float), row.size(), f) * sizeof(float);
    } else {
      std::vector<ggml_fp16_t> row(static_cast<size_t>(cols));
      const ggml_fp16_t zero = ggml_fp32_to_fp16(0.0f);
      for (int64_t r = 0; r < rows; ++r) {
        // Matrices other than the embedding and the output stay all zero, which makes the layers
        // add nothing to the residual stream.
        std::fill(row.begin(), row.end(), zero);
        if (t.name == "token_embd.weight") {
          auto it = dim_of.find(static_cast<llama_token>(r));
          // Row r belongs to token r and has a single 1, in the token's own dimension or in the
          // shared default one.
          row[static_cast<size_t>(it == dim_of.end() ? default_dim : it->second)] = one;
        } else if (t.name == "output.weight") {
          // Several tokens may share a successor, so a row can get several entries: when both the
          // end of the chain and the end of a cycle lead to X, row X has both of their dimensions
          // set.
          for (const auto& [tok, next] : succ)
            if (next == r) row[static_cast<size_t>(dim_of[tok])] = strong;
          // The shared dimension points to the stop token, which ends the output after any token
          // outside the script.
          if (r == stop) row[static_cast<size_t>(default_dim)] = strong;
        }
        written += std::fwrite(row.data(), sizeof(ggml_fp16_t), row.size(), f) * sizeof(ggml_fp16_t);
      }
    }
    // Fills up to the alignment so that the next tensor starts at its recorded offset: 80 bytes at
    // an alignment of 32 get 16 zeros.
    while (written % align != 0) {
      std::fputc(0, f);
      ++written;
    }
  }
  std::fclose(f);
  if (o.truncate) {
    // Done after the file is closed, when the buffered data has been written out. The metadata
    // stays complete and describes all tensors, but only 64 bytes of their data remain, the first
    // row of the embedding at width 32.
    if (truncate(o.out.c_str(), static_cast<off_t>(head.size() + 64)) != 0) fail("cannot truncate");
  }
  ggml_free(gctx);
  gguf_free(meta);
  return 0;
}
