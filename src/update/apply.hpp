#pragma once

// The preparation of an install, away from the interface: the plan for the staged tree and
// the last checks before the application hands over to its second run. And the record of
// where the running copy lives.

#include <expected>
#include <filesystem>
#include <optional>

#include "update/error.hpp"
#include "update/install.hpp"
#include "update/staged.hpp"

namespace update::apply {

// The installation of the executable: a tree that holds it as bin/{name} beside
// share/tolvane/package.json of this build's kind, in a place that its user can replace, has
// its bundle set; a copy that runs from a build folder, or from a tree the user cannot write
// (a system package), has none and is updated from the download page.
Installation detect_installation(const std::filesystem::path& executable);
// The tree the executable runs from when its place refuses the tree's replacement (a folder its
// user cannot write, a read-only volume): the reason `detect_installation` left it out. None
// for a tree that can be replaced and for a copy that runs from no tree of this build's kind.
std::optional<std::filesystem::path> refused_tree(const std::filesystem::path& executable);

std::expected<install::PreparedInstall, UpdateError> apply_prepared_update(const Installation& installation);

}  // namespace update::apply
