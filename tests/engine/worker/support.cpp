/*
 * Supplies tests with paths of models in the ENGINE_TEST_MODELS folder and with small files
 * written to disk.
 */
#include "support.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace engine_test {

std::string model(const std::string& name) { return std::string(ENGINE_TEST_MODELS) + "/" + name + ".gguf"; }

std::string temp_file(const std::string& name, const std::string& content) {
  // The folder is made once, on the first call; if mkdtemp fails, files go to /tmp itself.
  static const std::filesystem::path dir = [] {
    char tmpl[] = "/tmp/engine-test-XXXXXX";
    const char* d = mkdtemp(tmpl);
    return std::filesystem::path(d ? d : "/tmp");
  }();
  const auto path = dir / name;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f) {
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
  }
  return path.string();
}

}  // namespace engine_test
