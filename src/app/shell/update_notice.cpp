/*
 * Turns an update offer into the ordered elements of its dialog, and a finished preparation into a
 * log line and a new state of the view's updates. The rendering only reads the offer, so the same
 * offer in the same language gives the same dialog.
 */
#include "app/shell/update_notice.hpp"

#include <fmt/format.h>

#include "app/i18n/i18n.hpp"
#include "app/shell/platform.hpp"
#include "appdata/applog.hpp"

namespace tolvane::shell {

std::string version_text(const Version& version) {
  return fmt::format("{}.{}.{}", version.major, version.minor, version.patch);
}

std::string release_notes_address() { return std::string(kWebSite) + "changelog.html"; }

std::vector<UpdateElement> render_update_dialog(const UpdateOffer& offer) {
  using Kind = UpdateElement::Kind;
  const std::string version = version_text(offer.version);
  std::vector<UpdateElement> out;
  out.push_back({Kind::Title, "", i18n::text("update.title", {{"version", version}})});
  // in_place decides first; location_problem matters only without it. An offer of 1.4.0 refused
  // for its location gives the title, the "update.location" text, "update-later" and
  // "update-page".
  if (offer.in_place) {
    out.push_back({Kind::Text, "", i18n::text("update.body", {{"version", version}})});
  } else {
    out.push_back({Kind::Text, "", i18n::text(offer.location_problem ? "update.location" : "update.manual")});
  }
  if (offer.last_failure) {
    out.push_back({Kind::Error, "", i18n::text("update.last_failed", {{"error", *offer.last_failure}})});
  }
  // The notes button comes only with an in-place install; the other form has the download page as
  // its main button.
  if (offer.in_place) out.push_back({Kind::Button, "update-notes", i18n::text("update.notes")});
  out.push_back({Kind::Button, "update-later", i18n::text("update.later")});
  if (offer.in_place) {
    out.push_back({Kind::MainButton, "update-install", i18n::text("update.download")});
  } else {
    out.push_back({Kind::MainButton, "update-page", i18n::text("update.open_page")});
  }
  return out;
}

void apply_update_outcome(view::Updates& updates, const UpdateOutcome& outcome) {
  if (const auto* prepared = std::get_if<UpdatePrepared>(&outcome)) {
    appdata::applog::write_line(
        fmt::format("the update to {} is ready to install", version_text(prepared->version)));
    updates.ready(prepared->version);
    return;
  }
  // With two alternatives, what is not prepared must be a failure, so this std::get finds its
  // type.
  const auto& failed = std::get<UpdateFailed>(outcome);
  appdata::applog::write_line(fmt::format("the update failed: {}", failed.description));
  updates.failed(failed.description);
}

}  // namespace tolvane::shell
