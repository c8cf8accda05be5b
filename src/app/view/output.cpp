/*
 * Keeps the translation's text, its UTF-16 length and the output input equal through every change,
 * and runs the copy action. Streaming events enter through `apply`, which turns them into appends,
 * rewinds and job records. The text is counted in bytes while the input is edited in UTF-16 units,
 * so each edit converts between the two.
 */
#include "app/view/output.hpp"

#include <memory>
#include <type_traits>
#include <utility>
#include <variant>

#include "app/view/output_state.hpp"
#include "app/view/text_utf.hpp"

namespace tolvane::view {

namespace ew = engine::worker;

void OutputState::forget_job_records() {
  chunk_ranges_.clear();
  cut_passages_.clear();
  alignment_.reset();
  cut_passage_cursor_ = 0;
}

// The length is measured before the move, which leaves `text` unspecified.
void OutputState::replace(std::string text) {
  forget_job_records();
  utf16_len_ = view::utf16_length(text);
  text_ = std::move(text);
  input_->set_text(text_);
}

void OutputState::restore(std::string text, std::vector<ChunkRange> chunk_ranges,
                          std::vector<CutPassage> cut_passages) {
  // Replacing clears the job records, so the saved ranges and passages can only go in afterwards.
  replace(std::move(text));
  chunk_ranges_ = std::move(chunk_ranges);
  cut_passages_ = std::move(cut_passages);
}

void OutputState::append(std::string_view bytes) {
  const std::uint64_t at = utf16_len_;
  text_.append(bytes);
  utf16_len_ += view::utf16_length(bytes);
  input_->replace_range(at, at, bytes);
}

void OutputState::rewind(std::uint64_t length) {
  if (length >= text_.size()) return;
  // With "né" (3 bytes, 2 units), a length of 2 falls inside "é" and is ignored; a length of 1
  // removes one unit, units 1 to 2 of the input.
  if (is_continuation(static_cast<unsigned char>(text_[length]))) return;
  const std::uint64_t removed = view::utf16_length(std::string_view(text_).substr(length));
  const std::uint64_t old_len = utf16_len_;
  utf16_len_ = old_len >= removed ? old_len - removed : 0;
  text_.resize(length);
  input_->replace_range(utf16_len_, old_len, {});
}

void OutputState::chunk_started(std::uint64_t source_start, std::uint64_t source_end) {
  // The chunk's output begins at the text's present byte size, so this must run before the chunk's
  // first append.
  chunk_ranges_.push_back({source_start, source_end, text_.size()});
}

std::optional<CutPassage> OutputState::next_cut_passage() {
  if (cut_passages_.empty()) return std::nullopt;
  return cut_passages_[cut_passage_cursor_++ % cut_passages_.size()];
}

void OutputState::apply(const ew::WorkerEvent& event) {
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, ew::TextAppended>) {
          append(e.text);
        } else if constexpr (std::is_same_v<E, ew::ChunkStarted>) {
          chunk_started(e.source.start, e.source.end);
        } else if constexpr (std::is_same_v<E, ew::TextTruncated>) {
          rewind(e.length);
        } else if constexpr (std::is_same_v<E, ew::ChunkOutcome>) {
          passage_cut({e.source.start, e.source.end, e.output.start, e.output.end});
        }
      },
      event);
}

// ---- The view's operations on the output ---------------------------------------------------

void set_output_text(TranslatorView& view, std::string text) {
  view.output.replace(std::move(text));
  view.typed_job.clear_retry();
}

void copy_translation(TranslatorView& view) {
  if (view.output.empty()) return;
  if (view.ports.platform) view.ports.platform->write_clipboard(view.output.text());
  // The timer holds the view weakly, so it does nothing once the view is gone.
  std::weak_ptr<TranslatorView*> weak = view.weak();
  view.output.mark_copied(view.ports.main.after(kCopiedResetDelay, [weak] {
    if (auto self = weak.lock()) {
      TranslatorView& v = **self;
      v.output.copied_mark_expired();
      v.notify();
    }
  }));
  view.notify();
}

}  // namespace tolvane::view
