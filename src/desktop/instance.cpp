/*
 * Keeps one running instance per lock file and passes later launches on to it. acquire_or_forward
 * tries the lock: the process that gets it opens the socket and serves it on a detached thread,
 * and one that finds it taken sends its file list there with deliver and waits for a short answer.
 * The lock has to be taken before the socket is touched, because listen_at deletes whatever has
 * the socket's name. Requests go through encode and decode, and both ends check that the other
 * process has the same effective user.
 */
#include "desktop/instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "appdata/applog.hpp"
#include "appdata/settings.hpp"
#include "appdata/unique_fd.hpp"

namespace desktop::instance {

namespace {

std::string error_text(int err) { return std::error_code(err, std::generic_category()).message(); }

std::expected<sockaddr_un, InstanceError> address_of(const std::filesystem::path& socket) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = socket.native();
  // The size must stay below the array's, so that the zeroed address keeps a terminating zero
  // after the copied path.
  if (text.empty() || text.size() >= sizeof address.sun_path) {
    return std::unexpected(
        InstanceError{fmt::format("path must be shorter than {} bytes", sizeof address.sun_path)});
  }
  std::memcpy(address.sun_path, text.data(), text.size());
  return address;
}

// The user id of the process at the other end of a connected Unix-domain socket.
std::optional<uid_t> peer_uid(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof credentials) {
    return std::nullopt;
  }
  return credentials.uid;
}

void set_timeout(int fd, int option, int seconds) {
  timeval tv{};
  tv.tv_sec = seconds;
  (void)::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

// "." components dropped, repeated separators collapsed, ".." and a final "/" kept.
std::string lexically_absolute(std::string_view path, const std::string& current) {
  // With the current folder "/home/u", "./a//b/" becomes "/home/u/a/b/". A ".." stays because
  // removing it by text could name another file when the part before it is a symbolic link.
  std::string joined = path.starts_with('/') ? std::string(path) : current + "/" + std::string(path);
  bool trailing = joined.size() > 1 && joined.back() == '/';
  std::string out;
  std::size_t i = 0;
  while (i < joined.size()) {
    std::size_t end = joined.find('/', i);
    if (end == std::string::npos) end = joined.size();
    std::string_view part(joined.data() + i, end - i);
    if (!part.empty() && part != ".") {
      out += '/';
      out += part;
    }
    i = end + 1;
  }
  // Nothing is left when the path had only separators and "." parts, which means the root; the
  // root gets no second "/".
  if (out.empty()) out = "/";
  if (trailing && out != "/") out += '/';
  return out;
}

// Doubles the buffer from 4 KiB while getcwd reports it too small; the last size tried is 2 MiB.
// Any other error, such as a deleted folder, gives no value at once.
std::optional<std::string> current_folder() {
  std::vector<char> buffer(4096);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE || buffer.size() > (1u << 20)) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
  return std::string(buffer.data());
}

// The lock descriptor of the running instance, held until the process ends.
int held_lock = -1;

using Clock = std::chrono::steady_clock;

// The listener reads this many connections side by side; a further one takes the place of
// the one that has waited longest.
constexpr std::size_t kReadAtOnce = 64;
// A connection that brings nothing for this long is dropped, and one whose whole request is
// not in within kRequestDeadline of its start.
constexpr auto kIdleLimit = std::chrono::seconds(1);
constexpr auto kRequestDeadline = std::chrono::seconds(3);
// How long a launch waits for the answer once its request went out.
constexpr auto kAnswerWait = kRequestDeadline + std::chrono::seconds(1);
// The running instance's answer to a request it took.
constexpr std::string_view kAnswer = "ok\n";

// A connection whose request is being read.
struct Reading {
  appdata::UniqueFd fd;
  std::string bytes;
  // Set once when the connection is accepted, while idle_until moves forward with each event. A
  // sender that trickles one byte every half second therefore stays within the idle limit but is
  // still dropped after about 3 seconds.
  Clock::time_point deadline;
  Clock::time_point idle_until;
};

}  // namespace

// An empty variable counts as unset. Unlike runtime_dir, this adds no folder of the user's own
// below TMPDIR or "/tmp".
std::filesystem::path temp_dir() {
  for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return value;
  }
  return "/tmp";
}

