/*
 * Words the notice for a failed desktop request: the failure's kind picks the message, and its
 * target fills the address or path placeholder.
 */
#include "app/shell/platform.hpp"

#include "app/i18n/i18n.hpp"

namespace tolvane::shell {

std::string open_failure_text(const OpenFailure& failure) {
  switch (failure.kind) {
    case OpenFailure::Kind::Address: return i18n::text("app.open_url_failed", {{"address", failure.target}});
    case OpenFailure::Kind::File: return i18n::text("app.open_file_failed", {{"path", failure.target}});
    case OpenFailure::Kind::Reveal: return i18n::text("app.reveal_failed", {{"path", failure.target}});
  }
  // Reached only with a value outside the enumeration.
  return {};
}

}  // namespace tolvane::shell
