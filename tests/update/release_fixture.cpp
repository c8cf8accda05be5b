/*
 * Sets up an installed program, a local site and signed releases, so that update tests can run the
 * real update check against them. SetUp builds the installed tree and points the environment at
 * the local hub; a test then packs a new tree with release_archive, offers it with publish and
 * starts the check with run_task. Two fixed key pairs sign the checksum lists, and snapshot
 * describes a folder so that its states can be compared. Environment changes go through set_env,
 * which lets TearDown undo them.
 */
#include "release_fixture.hpp"

#include <nettle/eddsa.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include <fmt/format.h>

#include <fcntl.h>

extern char** environ;

namespace update_test {

namespace {

TestKey make_key(std::uint8_t fill) {
  TestKey k;
  // The secret bytes count up from fill, such as 0x11, 0x12, 0x13, so the pair is the same in
  // every run. They must be complete before the public key is derived from them.
  for (std::size_t i = 0; i < k.secret.size(); ++i) k.secret[i] = static_cast<std::uint8_t>(fill + i);
  ed25519_sha512_public_key(k.pub.data(), k.secret.data());
  return k;
}

}  // namespace

std::string TestKey::pub_hex() const { return update::to_hex(pub); }

std::string TestKey::sign(std::string_view message) const {
  std::array<std::uint8_t, ED25519_SIGNATURE_SIZE> sig{};
  ed25519_sha512_sign(pub.data(), secret.data(), message.size(), reinterpret_cast<const std::uint8_t*>(message.data()),
                      sig.data());
  // The 64 signature bytes become 128 hexadecimal digits and a newline, the form in which publish
  // serves the signature file.
  return update::to_hex(sig) + "\n";
}

const TestKey& key_a() {
  static const TestKey k = make_key(0x11);
  return k;
}
const TestKey& key_b() {
  static const TestKey k = make_key(0x62);
  return k;
}

void make_tree(const fs::path& tree, const TreeSpec& spec) {
  fs::create_directories(tree / "bin");
  fs::create_directories(tree / "lib");
  fs::create_directories(tree / "share/tolvane");
  fs::copy_file(spec.executable, tree / "bin/tolvane", fs::copy_options::overwrite_existing);
  // Sets the mode explicitly, so it does not depend on that of the copied executable.
  fs::permissions(tree / "bin/tolvane", fs::perms(0755));
  // The version in this text makes trees of different versions differ even where their executables
  // are the same.
  catalog_test::write_file(tree / "lib/notes.txt", "library of " + spec.version + "\n");
  // The listed entries are the three top folders made above and have to stay in step with them.
  update::PackageInfo info{spec.kind, {"bin", "lib", "share"}, spec.version, spec.key_id, spec.app_id};
  catalog_test::write_file(tree / update::kPackageInfoPath, update::write_package_info_text(info));
}

// Equal maps mean the same paths, modes, file contents and link targets; times and owners are not
// compared. A folder that does not exist gives an empty map.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  if (!fs::exists(folder, ec)) return out;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const auto rel = fs::relative(it->path(), folder).string();
    struct stat st{};
    ::lstat(it->path().c_str(), &st);
    // The mode includes the file type: a regular file with rights 755 gives "100755", a folder
    // "40755". As lstat is used, a link is described itself, not its target.
    std::string value = fmt::format("{:o}", st.st_mode);
    if (S_ISREG(st.st_mode)) value += " " + catalog_test::sha256_hex(catalog_test::read_file(it->path()));
    if (S_ISLNK(st.st_mode)) value += " -> " + fs::read_symlink(it->path()).string();
    out[rel] = value;
  }
  return out;
}

