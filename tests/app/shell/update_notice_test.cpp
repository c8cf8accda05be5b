/*
 * Follows an update from what is known about the installed copy to the words of the dialog.
 * view::Updates holds the state, update_offer reduces it to an offer, and render_update_dialog
 * turns that into elements, which are compared here as text. The outcome of a preparation goes the
 * other way, through apply_update_outcome back into view::Updates.
 */
#include <gtest/gtest.h>

#include "app/i18n/i18n.hpp"
#include "app/shell/update_notice.hpp"
#include "app/shell/update_task.hpp"

namespace tolvane::shell {
namespace {

std::string describe(const std::vector<UpdateElement>& elements) {
  std::string out;
  for (const UpdateElement& e : elements) {
    // Elements without an id print as "-", so plain text and controls can be told apart and their
    // order is part of the comparison.
    out += e.id.empty() ? "-" : e.id;
    out += ": " + e.text + "\n";
  }
  return out;
}

TEST(UpdateNotice, InPlaceOfferShowsBodyNotesAndDownload) {
  i18n::set_current_locale("en");
  // The fields are the version, whether the copy can be replaced in place, whether its location is
  // the problem, and the last failure.
  UpdateOffer offer{{1, 4, 0}, true, false, std::nullopt};
  std::string text = describe(render_update_dialog(offer));
  EXPECT_EQ(text,
            "-: Update to 1.4.0\n"
            "-: " +
                i18n::text("update.body", {{"version", "1.4.0"}}) +
                "\n"
                "update-notes: See what is new\n"
                "update-later: Later\n"
                "update-install: Download update\n");
  EXPECT_EQ(text.find(i18n::text("update.location")), std::string::npos);
}

TEST(UpdateNotice, LocationOrManualWithTheLastFailure) {
  i18n::set_current_locale("en");
  UpdateOffer location{{2, 0, 1}, false, true, "disk full"};
  // With a location problem the install button gives way to the download page, and the last
  // failure stands between the explanation and the buttons.
  EXPECT_EQ(describe(render_update_dialog(location)),
            "-: Update to 2.0.1\n"
            "-: " +
                i18n::text("update.location") +
                "\n"
                "-: The last attempt failed: disk full\n"
                "update-later: Later\n"
                "update-page: Open the download page\n");
  // Neither in place nor a location problem: the manual text is what remains.
  UpdateOffer manual{{2, 0, 1}, false, false, std::nullopt};
  EXPECT_NE(describe(render_update_dialog(manual)).find(i18n::text("update.manual")), std::string::npos);
}

// Where this copy lives decides the dialog's words: a tree that can be replaced downloads, one
// whose place refuses it names the location, and a copy outside any tree (a build folder) is
// sent to the download page.
TEST(UpdateNotice, TheOfferFollowsWhereThisCopyLives) {
  i18n::set_current_locale("en");
  struct Case {
    const char* name;
    view::UpdateTarget target;
    bool in_place, location;
  };
  const Case cases[] = {
      {"replaceable tree", {"linux-x86_64", "/opt", "/opt/tolvane/bin/tolvane", "/opt/tolvane", false}, true, false},
      {"tree in a folder it cannot write", {"linux-x86_64", "/opt", "/opt/tolvane/bin/tolvane", std::nullopt, true},
       false, true},
      {"build folder", {"linux-x86_64", "/src", "/src/build/tolvane", std::nullopt, false}, false, false},
  };
  for (const Case& c : cases) {
    view::Updates updates;
    // The last argument carries no failure, so the text depends on the target alone.
    updates.learned(c.target, Version{1, 4, 0}, std::nullopt);
    const UpdateOffer offer = update_offer(updates);
    EXPECT_EQ(offer.version, (Version{1, 4, 0})) << c.name;
    EXPECT_EQ(offer.in_place, c.in_place) << c.name;
    EXPECT_EQ(offer.location_problem, c.location) << c.name;
    const std::string text = describe(render_update_dialog(offer));
    EXPECT_EQ(text.find(i18n::text("update.location")) != std::string::npos, c.location) << c.name;
    // The manual text must appear exactly when both flags are false, which of the three cases
    // holds only for the build folder.
    EXPECT_EQ(text.find(i18n::text("update.manual")) != std::string::npos, !c.in_place && !c.location) << c.name;
  }
}

TEST(UpdateNotice, OutcomeOfAPreparation) {
  view::Updates updates;
  // Starts from an old failure to show that a prepared update replaces it; the failed outcome
  // below then replaces Ready in the same way.
  updates.failed("old");
  apply_update_outcome(updates, UpdatePrepared{{1, 2, 3}});
  ASSERT_TRUE(std::holds_alternative<view::update::Ready>(updates.state()));
  EXPECT_EQ(std::get<view::update::Ready>(updates.state()).version, (Version{1, 2, 3}));
  apply_update_outcome(updates, UpdateFailed{"the signature does not match"});
  EXPECT_EQ(std::get<view::update::Failed>(updates.state()).message, "the signature does not match");
  EXPECT_EQ(release_notes_address(), "https://tolvane.app/changelog.html");
}

}  // namespace
}  // namespace tolvane::shell
