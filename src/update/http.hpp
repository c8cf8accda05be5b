#pragma once

// The update task's HTTPS client: the model hub's client (HTTPS only, certificate checks,
// the same agent) with the download site's limits: 10 redirects, 20 s to connect, 60 s for
// the response head, 30 s for each read, no limit on a whole transfer, but a transfer that
// averages less than 1 KiB/s over a minute has stalled and is ended.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>

#include "engine/hub_client.hpp"
#include "update/error.hpp"

namespace update {

inline constexpr std::size_t kMaxTextBytes = 10 * 1024 * 1024;

using LowSpeed = engine::download::ClientSettings::LowSpeed;
inline constexpr LowSpeed kStalledBelow = engine::download::kStalledBelow;

class Client {
 public:
  explicit Client(LowSpeed stalled_below = kStalledBelow);

  // A text body (manifest, checksum list): statuses outside 200-299 fail, at most 10 MiB,
  // UTF-8. Failures are SiteUnreachable.
  std::expected<std::string, UpdateError> get_text(const std::string& url) const;

  // The body in pieces; on_data returns false to stop reading (not an error). Failures are
  // SiteUnreachable.
  std::expected<void, UpdateError> get_stream(const std::string& url,
                                              const std::function<bool(std::span<const char>)>& on_data) const;

 private:
  engine::download::HubAgent agent_;
};

}  // namespace update
