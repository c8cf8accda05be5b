/*
 * Turns a stop reason into fixed text by its kind; only a repetition also carries a number.
 */
#include "app/view/stop_reason.hpp"

#include <fmt/format.h>

namespace tolvane::view {

std::string stop_reason_text(const engine::StopReason& r) {
  using engine::StopReason;
  switch (r.kind) {
    case StopReason::Kind::Finished: return "Finished";
    case StopReason::Kind::Cancelled: return "Cancelled";
    case StopReason::Kind::ContextFull: return "ContextFull";
    case StopReason::Kind::Repetition: return fmt::format("Repetition {{ kept: {} }}", r.kept);
    case StopReason::Kind::LengthLimit: return "LengthLimit";
    case StopReason::Kind::Incomplete: return "Incomplete";
  }
  // Reached only when `kind` holds none of the values listed above; the text then reads as a
  // normal finish.
  return "Finished";
}

}  // namespace tolvane::view
