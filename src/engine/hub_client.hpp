#pragma once

// The model hub's HTTPS client: its address, the one agent for every request, and the
// download address of a catalogue entry.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/models.hpp"

namespace engine::download {

using models::CatalogEntry;

// The hub's base address: TOLVANE_HUB_URL when set, else https://huggingface.co; never
// with a trailing "/".
std::string hub_base_url();

struct ClientSettings {
  std::optional<std::chrono::milliseconds> total = std::nullopt;    // whole request
  std::optional<std::chrono::milliseconds> connect = std::nullopt;  // connection set-up
  std::optional<std::chrono::milliseconds> headers = std::nullopt;  // waiting for the response headers
  std::optional<std::chrono::milliseconds> read = std::nullopt;     // each wait for body data
  // A transfer slower on average than bytes_per_second over `over` is ended as timed out,
  // however often a trickle of data arrives.
  struct LowSpeed {
    long bytes_per_second = 0;
    std::chrono::seconds over{0};
  };
  std::optional<LowSpeed> low_speed = std::nullopt;
  long max_redirects = 3;
  // How the failure texts name the other end ("Hugging Face"); never its address.
  std::string peer = "the server";
};

// A failed request: carries the status when the server answered with one. The text is for
// people: it names what went wrong in words and never holds the request's address or the
// transfer library's own wording; those go to the application log when the request fails.
struct HttpError {
  std::optional<std::uint16_t> status;
  std::string text;
};

// One client for the model hub: HTTPS only (redirect hops too), at most 3 redirects (unless
// the settings say otherwise),
// User-Agent "tolvane/0.0.1", certificate checks always on (TOLVANE_HUB_CA_FILE names
// a further trust anchor file, trusted beside the system's certificates, for tests and
// previews).
class HubAgent {
 public:
  explicit HubAgent(ClientSettings settings);

  // GET of a text body; error statuses (400-599) fail; the body must be UTF-8 and at
  // most max_bytes long.
  std::expected<std::string, HttpError> get_text(const std::string& url, std::size_t max_bytes) const;

  struct StreamHandlers {
    // Called once with the final status before any body data; false stops the transfer.
    std::function<bool(std::uint16_t status)> on_status;
    // Body bytes in order; returns how many it took (fewer than given stops the transfer
    // without an error, which is how the caller stops reading at the expected size).
    std::function<std::size_t(std::span<const char> data)> on_data;
    // Polled while the transfer waits; true stops it with `cancelled` set.
    std::function<bool()> should_stop;
  };
  struct StreamResult {
    std::uint16_t status = 0;
    // The complete length of the resource as the answer's Content-Range gives it
    // ("bytes */N" of a refused range, "bytes A-B/N" of a part), when it does.
    std::optional<std::uint64_t> complete_length;
    bool stopped_by_handler = false;  // on_status or on_data stopped the transfer
    bool cancelled = false;           // should_stop stopped it
  };
  std::expected<StreamResult, HttpError> get_stream(const std::string& url,
                                                    std::span<const std::string> headers,
                                                    const StreamHandlers& handlers) const;

  const ClientSettings& settings() const { return settings_; }

 private:
  ClientSettings settings_;
};

HubAgent hub_agent(ClientSettings settings);

// Where a download has stalled: less than 1 KiB/s on average over a minute. The model
// downloads and the updater's downloads end such a transfer.
inline constexpr ClientSettings::LowSpeed kStalledBelow{1024, std::chrono::seconds(60)};

// Percent-encodes one path segment (unreserved characters stay).
std::string encode_path_segment(std::string_view segment);
// The download address of an entry, or none when a value of the entry is not safe to put
// into a path (revision not 40 hex digits, repository not owner/name, file name with "/"
// or "..").
std::optional<std::string> resolve_url(std::string_view base, const CatalogEntry& entry);

// The trust anchors for the hub with TOLVANE_HUB_CA_FILE in force: the system bundle (when
// there is one) with the named file after it; an error when a file cannot be read.
std::expected<std::string, HttpError> trust_bundle(const std::filesystem::path& system_bundle,
                                                   const std::filesystem::path& extra);

}  // namespace engine::download
