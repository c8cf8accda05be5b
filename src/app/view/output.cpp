#include "app/view/output.hpp"

#include "app/view/request.hpp"
#include "app/view/text_utf.hpp"

namespace tolvane::view {

void set_output_text(TranslatorView& view, std::string text) {
  view.chunk_ranges.clear();
  view.cut_passages.clear();
  view.alignment.reset();
  view.typed_job.clear_retry();
  view.cut_passage_cursor = 0;
  view.output_utf16_len = utf16_length(text);
  view.output_text = std::move(text);
  view.ports.output_input.set_text(view.output_text);
}

void append_streamed_text(TranslatorView& view, std::string_view bytes) {
  const std::uint64_t at = view.output_utf16_len;
  view.output_text.append(bytes);
  view.output_utf16_len += utf16_length(bytes);
  view.ports.output_input.replace_range(at, at, bytes);
}

void rewind_output(TranslatorView& view, std::uint64_t length) {
  std::string& out = view.output_text;
  if (length >= out.size()) return;
  if (is_continuation(static_cast<unsigned char>(out[length]))) return;
  const std::uint64_t removed = utf16_length(std::string_view(out).substr(length));
  const std::uint64_t old_len = view.output_utf16_len;
  view.output_utf16_len = old_len >= removed ? old_len - removed : 0;
  out.resize(length);
  view.ports.output_input.replace_range(view.output_utf16_len, old_len, {});
}

void rerun_after_setting_change(TranslatorView& view) {
  if (view.quick.running()) quick::abandon_quick_job(view);
  view.quick.cancel();
  if (!view.file_tab && view.auto_translate) quick::translate_text(view);
  view.notify();
}

}  // namespace tolvane::view
