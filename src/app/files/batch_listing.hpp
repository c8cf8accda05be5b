#pragma once

// The listing of picked or dropped paths for the batch: folders expanded into the files they
// hold that can be translated, in natural order, without the files already listed.

#include <compare>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/files/state.hpp"

namespace tolvane::files {

// The inputs of the given paths: folders expanded into their supported files (not
// recursively), hidden, empty and likely-translation files left out, at most 200 a folder,
// in natural order, duplicates of `known` and of each other removed.
BatchListing list_folder(const std::vector<std::filesystem::path>& paths,
                         const std::vector<std::filesystem::path>& known);
// The paths already added to a batch, and the files they name (device and inode numbers).
struct BatchPathMemory {
  std::set<std::string> paths;
  std::set<std::pair<std::uint64_t, std::uint64_t>> identities;
};
// True when the path names a file not seen before (by its canonical path, then by identity).
bool remember_batch_path(BatchPathMemory& memory, const std::filesystem::path& path);

// Natural order of file names (digits as numbers, case folded), then the whole paths.
std::strong_ordering compare_inputs(const std::filesystem::path& a, const std::filesystem::path& b);
// A file named like a translation this program made of a file beside it.
bool likely_translation(const std::filesystem::path& path);

}  // namespace tolvane::files
