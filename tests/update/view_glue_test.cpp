// The main view's update tasks over the real updater: what the view learns at start, the
// download started from the update dialog with its progress, and the restart button's install
// request, against the loopback download site.
#include <gmock/gmock.h>

#include "app/shell/update_task.hpp"
#include "app/view/window_model.hpp"
#include "release_fixture.hpp"
#include "view/harness.hpp"

namespace update_test {
namespace {

using ::testing::HasSubstr;
namespace view = tolvane::view;

// Runs the view's probe, download and install request against a release published on the loopback
// site, and reads the outcome from the update state and the rendered button. The results arrive as
// tasks posted to the harness's main loop, so a test starts the work and then pumps that loop
// until the state it waits for appears. SetUp publishes the release and records the button's label
// at each change the view announces. An install request gets a callback that only sets a flag,
// which shows whether the application would have quit.
class ViewGlue : public RoadTest {
 protected:
  void SetUp() override {
    RoadTest::SetUp();
    Release r;
    r.archive = release_archive();
    publish(r);
    archive_size_ = r.archive.size();
    states_ = std::make_shared<std::vector<std::string>>();
    subscription_ = h_.v().subscribe([this] { states_->push_back(button()); });
  }
  // The update button's label, or "hidden".
  std::string button() {
    const auto e = view::render_update_button(h_.v());
    return e.visible ? e.label : "hidden";
  }
  // Runs the posted tasks on the test's own thread, so the view changes only inside this loop or
  // by direct calls. The condition is checked before each wait, and each wait is at most 200 ms so
  // that the deadline is noticed. After 30 seconds it gives up and returns false.
  bool pump_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      h_.main.wait_for_post(std::chrono::milliseconds(200));
      h_.main.run_posted();
    }
    return true;
  }
  void probe() {
    tolvane::shell::start_update_probe(h_.v(), tree_ / "bin/tolvane", true);
    // The target is unset until the probe has reported, so its presence marks the end. An
    // installation that cannot be replaced gets a target too, one without a tree.
    ASSERT_TRUE(pump_until([&] { return h_.v().updates.target().has_value(); }));
  }

  view_test::Harness h_;
  // Declared after the harness and so destroyed before it, while the view it listens to still
  // exists.
  view::Subscription subscription_;
  std::shared_ptr<std::vector<std::string>> states_;
  std::size_t archive_size_ = 0;
};

TEST_F(ViewGlue, TheProbeFindsTheTreeAndTheNewerRelease) {
  EXPECT_EQ(button(), "hidden");
  probe();
  ASSERT_TRUE(h_.v().updates.target()->tree);
  EXPECT_EQ(*h_.v().updates.target()->tree, tree_);
  ASSERT_TRUE(h_.v().updates.available());
  EXPECT_EQ(h_.v().updates.available()->version, (view::Version{0, 0, 2}));
  EXPECT_EQ(button(), "Version 0.0.2 is available");
  const auto offer = tolvane::shell::update_offer(h_.v().updates);
  EXPECT_TRUE(offer.in_place);
  EXPECT_FALSE(offer.last_failure);
}

TEST_F(ViewGlue, TheLastInstallFailureIsReportedAtTheNextStart) {
  fs::create_directories(root_ / ".tolvane-update");
  // The note must be there before the probe, which is what reads it.
  catalog_test::write_file(root_ / ".tolvane-update/failed.txt", "cannot move a to b: Device or resource busy");
  probe();
  // The note names no version; the 0.0.2 in the label is that of the release on offer.
  EXPECT_EQ(button(), "Could not update to 0.0.2");
  EXPECT_EQ(tolvane::shell::update_offer(h_.v().updates).last_failure, "cannot move a to b: Device or resource busy");
}

