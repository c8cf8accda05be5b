// Worker messages from arbitrary bytes: reading never fails other than with an
// I/O error, and whatever is read writes back to a body that reads as the same value.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "files/pdf/worker/protocol.hpp"

namespace w = files::pdf::worker;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  if (auto request = w::decode_request(body)) {
    auto again = w::decode_request(w::encode_request(*request));
    if (!again || !(*again == *request)) std::abort();
  }
  if (auto reply = w::decode_reply(body)) {
    auto again = w::decode_reply(w::encode_reply(*reply));
    if (!again || !(*again == *reply)) std::abort();
    for (const w::Request& r : {w::Request(w::ReviewRequest{}), w::Request(w::SaveRequest{})}) {
      (void)w::check_reply(r, *reply);
    }
  }
  return 0;
}