// XDG_RUNTIME_DIR is used as it is. The fallback may be shared between users, so a folder with the
// effective user id is added there, for example "/tmp/tolvane-1000".
std::filesystem::path runtime_dir() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] != '\0') return runtime;
  const char* tmp = std::getenv("TMPDIR");
  const std::filesystem::path shared = tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp";
  return shared / fmt::format("tolvane-{}", ::geteuid());
}

// Has to succeed before the lock or socket is opened, since the fallback folder may not exist yet.
// When XDG_RUNTIME_DIR is set, nothing is created or checked.
std::expected<void, InstanceError> prepare_runtime_dir() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] != '\0') return {};
  const std::filesystem::path folder = runtime_dir();
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(InstanceError{error_text(errno)});
  // In a shared folder the name may have been taken by another user, as a folder or a link.
  struct stat st {};
  // lstat looks at the name itself, so a symbolic link fails the folder test below even if it
  // leads to a folder of this user.
  if (::lstat(folder.c_str(), &st) != 0) return std::unexpected(InstanceError{error_text(errno)});
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return std::unexpected(InstanceError{fmt::format("{} is not a folder of this user's own", folder.string())});
  }
  // A folder that existed before may have wider permissions than mkdir would have given it; group
  // and other access is taken away.
  if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
    return std::unexpected(InstanceError{error_text(errno)});
  }
  return {};
}

std::filesystem::path lock_path() {
  return runtime_dir() / (std::string(appdata::settings::profile_name()) + ".lock");
}

std::filesystem::path socket_path() {
  return runtime_dir() / (std::string(appdata::settings::profile_name()) + ".sock");
}

// An open request is a five-byte tag followed by the paths, each with a 16-bit length, low byte
// first: "/a" becomes 02 00 2F 61. The length is cut to 16 bits, so a caller must keep each path
// within 65535 bytes.
std::string encode(const InstanceMessage& message) {
  if (message.kind == InstanceMessage::Kind::Show) return std::string("show\n");
  std::string out("open\x01", 5);
  for (const std::string& path : message.paths) {
    auto length = static_cast<std::uint16_t>(path.size());
    out += static_cast<char>(length & 0xFF);
    out += static_cast<char>(length >> 8);
    out += path;
  }
  return out;
}

// Accepts a request whole or not at all: one bad path rejects the others too. This is stricter
// than build_request, which leaves out unusable paths and sends the rest.
std::optional<InstanceMessage> decode(std::string_view bytes) {
  if (bytes.size() > kMaxRequestBytes) return std::nullopt;
  if (bytes == std::string_view("show\n")) return InstanceMessage::show();
  if (!bytes.starts_with(std::string_view("open\x01", 5))) return std::nullopt;
  bytes.remove_prefix(5);
  std::vector<std::string> paths;
  while (!bytes.empty()) {
    if (bytes.size() < 2 || paths.size() >= kMaxPaths) return std::nullopt;
    // The casts to unsigned char keep bytes from 0x80 up from turning negative. The bytes 2C 01
    // give 44 + 256 = 300.
    std::size_t length = static_cast<unsigned char>(bytes[0]) |
                         (static_cast<std::size_t>(static_cast<unsigned char>(bytes[1])) << 8);
    bytes.remove_prefix(2);
    // Refusing length 0 also guarantees that path.front() below has a byte to read.
    if (length == 0 || length > kMaxPathBytes || bytes.size() < length) return std::nullopt;
    std::string_view path = bytes.substr(0, length);
    if (path.find('\0') != std::string_view::npos || path.front() != '/') return std::nullopt;
    paths.emplace_back(path);
    bytes.remove_prefix(length);
  }
  if (paths.empty()) return std::nullopt;
  return InstanceMessage::open(std::move(paths));
}

