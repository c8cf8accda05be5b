#include "app/view/output.hpp"

namespace tolvane::view {

void set_output_text(TranslatorView& view, std::string text) {
  view.output.replace(std::move(text));
  view.typed_job.clear_retry();
}

}  // namespace tolvane::view
