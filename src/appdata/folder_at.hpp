#pragma once

// Work inside an open folder: listing it, and removing an entry with everything below it
// never through a symbolic link: a link is removed itself, a folder is opened without
// following one and emptied through its descriptor, so a path swapped meanwhile for a link
// to another folder is not followed into it.

#include <expected>
#include <string>
#include <vector>

namespace appdata {

// The names in the folder, without "." and ".."; read through a duplicate descriptor, so the
// caller's keeps its offset and stays open. The errno value on failure.
std::expected<std::vector<std::string>, int> list_names_at(int dir_fd);

// Removes `name` in the folder `dir_fd`, depth first. Goes on past entries it cannot remove
// and returns the errno value of the first failure, 0 when all is gone (a missing `name`
// counts as gone).
int remove_at(int dir_fd, const std::string& name);

}  // namespace appdata
