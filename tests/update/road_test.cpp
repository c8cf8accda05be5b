// The update task against a loopback HTTPS download site serving releases made by the test.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>

#include "release_fixture.hpp"
#include "update/apply.hpp"
#include "update/verify.hpp"

namespace update_test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The plain success path that the refusal tests below depart from: publish() puts the release on
// the loopback site, run_task() stages it, and the installed tree stays as it was, because staging
// and swapping are separate steps. The snapshot is taken before the task so that type, mode and
// content of every entry can be compared afterwards.
TEST_F(RoadTest, StagesANewerReleaseBesideTheInstalledTree) {
  const auto before = snapshot(tree_);
  Release r;
  r.archive = release_archive();
  publish(r);
  auto staged = run_task();
  ASSERT_TRUE(staged) << staged.error().text();
  EXPECT_EQ(update::format_version(*staged), "0.0.2");
  const fs::path staging = root_ / ".tolvane-update";
  // The text is compared byte for byte, since a later start reads this file to learn that a staged
  // version waits. It must name the version that was unpacked under new/.
  EXPECT_EQ(catalog_test::read_file(staging / "ready.json"), "{\n  \"version\": \"0.0.2\"\n}");
  EXPECT_TRUE(fs::is_regular_file(staging / "new/tolvane/bin/tolvane"));
  EXPECT_FALSE(fs::exists(staging / r.package_name()));  // the package goes once unpacked
  ASSERT_FALSE(progress_.empty());
  // Progress opens with 0 before any byte has arrived and closes with the full package size. The
  // ASSERT above it guards front() and back(), which are undefined on an empty vector.
  EXPECT_EQ(progress_.front(), 0u);
  EXPECT_EQ(progress_.back(), r.archive.size());
  EXPECT_EQ(snapshot(tree_), before);
}

