#pragma once

// The local chat-completions endpoint of one engine run: a strict HTTP/1.1
// server on 127.0.0.1, reachable only under a secret path token drawn for the
// run, that answers the model list and chat completions. Each completion's user
// text goes to the application as an EndpointRequest; its answer becomes the
// completion. One request per connection; every refusal has a fixed status.
// Connections are taken as they come and read side by side (a bounded number, each with a
// short deadline for its request head from its start, refused as soon as its first bytes
// cannot begin a request line, and those of other users holding only a share of the places),
// so that slow or silent peers cannot hold the engine's requests back; the completions then
// reach the application one after the other.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "appdata/unique_fd.hpp"
#include "babeldoc/events.hpp"
#include "babeldoc/io_error.hpp"

namespace babeldoc::endpoint {

inline constexpr std::size_t kHeadLimit = 16384;
inline constexpr std::size_t kBodyLimit = 1048576;

struct EndpointListener {
  std::string token;  // 32 lowercase hexadecimal digits; never logged
  appdata::UniqueFd socket;
  std::uint16_t port = 0;
};

struct Counters {
  std::uint64_t translated = 0;
  std::uint64_t unit_failures = 0;
  std::uint64_t fatal = 0;
  std::uint64_t rejected = 0;
  std::uint64_t dropped = 0;
};

using Flag = std::shared_ptr<std::atomic<bool>>;

std::expected<EndpointListener, IoErrorKind> bind();

// "http://127.0.0.1:{port}/{token}/v1"
std::string base_address(const EndpointListener& listener);

// Serves until the endpoint stop flag is set; returns the counters. The completions are
// handed off on a thread of its own ("babeldoc-handoff"), joined before this returns.
Counters serve(const EndpointListener& listener, const Flag& endpoint_stop, const Flag& run_stop,
               const EventSender& events);

// Sends one Request event and waits for its answer in 50 ms slices while
// neither stop flag is set.
EndpointReply request_translation(std::string text, const Flag& endpoint_stop, const Flag& run_stop,
                                  const EventSender& events);

// The reason text of a status ("OK", "Not Found", ...; "Error" for any other).
std::string_view reason(int status);

// The error body of a status: {"error":{"message":reason,"type":"local_endpoint"}}.
std::string error_body(int status);

}  // namespace babeldoc::endpoint
