#pragma once

// The update task's HTTPS client: the model hub's client (HTTPS only, certificate checks,
// the same agent) with the download site's limits: 10 redirects, 20 s to connect, 60 s for
// the response head, 30 s for each read, no limit on a whole transfer.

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

class Client {
 public:
  Client();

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
