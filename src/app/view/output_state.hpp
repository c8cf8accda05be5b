#pragma once

// The translation the view shows: its text, kept in step with the output input, its running
// UTF-16 length, the chunk ranges and cut passages of the job that wrote it, the model that
// wrote it, the alignment worked out for it and the "copied" mark. The state is private: the
// request, event and window modules change it through the operations below, and the
// streaming events of the typed-text job reach it through `apply`. Implemented with the view's
// operations on the output (output.hpp) in output.cpp.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ports/main_thread.hpp"
#include "app/ports/text_input.hpp"
#include "app/view/types.hpp"
#include "engine/worker.hpp"

namespace tolvane::view {

class OutputState {
 public:
  explicit OutputState(ports::TextInput& input) : input_(&input) {}
  OutputState(const OutputState&) = delete;
  OutputState& operator=(const OutputState&) = delete;

  // ---- The text ----
  const std::string& text() const { return text_; }
  bool empty() const { return text_.empty(); }
  std::uint64_t utf16_length() const { return utf16_len_; }
  // Replaces the whole text; forgets the chunk ranges, cut passages and alignment.
  void replace(std::string text);
  // A finished translation shown again: its text with the ranges and passages it had.
  void restore(std::string text, std::vector<ChunkRange> chunk_ranges, std::vector<CutPassage> cut_passages);
  // Appends streamed bytes (whole UTF-8 characters) at the end.
  void append(std::string_view bytes);
  // Cuts the text back to `length` bytes; ignored beyond the end or inside a character.
  void rewind(std::uint64_t length);

  // ---- The model that wrote the text (none: the system translator, or nothing yet) ----
  const std::optional<ModelChoice>& model() const { return model_; }
  void set_model(std::optional<ModelChoice> model) { model_ = std::move(model); }

  // ---- What the job that wrote it reported ----
  const std::vector<ChunkRange>& chunk_ranges() const { return chunk_ranges_; }
  const std::vector<CutPassage>& cut_passages() const { return cut_passages_; }
  // The worker started a chunk over the source bytes [start, end): it writes from the end.
  void chunk_started(std::uint64_t source_start, std::uint64_t source_end);
  void passage_cut(CutPassage passage) { cut_passages_.push_back(passage); }
  // The cut passage to show next (they are shown in turn); none without cut passages.
  std::optional<CutPassage> next_cut_passage();
  std::uint64_t cut_passage_cursor() const { return cut_passage_cursor_; }

  // The streaming events of the typed-text job (the caller checks that they are its own):
  // appended text, a new chunk, a rewind and a cut passage. Other events are ignored.
  void apply(const engine::worker::WorkerEvent& event);

  // ---- The alignment worked out for the text as it stands ----
  const AlignmentCache* alignment() const { return alignment_ ? &*alignment_ : nullptr; }
  const AlignmentCache& keep_alignment(AlignmentCache alignment) {
    return alignment_.emplace(std::move(alignment));
  }

  // ---- The "copied" mark of the copy button, reset by a timer ----
  bool copied() const { return copied_; }
  // The text was copied; `reset` is the timer that takes the mark away.
  void mark_copied(ports::Task reset) {
    copied_ = true;
    copied_reset_ = std::move(reset);
  }
  // The timer ran out.
  void copied_mark_expired() {
    copied_reset_.release();
    copied_ = false;
  }

 private:
  void forget_job_records();

  ports::TextInput* input_;
  std::string text_;
  std::uint64_t utf16_len_ = 0;
  std::optional<ModelChoice> model_;
  std::vector<ChunkRange> chunk_ranges_;
  std::vector<CutPassage> cut_passages_;
  std::uint64_t cut_passage_cursor_ = 0;
  std::optional<AlignmentCache> alignment_;
  bool copied_ = false;
  ports::Task copied_reset_;
};

}  // namespace tolvane::view