// Runs the real program twice over, not the task alone. The copy started with --update downloads,
// stages and exits with 0; a second process then replaces the tree and starts the program again.
// That process outlives run(), so the test can learn of the end only through the report file.
TEST_F(RoadTest, InstalledCopyUpdatesItselfAndIsReopenedAsTheNewVersion) {
  const auto before = snapshot(tree_);
  Release r;
  r.archive = release_archive();
  publish(r);
  const fs::path report = dir_ / "report.txt";
  // Must be set before the program starts, because the environment is inherited: the reopened copy
  // writes its version to this path, and that is the signal the loop below waits for.
  set_env("TOLVANE_TEST_APP_REPORT", report.string());
  std::string out;
  ASSERT_EQ(run({(tree_ / "bin/tolvane").string(), "--update"}, &out), 0) << out;
  // Both figures are the archive size, so a package of 5000 bytes has to end with "progress 0.0.2
  // 5000 5000": received and total agree at the end.
  EXPECT_THAT(out, HasSubstr(fmt::format("progress 0.0.2 {0} {0}\n", r.archive.size())));
  EXPECT_THAT(out, HasSubstr("ready 0.0.2\nquitting\n"));
  // The second run swaps once the first has gone, then reopens the program at its path.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Polls every 20 ms and gives up after 30 s. On a timeout the loop simply ends and the
  // comparison after it fails with an empty report, so a swap that never happens cannot hang the
  // suite.
  while (catalog_test::read_file(report).empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(catalog_test::read_file(report), "Tolvane 0.0.2\n");
  ASSERT_EQ(run({(tree_ / "bin/tolvane").string(), "--version"}, &out), 0);
  EXPECT_EQ(out, "Tolvane 0.0.2\n");
  EXPECT_THAT(catalog_test::read_file(tree_ / update::kPackageInfoPath), HasSubstr("\"version\": \"0.0.2\""));
  const fs::path staging = root_ / ".tolvane-update";
  // A finished swap leaves neither the ready note nor a failure note, so the next start has
  // nothing to install again. The plan and the old tree do remain; clean_staging() takes them away
  // later.
  EXPECT_FALSE(fs::exists(staging / "ready.json"));
  EXPECT_FALSE(fs::exists(staging / "failed.txt"));
  EXPECT_TRUE(fs::exists(staging / "plan.json"));
  std::vector<fs::path> old;
  for (const auto& e : fs::directory_iterator(staging))
    if (e.path().filename().string().starts_with("old-")) old.push_back(e.path());
  // Exactly one old- folder: the replaced tree is moved aside once, not deleted. This has to be an
  // ASSERT because old[0] is read next, and the snapshot then proves that the move lost nothing.
  ASSERT_EQ(old.size(), 1u);
  EXPECT_EQ(snapshot(old[0] / "tolvane"), before);
  const std::string log = catalog_test::read_file(dir_ / "data/tolvane/app.log");
  EXPECT_THAT(log, HasSubstr("downloading " + r.package_name() + " for the update to 0.0.2"));
  EXPECT_THAT(log, HasSubstr("update to 0.0.2 installed"));
}

// One way to spoil a good release and the message it must lead to. The name becomes part of the
// test's name, so it has to be unique and made of letters and digits only.
struct Refusal {
  const char* name;
  std::function<void(RoadTest&, Release&)> change;
  std::string text;  // the whole message, or its beginning when it ends with "..."
};

// The parameter is an index into refusals(), not the case itself. The fixture's members are
// protected, which shuts out the free lambdas of the table; these public wrappers give them what
// they need to build an archive.
class RoadRefusal : public RoadTest, public ::testing::WithParamInterface<int> {
 public:
  TreeSpec spec() const { return new_tree_spec(); }
  std::string archive_of(const TreeSpec& s) { return release_archive(s); }
  const std::string& base() const { return site_.base_url; }
};

// A release whose packed tree differs from the good one as `change` says.
std::function<void(RoadTest&, Release&)> tree_change(std::function<void(TreeSpec&)> change) {
  // `change` is captured by value because the returned function is kept in the static table long
  // after tree_change() has returned; a reference would dangle.
  return [change](RoadTest& t, Release& r) {
    // The downcast holds because these functions are called only from the RoadRefusal test body,
    // which passes itself. Calling one with a plain RoadTest would be undefined behaviour.
    auto& self = static_cast<RoadRefusal&>(t);
    TreeSpec s = self.spec();
    change(s);
    // Replaces the good archive. Checksum and signature are left unset and so are made from the
    // new bytes, which lets the release pass both checks and be refused for its contents alone.
    r.archive = self.archive_of(s);
  };
}

// The table is a static inside a function since INSTANTIATE_TEST_SUITE_P asks for its size during
// static initialisation; it is built on that first call. The two size cases fail at different
// steps: 10 bytes too many and the download ends early, 10 too few and exactly that many are
// taken, so the shortened file misses its checksum.
const std::vector<Refusal>& refusals() {
  static const std::vector<Refusal> cases = {
      {"BadSignature", [](RoadTest&, Release& r) { r.signature = key_a().sign("another list"); },
       "the release's checksum list does not have a valid signature of this copy's release key"},
      {"KeyOfAnotherCopy", [](RoadTest&, Release& r) { r.signer = &key_b(); },
       "the release's checksum list does not have a valid signature of this copy's release key"},
      {"ChecksumMismatch",
       [](RoadTest&, Release& r) {
         // Only the sum is wrong. The signature stays unset and is made over this very list, so it
         // verifies and the refusal has to come from comparing the package.
         r.sums = fmt::format("{}  {}\n", catalog_test::sha256_hex("other bytes"), r.package_name());
       },
       "tolvane-0.0.2-linux-x86_64.tar.gz does not match its checksum"},
      {"SizeLarger", [](RoadTest&, Release& r) { r.declared_size = r.archive.size() + 10; },
       "cannot reach the download site: the download ended after ..."},
      {"SizeSmaller", [](RoadTest&, Release& r) { r.declared_size = r.archive.size() - 10; },
       "tolvane-0.0.2-linux-x86_64.tar.gz does not match its checksum"},
      // The manifest is not signed: what it says of the size is held to the ceiling.
      {"SizeBeyondTheCeiling", [](RoadTest&, Release& r) { r.declared_size = update::kMaxPackageBytes + 1; },
       "unexpected data: tolvane-0.0.2-linux-x86_64.tar.gz is said to be 1073741825 bytes, more than the "
       "1073741824 bytes a package may have"},
      {"MalformedManifest", [](RoadTest&, Release& r) { r.manifest = R"({"tag_name": "v0.0.2", "assets": [)"; },
       "unexpected data: ..."},
      {"TrailingText",
       [](RoadTest&, Release& r) { r.manifest = R"({"tag_name": "v0.0.2", "assets": []} trailing)"; },
       "unexpected data: ..."},
      {"AssetOutsideTheSite",
       [](RoadTest&, Release& r) {
         // The asset's URL points to another host than the site under test. One such entry refuses
         // the whole manifest, even though it is not the package of this release.
         r.manifest = R"({"tag_name": "0.0.2", "assets": [{"name": "x.tar.gz", "browser_download_url": "https://example.org/downloads/x.tar.gz", "size": 1}]})";
       },
       "unexpected data: invalid download URL for x.tar.gz"},
      {"NotNewer", [](RoadTest&, Release& r) { r.version = "0.0.1"; },
       "unexpected data: the newest release, 0.0.1, is not newer than 0.0.1"},
      {"TreeOfAnotherKey", tree_change([](TreeSpec& s) { s.key_id = key_b().id(); }),
       "the downloaded app names a different release key"},
      {"TreeOfAnotherApp", tree_change([](TreeSpec& s) { s.app_id = "org.example.Other"; }),
       "the downloaded app has a different application identifier"},
      {"TreeOfAnotherVersion", tree_change([](TreeSpec& s) { s.version = "0.0.3"; }),
       "the signed app version does not match the release version"},
      {"TreeForAnotherPlatform", tree_change([](TreeSpec& s) { s.kind = "linux-arm64"; }),
       "unexpected data: the new package is for linux-arm64, not linux-x86_64"},
  };
  return cases;
}

// Each refusal must leave the tree identical and no ready.json, or a later start would install
// what was just refused. Leftovers elsewhere in the staging folder are not checked here.
TEST_P(RoadRefusal, LeavesTheInstallationUntouched) {
  const Refusal& c = refusals()[static_cast<std::size_t>(GetParam())];
  const auto before = snapshot(tree_);
  Release r;
  r.archive = release_archive();
  // Runs after the good archive is in place, as the size cases compute from its length, and before
  // publish(), which serves whatever the release says by then.
  c.change(*this, r);
  publish(r);
  auto staged = run_task();
  ASSERT_FALSE(staged) << c.name;
  // Drops the three dots and compares the beginning: "unexpected data: ..." becomes the prefix
  // "unexpected data: ". Such cases end in text that depends on the parser or on byte counts.
  if (c.text.ends_with("...")) EXPECT_THAT(staged.error().text(), StartsWith(c.text.substr(0, c.text.size() - 3)));
  else EXPECT_EQ(staged.error().text(), c.text);
  EXPECT_EQ(snapshot(tree_), before);
  EXPECT_FALSE(fs::exists(root_ / ".tolvane-update/ready.json"));
}

// Range leaves out its upper end, so the indices run from 0 to size() - 1 and a case added to the
// table is picked up without a change here.
INSTANTIATE_TEST_SUITE_P(Cases, RoadRefusal, ::testing::Range(0, static_cast<int>(refusals().size())),
                         [](const auto& info) { return refusals()[static_cast<std::size_t>(info.param)].name; });

TEST_F(RoadTest, TrailingTextAfterTheManifestNamesThePosition) {
  Release r;
  r.manifest = R"({"tag_name": "v0.0.2", "assets": []} x)";
  publish(r);
  auto staged = run_task();
  ASSERT_FALSE(staged);
  EXPECT_THAT(staged.error().text(), HasSubstr(" at line 1 column "));
}

TEST_F(RoadTest, ACopyWithoutAReplaceableTreeDownloadsNothing) {
  Release r;
  r.archive = release_archive();
  publish(r);
  // An installation without a bundle stands for a copy whose tree cannot be replaced. The release
  // itself is good, so the refusal can come only from this, and it must come before the package is
  // requested or a staging folder is made.
  installation_.bundle.reset();
  auto staged = run_task();
  ASSERT_FALSE(staged);
  EXPECT_EQ(staged.error().text(), "updates on this system are installed from the download page");
  EXPECT_TRUE(hub_.requests_for("/site/downloads/" + r.package_name()).empty());
  EXPECT_FALSE(fs::exists(root_ / ".tolvane-update"));
}

// Writes the installed package.json anew with the stranger's key id, while the release is signed
// with key_a(). The tree's own key id is checked too: a valid release does not make up for an
// installed copy that names another key.
TEST_F(RoadTest, ACopyThatNamesAnotherKeyIsNotUpdated) {
  TreeSpec installed;
  installed.key_id = key_b().id();
  make_tree(tree_, installed);
  Release r;
  r.archive = release_archive();
  publish(r);
  auto staged = run_task();
  ASSERT_FALSE(staged);
  EXPECT_EQ(staged.error().text(),
            "this copy has no verified release signature; download updates from the download page");
}

TEST_F(RoadTest, DetectsOnlyAWritableTreeOfThisKind) {
  auto found = update::apply::detect_installation(tree_ / "bin/tolvane");
  ASSERT_TRUE(found.bundle);
  // The tree is found by going up from the program: bin/tolvane lies in tree_, and tree_ lies in
  // root_, where the staging folder belongs.
  EXPECT_EQ(*found.bundle, tree_);
  EXPECT_EQ(found.root, root_);
  EXPECT_FALSE(update::apply::detect_installation(dir_ / "build/tolvane").bundle);  // a build folder
  EXPECT_EQ(update::staging_folder(found), root_ / ".tolvane-update");
  // Neither is refused for its place: the tree can be replaced, a build folder is no tree.
  EXPECT_FALSE(update::apply::refused_tree(tree_ / "bin/tolvane"));
  EXPECT_FALSE(update::apply::refused_tree(dir_ / "build/tolvane"));
}

TEST_F(RoadTest, AFullDiskFailsWithTheSystemTextAndLeavesTheTree) {
  // The volume holds 160 * 1024 = 163840 bytes. The installed program is a one-line script so that
  // the tree fits, while the release carries the real program and its archive alone is larger than
  // the volume.
  SmallVolume volume(dir_ / "small", "160k");
  if (!volume.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  root_ = dir_ / "small";
  tree_ = root_ / "tolvane";
  TreeSpec installed;
  installed.key_id = key_a().id();
  catalog_test::write_file(dir_ / "tiny", "#!/bin/sh\n");
  installed.executable = dir_ / "tiny";
  make_tree(tree_, installed);
  // The fixture's installation still names the tree on the ordinary disk, so it is replaced by one
  // on the small volume: kind, parent folder, program, tree, in this order.
  installation_ = update::Installation{update::own_kind(), root_, tree_ / "bin/tolvane", tree_};
  const auto before = snapshot(tree_);
  Release r;
  r.archive = release_archive();
  ASSERT_GT(r.archive.size(), 160u * 1024u);
  publish(r);
  auto staged = run_task();
  ASSERT_FALSE(staged);
  EXPECT_EQ(staged.error().text(), "cannot write next to the app: No space left on device");
  EXPECT_EQ(snapshot(tree_), before);
  EXPECT_FALSE(fs::exists(root_ / ".tolvane-update/ready.json"));
  // The room is looked at first: nothing was downloaded into a volume it would fill.
  EXPECT_TRUE(hub_.requests_for("/site/downloads/" + r.package_name()).empty());
}

TEST_F(RoadTest, AReadOnlyVolumeIsRefusedBeforeAnyDownload) {
  SmallVolume volume(dir_ / "ro", "1m");
  if (!volume.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  ASSERT_TRUE(make_read_only_tree(volume, dir_ / "ro/tolvane", dir_ / "tiny"));
  // The tree is found, but its place refuses the replacement: the update dialog says so.
  EXPECT_FALSE(update::apply::detect_installation(dir_ / "ro/tolvane/bin/tolvane").bundle);
  EXPECT_EQ(update::apply::refused_tree(dir_ / "ro/tolvane/bin/tolvane"), dir_ / "ro/tolvane");
  // Detection has just returned no bundle for this tree, so the installation is put together by
  // hand. Otherwise the task would stop at the missing bundle and never reach its own check of the
  // location.
  installation_ = update::Installation{update::own_kind(), dir_ / "ro", dir_ / "ro/tolvane/bin/tolvane", dir_ / "ro/tolvane"};
  Release r;
  r.archive = release_archive();
  publish(r);
  auto staged = run_task();
  ASSERT_FALSE(staged);
  EXPECT_EQ(staged.error().text(), "the app cannot be replaced in its current location");
  // The text is the same for every reason a location is refused here, so the reason is compared as
  // well; it alone tells a read-only volume from a folder without write permission.
  EXPECT_EQ(staged.error().reason(), update::LocationReason::ReadOnlyVolume);
  EXPECT_TRUE(hub_.requests_for("/site/downloads/" + r.package_name()).empty());
}

TEST_F(RoadTest, ATreeItsUserCannotWriteIsRefused) {
  // As root every folder is writable: the check runs as an ordinary user in a child.
  fs::permissions(tree_, fs::perms(0555));
  // The user is changed in a child because a process that has given up root cannot take it back,
  // and the rest of the suite still needs its rights. The child reports through its exit status: 0
  // for the expected refusal, 1 for any other answer, 3 when the user could not be changed.
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The folders are handed to the new user first, so what stands in the way is the 0555 mode of
    // the tree and not its owner.
    if (::geteuid() == 0) {
      ::chown(dir_.path().c_str(), 65534, 65534);
      ::chown(root_.c_str(), 65534, 65534);
      ::chown(tree_.c_str(), 65534, 65534);
      // The group goes first: after setuid() the process no longer has the right to change it.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    }
    // The child leaves through _exit(), which skips exit handlers and destructors. A normal return
    // would run the rest of the test and the fixture's teardown a second time, on the parent's
    // files.
    auto where = update::check_location(installation_);
    ::_exit(!where && where.error().reason() == update::LocationReason::FolderNotWritable &&
                    where.error().text() == "the app cannot be replaced in its current location"
                ? 0
                : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Write permission comes back before teardown, since an ordinary user cannot delete entries from
  // a 0555 folder.
  fs::permissions(tree_, fs::perms(0755));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// What lies in a staging folder the updater did not make is not its own: a link to another
// folder, or a folder of another user, is neither emptied nor written into.
class ForeignStaging : public RoadTest, public ::testing::WithParamInterface<bool> {};

// With true, the staging path is a link to a documents folder; with false, it is a real folder
// given to user 65534. The chown has to succeed, so the second case needs a process that may give
// files away.
TEST_P(ForeignStaging, IsLeftAsItIsAndTheDownloadRefused) {
  const bool link = GetParam();
  const fs::path other = link ? dir_ / "documents" : root_ / ".tolvane-update";
  // The contents bear the names the updater uses itself: new/, ready.json, failed.txt. An ordinary
  // clean-up would remove them, so they survive only if the owner and kind of the folder are
  // looked at before the names in it.
  fs::create_directories(other / "new/tolvane");
  catalog_test::write_file(other / "thesis.txt", "years of work");
  catalog_test::write_file(other / "new/tolvane/notes.txt", "more work");
  catalog_test::write_file(other / "ready.json", R"({"version": "0.0.1"})");
  catalog_test::write_file(other / "failed.txt", "x");
  if (link) fs::create_directory_symlink(other, root_ / ".tolvane-update");
  else ASSERT_EQ(::system(("chown -R 65534:65534 '" + other.string() + "'").c_str()), 0);
  const auto before = snapshot(other);
  Release r;
  r.archive = release_archive();
  publish(r);
  auto staged = run_task();
  ASSERT_FALSE(staged);
  EXPECT_EQ(staged.error().kind(), update::UpdateErrorKind::CannotWrite);
  EXPECT_EQ(staged.error().text(), link ? "cannot write next to the app: Too many levels of symbolic links"
                                        : "cannot write next to the app: Operation not permitted");
  EXPECT_EQ(snapshot(other), before);
  // The link must still be a link: replacing it with a fresh folder would leave `other` unchanged
  // too, yet would destroy what the user put there.
  EXPECT_EQ(fs::is_symlink(root_ / ".tolvane-update"), link);
  EXPECT_TRUE(hub_.requests_for("/site/downloads/" + r.package_name()).empty());
  // Nor does a failed verification withdraw anything from it, nor the note read from it count.
  EXPECT_FALSE(update::last_failure(installation_));
  // This new/tolvane holds nothing but notes.txt, so verification fails. The snapshot after it
  // shows that the failure does not remove the rejected tree, as it lies in someone else's folder.
  EXPECT_FALSE(update::verify_new_bundle(installation_, {key_a().id(), std::string(update::kAppId), {0, 0, 1}},
                                         other / "new/tolvane", {0, 0, 2}));
  EXPECT_EQ(snapshot(other), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, ForeignStaging, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "ALink" : "AnotherUsersFolder"; });

// The download reads no more than the manifest's size, whatever the server sends.
TEST_F(RoadTest, ADownloadTakesOnlyTheManifestSize) {
  const std::string big = catalog_test::synthetic_bytes(8 << 20);
  hub_.serve_file("/site/downloads/big.tar.gz", big);
  const fs::path file = dir_ / "big.tar.gz";
  // 4096 is the size the manifest would give; the server offers 8 MiB. The call succeeds with the
  // digest of the first 4096 bytes, so a wrong size is found later, when that digest is compared
  // with the signed list.
  auto digest = update::download_package(update::Client(), site_.download_url("big.tar.gz"), 4096, file, {0, 0, 2}, {});
  ASSERT_TRUE(digest) << digest.error().text();
  EXPECT_EQ(*digest, catalog_test::sha256_hex(big.substr(0, 4096)));
  EXPECT_EQ(fs::file_size(file), 4096u);
}

// A server that sends a byte now and then cannot keep the download going: below the low-speed
// limit (here 100 bytes per second over 2 s; the task's own is kStalledBelow) it is ended.
TEST_F(RoadTest, AStalledDownloadIsEndedWithTheSiteError) {
  catalog_test::HubResponse slow;
  slow.body = std::string(4096, 'x');
  // One byte every 200 ms is about 5 bytes per second, far below the limit of 100. The full 4096
  // bytes would take over 13 minutes, so the test ends soon only if the limit works.
  slow.chunk = 1;
  slow.pace = std::chrono::milliseconds(200);
  hub_.route("/site/downloads/slow.tar.gz", slow);
  const update::Client client(update::LowSpeed{100, std::chrono::seconds(2)});
  auto digest = update::download_package(client, site_.download_url("slow.tar.gz"), 4096, dir_ / "slow.tar.gz",
                                         {0, 0, 2}, {});
  ASSERT_FALSE(digest);
  EXPECT_EQ(digest.error().kind(), update::UpdateErrorKind::SiteUnreachable);
  EXPECT_THAT(digest.error().text(), StartsWith("cannot reach the download site: timed out"));
  // The task's own limit is not waited for, only checked to be in force: at zero bytes per second
  // no transfer could ever count as too slow.
  EXPECT_GT(update::kStalledBelow.bytes_per_second, 0);
  EXPECT_GT(update::kStalledBelow.over.count(), 0);
}

}  // namespace
}  // namespace update_test