// Paths are made absolute here, in the launching process, because the running instance may have a
// different current folder. If no usable path remains, the request is a plain "show".
std::string build_request(std::span<const std::string> files,
                          const std::optional<std::filesystem::path>& current_dir) {
  std::optional<std::string> current;
  bool current_read = false;
  std::vector<std::string> paths;
  std::size_t taken = 0;
  for (const std::string& file : files) {
    // Counts the arguments looked at, including skipped ones, so the number of paths cannot exceed
    // what decode accepts.
    if (taken++ >= kMaxPaths) break;
    if (file.empty() || file.size() > kMaxPathBytes || file.find('\0') != std::string::npos) continue;
    if (!file.starts_with('/') && !current_read) {
      // The folder is looked up at the first relative path and at most once, even if that fails;
      // relative paths are then skipped while absolute ones still go out.
      current = current_dir ? std::optional<std::string>(current_dir->native()) : current_folder();
      current_read = true;
    }
    if (!file.starts_with('/') && !current) continue;
    std::string absolute = lexically_absolute(file, current.value_or(""));
    // Checked again because joining with the current folder can push a short relative path over
    // the limit.
    if (absolute.size() > kMaxPathBytes) continue;
    paths.push_back(std::move(absolute));
  }
  if (paths.empty()) return encode(InstanceMessage::show());
  return encode(InstanceMessage::open(std::move(paths)));
}