// Returns the exit status, 128 plus the signal number for a killed program (137 for SIGKILL), or
// -1 if the pipe or the start failed. Standard error is not captured. argv[0] must be a path,
// since posix_spawn does not search PATH.
int run(const std::vector<std::string>& argv, std::string* out, const fs::path& cwd) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  // The folder changes before the program is started, so a relative argv[0] is looked up from cwd.
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int err = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  // The output is read to its end before waiting, as a child facing a full pipe would block and
  // never exit. The end arrives only because the parent has closed its own writing end.
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  if (out) *out = text;
  // Without a child there is nothing to wait for; the read above ended at once, as no writer was
  // left.
  if (err != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void pack(const fs::path& folder, const std::string& name, const fs::path& out) {
  // With -C the archive's paths start at name instead of the full path. A failed ASSERT leaves
  // just this function, so the caller goes on.
  ASSERT_EQ(run({"/usr/bin/tar", "--owner=0", "--group=0", "-czf", out.string(), "-C", folder.string(), name}), 0);
}

std::string Release::package_name() const {
  // The version is dereferenced unchecked, so it must be one that parse_version accepts.
  return update::package_name(*update::parse_version(version), update::own_kind());
}

void RoadTest::set_env(const char* name, const std::string& value) {
  const char* old = std::getenv(name);
  // The old value is copied before setenv can invalidate the pointer; nullopt records that the
  // variable was not set.
  saved_env_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  ::setenv(name, value.c_str(), 1);
}

// The order matters: the hub must run before its address is known, and the variables must be set
// before current_site reads them.
void RoadTest::SetUp() {
  hub_.use_in_process();
  root_ = dir_ / "opt";
  tree_ = root_ / "tolvane";
  TreeSpec installed;
  installed.key_id = key_a().id();
  make_tree(tree_, installed);
  installation_ = update::Installation{update::own_kind(), root_, tree_ / "bin/tolvane", tree_};
  set_env("TOLVANE_UPDATE_URL", hub_.base_url() + "/site/");
  set_env("TOLVANE_UPDATE_KEY", key_a().pub_hex());
  set_env("XDG_DATA_HOME", (dir_ / "data").string());
  site_ = *update::current_site();
}

void RoadTest::TearDown() {
  // Undone in reverse, so a variable set twice ends at its first value: with entries "old" and
  // "a", "a" is restored first and "old" last.
  for (auto it = saved_env_.rbegin(); it != saved_env_.rend(); ++it) {
    if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
    else ::unsetenv(it->first.c_str());
  }
}

TreeSpec RoadTest::new_tree_spec() const {
  TreeSpec spec;
  // One step above the 0.0.1 of the build, so the check finds a newer release.
  spec.version = "0.0.2";
  spec.key_id = key_a().id();
  spec.executable = UPDATE_TEST_APP_NEW;
  return spec;
}

std::string RoadTest::release_archive(const TreeSpec& spec) {
  // The counter gives each call a folder of its own, so several releases can be built in one test.
  const fs::path work = dir_ / fmt::format("release-{}", ++releases_);
  make_tree(work / "tolvane", spec);
  pack(work, "tolvane", work / "package.tar.gz");
  return catalog_test::read_file(work / "package.tar.gz");
}

void RoadTest::publish(const Release& r) {
  const std::string name = r.package_name();
  // Each part is derived from the one before unless the release overrides it: the sums from the
  // archive, the signature from the sums, the manifest from their sizes. A replaced checksum list
  // is therefore still validly signed, unless the signature or signer is replaced too.
  const std::string sums = r.sums ? *r.sums : fmt::format("{}  {}\n", catalog_test::sha256_hex(r.archive), name);
  const std::string sig = r.signature ? *r.signature : (r.signer ? *r.signer : key_a()).sign(sums);
  const std::string base = site_.base_url;
  const auto asset = [&](const std::string& n, std::uint64_t size) {
    return fmt::format(R"({{"name": "{}", "browser_download_url": "{}downloads/{}", "size": {}}})", n, base, n, size);
  };
  // declared_size can make the manifest state a size other than that of the archive served below.
  const std::string manifest =
      r.manifest ? *r.manifest
                 : fmt::format(R"({{"tag_name": "v{}", "assets": [{}, {}, {}]}})", r.version,
                               asset(name, r.declared_size.value_or(r.archive.size())),
                               asset("SHA256SUMS.txt", sums.size()), asset("SHA256SUMS.txt.sig", sig.size()));
  hub_.route("/site/releases/latest.json", catalog_test::HubResponse::json(manifest));
  hub_.serve_file("/site/downloads/" + name, r.archive);
  hub_.serve_file("/site/downloads/SHA256SUMS.txt", sums);
  hub_.serve_file("/site/downloads/SHA256SUMS.txt.sig", sig);
}

std::expected<update::ReleaseVersion, update::UpdateError> RoadTest::run_task() {
  // Cleared first, so the list holds the received amounts of the latest run only.
  progress_.clear();
  return update::check_for_update(installation_, site_, [&](std::uint64_t received, std::uint64_t, const auto&) {
    progress_.push_back(received);
  });
}

}  // namespace update_test
