#pragma once

// Long texts and documents: segmentation, packing into chunks, chunk runs with
// output guards, the text run with history and the document unit run.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "appdata/token_budgets.hpp"
#include "engine/llama.hpp"
#include "engine/types.hpp"

namespace engine::document {

// ---- Segmentation ---------------------------------------------------------

struct TextPiece {
  std::size_t start = 0, end = 0, next = 0;
  bool operator==(const TextPiece&) const = default;
};

struct NormalizedText {
  std::string text;
  std::vector<std::pair<std::size_t, std::ptrdiff_t>> joins;
  std::vector<std::size_t> hard_breaks;
  std::vector<std::pair<std::size_t, std::size_t>> joined_ranges;
  // Maps a position of text back to the source text.
  std::size_t to_source(std::size_t pos) const;
};

using TokenCounter = std::function<std::uint64_t(std::string_view)>;

std::vector<TextPiece> split_blocks(std::string_view text, bool wide);
NormalizedText normalize_line_breaks(std::string_view text);
std::vector<TextPiece> split_paragraphs(const NormalizedText& text);
// The paragraphs of a slice of the normalised text (offsets into the slice).
std::vector<TextPiece> split_paragraphs_of(const NormalizedText& text, std::string_view slice);
std::vector<TextPiece> split_at_sentence_lines(std::string_view text, TextPiece piece);
std::vector<TextPiece> split_sentences(std::string_view text, TextPiece piece, bool line_breaks);
void split_to_budget(std::string_view text, TextPiece piece, int level, std::uint64_t budget,
                     const TokenCounter& count, std::vector<TextPiece>& out);
bool ends_sentence(std::string_view text);
bool is_log_token(std::string_view word);
bool has_blank_line(std::string_view text);

struct Chunk {
  std::size_t start = 0, end = 0, next = 0;  // text [start, end), separator [end, next)
};
struct PackedChunks {
  std::vector<Chunk> chunks;
  std::string_view leading;
};
PackedChunks pack_chunks(std::string_view text, std::uint64_t budget, const TokenCounter& count,
                         const std::vector<TextPiece>& paragraphs);

// ---- Line folding and repair ---------------------------------------------

struct LineFolder {
  std::string pending;
  int threshold = 1;
  std::optional<char32_t> last;
};
void fold_piece(LineFolder& f, std::string_view piece, const std::function<void(std::string_view)>& receiver);
void flush_folder(LineFolder& f, const std::function<void(std::string_view)>& receiver);
std::string fold_line_breaks(std::string_view text, int threshold);
std::optional<std::string> repair_line_breaks(std::string_view source, std::string_view output);

// ---- Runs -----------------------------------------------------------------

// The loaded model as the runs see it.
class EngineHandle {
 public:
  virtual ~EngineHandle() = default;
  virtual Family family() const = 0;
  virtual bool hy_user_turn() const = 0;
  virtual std::expected<GenerationResult, EngineError> generate(const TranslationRequest& request,
                                                                const GenerationParams& params,
                                                                const llama::OutputSink& sink,
                                                                const llama::AbortTest& abort) = 0;
  // The Hy-MT2 turn-token texts of the loaded model.
  std::vector<std::string_view> turn_texts() const;
};

struct OutputEdit {
  enum class Kind : std::uint8_t { Append, Truncate };
  Kind kind = Kind::Append;
  std::string text;
  std::uint64_t length = 0;
};

struct Range {
  std::uint64_t start = 0, end = 0;
  bool operator==(const Range&) const = default;
};

struct ChunkEvent {
  // What happened, by its report code.
  enum class Kind : std::uint8_t {
    RepetitionCut = 3,  // a piece cut where it began to repeat
    LengthLimit = 4,    // a piece stopped at the length limit
    GivenUp = 5,        // a piece replaced by the failure text
    Started = 6,        // a chunk begins
    Split = 7,          // a chunk or piece is translated again in smaller pieces
    Redone = 8,         // a chunk is translated again paragraph by paragraph
  };
  Kind kind = Kind::Started;
  StopReason reason;       // kind 7
  std::uint64_t kept = 0;  // kind 3
  std::size_t chunk = 0;
  std::size_t count = 0;  // chunks (6), pieces (7), paragraphs (8)
  Range source, output;
};

using OutputSinkFn = std::function<void(OutputEdit)>;
using ProgressSinkFn = std::function<void(ChunkEvent)>;
using AbortFn = std::function<bool()>;

struct ChunkRunState {
  const RequestOptions* options = nullptr;
  EngineHandle* engine = nullptr;
  TokenCounter count;
  OutputSinkFn output;
  ProgressSinkFn progress;
  AbortFn abort;
  std::vector<HistoryEntry> history;
  std::vector<std::uint64_t> costs;
  std::uint64_t history_budget = 0;
  std::uint64_t output_len = 0;
  const NormalizedText* normalized = nullptr;
  std::string failure_text;
  GenerationResult totals;
  bool hy_echo_test = false, live_output = false, block_redo = false, separator_repair = false,
       no_history = false, hy_stream_guard = false, index_echo_test = false;

