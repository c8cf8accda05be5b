/*
 * Writes and reads whole files through binary streams, so that no byte is translated on the way.
 */
#include "support/files.hpp"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tolvane_test {

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so a failure that shows only then, such as a full disk, still
  // reaches the check below.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace tolvane_test
