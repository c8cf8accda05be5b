#pragma once

// What the update suites share: test release keys, installation trees, release archives
// packed by tar, and a loopback HTTPS download site serving a release.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <array>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/catalog/fake_hub.hpp"
#include "engine/catalog/test_support.hpp"
#include "support/small_volume.hpp"
#include "update/lib.hpp"
#include "update/site.hpp"
#include "update/staged.hpp"

namespace update_test {

namespace fs = std::filesystem;
using catalog_test::TempDir;

struct TestKey {
  std::array<std::uint8_t, 32> secret{};
  update::PublicKey pub{};
  std::string pub_hex() const;
  std::string id() const { return update::key_id(pub); }
  std::string sign(std::string_view message) const;  // 128 hexadecimal digits
};
// Two fixed keys: the one the running copy trusts and a stranger's.
const TestKey& key_a();
const TestKey& key_b();

struct TreeSpec {
  std::string version = "0.0.1";
  std::string key_id;
  std::string app_id = std::string(update::kAppId);
  std::string kind = update::own_kind();
  fs::path executable = UPDATE_TEST_APP_OLD;
};
// bin/tolvane, lib/, share/tolvane/package.json.
void make_tree(const fs::path& tree, const TreeSpec& spec);
// Every entry below the folder with its type, mode and content: equal snapshots, equal trees.
std::map<std::string, std::string> snapshot(const fs::path& folder);
// Runs a program (no shell) and returns its exit status; standard output into `out`.
int run(const std::vector<std::string>& argv, std::string* out = nullptr, const fs::path& cwd = {});
// tar czf out -C folder name
void pack(const fs::path& folder, const std::string& name, const fs::path& out);

// The download site of one release on a loopback HTTPS fake.
struct Release {
  std::string version = "0.0.2";
  std::string archive;                          // the package bytes
  std::optional<std::string> sums;              // SHA256SUMS.txt; made from the archive when unset
  std::optional<std::string> signature;         // its signature; made with `signer` when unset
  const TestKey* signer = nullptr;              // key_a() when unset
  std::optional<std::uint64_t> declared_size;   // the manifest's size of the package
  std::optional<std::string> manifest;          // the whole manifest text, when a test writes it
  std::string package_name() const;
};

class RoadTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The release tree (the installed one with a higher version and the new program) packed.
  std::string release_archive(const TreeSpec& spec);
  std::string release_archive() { return release_archive(new_tree_spec()); }
  TreeSpec new_tree_spec() const;
  void publish(const Release& release);
  std::expected<update::ReleaseVersion, update::UpdateError> run_task();

  TempDir dir_;
  catalog_test::FakeHub hub_;
  fs::path root_;
  fs::path tree_;
  update::Installation installation_;
  update::Site site_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
  std::vector<std::uint64_t> progress_;
  int releases_ = 0;

  void set_env(const char* name, const std::string& value);
};

using tolvane_test::SmallVolume;

// An installed tree that trusts key_a() at `tree` on the volume (its program the small script
// `program`), and the volume made read-only; false when it cannot be.
inline bool make_read_only_tree(SmallVolume& volume, const fs::path& tree, const fs::path& program) {
  TreeSpec installed;
  installed.key_id = key_a().id();
  catalog_test::write_file(program, "#!/bin/sh\n");
  installed.executable = program;
  make_tree(tree, installed);
  return volume.make_read_only();
}

}  // namespace update_test
