/*
 * Drops the remembered detection when the language rule clears the copy of its text, and keeps it
 * otherwise.
 */
#include "app/view/source_state.hpp"

#include "app/lang/targets.hpp"

namespace tolvane::view {

bool SourceState::recheck_detection(std::string_view text, bool forget) {
  if (!detection_) return false;
  std::optional<std::string> remembered = detection_->text;
  lang::detection_still_applies(remembered, text, forget);
  if (!remembered) detection_.reset();
  return detection_.has_value();
}

}  // namespace tolvane::view
