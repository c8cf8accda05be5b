#pragma once

// Whole files in tests: written with exactly the given bytes, read back whole.

#include <filesystem>
#include <string>
#include <string_view>

namespace tolvane_test {

// Replaces the file's content with the bytes; throws when the file cannot be written (the test
// then fails with the message).
void write_file(const std::filesystem::path& path, std::string_view bytes);

// The file's bytes; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

}  // namespace tolvane_test
