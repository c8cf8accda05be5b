/*
 * Finds the installed tree an executable runs from and turns a staged update into a plan for the
 * installer. detect_installation and refused_tree read the same result of tree_of from opposite
 * sides: one keeps the tree if its location passes the check, the other names it if it does not.
 * apply_prepared_update needs the bundle that the first one leaves set, and hands out its plan
 * only after the location, identity, version and new bundle have been checked.
 */
#include "update/apply.hpp"

#include <chrono>

#include <fmt/format.h>

#include "update/site.hpp"
#include "update/verify.hpp"

namespace update::apply {

namespace fs = std::filesystem;

namespace {

// The installation of the executable with its tree as the bundle, the location not checked;
// no bundle when the executable does not lie in a tree of this build's kind.
Installation tree_of(const fs::path& executable) {
  Installation installation{own_kind(), {}, executable, std::nullopt};
  // The tree is two levels above the executable and root one above that: for /opt/app/x/prog, the
  // tree is /opt/app and root /opt. Root is set even when no bundle is found.
  const fs::path tree = executable.parent_path().parent_path();
  installation.root = tree.parent_path();
  if (executable.parent_path().filename() != kExecutableFolder || tree.filename().empty()) return installation;
  auto info = read_package_info(tree / kPackageInfoPath);
  if (!info || info->kind != installation.kind) return installation;
  installation.bundle = tree;
  return installation;
}

}  // namespace

Installation detect_installation(const fs::path& executable) {
  Installation installation = tree_of(executable);
  if (installation.bundle && !check_location(installation)) installation.bundle.reset();
  return installation;
}

std::optional<fs::path> refused_tree(const fs::path& executable) {
  const Installation installation = tree_of(executable);
  if (!installation.bundle || check_location(installation)) return std::nullopt;
  return installation.bundle;
}

std::expected<install::PreparedInstall, UpdateError> apply_prepared_update(const Installation& installation) {
  if (!installation.bundle) return std::unexpected(UpdateError::download_page_only());
  const fs::path staging = staging_folder(installation), new_folder = staging / "new";
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 gives a negative count, which is raised to 0 so that the folder name
  // stays plain.
  const long long seconds = std::max<long long>(0, std::chrono::duration_cast<std::chrono::seconds>(now).count());
  const fs::path old = staging / fmt::format("old-{}", seconds);
  const fs::path exe_name = installation.executable.filename();
  if (exe_name.empty()) return std::unexpected(UpdateError::not_from_package(installation.executable.string()));
  auto new_tree = find_app_bundle(new_folder);
  if (!new_tree) return std::unexpected(new_tree.error());
  // The new tree must hold an executable under the installed one's file name; that copy is
  // returned as the installer.
  const fs::path installer = *new_tree / kExecutableFolder / exe_name;
  const fs::path& tree = *installation.bundle;
  Plan plan;
  plan.remove = {tree};
  plan.place = {{*new_tree, tree}};
  plan.old = old;
  // The relaunch runs the new tree's executable at the installed path.
  plan.launch = {(tree / kExecutableFolder / exe_name).string()};
  plan.failed = staging / "failed.txt";
  plan.done = {staging / "ready.json"};
  std::error_code ec;
  if (!fs::is_regular_file(installer, ec))
    return std::unexpected(UpdateError::unexpected_data(fmt::format("the new package has no {}", installer.string())));
  // Checked again because the location may have changed since the installation was detected.
  if (auto where = check_location(installation); !where) return std::unexpected(where.error());
  auto site = current_site();
  const auto identity = read_identity(tree);
  // The installed copy must name the same key as the current site, otherwise the update stops
  // here.
  if (!site || !identity || identity->key_id != key_id(site->key)) return std::unexpected(UpdateError::unsigned_copy());
  // The version that the check staged; neither an unreadable ready.json nor one that does not
  // read says which.
  std::optional<ReleaseVersion> staged;
  if (auto ready_bytes = read_file(staging / "ready.json"))
    if (auto version = read_ready(*ready_bytes)) staged = *version;
  if (!staged) return std::unexpected(UpdateError::unexpected_data("no prepared update version"));
  // Comes last because it compares the new tree against both the installed identity and the staged
  // version found above.
  if (auto verified = verify_new_bundle(installation, *identity, *new_tree, *staged); !verified)
    return std::unexpected(verified.error());
  return install::PreparedInstall{std::move(plan), installer, staging / "plan.json"};
}

}  // namespace update::apply
