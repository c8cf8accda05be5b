#pragma once

// Prompt texts of the Hy-MT2 and Index-Translate families, their language pair
// tables, the built-in fixed translations and the prompt-echo tests.

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/types.hpp"

namespace engine::hy_mt2 {

using FragmentSink = std::function<void(std::string_view)>;

struct PairNames {
  std::string_view source_en, source_zh, target_en, target_zh;
};

// The family's pair table, in its fixed order (Hy-MT2: 48 pairs, Index-Translate: the first 20).
const std::vector<std::pair<std::string_view, std::string_view>>& pair_table(Family family);
std::optional<std::pair<std::string_view, std::string_view>> language_names(std::string_view code);
std::expected<PairNames, EngineError> pair_names(Family family, const RequestOptions& options);

struct PairedMarker {
  std::size_t start = 0, end = 0;  // the whole marker
  std::string_view inner;
};
std::optional<PairedMarker> next_paired_marker(std::string_view text, std::size_t pos);
std::string strip_paired_markers(std::string_view text);

// The Hy-MT2 prompt text between the turn tokens.
std::expected<std::string, EngineError> prompt_text(const TranslationRequest& request, bool markers,
                                                    bool self_closing, const FragmentSink& sink);
// The Index-Translate user turn text ("user", line feed, prompt).
std::expected<std::string, EngineError> index_prompt_text(const TranslationRequest& request, bool markers,
                                                          bool self_closing);

// Built-in term helpers.
bool contains_any_char(std::string_view text, std::u32string_view chars);
std::string ascii_lowercase(std::string_view text);
std::optional<std::pair<std::size_t, std::size_t>> next_word(std::string_view text, std::size_t pos);
std::vector<std::string_view> words(std::string_view text);
bool any_word_in(const std::vector<std::string_view>& words, std::initializer_list<std::string_view> set);
bool by_date(const std::vector<std::string_view>& words);
bool editor_pair(const std::vector<std::string_view>& words);
bool editor_triple(const std::vector<std::string_view>& words);
bool do_not_open_line(std::string_view line);
// The built-in terms for a request (English form only), in order.
std::vector<std::pair<std::string_view, std::string_view>> builtin_terms(const TranslationRequest& request);

// Index-Translate glossary selection.
std::string collapse_whitespace(std::string_view text);
std::vector<std::string> matching_terms(const RequestOptions& options, std::string_view text);
std::string join_ideographic_comma(const std::vector<std::string>& items);

// Echo tests.
std::size_t count_occurrences(std::string_view haystack, std::string_view needle);
const std::vector<std::string_view>& hy_echo_list();
const std::vector<std::string_view>& index_fragments();
struct IndexEchoSettings {
  bool enabled = false;
  bool simple_only = false;  // history budget 0, blank context and empty glossary
};
bool index_echo(const IndexEchoSettings& settings, std::string_view source, std::string_view output);
std::size_t structure_lines(std::string_view text);

// A glossary term as a JSON string literal.
std::string json_literal(std::string_view text);

}  // namespace engine::hy_mt2
