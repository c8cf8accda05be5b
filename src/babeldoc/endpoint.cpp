#include "babeldoc/endpoint.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "appdata/applog.hpp"
#include "appdata/utf8.hpp"
#include "babeldoc/process.hpp"
#include "babeldoc/workdir.hpp"

namespace babeldoc::endpoint {

namespace {

using appdata::UniqueFd;
using Clock = std::chrono::steady_clock;

constexpr auto kDeadline = std::chrono::seconds(30);
constexpr auto kPollSlice = std::chrono::milliseconds(50);
constexpr auto kReplySlice = std::chrono::milliseconds(50);
constexpr std::size_t kReadBlock = 8192;
// Connections are taken from the listener as they come and read side by side, at most this
// many at a time; one past that is closed at once rather than left to wait in the backlog
// behind the others. Each must bring its whole request head within a few seconds of its
// start, and one whose first bytes cannot begin a request line is refused as they arrive:
// a peer that sends nothing, or a byte now and then, holds one place for that long and no
// more. The connections of other users hold at most kOthersShare of the places between
// them, so that the rest stay free for the engine, which runs as this process's user.
constexpr std::size_t kMaxOpen = 64;
constexpr std::size_t kOthersShare = 48;
constexpr auto kHeadDeadline = std::chrono::seconds(5);
// Connections taken from the listener in one turn of the loop, before the open ones are read.
constexpr std::size_t kAcceptsPerTurn = 256;
// Refusals and the model list are small answers, written while the others are read.
constexpr auto kSmallAnswerDeadline = std::chrono::seconds(1);

bool is_set(const Flag& flag) { return flag && flag->load(std::memory_order_acquire); }

std::string answer_head(int status, std::size_t body_length) {
  return fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: application/json\r\nContent-Length: {}\r\nCache-Control: no-store\r\n"
      "Connection: close\r\n\r\n",
      status, reason(status), body_length);
}

std::string model_list_body() {
  nlohmann::ordered_json model = {{"id", "local"}, {"object", "model"}, {"owned_by", "local"}};
  nlohmann::ordered_json body = {{"object", "list"}, {"data", nlohmann::ordered_json::array({model})}};
  return body.dump();
}

std::string completion_body(const std::string& content, std::string_view finish_reason) {
  nlohmann::ordered_json message = {{"role", "assistant"}, {"content", content}};
  nlohmann::ordered_json choice = {{"index", 0}, {"message", message}, {"finish_reason", finish_reason}};
  nlohmann::ordered_json body = {{"id", "chatcmpl-local"},
                                 {"object", "chat.completion"},
                                 {"created", 0},
                                 {"model", "local"},
                                 {"choices", nlohmann::ordered_json::array({choice})}};
  return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// One non-blocking connection and the endpoint stop flag.
class Connection {
 public:
  Connection(UniqueFd fd, const Flag& stop) : fd_(std::move(fd)), stop_(stop) {}
  int fd() const { return fd_.get(); }
  UniqueFd release() { return std::move(fd_); }

  // What a read brought: bytes, nothing yet, or the end (the peer closed or the read failed).
  enum class Read { Data, Nothing, End };
  Read read_some(std::string& buffer) {
    char block[kReadBlock];
    for (;;) {
      const ssize_t n = ::recv(fd_.get(), block, sizeof block, 0);
      if (n > 0) {
        buffer.append(block, static_cast<std::size_t>(n));
        return Read::Data;
      }
      if (n == 0) return Read::End;
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK ? Read::Nothing : Read::End;
    }
  }

  // Writes everything before the deadline, waiting for room in slices; false when the stop
  // flag is set, the deadline passes or a write fails.
  bool write_all(std::string_view bytes, Clock::time_point deadline) {
    while (!bytes.empty()) {
      if (is_set(stop_) || Clock::now() >= deadline) return false;
      const ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (n == 0) return false;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
      pollfd p{fd_.get(), POLLOUT, 0};
      (void)::poll(&p, 1, static_cast<int>(kPollSlice.count()));
    }
    return true;
  }

  // The head, then the body when the head went out whole; then the connection is shut down
  // and closed.
  void answer(int status, const std::string& body, std::chrono::milliseconds within) {
    const auto deadline = Clock::now() + within;
    if (write_all(answer_head(status, body.size()), deadline)) (void)write_all(body, deadline);
    ::shutdown(fd_.get(), SHUT_RDWR);
    fd_.reset();
  }

 private:
  UniqueFd fd_;
  const Flag& stop_;
};

std::string_view trim(std::string_view s) {
  const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Compares every byte, whatever the first difference.
bool same_token(std::string_view given, std::string_view token) {
  if (given.size() != token.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < token.size(); ++i) {
    diff |= static_cast<unsigned char>(given[i] ^ token[i]);
  }
  return diff == 0;
}

// Whether the bytes so far can still begin a request line: a method of token characters,
// one space, then a target that begins with "/", all before the line's end. Anything else
// is refused as soon as it arrives instead of when the whole head is in.
bool may_begin_request_line(std::string_view bytes) {
  const auto is_token_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  };
  std::size_t i = 0;
  while (i < bytes.size() && is_token_char(bytes[i])) ++i;
  if (i == bytes.size()) return true;
  if (i == 0 || bytes[i] != ' ') return false;
  if (++i == bytes.size()) return true;
  if (bytes[i] != '/') return false;
  const auto version = bytes.find(' ', i);
  const auto line_end = bytes.find_first_of("\r\n", i);
  return line_end == std::string_view::npos || (version != std::string_view::npos && version < line_end);
}

// What the request asks for, or the status of its refusal.
struct Parsed {
  bool chat = false;  // "v1/chat/completions", else "v1/models"
  std::uint64_t content_length = 0;
};

std::variant<Parsed, int> parse_head(std::string_view head, const EndpointListener& listener) {
  if (!appdata::utf8::is_valid(head)) return 400;
  std::vector<std::string_view> lines;
  for (std::size_t at = 0;;) {
    const auto end = head.find("\r\n", at);
    lines.push_back(head.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    if (end == std::string_view::npos) break;
    at = end + 2;
  }
  const std::string_view request_line = lines.front();
  const auto first = request_line.find(' ');
  if (first == std::string_view::npos) return 400;
  const auto second = request_line.find(' ', first + 1);
  if (second == std::string_view::npos) return 400;
  const std::string_view method = request_line.substr(0, first);
  const std::string_view target = request_line.substr(first + 1, second - first - 1);
  const std::string_view version = request_line.substr(second + 1);
  if (version.find(' ') != std::string_view::npos) return 400;
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return 505;

  std::optional<std::string_view> host;
  std::optional<std::string_view> content_type;
  bool origin = false;
  bool have_length = false;
  Parsed parsed;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return 400;
    const std::string name = lower_ascii(line.substr(0, colon));
    const std::string_view value = trim(line.substr(colon + 1));
    if (name.empty()) continue;
    if (name == "host") {
      if (host) return 400;
      host = value;
    } else if (name == "origin") {
      origin = true;
    } else if (name == "content-length") {
      if (have_length) return 400;
      have_length = true;
      if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos) return 400;
      const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), parsed.content_length);
      if (ec != std::errc() || ptr != value.data() + value.size()) return 413;
    } else if (name == "transfer-encoding") {
      return 501;
    } else if (name == "content-type") {
      if (content_type) return 400;
      content_type = value;
    }
  }

  if (target.size() < 2 || target.front() != '/') return 404;
  const auto slash = target.find('/', 1);
  if (slash == std::string_view::npos) return 404;
  if (!same_token(target.substr(1, slash - 1), listener.token)) return 404;
  if (!host || *host != fmt::format("127.0.0.1:{}", listener.port)) return 421;
  if (origin) return 403;
  const std::string_view route = target.substr(slash + 1);
  if (route == "v1/chat/completions") {
    if (method != "POST") return 405;
    parsed.chat = true;
  } else if (route == "v1/models") {
    if (method != "GET") return 405;
  } else {
    return 404;
  }
  if (parsed.chat) {
    if (!content_type) return 415;
    const std::string_view type = trim(content_type->substr(0, content_type->find(';')));
    if (lower_ascii(type) != "application/json") return 415;
  }
  if (parsed.content_length > kBodyLimit) return 413;
  return parsed;
}

