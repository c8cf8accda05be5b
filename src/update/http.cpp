/*
 * Fetches the updater's downloads over HTTPS and reports each failure as SiteUnreachable.
 * `get_stream` does the transfer, handing the body to a callback piece by piece, and `get_text`
 * runs on top of it, collecting the pieces into one string with a size limit and a UTF-8 check.
 */
#include "update/http.hpp"

#include <chrono>
#include <optional>

#include <fmt/format.h>

#include "appdata/utf8.hpp"

namespace update {

namespace {

using namespace std::chrono_literals;

// Settings not assigned here keep the defaults of ClientSettings.
engine::download::ClientSettings task_settings(LowSpeed stalled_below) {
  engine::download::ClientSettings s;
  s.low_speed = stalled_below;
  s.connect = 20s;
  s.headers = 60s;
  s.read = 30s;
  s.max_redirects = 10;
  return s;
}

// An error status gets the same wording as in `get_stream`; other failures keep the client's own
// text.
UpdateError client_error(const engine::download::HttpError& e) {
  if (e.status && *e.status >= 400 && *e.status <= 599)
    return UpdateError::site_unreachable(fmt::format("http status: {}", *e.status));
  return UpdateError::site_unreachable(e.text);
}

}  // namespace

Client::Client(LowSpeed stalled_below) : agent_(task_settings(stalled_below)) {}

std::expected<void, UpdateError> Client::get_stream(const std::string& url,
                                                    const std::function<bool(std::span<const char>)>& on_data) const {
  if (!url.starts_with("https://"))
    return std::unexpected(UpdateError::site_unreachable(fmt::format("configured for https only: {}", url)));
  // The status callback can only answer yes or no, so the refused status is kept here for the
  // message.
  std::optional<std::uint16_t> bad_status;
  engine::download::HubAgent::StreamHandlers handlers;
  handlers.on_status = [&](std::uint16_t status) {
    if (status < 200 || status > 299) {
      bad_status = status;
      return false;
    }
    return true;
  };
  handlers.on_data = [&](std::span<const char> data) -> std::size_t { return on_data(data) ? data.size() : 0; };
  auto result = agent_.get_stream(url, {}, handlers);
  // Looked at before `result`, so that a refused status is reported as such whatever the agent
  // returns: 404 gives "http status: 404", 304 gives "unexpected HTTP status 304".
  if (bad_status) {
    if (*bad_status >= 400 && *bad_status <= 599)
      return std::unexpected(UpdateError::site_unreachable(fmt::format("http status: {}", *bad_status)));
    return std::unexpected(UpdateError::site_unreachable(fmt::format("unexpected HTTP status {}", *bad_status)));
  }
  if (!result) return std::unexpected(client_error(result.error()));
  return {};
}

std::expected<std::string, UpdateError> Client::get_text(const std::string& url) const {
  std::string body;
  // Stopping from the callback is no error to `get_stream`, so without this flag a body cut off at
  // the limit would pass as complete.
  bool too_large = false;
  auto got = get_stream(url, [&](std::span<const char> data) {
    // Checked before appending: exactly 10485760 bytes pass, one more fails.
    if (body.size() + data.size() > kMaxTextBytes) {
      too_large = true;
      return false;
    }
    body.append(data.data(), data.size());
    return true;
  });
  if (!got) return std::unexpected(got.error());
  if (too_large)
    return std::unexpected(
        UpdateError::site_unreachable(fmt::format("the response body is larger than {} bytes", kMaxTextBytes)));
  // Checked on the whole body, since a character may be split between two pieces.
  if (!appdata::utf8::is_valid(body))
    return std::unexpected(UpdateError::site_unreachable("the response body is not valid UTF-8"));
  return body;
}

}  // namespace update
