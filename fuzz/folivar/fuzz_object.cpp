// Object syntax: direct objects, indirect objects with streams, and the
// writer's output read back.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "folivar/parser.hpp"
#include "folivar/writer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  if (auto o = folivar::parser::direct_object(in, folivar::parser::kNestingLimit)) {
    std::string text = folivar::writer::to_bytes(o->first);
    auto back = folivar::parser::direct_object(text, folivar::parser::kNestingLimit + 1);
    if (!back) __builtin_trap();
  }
  folivar::VisitedSet visited;
  (void)folivar::parser::indirect_object(in, 0, std::nullopt, nullptr, visited, true, std::nullopt);
  return 0;
}