// The user message's content, or none when the body is not a usable chat request.
std::optional<std::string> user_content(const std::string& body) {
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  if (!value.is_object() || value.empty()) return std::nullopt;
  // Answers are whole completions: a request for a stream of them is not one this endpoint
  // serves, and is refused rather than answered in a form the client does not read.
  if (const auto stream = value.find("stream"); stream != value.end() && !stream->is_null() && *stream != false)
    return std::nullopt;
  const auto messages = value.find("messages");
  if (messages == value.end() || !messages->is_array()) return std::nullopt;
  std::optional<std::string> content;
  for (const auto& message : *messages) {
    if (!message.is_object()) continue;
    const auto role = message.find("role");
    if (role == message.end() || !role->is_string() || role->get_ref<const std::string&>() != "user") continue;
    if (content) return std::nullopt;  // a second user message
    const auto text = message.find("content");
    if (text == message.end() || !text->is_string()) return std::nullopt;
    content = text->get<std::string>();
  }
  if (!content || trim(*content).empty()) return std::nullopt;
  return content;
}

// The counters, shared by the reading loop and the hand-off thread.
struct SharedCounters {
  std::atomic<std::uint64_t> translated{0}, unit_failures{0}, fatal{0}, rejected{0}, dropped{0};
  Counters value() const {
    return {translated.load(), unit_failures.load(), fatal.load(), rejected.load(), dropped.load()};
  }
};