TEST_F(ViewGlue, AnAppThatWasNotReopenedAfterTheUpdateSaysSoAtTheNextStart) {
  fs::create_directories(root_ / ".tolvane-update");
  catalog_test::write_file(root_ / ".tolvane-update/reopen-failed.txt", "open: No such file or directory");
  probe();
  // The notice's text, or "hidden".
  const auto notice = [&]() -> std::string {
    const view::WindowModel model = view::render(h_.v());
    // The element belongs to the model made in this call, so the label is returned as a copy.
    const view::Element* e = model.find("update-reopen-notice");
    return e && e->visible ? e->label : "hidden";
  };
  EXPECT_EQ(notice(), "After the update, Tolvane could not reopen itself: open: No such file or directory");
  EXPECT_FALSE(fs::exists(root_ / ".tolvane-update/reopen-failed.txt"));  // told once
  EXPECT_EQ(button(), "Version 0.0.2 is available");  // the update itself did not fail
  h_.v().updates.set_reopen_failure(std::nullopt);  // the notice's Close button
  EXPECT_EQ(notice(), "hidden");
}

TEST_F(ViewGlue, ACopyThatCannotReplaceItselfNeitherAsksTheSiteNorDownloads) {
  // The path lies in no installed tree, so the probe ends without one and without a request to the
  // site.
  tolvane::shell::start_update_probe(h_.v(), dir_ / "build/tolvane", true);
  ASSERT_TRUE(pump_until([&] { return h_.v().updates.target().has_value(); }));
  EXPECT_FALSE(h_.v().updates.target()->tree);
  EXPECT_TRUE(hub_.requests_for("/site/releases/latest.json").empty());
  // A newer version is handed to the view directly, since the probe did not ask for one. Even with
  // a known release, the offer must not be in place and the download must not start.
  h_.v().updates.learned(*h_.v().updates.target(), view::Version{0, 0, 2}, std::nullopt);
  EXPECT_FALSE(tolvane::shell::update_offer(h_.v().updates).in_place);
  EXPECT_FALSE(tolvane::shell::update_offer(h_.v().updates).location_problem) << "a build folder is no tree";
  tolvane::shell::start_update_download(h_.v());
  EXPECT_TRUE(std::holds_alternative<view::update::Idle>(h_.v().updates.state()));
}

