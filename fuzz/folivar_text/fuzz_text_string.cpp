// Text strings in every encoding, and the named UTF-16 code decoding.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "folivar/encodings.hpp"
#include "folivar/text_string.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto text = folivar::object::decode_text_string(folivar::Object::string(in));
  if (text) (void)folivar::text_string::to_pdfdoc(*text);
  (void)folivar::encodings::decode_text(folivar::FontEncoding{folivar::NamedEncoding{"UniGB-UCS2-H"}}, in);
  return 0;
}