// A chat request read whole, waiting for its turn at the application.
struct Completion {
  UniqueFd fd;
  std::string body;
};

// Hands the chat requests to the application one after the other, on a thread of its own,
// as the engine sends them; the application takes one text at a time.
class HandOff {
 public:
  HandOff(const Flag& endpoint_stop, const Flag& run_stop, const EventSender& events, SharedCounters& counters)
      : endpoint_stop_(endpoint_stop), run_stop_(run_stop), events_(events), counters_(counters) {
    thread_ = std::thread([this] {
      appdata::applog::set_thread_name("babeldoc-handoff");
      work();
    });
  }
  ~HandOff() { finish(); }

  void add(Completion c) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(c));
    ready_.notify_one();
  }

  // Waits for the request in hand; the ones not begun are closed without an answer.
  void finish() {
    {
      std::lock_guard lock(mutex_);
      ending_ = true;
      ready_.notify_one();
    }
    if (thread_.joinable()) thread_.join();
  }

 private:
  void work() {
    for (;;) {
      Completion job;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return ending_ || !queue_.empty(); });
        if (ending_) {
          counters_.dropped += queue_.size();
          queue_.clear();
          return;
        }
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      serve(std::move(job));
    }
  }

  void serve(Completion job) {
    Connection conn(std::move(job.fd), endpoint_stop_);
    auto content = user_content(job.body);
    if (!content) {
      ++counters_.rejected;
      return conn.answer(400, error_body(400), kDeadline);
    }
    const EndpointReply reply = request_translation(std::move(*content), endpoint_stop_, run_stop_, events_);
    if (const auto* text = std::get_if<reply::Text>(&reply)) {
      ++counters_.translated;
      conn.answer(200, completion_body(text->text, "stop"), kDeadline);
    } else if (std::holds_alternative<reply::UnitFailed>(reply)) {
      ++counters_.unit_failures;
      conn.answer(200, completion_body("", "length"), kDeadline);
    } else {
      ++counters_.fatal;
      conn.answer(500, error_body(500), kDeadline);
    }
  }

  const Flag& endpoint_stop_;
  const Flag& run_stop_;
  const EventSender& events_;
  SharedCounters& counters_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Completion> queue_;
  bool ending_ = false;
  std::thread thread_;
};

// One connection being read: its head, then its body.
struct Reading {
  Connection conn;
  std::string buffer;
  Clock::time_point head_deadline;
  Clock::time_point deadline;
  std::optional<Parsed> request;  // once the head is read and passed
  std::size_t body_at = 0;
  bool other_user = false;
};

enum class Step { Reading, Done };

