#pragma once

#include <string>

namespace engine_test {

// Path of a model written by make-test-model at build time.
std::string model(const std::string& name);
// A fresh file in a per-test temporary folder.
std::string temp_file(const std::string& name, const std::string& content);

}  // namespace engine_test
