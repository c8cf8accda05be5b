// Content streams with inline images.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "folivar/parser.hpp"

// The parse result is dropped, so an input counts as failing only by a crash or sanitizer report.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)folivar::parser::content(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