// Takes what arrived on the connection; Done when it was answered, handed on or dropped.
Step advance(Reading& r, const EndpointListener& listener, SharedCounters& counters, HandOff& hand_off) {
  const auto refuse = [&](int status) {
    ++counters.rejected;
    r.conn.answer(status, error_body(status), kSmallAnswerDeadline);
    return Step::Done;
  };
  for (;;) {
    const auto got = r.conn.read_some(r.buffer);
    if (got == Connection::Read::End) {
      ++counters.dropped;
      return Step::Done;
    }
    if (!r.request) {
      const auto head_end = r.buffer.find("\r\n\r\n");
      if (!may_begin_request_line(std::string_view(r.buffer).substr(0, head_end))) return refuse(400);
      if (head_end == std::string::npos) {
        if (r.buffer.size() > kHeadLimit) return refuse(431);
        if (got == Connection::Read::Nothing) return Step::Reading;
        continue;
      }
      if (head_end > kHeadLimit) return refuse(431);
      const auto parsed = parse_head(std::string_view(r.buffer).substr(0, head_end), listener);
      if (const int* status = std::get_if<int>(&parsed)) return refuse(*status);
      r.request = std::get<Parsed>(parsed);
      r.body_at = head_end + 4;
    }
    const std::size_t body = r.buffer.size() - r.body_at;
    if (body > r.request->content_length) return refuse(400);
    if (body < r.request->content_length) {
      if (got == Connection::Read::Nothing) return Step::Reading;
      continue;
    }
    if (!r.request->chat) {
      r.conn.answer(200, model_list_body(), kSmallAnswerDeadline);
      return Step::Done;
    }
    hand_off.add(Completion{r.conn.release(), r.buffer.substr(r.body_at)});
    return Step::Done;
  }
}

// Whether the other end of a loopback connection belongs to this process's user, asked of
// the kernel's socket table; false when that cannot be told (the peer already gone, or no
// socket table to ask).
bool own_user(const sockaddr_in& peer, const sockaddr_in& local) {
  const UniqueFd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!fd) return false;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.request.sdiag_family = AF_INET;
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0u;
  // The peer's socket: its own address is the peer's, its remote one ours.
  message.request.id.idiag_sport = peer.sin_port;
  message.request.id.idiag_dport = local.sin_port;
  message.request.id.idiag_src[0] = peer.sin_addr.s_addr;
  message.request.id.idiag_dst[0] = local.sin_addr.s_addr;
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd.get(), &message, sizeof message, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) !=
      static_cast<ssize_t>(sizeof message))
    return false;
  // The kernel answers while it takes the request.
  alignas(nlmsghdr) char answer[8192];
  ssize_t n;
  do {
    n = ::recv(fd.get(), answer, sizeof answer, MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  const auto* h = reinterpret_cast<const nlmsghdr*>(answer);
  if (!NLMSG_OK(h, static_cast<unsigned>(n)) || h->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
      h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
    return false;
  return reinterpret_cast<const inet_diag_msg*>(NLMSG_DATA(h))->idiag_uid == ::geteuid();
}

// A new connection from the listener: a loopback peer, non-blocking; none when there is none
// waiting, or when it was closed at once (the counters say why).
struct Accepted {
  UniqueFd fd;
  bool other_user = false;
};
std::optional<Accepted> accept_one(const EndpointListener& listener, SharedCounters& counters, bool& waiting) {
  waiting = false;
  sockaddr_storage peer{};
  socklen_t peer_length = sizeof peer;
  const int fd = ::accept4(listener.socket.get(), reinterpret_cast<sockaddr*>(&peer), &peer_length,
                           SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) {
    waiting = errno == EINTR || errno == ECONNABORTED;
    return std::nullopt;
  }
  waiting = true;
  UniqueFd conn(fd);
  if (peer.ss_family == AF_INET6) {
    // Not asked of the socket table: the listener is bound to an IPv4 address.
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&peer);
    if (!IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr)) {
      ++counters.rejected;
      return std::nullopt;
    }
    return Accepted{std::move(conn), true};
  }
  if (peer.ss_family != AF_INET) {
    waiting = false;
    return std::nullopt;
  }
  const auto* v4 = reinterpret_cast<const sockaddr_in*>(&peer);
  if ((ntohl(v4->sin_addr.s_addr) >> 24) != 127) {
    ++counters.rejected;
    return std::nullopt;
  }
  sockaddr_in local{};
  socklen_t local_length = sizeof local;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_length) != 0) {
    ++counters.dropped;
    return std::nullopt;
  }
  return Accepted{std::move(conn), !own_user(*v4, local)};
}

}  // namespace

std::string_view reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 421: return "Misdirected Request";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 505: return "HTTP Version Not Supported";
    default: return "Error";
  }
}