// Tries at least once and repeats failed attempts about every 100 ms within the budget. This
// bridges the moment when another process already holds the lock but does not listen yet. The
// budget governs new attempts only; the wait for an answer has its own limit.
std::expected<void, InstanceError> deliver(const std::filesystem::path& socket, std::string_view request,
                                           std::chrono::milliseconds budget) {
  auto address = address_of(socket);
  if (!address) return std::unexpected(address.error());
  auto deadline = std::chrono::steady_clock::now() + budget;
  InstanceError last_error;
  bool sent_whole = false;
  while (true) {
    auto attempt = [&]() -> std::expected<void, InstanceError> {
      appdata::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
      if (fd.get() < 0) return std::unexpected(InstanceError{error_text(errno)});
      if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
        return std::unexpected(InstanceError{error_text(errno)});
      }
      auto uid = peer_uid(fd.get());
      if (!uid) return std::unexpected(InstanceError{error_text(errno)});
      // Checked before the first byte is sent, so the file names do not reach a process of another
      // user that listens under this name.
      if (*uid != ::geteuid()) return std::unexpected(InstanceError{std::string("permission denied")});
      // Without a limit, a listener that stops reading would block send for good once the socket
      // buffer is full. When it runs out, send fails and the attempt ends.
      set_timeout(fd.get(), SO_SNDTIMEO, 1);
      std::string_view rest = request;
      while (!rest.empty()) {
        ssize_t n = ::send(fd.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(InstanceError{error_text(errno)});
        if (n == 0) return std::unexpected(InstanceError{std::string("failed to write whole buffer")});
        rest.remove_prefix(static_cast<std::size_t>(n));
      }
      sent_whole = true;
      // The end of the request; then the running instance's answer, once it has taken it.
      if (::shutdown(fd.get(), SHUT_WR) != 0) return std::unexpected(InstanceError{error_text(errno)});
      // Fixed once, so signals and partial answers do not extend the wait. It is a second longer
      // than the time the listener allows a request.
      const auto until = Clock::now() + kAnswerWait;
      const auto no_answer = [] { return std::unexpected(InstanceError{std::string("the running instance did not answer")}); };
      std::string answer;
      while (answer.size() < kAnswer.size()) {
        // Rounded up, so that a remainder of 0.4 ms polls for 1 ms instead of counting as expired.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
        pollfd p{fd.get(), POLLIN, 0};
        const int ready = left > 0 ? ::poll(&p, 1, static_cast<int>(left)) : 0;
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return no_answer();
        char buffer[16];
        const ssize_t n = ::recv(fd.get(), buffer, std::min(sizeof buffer, kAnswer.size() - answer.size()), 0);
        if (n < 0 && errno == EINTR) continue;
        // A return of 0 means the listener closed the connection without a full answer, as it does
        // with a request it cannot decode.
        if (n <= 0) return no_answer();
        answer.append(buffer, static_cast<std::size_t>(n));
      }
      if (answer != kAnswer) return no_answer();
      return {};
    };
    auto result = attempt();
    if (result) return result;
    last_error = result.error();
    // A request that went out whole is not sent again: the instance may have taken it.
    if (sent_whole) break;
    // Stops when the next attempt would start after the deadline. With a budget of 250 ms and
    // immediate failures, attempts start at about 0, 100 and 200 ms.
    if (std::chrono::steady_clock::now() + std::chrono::milliseconds(100) > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::unexpected(last_error);
}

// The caller must hold the instance lock: the unlink clears a socket file left by an ended
// process, which would make bind fail, but would equally cut off a live listener. The returned
// descriptor belongs to the caller.
std::expected<int, InstanceError> listen_at(const std::filesystem::path& socket) {
  auto address = address_of(socket);
  if (!address) return std::unexpected(address.error());
  (void)::unlink(socket.c_str());
  appdata::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return std::unexpected(InstanceError{error_text(errno)});
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    return std::unexpected(InstanceError{error_text(errno)});
  }
  if (::listen(fd.get(), SOMAXCONN) != 0) return std::unexpected(InstanceError{error_text(errno)});
  return fd.release();
}

namespace {

// Takes what arrived on a connection; true once it is done with (read whole and handed on,
// or dropped), when it is closed.
bool read_more(Reading& r, const Callback& callback) {
  char buffer[65536];
  for (;;) {
    // One byte above the limit is allowed in, so that an oversized request can be told from one of
    // exactly the limit. It also keeps the room above 0; a recv of 0 bytes would look like the end
    // of the request.
    const std::size_t room = kMaxRequestBytes + 1 - r.bytes.size();
    const ssize_t n = ::recv(r.fd.get(), buffer, std::min(room, sizeof buffer), MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    // When nothing more has arrived yet, the result is false and the bytes read so far stay in the
    // Reading for the next round.
    if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK;  // a read error: dropped
    // The sender has shut down its writing side, which marks the end of the request; decoding
    // starts only here.
    if (n == 0) break;
    r.bytes.append(buffer, static_cast<std::size_t>(n));
    if (r.bytes.size() > kMaxRequestBytes) return true;  // oversized: dropped
  }
  if (auto message = decode(r.bytes)) {
    // An exception leaving the thread would end the process. It is logged instead and no answer
    // goes out, so the launch reports that the instance did not answer.
    try {
      callback(std::move(*message));
      // The launch ends once it has this; a launch of an earlier version has closed already.
      (void)::send(r.fd.get(), kAnswer.data(), kAnswer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    } catch (const std::exception& e) {
      appdata::applog::write_line(fmt::format("instance: request handler failed: {}", e.what()));
    } catch (...) {
      appdata::applog::write_line("instance: request handler failed");
    }
  }
  return true;
}

// A connection of this user from the listener, or none (nothing waiting, or closed at once).
std::optional<appdata::UniqueFd> accept_one(int listening_socket, bool& waiting) {
  sockaddr_storage peer{};
  socklen_t peer_length = sizeof peer;
  appdata::UniqueFd connection(::accept4(listening_socket, reinterpret_cast<sockaddr*>(&peer), &peer_length,
                                         SOCK_CLOEXEC | SOCK_NONBLOCK));
  // Tells the caller whether to try again. An interrupted or aborted accept says nothing about the
  // queue, so it counts as waiting; an empty queue or another error ends the round. A connection
  // refused below leaves this true.
  waiting = connection.get() >= 0 || errno == EINTR || errno == ECONNABORTED;
  if (connection.get() < 0) return std::nullopt;
  if (peer.ss_family != AF_UNIX) return std::nullopt;
  auto uid = peer_uid(connection.get());
  if (!uid || *uid != ::geteuid()) return std::nullopt;
  return connection;
}

}  // namespace

// Loops without returning and runs the callback on its own thread, so a slow callback holds up the
// other connections. The listener is made non-blocking because accept_one is called until the
// queue is empty, where a blocking accept would hang.
void serve_connections(int listening_socket, Callback callback) {
  const int flags = ::fcntl(listening_socket, F_GETFL);
  if (flags >= 0) (void)::fcntl(listening_socket, F_SETFL, flags | O_NONBLOCK);
  std::deque<Reading> open;
  std::vector<pollfd> polled;
  while (true) {
    polled.clear();
    polled.push_back({listening_socket, POLLIN, 0});
    // Entry 0 is the listener and entry 1 + i belongs to open[i]. New connections are added only
    // after the reading loop below, which keeps the two lists in step.
    for (const Reading& r : open) polled.push_back({r.fd.get(), POLLIN, 0});
    // The 100 ms limit lets expired connections be dropped even when no socket has news.
    if (::poll(polled.data(), polled.size(), 100) < 0) {
      // A lasting poll error would otherwise turn the loop into a busy spin.
      if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    std::deque<Reading> still;
    const auto now = Clock::now();
    for (std::size_t i = 0; i < open.size(); ++i) {
      Reading& r = open[i];
      if ((polled[1 + i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        r.idle_until = now + kIdleLimit;
        if (read_more(r, callback)) continue;
      }
      // Connections that are finished or out of time are not moved over, and close when the old
      // list is replaced. The order of acceptance is kept.
      if (now < r.deadline && now < r.idle_until) still.push_back(std::move(r));
    }
    open = std::move(still);
    if ((polled[0].revents & POLLIN) == 0) continue;
    bool waiting = true;
    // At most 256 tries per round, so a steady stream of new connections cannot keep the open ones
    // from being read.
    for (int n = 0; waiting && n < 256; ++n) {
      auto connection = accept_one(listening_socket, waiting);
      if (!connection) continue;
      // The front is the connection accepted longest ago; removing it closes it and keeps a crowd
      // of silent connections from shutting out new ones.
      if (open.size() >= kReadAtOnce) open.pop_front();
      const auto at = Clock::now();
      open.push_back(Reading{std::move(*connection), {}, at + kRequestDeadline, at + kIdleLimit});
    }
  }
}

std::expected<InstanceOutcome, InstanceError> acquire_or_forward(std::span<const std::string> files,
                                                                 Callback callback) {
  if (auto folder = prepare_runtime_dir(); !folder) return std::unexpected(folder.error());
  std::filesystem::path lock = lock_path();
  // O_CLOEXEC matters for the lock: flock belongs to the open file, so a started program that
  // inherited the descriptor could keep the lock after this process ends.
  appdata::UniqueFd lock_fd(::open(lock.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (lock_fd.get() < 0) return std::unexpected(InstanceError{error_text(errno)});
  int locked;
  do {
    locked = ::flock(lock_fd.get(), LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked == 0) {
    auto listening = listen_at(socket_path());
    // Returning here closes lock_fd and so gives the lock up, leaving it free for another launch.
    if (!listening) return std::unexpected(listening.error());
    int socket_fd = *listening;
    try {
      std::thread([socket_fd, callback = std::move(callback)]() mutable {
        appdata::applog::set_thread_name("instance");
        serve_connections(socket_fd, std::move(callback));
      }).detach();
    } catch (const std::system_error& e) {
      ::close(socket_fd);
      return std::unexpected(InstanceError{std::string(e.what())});
    }
    // Hands the open descriptor to the caller; closing it would let a second instance take the
    // lock while this one still listens.
    return Primary{lock_fd.release()};
  }
  // EWOULDBLOCK means another process holds the lock; any other error says nothing about a running
  // instance and is reported.
  if (errno != EWOULDBLOCK) return std::unexpected(InstanceError{error_text(errno)});
  auto delivered = deliver(socket_path(), build_request(files));
  if (!delivered) return std::unexpected(delivered.error());
  return Forwarded{};
}

// Turns a failure into a log line and Independent, which tells the caller that this process
// neither holds the lock nor reached the instance that does.
StartupOutcome take_or_hand_over(std::span<const std::string> files, Callback callback) {
  auto outcome = acquire_or_forward(files, std::move(callback));
  if (!outcome) {
    appdata::applog::write_line(
        fmt::format("cannot reach the running instance, or become it: {}", outcome.error().text));
    return StartupOutcome::Independent;
  }
  if (std::holds_alternative<Forwarded>(*outcome)) {
    appdata::applog::write_line("already running: asked that instance to show its window");
    return StartupOutcome::Forwarded;
  }
  held_lock = std::get<Primary>(*outcome).lock_fd;
  return StartupOutcome::Primary;
}

}  // namespace desktop::instance
