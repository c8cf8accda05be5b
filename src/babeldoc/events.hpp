#pragma once

// What an engine run tells the application: the endpoint's translation
// requests, progress, and one final report.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "babeldoc/channel.hpp"
#include "babeldoc/io_error.hpp"
#include "babeldoc/outcome.hpp"

namespace babeldoc {

// The application's answer to one endpoint request.
namespace reply {
struct Text { std::string text; };
struct UnitFailed {};
struct Failed {};
}  // namespace reply
using EndpointReply = std::variant<reply::Text, reply::UnitFailed, reply::Failed>;

// One text the engine asked the endpoint to translate, and where the answer goes.
struct EndpointRequest {
  std::string text;
  OneShot<EndpointReply>::Sender reply;
};

struct RunFinished {
  // Ok and Partial only: the output PDF's bytes, or the kind that stopped reading it.
  std::optional<std::variant<std::string, IoErrorKind>> output_bytes;
  std::chrono::nanoseconds elapsed{0};
  RunOutcome outcome;
};

namespace event {
struct Request { EndpointRequest request; };
struct Progress { float overall = 0; };
struct Finished { RunFinished finished; };
}  // namespace event
using RunEvent = std::variant<event::Request, event::Progress, event::Finished>;

using EventChannel = Channel<RunEvent>;
using EventSender = EventChannel::Sender;
using EventReceiver = EventChannel::Receiver;

}  // namespace babeldoc