// A tree whose place refuses its replacement (a read-only volume) still learns of the newer
// release: its update dialog names the location and sends the user to the download page, and
// nothing is downloaded.
TEST_F(ViewGlue, ATreeOnAReadOnlyVolumeIsToldOfTheReleaseAndWhyItCannotInstallIt) {
  SmallVolume volume(dir_ / "ro", "1m");
  // Mounting needs rights that a build machine may not give, so the test is skipped there and does
  // not fail.
  if (!volume.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  ASSERT_TRUE(make_read_only_tree(volume, dir_ / "ro/tolvane", dir_ / "tiny"));
  tolvane::shell::start_update_probe(h_.v(), dir_ / "ro/tolvane/bin/tolvane", true);
  ASSERT_TRUE(pump_until([&] { return h_.v().updates.target().has_value(); }));
  EXPECT_FALSE(h_.v().updates.target()->tree);
  // This flag tells the case from a build folder, which has no tree either: here a tree exists but
  // its place refuses the replacement, and the user is told why.
  EXPECT_TRUE(h_.v().updates.target()->location_refused);
  ASSERT_TRUE(h_.v().updates.available());
  EXPECT_EQ(button(), "Version 0.0.2 is available");
  const auto offer = tolvane::shell::update_offer(h_.v().updates);
  EXPECT_FALSE(offer.in_place);
  EXPECT_TRUE(offer.location_problem);
  tolvane::shell::start_update_download(h_.v());
  EXPECT_TRUE(std::holds_alternative<view::update::Idle>(h_.v().updates.state()));
  EXPECT_TRUE(hub_.requests_for("/site/downloads/" + Release{}.package_name()).empty());
}

TEST_F(ViewGlue, TheDownloadShowsItsProgressAndEndsReadyToRestart) {
  probe();
  // Drops the labels recorded during the probe, so that the first one left is the first of the
  // download.
  states_->clear();
  tolvane::shell::start_update_download(h_.v());
  // Read without pumping: the state changes within the call, before any data has arrived.
  EXPECT_EQ(button(), "Downloading 0.0.2… 0%");
  tolvane::shell::start_update_download(h_.v());  // a second start while one runs does nothing
  ASSERT_TRUE(pump_until([&] { return std::holds_alternative<view::update::Ready>(h_.v().updates.state()); }))
      << button();
  EXPECT_EQ(button(), "Restart to update to 0.0.2");
  EXPECT_EQ(states_->front(), "Downloading 0.0.2… 0%");
  // Only the first label and the 100% one are required, because the steps between them depend on
  // how the data arrives.
  EXPECT_THAT(*states_, ::testing::Contains("Downloading 0.0.2… 100%"));
  EXPECT_TRUE(fs::exists(root_ / ".tolvane-update/ready.json"));
}

TEST_F(ViewGlue, TheInstallRequestWaitsForIdleAndGoesBackToReadyWhenWorkStarts) {
  probe();
  h_.v().updates.ready({0, 0, 2});
  // The view is set to ready by hand and nothing is staged yet. The request has to be turned down
  // because of the running batch before it looks at the staging folder.
  h_.v().files_context().run.set_batch_running(true);
  bool quit = false;
  tolvane::shell::request_update_install(h_.v(), [&](appdata::UniqueFd) { quit = true; });
  EXPECT_EQ(button(), "Restart to update to 0.0.2");  // ignored while a batch runs
  EXPECT_TRUE(std::holds_alternative<view::update::Ready>(h_.v().updates.state()));
  h_.v().files_context().run.set_batch_running(false);

  // A staged tree, then work that starts while the install is prepared.
  make_tree(root_ / ".tolvane-update/new/tolvane", new_tree_spec());
  catalog_test::write_file(root_ / ".tolvane-update/ready.json", update::write_ready_text({0, 0, 2}));
  tolvane::shell::request_update_install(h_.v(), [&](appdata::UniqueFd) { quit = true; });
  EXPECT_TRUE(std::holds_alternative<view::update::Installing>(h_.v().updates.state()));
  // Set after the request was accepted but before any posted result is handled, so the finished
  // preparation finds the application busy.
  h_.v().files_context().file_view.io_busy = true;  // a file is being read
  ASSERT_TRUE(pump_until([&] { return !std::holds_alternative<view::update::Installing>(h_.v().updates.state()); }));
  EXPECT_TRUE(std::holds_alternative<view::update::Ready>(h_.v().updates.state()));
  EXPECT_FALSE(quit);
  // Going back to ready must leave no plan behind, as the application keeps running and no second
  // run is to follow.
  EXPECT_FALSE(fs::exists(root_ / ".tolvane-update/plan.json"));
}

TEST_F(ViewGlue, AnInstallWithoutAStagedVersionFails) {
  probe();
  // The tree is staged but ready.json is not written, so the preparation has no version to compare
  // the tree with.
  make_tree(root_ / ".tolvane-update/new/tolvane", new_tree_spec());
  h_.v().updates.ready({0, 0, 2});
  bool quit = false;
  tolvane::shell::request_update_install(h_.v(), [&](appdata::UniqueFd) { quit = true; });
  // Leaving the installing state is the sign that the preparation has answered, whether with
  // success or an error.
  ASSERT_TRUE(pump_until([&] { return !std::holds_alternative<view::update::Installing>(h_.v().updates.state()); }));
  const auto* failed = std::get_if<view::update::Failed>(&h_.v().updates.state());
  ASSERT_TRUE(failed);
  // The preparation's own error text reaches the view unchanged.
  EXPECT_EQ(failed->message, "unexpected data: no prepared update version");
  EXPECT_FALSE(quit);
  EXPECT_EQ(button(), "Could not update to 0.0.2");
}

}  // namespace
}  // namespace update_test

namespace update_test {
namespace {

TEST_F(ViewGlue, AReleaseThatTheTreeAlreadyHoldsIsNotOffered) {
  TreeSpec installed;
  installed.key_id = key_a().id();
  // The same version as the published release: an equal version is not newer, so nothing is
  // offered.
  installed.version = "0.0.2";
  // The tree is replaced before the probe, which reads the installed version from it.
  make_tree(tree_, installed);
  probe();
  EXPECT_FALSE(h_.v().updates.available());
  EXPECT_EQ(button(), "hidden");
}

}  // namespace
}  // namespace update_test
