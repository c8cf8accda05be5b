#include "app/view/output.hpp"

#include "app/view/request.hpp"

namespace tolvane::view {

void set_output_text(TranslatorView& view, std::string text) {
  view.output.replace(std::move(text));
  view.typed_job.clear_retry();
}

void rerun_after_setting_change(TranslatorView& view) {
  if (view.quick.running()) quick::abandon_quick_job(view);
  view.quick.cancel();
  if (!view.file_tab && view.auto_translate) quick::translate_text(view);
  view.notify();
}

}  // namespace tolvane::view
