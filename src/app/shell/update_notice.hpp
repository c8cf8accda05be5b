#pragma once

// The update notice's dialog, built from what the update check found, and the record of a
// background update preparation's outcome in the main view's update state.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/view/update_state.hpp"

namespace tolvane::shell {

using view::Version;

// What the dialog is built from.
struct UpdateOffer {
  Version version;
  bool in_place = false;          // this copy can download and install the update itself
  bool location_problem = false;  // not in place because of where the program lies
  std::optional<std::string> last_failure;
};

// One drawn element of the dialog ("update-install", "update-page", "update-notes",
// "update-later" are the buttons' ids).
struct UpdateElement {
  enum class Kind { Title, Text, Error, Button, MainButton };
  Kind kind = Kind::Text;
  std::string id;
  std::string text;
};

// "1.4.0".
std::string version_text(const Version& version);

std::vector<UpdateElement> render_update_dialog(const UpdateOffer& offer);

// The address of the release notes: "changelog.html" at the root of the web site.
std::string release_notes_address();

// The outcome of a background update preparation: the prepared version, or the failure's
// description. Logs "the update to {} is ready to install" or "the update failed: {}" and
// sets the state.
struct UpdatePrepared {
  Version version;
};
struct UpdateFailed {
  std::string description;
};
using UpdateOutcome = std::variant<UpdatePrepared, UpdateFailed>;
void apply_update_outcome(view::Updates& updates, const UpdateOutcome& outcome);

}  // namespace tolvane::shell
