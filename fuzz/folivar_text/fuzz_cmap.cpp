// ToUnicode CMap programs, and the decoding of the input's own bytes with
// whatever map they make.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "folivar/encodings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto map = folivar::UnicodeCMap::parse(in);
  if (map) {
    folivar::FontEncoding enc{std::make_shared<const folivar::UnicodeCMap>(std::move(*map))};
    (void)folivar::encodings::decode_text(enc, in.substr(0, 64));
  }
  return 0;
}
