#include "app/view/output.hpp"

#include <memory>

namespace tolvane::view {

void set_output_text(TranslatorView& view, std::string text) {
  view.output.replace(std::move(text));
  view.typed_job.clear_retry();
}

void copy_translation(TranslatorView& view) {
  if (view.output.empty()) return;
  if (view.ports.platform) view.ports.platform->write_clipboard(view.output.text());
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
