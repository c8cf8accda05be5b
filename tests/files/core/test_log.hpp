#pragma once

#include <string>
#include <vector>

namespace files_test {

// The log lines written since the last call, oldest first.
std::vector<std::string> take_log_lines();

}  // namespace files_test