  void append(std::string_view text);
  void truncate(std::uint64_t len);
};

struct Translated {
  StopReason stop;
  std::uint64_t kept = 0;
  std::string output;
  std::uint64_t generated = 0;
};
struct EchoAborted {};
using RunOutcome = std::variant<Translated, EchoAborted, EngineError>;

RunOutcome run_chunk(ChunkRunState& state, std::string_view text, const GenerationParams& params);
// Translates one chunk or piece with the retry, the paragraph checks and the ladder of
// smaller pieces; a value holds the stop that ends the job, if any.
std::expected<std::optional<StopReason>, EngineError> translate_chunk(ChunkRunState& state,
                                                                      std::size_t chunk_index,
                                                                      std::string_view text, int level);
// One run of a chunk or piece, repeated once with the stronger penalty when the model
// repeated the instructions (not while history is hidden).
RunOutcome run_with_retry(ChunkRunState& state, std::string_view text);
// The last attempt at a piece: a failure leaves the failure text in its place.
std::expected<std::optional<StopReason>, EngineError> translate_last_resort(ChunkRunState& state,
                                                                            std::size_t chunk_index,
                                                                            std::string_view text);
// The newest history entries whose costs fit the budget, oldest first.
std::vector<HistoryEntry> select_history(const ChunkRunState& state);
void remember_translation(ChunkRunState& state, std::string_view source, std::string_view translation);

struct TextSettings {
  std::string failure_text;
  std::uint64_t chunk_tokens = appdata::kDefaultChunkTokens;
  std::uint64_t history_tokens = appdata::kDefaultHistoryTokens;
};

struct Budgets {
  std::uint64_t chunk = 0, history = 0;
};
Budgets compute_budgets(const RequestOptions& options, const TokenCounter& count, std::uint64_t n_ctx,
                        std::uint64_t chunk_tokens, std::uint64_t history_tokens);

struct TextRunInput {
  EngineHandle* engine = nullptr;
  TokenCounter count;
  std::uint64_t n_ctx = 0;
  TextSettings settings;
  const RequestOptions* options = nullptr;
  std::string_view text;
  OutputSinkFn output;
  ProgressSinkFn progress;
  AbortFn abort;
  bool from_file = false;
  bool separator_repair = false;
};

std::expected<GenerationResult, EngineError> translate_text(const TextRunInput& input);

// ---- Document units --------------------------------------------------------

struct UnitOutcome {
  enum class Kind : std::uint8_t { Translation, NotTranslated, DoesNotFit, Rejected, InstructionsRepeated };
  Kind kind = Kind::NotTranslated;
  std::string text;
  bool fallback = false;
};

struct DocumentUnit {
  std::string text;
  bool marked = false;
  std::optional<std::size_t> part;
  std::size_t group = 0;
  std::optional<std::string> known;
};

struct DocumentJob {
  std::vector<DocumentUnit> units;
  std::vector<std::string> part_texts;
  std::uint64_t chunk_tokens = appdata::kDefaultChunkTokens;
  std::uint64_t history_tokens = appdata::kDefaultHistoryTokens;
  std::function<void(std::size_t, std::string_view)> observe;
  std::function<bool(std::size_t, std::string_view)> accept;
  std::function<bool(std::size_t, std::string_view)> second_chance;
  std::function<std::optional<std::string>(std::size_t)> plain_form;
  std::function<std::optional<std::pair<std::string, bool>>(std::size_t, std::string_view, std::string_view)>
      combine;
  std::function<std::optional<std::string>(std::size_t)> second_plain;
  std::function<std::optional<std::string>(std::size_t, std::string_view)> finish;
  bool reuse = true;
  bool hy_stream_guard = false;
  bool markers_allowed = true;
  bool last_fallback = true;
};

// One whole-unit run. The acceptance closure observes and tests a finished
// translation; SecondChance takes a refused translation after all (not remembered).
enum class UnitVerdict : std::uint8_t { Accepted, SecondChance, Refused };
using UnitAcceptFn = std::function<UnitVerdict(std::string_view)>;
struct UnitRun {
  UnitOutcome outcome;
  bool cancelled = false;
  std::optional<std::string> refused;  // the finished translation the closure refused
};
std::expected<UnitRun, EngineError> run_unit(ChunkRunState& state, std::string_view text,
                                             std::uint64_t tokens, const GenerationParams& params,
                                             const UnitAcceptFn& accept);
// The last fallback of a marked unit: the text runs once when it fits the budget; the
// closure turns a finished translation into the unit's translation (observed and
// tested) or nothing. The self-closing flag follows the text.
std::expected<UnitRun, EngineError> run_unit_plain(
    ChunkRunState& state, std::string_view text, std::uint64_t chunk_budget, bool markers,
    const std::function<std::optional<std::string>(std::string_view)>& finish);
bool has_self_closing_marker(std::string_view text);

struct DocumentResult {
  GenerationResult totals;
  bool cancelled = false;
};

std::expected<DocumentResult, EngineError> translate_units(
    EngineHandle& engine, const TokenCounter& count, std::uint64_t n_ctx, const RequestOptions& options,
    const DocumentJob& job, const std::function<void(std::size_t, UnitOutcome)>& on_unit,
    const OutputSinkFn& output, const AbortFn& abort);

}  // namespace engine::document