std::string error_body(int status) {
  nlohmann::ordered_json error = {{"message", reason(status)}, {"type", "local_endpoint"}};
  nlohmann::ordered_json body = {{"error", error}};
  return body.dump();
}

std::string base_address(const EndpointListener& listener) {
  return fmt::format("http://127.0.0.1:{}/{}/v1", listener.port, listener.token);
}

std::expected<EndpointListener, IoErrorKind> bind() {
  auto token = workdir::random_hex(16);
  if (!token) return std::unexpected(token.error());
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(last_io_error_kind());
  EndpointListener listener;
  listener.token = std::move(*token);
  listener.socket.reset(fd);
  const int one = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) return std::unexpected(last_io_error_kind());
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = 0;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return std::unexpected(last_io_error_kind());
  }
  if (::listen(fd, 128) != 0) return std::unexpected(last_io_error_kind());
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return std::unexpected(last_io_error_kind());
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return std::unexpected(last_io_error_kind());
  }
  listener.port = ntohs(address.sin_port);
  return listener;
}

Counters serve(const EndpointListener& listener, const Flag& endpoint_stop, const Flag& run_stop,
               const EventSender& events) {
  SharedCounters counters;
  if (is_set(endpoint_stop)) return counters.value();
  HandOff hand_off(endpoint_stop, run_stop, events, counters);
  std::vector<Reading> open;
  std::vector<pollfd> polled;
  std::size_t others = 0;  // open connections of other users
  while (!is_set(endpoint_stop)) {
    polled.clear();
    polled.push_back({listener.socket.get(), POLLIN, 0});
    for (const Reading& r : open) polled.push_back({r.conn.fd(), POLLIN, 0});
    if (::poll(polled.data(), polled.size(), static_cast<int>(kPollSlice.count())) < 0 && errno != EINTR) {
      process::sleep_for(kPollSlice);
      continue;
    }
    // Readable connections, in the order they came; then the ones past their deadlines.
    std::vector<Reading> still;
    const auto now = Clock::now();
    for (std::size_t i = 0; i < open.size(); ++i) {
      Reading& r = open[i];
      const bool done = (polled[1 + i].revents & (POLLIN | POLLHUP | POLLERR)) != 0 &&
                        advance(r, listener, counters, hand_off) == Step::Done;
      if (!done && (now >= r.deadline || (!r.request && now >= r.head_deadline))) {
        ++counters.dropped;
      } else if (!done) {
        still.push_back(std::move(r));
        continue;
      }
      others -= r.other_user;
    }
    open = std::move(still);
    if ((polled[0].revents & POLLIN) == 0) continue;
    bool waiting = true;
    for (std::size_t n = 0; waiting && n < kAcceptsPerTurn; ++n) {
      auto accepted = accept_one(listener, counters, waiting);
      if (!accepted) continue;
      if (open.size() >= kMaxOpen || (accepted->other_user && others >= kOthersShare)) {
        ++counters.dropped;
        continue;
      }
      const auto at = Clock::now();
      Reading r{Connection(std::move(accepted->fd), endpoint_stop), {}, at + kHeadDeadline, at + kDeadline,
                std::nullopt, 0, accepted->other_user};
      // A request sent with the connection is often there already.
      if (advance(r, listener, counters, hand_off) == Step::Reading) {
        others += r.other_user;
        open.push_back(std::move(r));
      }
    }
  }
  counters.dropped += open.size();
  open.clear();
  hand_off.finish();
  return counters.value();
}

EndpointReply request_translation(std::string text, const Flag& endpoint_stop, const Flag& run_stop,
                                  const EventSender& events) {
  if (is_set(run_stop) || is_set(endpoint_stop)) return reply::Failed{};
  auto [sender, receiver] = OneShot<EndpointReply>::make();
  if (!events.send(event::Request{EndpointRequest{std::move(text), std::move(sender)}})) return reply::Failed{};
  for (;;) {
    if (is_set(run_stop) || is_set(endpoint_stop)) return reply::Failed{};
    std::optional<EndpointReply> answer;
    switch (receiver.wait_until(Clock::now() + kReplySlice, answer)) {
      case OneShot<EndpointReply>::Wait::Answered: return std::move(*answer);
      case OneShot<EndpointReply>::Wait::Closed: return reply::Failed{};
      case OneShot<EndpointReply>::Wait::TimedOut: break;
    }
  }
}

}  // namespace babeldoc::endpoint
