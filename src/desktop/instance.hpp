#pragma once

// One interface process per user and profile: the first start holds an exclusive lock on a
// lock file and listens on a Unix-domain socket; a later start hands its request ("show" or
// "open" with paths) to it, waits for the running instance's answer, and ends.

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace desktop::instance {

// A failure of the single-instance handling: the system's text, or the handling's own
// ("permission denied" for a listener of another user, "path must be shorter than ...").
struct InstanceError {
  std::string text;
  const std::string& message() const { return text; }
};

// Limits of a request.
inline constexpr std::size_t kMaxPaths = 200;
inline constexpr std::size_t kMaxPathBytes = 8192;
inline constexpr std::size_t kMaxRequestBytes = 5 + kMaxPaths * (2 + kMaxPathBytes);  // 1,638,805

// One request of a later launch.
struct InstanceMessage {
  enum class Kind { Show, Open };
  Kind kind = Kind::Show;
  std::vector<std::string> paths;  // Open: 1 to 200 absolute paths, in order

  static InstanceMessage show() { return {}; }
  static InstanceMessage open(std::vector<std::string> paths) { return {Kind::Open, std::move(paths)}; }
  bool operator==(const InstanceMessage&) const = default;
};

// Receives each valid request on the "instance" thread; must not block for long.
using Callback = std::function<void(InstanceMessage)>;

// The process's temporary folder: $XDG_RUNTIME_DIR, else $TMPDIR, else /tmp.
std::filesystem::path temp_dir();
// The folder of the lock file and the socket: $XDG_RUNTIME_DIR, the user's own; else, since
// $TMPDIR or /tmp may be shared with other users, a folder of this user's own in it,
// "tolvane-{uid}".
std::filesystem::path runtime_dir();
// Creates the folder of this user's own when it is missing (mode 0700) and checks it: a
// folder, not a link, owned by this user, with no access for others (a group or others bit
// is taken away). $XDG_RUNTIME_DIR is taken as it is.
std::expected<void, InstanceError> prepare_runtime_dir();
// "tolvane" or "tolvane-preview" (preview mode) with ".lock" / ".sock", in runtime_dir().
std::filesystem::path lock_path();
std::filesystem::path socket_path();

// The wire form of a request.
std::string encode(const InstanceMessage& message);
// A received request; none when it is malformed, oversized or an open request without paths.
std::optional<InstanceMessage> decode(std::string_view bytes);

// The request a later launch sends for its command-line files: the first 200, each made
// absolute against `current_dir` ("." components dropped, ".." and links kept), files that
// are empty, too long or hold a zero byte left out; "show" when none remains.
// With no `current_dir` the process's current folder is used (relative files are skipped
// when it cannot be read).
std::string build_request(std::span<const std::string> files,
                          const std::optional<std::filesystem::path>& current_dir = std::nullopt);

// Sends a request to the running instance at `socket`, retrying every 100 ms within `budget`
// until it went out whole, and then waits for the instance's answer that it took it. The
// listener must run under this process's effective user id. Returns the last error; a
// request that went out whole is not sent again, answered or not.
std::expected<void, InstanceError> deliver(const std::filesystem::path& socket, std::string_view request,
                                           std::chrono::milliseconds budget = std::chrono::seconds(5));

// A bound, listening Unix-domain stream socket at `socket` (an older socket file is removed).
std::expected<int, InstanceError> listen_at(const std::filesystem::path& socket);

// The body of the "instance" thread, never returns: reads the connections of same-user peers
// side by side, each within a whole-request deadline of a few seconds and dropped after a
// second without a byte, up to a size limit; a valid request goes to the callback and is
// answered "ok" and a line feed.
[[noreturn]] void serve_connections(int listening_socket, Callback callback);

// This process holds the lock and listens; the lock descriptor stays open for the process's life.
struct Primary {
  int lock_fd = -1;
};
// The running instance received the request.
struct Forwarded {};
using InstanceOutcome = std::variant<Primary, Forwarded>;

// Takes the lock and starts the "instance" thread, or hands the request for `files` to the
// running instance. Errors carry the system's text.
std::expected<InstanceOutcome, InstanceError> acquire_or_forward(std::span<const std::string> files,
                                                                 Callback callback);

// What the start-up goes on with.
enum class StartupOutcome {
  Primary,      // this process is the running instance; the listener runs
  Forwarded,    // the request was delivered: the process should end with status 0
  Independent,  // neither: the process runs on without single-instance handling
};

// The start-up steps with their log lines: "already running: asked that instance to show its
// window" when forwarded, "cannot reach the running instance, or become it: {}" on failure.
StartupOutcome take_or_hand_over(std::span<const std::string> files, Callback callback);

}  // namespace desktop::instance
