#include "babeldoc/endpoint.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "appdata/utf8.hpp"
#include "babeldoc/process.hpp"
#include "babeldoc/workdir.hpp"

namespace babeldoc::endpoint {

namespace {

using appdata::UniqueFd;
using Clock = std::chrono::steady_clock;

constexpr auto kDeadline = std::chrono::seconds(30);
constexpr auto kSocketTimeout = std::chrono::milliseconds(50);
constexpr auto kEmptyAcceptPause = std::chrono::milliseconds(20);
constexpr auto kReplySlice = std::chrono::milliseconds(50);
constexpr std::size_t kReadBlock = 8192;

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

// One connection with its deadline and the endpoint stop flag.
class Connection {
 public:
  Connection(UniqueFd fd, const Flag& stop) : fd_(std::move(fd)), stop_(stop) { restart_deadline(); }
  void restart_deadline() { deadline_ = Clock::now() + kDeadline; }

  // Up to 8192 bytes appended to `buffer`; false when the attempt failed.
  bool read_some(std::string& buffer) {
    char block[kReadBlock];
    for (;;) {
      if (is_set(stop_) || Clock::now() >= deadline_) return false;
      const ssize_t n = ::recv(fd_.get(), block, sizeof block, 0);
      if (n > 0) {
        buffer.append(block, static_cast<std::size_t>(n));
        return true;
      }
      if (n == 0) return false;
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return false;
    }
  }

  bool write_all(std::string_view bytes) {
    while (!bytes.empty()) {
      if (is_set(stop_) || Clock::now() >= deadline_) return false;
      const ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (n == 0) return false;
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return false;
    }
    return true;
  }

  void answer(int status, const std::string& body) {
    restart_deadline();
    if (write_all(answer_head(status, body.size()))) (void)write_all(body);
    ::shutdown(fd_.get(), SHUT_RDWR);
    fd_.reset();
  }

 private:
  UniqueFd fd_;
  const Flag& stop_;
  Clock::time_point deadline_;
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

void serve_connection(UniqueFd fd, const EndpointListener& listener, const Flag& endpoint_stop, const Flag& run_stop,
                      const EventSender& events, Counters& counters) {
  Connection conn(std::move(fd), endpoint_stop);
  auto refuse = [&](int status) {
    ++counters.rejected;
    conn.answer(status, error_body(status));
  };

  std::string buffer;
  std::size_t head_end = std::string::npos;
  for (;;) {
    head_end = buffer.find("\r\n\r\n");
    if (head_end != std::string::npos) break;
    if (buffer.size() > kHeadLimit) return refuse(431);
    if (!conn.read_some(buffer)) {
      ++counters.dropped;
      return;
    }
  }
  if (head_end > kHeadLimit) return refuse(431);

  const auto parsed = parse_head(std::string_view(buffer).substr(0, head_end), listener);
  if (const int* status = std::get_if<int>(&parsed)) return refuse(*status);
  const Parsed& request = std::get<Parsed>(parsed);

  std::string body = buffer.substr(head_end + 4);
  if (body.size() > request.content_length) return refuse(400);
  while (body.size() < request.content_length) {
    if (!conn.read_some(body)) {
      ++counters.dropped;
      return;
    }
    if (body.size() > request.content_length) return refuse(400);
  }

  if (!request.chat) {
    conn.answer(200, model_list_body());
    return;
  }
  auto content = user_content(body);
  if (!content) return refuse(400);
  const EndpointReply reply = request_translation(std::move(*content), endpoint_stop, run_stop, events);
  if (const auto* text = std::get_if<reply::Text>(&reply)) {
    ++counters.translated;
    conn.answer(200, completion_body(text->text, "stop"));
  } else if (std::holds_alternative<reply::UnitFailed>(reply)) {
    ++counters.unit_failures;
    conn.answer(200, completion_body("", "length"));
  } else {
    ++counters.fatal;
    conn.answer(500, error_body(500));
  }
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
  Counters counters;
  while (!is_set(endpoint_stop)) {
    sockaddr_storage peer{};
    socklen_t peer_length = sizeof peer;
    const int fd = ::accept4(listener.socket.get(), reinterpret_cast<sockaddr*>(&peer), &peer_length, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno != EINTR) process::sleep_for(kEmptyAcceptPause);
      continue;
    }
    UniqueFd conn(fd);
    if (peer.ss_family == AF_INET) {
      const auto* v4 = reinterpret_cast<const sockaddr_in*>(&peer);
      if ((ntohl(v4->sin_addr.s_addr) >> 24) != 127) {
        ++counters.rejected;
        continue;
      }
    } else if (peer.ss_family == AF_INET6) {
      const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&peer);
      if (!IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr)) {
        ++counters.rejected;
        continue;
      }
    } else {
      process::sleep_for(kEmptyAcceptPause);
      continue;
    }
    const int flags = ::fcntl(conn.get(), F_GETFL);
    timeval timeout{0, static_cast<suseconds_t>(std::chrono::microseconds(kSocketTimeout).count())};
    if (flags < 0 || ::fcntl(conn.get(), F_SETFL, flags & ~O_NONBLOCK) != 0 ||
        ::setsockopt(conn.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0 ||
        ::setsockopt(conn.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) != 0) {
      ++counters.dropped;
      continue;
    }
    serve_connection(std::move(conn), listener, endpoint_stop, run_stop, events, counters);
  }
  return counters;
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
