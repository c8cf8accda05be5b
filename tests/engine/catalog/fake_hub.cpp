/*
 * Runs small HTTP servers on loopback sockets for client tests. FakeHub makes its certificates
 * with the openssl command, then an acceptor thread starts one worker per connection, which does
 * the TLS handshake, reads one request head, gets a response through answer and sends it in
 * chunks. Routes, recorded requests, open descriptors and the release flag are shared under lock_,
 * while stopping_ is atomic. Shutdown sets stopping_ first, then wakes the blocked threads, joins
 * them and frees what they used. PlainHttpListener works without TLS and handles its connections
 * one by one on the acceptor thread.
 */
#include "engine/catalog/fake_hub.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <stdexcept>

#include <fmt/format.h>

namespace catalog_test {

namespace {

std::string lower(std::string s) {
  // The cast to unsigned char matters because tolower is undefined for negative char values other
  // than EOF.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

// SSL_write takes an int length, so the data goes out in slices of at most 1 MiB, moving on by the
// count it reports. False means the connection can no longer be used for sending.
bool ssl_write_all(SSL* ssl, const char* data, std::size_t size) {
  while (size > 0) {
    const int n = SSL_write(ssl, data, static_cast<int>(std::min<std::size_t>(size, 1 << 20)));
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// A listening socket on a free loopback port.
int listen_on_loopback(std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // The zeroed address leaves the port at 0, which makes the kernel choose a free one. getsockname
  // then reads the choice back, and ntohs turns it into host byte order.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0)
    throw std::runtime_error("cannot listen");
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

// Names are stored in lower case and the lookup is exact, so pass "range", not "Range".
std::optional<std::string> HubRequest::header(const std::string& name) const {
  auto it = headers.find(name);
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

HubResponse HubResponse::json(std::string body, int status) {
  HubResponse r;
  r.status = status;
  r.headers = {{"Content-Type", "application/json"}};
  r.body = std::move(body);
  return r;
}

HubResponse HubResponse::redirect(std::string location, int status) {
  HubResponse r;
  r.status = status;
  r.headers = {{"Location", std::move(location)}};
  return r;
}

FakeHub::FakeHub() {
  // A client that hangs up must not stop the test process.
  ::signal(SIGPIPE, SIG_IGN);
  // mkdtemp replaces the XXXXXX inside this string, so dir_ can be set from it only after the
  // call.
  std::string pattern = (std::filesystem::temp_directory_path() / "fake-hub-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  dir_ = pattern;
  ca_file_ = dir_ / "ca.pem";
  const std::string d = dir_.string();
  // A test certificate authority and a server certificate for 127.0.0.1 signed by it.
  run(
      fmt::format("cd '{}' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                  "-keyout ca.key -out ca.pem -subj '/CN=Catalog Test CA' -days 2 "
                  "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign "
                  ">/dev/null 2>&1",
                  d));
  // The client connects by IP address, so the certificate needs that address as a subjectAltName.
  // The extensions go through ext.cnf because openssl x509 -req takes them from that file, not
  // from the subject given in the request. This step needs ca.pem and ca.key from the one before.
  run(fmt::format(
      "cd '{}' && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
      "-keyout server.key -out server.csr -subj '/CN=127.0.0.1' >/dev/null 2>&1 && "
      "printf 'subjectAltName=IP:127.0.0.1\\nbasicConstraints=CA:FALSE\\nextendedKeyUsage=serverAuth\\n' "
      "> ext.cnf && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
      "-out server.pem -days 2 -extfile ext.cnf >/dev/null 2>&1",
      d));

  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr ||
      SSL_CTX_use_certificate_file(ctx, (dir_ / "server.pem").c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, (dir_ / "server.key").c_str(), SSL_FILETYPE_PEM) != 1)
    throw std::runtime_error("cannot set up the TLS context");
  ctx_ = ctx;

  // The socket already listens when the constructor returns, so base_url is valid and early
  // connections queue. The thread starts last because its workers use ctx_.
  listener_ = listen_on_loopback(port_);
  acceptor_ = std::thread([this] { accept_loop(); });
}

FakeHub::~FakeHub() {
  // Set before anything is woken: accept_loop and stalled workers check this flag to tell shutdown
  // from an ordinary wake-up.
  stopping_ = true;
  release_stalls();
  ::shutdown(listener_, SHUT_RDWR);
  // Once the acceptor has ended, workers_ and open_fds_ gain no new entries, so the steps below
  // reach every connection.
  acceptor_.join();
  ::close(listener_);
  {
    std::lock_guard guard(lock_);
    // Shutting down unblocks workers that sit in a TLS read or write. Closing is left to each
    // worker's finish, which drops the descriptor from the list under the same lock, so no reused
    // number is hit here.
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  // Joined without holding lock_, since finish needs it. The TLS context must outlive these
  // threads.
  for (auto& t : workers_) t.join();
  SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
  for (const auto& [name, value] : saved_env_) {
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::string FakeHub::base_url() const { return fmt::format("https://127.0.0.1:{}", port_); }

void FakeHub::use_in_process() {
  auto save = [&](const char* name) {
    const char* v = std::getenv(name);
    // The value is copied because later setenv calls may invalidate the getenv pointer. An unset
    // variable is kept as nullopt, so the destructor unsets it again instead of leaving it empty.
    saved_env_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  };
  for (const char* name : {"TOLVANE_HUB_URL", "TOLVANE_HUB_CA_FILE", "https_proxy", "HTTPS_PROXY",
                           "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
    save(name);
  ::setenv("TOLVANE_HUB_URL", base_url().c_str(), 1);
  ::setenv("TOLVANE_HUB_CA_FILE", ca_file_.c_str(), 1);
  for (const char* name :
       {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
    ::unsetenv(name);
}

void FakeHub::route(const std::string& target, Handler handler) {
  // Routes may be added or replaced while the hub is running; a request already being answered
  // keeps its own copy of the handler.
  std::lock_guard guard(lock_);
  routes_[target] = std::move(handler);
}

void FakeHub::route(const std::string& target, HubResponse response) {
  route(target, [response](const HubRequest&) { return response; });
}

void FakeHub::serve_file(const std::string& target, std::string content, FileFault fault,
                         std::size_t stall_after, std::chrono::milliseconds pace) {
  // The handler owns the content and the fault settings, so they live as long as the route does.
  route(target, [content = std::move(content), fault, stall_after, pace](const HubRequest& request) {
    HubResponse r;
    r.pace = pace;
    r.headers = {{"Content-Type", "application/octet-stream"}, {"Accept-Ranges", "bytes"}};
    if (fault == FileFault::NotFound) return HubResponse::json("{\"error\":\"not found\"}", 404);
    std::uint64_t from = 0;
    const auto range = request.header("range");
    if (range && fault != FileFault::IgnoreRange) {
      // Only the open-ended form is accepted; "bytes=0-99" gets a 400. For "bytes=100-", 10
      // characters long, substr(6, 3) yields "100".
      if (range->rfind("bytes=", 0) != 0 || range->back() != '-') return HubResponse::json("{}", 400);
      from = std::stoull(range->substr(6, range->size() - 7));
      // An offset equal to the size is already past the end, so a client that holds the whole file
      // and asks for more gets 416.
      if (from >= content.size()) {
        r.status = 416;
        r.headers.emplace_back("Content-Range", fmt::format("bytes */{}", content.size()));
        return r;
      }
      r.status = 206;
      r.headers.emplace_back("Content-Range",
                             fmt::format("bytes {}-{}/{}", from, content.size() - 1, content.size()));
    }
    // Example with 100 bytes of content and "bytes=40-": the body is 60 bytes and Content-Range
    // says 40-99/100. ShortBody sends 50 and declares 50, CutBody sends 50 but declares 60, and
    // Extra sends and declares 76. Content-Range stays the same in all three.
    r.body = content.substr(from);
    switch (fault) {
      case FileFault::ShortBody: r.body.resize(r.body.size() > 10 ? r.body.size() - 10 : 0); break;
      case FileFault::CutBody:
        r.declared_length = r.body.size();
        r.body.resize(r.body.size() > 10 ? r.body.size() - 10 : 0);
        break;
      case FileFault::Stall: r.stall_after = stall_after; break;
      case FileFault::Extra: r.body += std::string(16, '!'); break;
      default: break;
    }
    return r;
  });
}

std::vector<HubRequest> FakeHub::requests() const {
  std::lock_guard guard(lock_);
  return requests_;
}

std::vector<HubRequest> FakeHub::requests_for(const std::string& target) const {
  std::vector<HubRequest> out;
  // Works on the copy returned by requests(), so lock_ is not held while filtering.
  for (auto& r : requests())
    if (r.target == target) out.push_back(r);
  return out;
}

void FakeHub::clear_requests() {
  std::lock_guard guard(lock_);
  requests_.clear();
}

void FakeHub::release_stalls() {
  {
    std::lock_guard guard(lock_);
    // Never reset, so stalls reached after a release close their connection at once instead of
    // waiting.
    released_ = true;
  }
  released_cv_.notify_all();
}

void FakeHub::accept_loop() {
  while (!stopping_) {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // The destructor's shutdown of the listener makes accept4 fail; stopping_ separates that
      // from a passing error, which is retried.
      if (stopping_) return;
      continue;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // The descriptor is listed before its worker starts, and finish needs the same lock, so it
    // can't be erased before it was added.
    std::lock_guard guard(lock_);
    open_fds_.push_back(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

HubResponse FakeHub::answer(const HubRequest& request) {
  Handler handler;
  {
    std::lock_guard guard(lock_);
    // Recorded before the route lookup, so requests that end in a 404 for lack of a route show up
    // too.
    requests_.push_back(request);
    auto it = routes_.find(request.target);
    if (it != routes_.end()) handler = it->second;
  }
  if (!handler) return HubResponse::json("{\"error\":\"no route\"}", 404);
  // Called after the lock is released: lock_ is not recursive, and a handler may itself call
  // route, requests or release_stalls.
  return handler(request);
}

void FakeHub::serve(int fd) {
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
  SSL_set_fd(ssl, fd);
  // Each way out of serve goes through here once. The SSL object goes before the descriptor it
  // uses, and erasing and closing happen under one lock so the destructor never sees a closed
  // descriptor in the list.
  auto finish = [&] {
    SSL_shutdown(ssl);
    SSL_free(ssl);
    std::lock_guard guard(lock_);
    std::erase(open_fds_, fd);
    ::close(fd);
  };
  if (SSL_accept(ssl) != 1) {
    finish();
    return;
  }
  std::string head;
  char buf[4096];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    const int n = SSL_read(ssl, buf, sizeof buf);
    if (n <= 0) {
      finish();
      return;
    }
    head.append(buf, static_cast<std::size_t>(n));
  }
  HubRequest request;
  {
    const auto end = head.find("\r\n\r\n");
    std::size_t pos = head.find("\r\n");
    const std::string line = head.substr(0, pos);
    // The target is what lies between the first and the last space, so "GET /a?b=1 HTTP/1.1" gives
    // "/a?b=1".
    const auto sp1 = line.find(' '), sp2 = line.rfind(' ');
    request.method = line.substr(0, sp1);
    request.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    // pos stands on the line break before the next header. The last header's own break is where
    // the blank-line marker begins, so the loop ends when pos reaches end. A repeated name keeps
    // its last value.
    while (pos < end) {
      const std::size_t next = head.find("\r\n", pos + 2);
      const std::string h = head.substr(pos + 2, next - pos - 2);
      if (const auto colon = h.find(':'); colon != std::string::npos) {
        std::string value = h.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        request.headers[lower(h.substr(0, colon))] = value;
      }
      pos = next;
    }
  }
  const HubResponse r = answer(request);
  std::string out = fmt::format("HTTP/1.1 {} {}\r\n", r.status, reason(r.status));
  for (const auto& [name, value] : r.headers) out += fmt::format("{}: {}\r\n", name, value);
  // Added here for each response, so routes should not set these two headers themselves. One
  // connection carries one request.
  out += fmt::format("Content-Length: {}\r\nConnection: close\r\n\r\n",
                     r.declared_length.value_or(r.body.size()));
  bool ok = ssl_write_all(ssl, out.data(), out.size());
  std::size_t sent = 0;
  // The minimum of 1 keeps the loop moving when chunk is set to 0.
  const std::size_t chunk = std::max<std::size_t>(1, r.chunk.value_or(r.pace.count() > 0 ? 64 * 1024 : (1 << 20)));
  while (ok && sent < r.body.size()) {
    // A limit of 0 stalls after the headers and before the first body byte. A body no longer than
    // the limit is sent whole and never stalls.
    if (r.stall_after && sent >= *r.stall_after) {
      std::unique_lock guard(lock_);
      released_cv_.wait(guard, [&] { return released_ || stopping_.load(); });
      break;  // a released stall closes the connection
    }
    std::size_t n = std::min(chunk, r.body.size() - sent);
    // Trims the chunk so the stall comes at the exact byte: with a limit of 100000 and 1 MiB
    // chunks, the first write is 100000 bytes.
    if (r.stall_after && sent < *r.stall_after) n = std::min(n, *r.stall_after - sent);
    ok = ssl_write_all(ssl, r.body.data() + sent, n);
    sent += n;
    if (r.pace.count() > 0) std::this_thread::sleep_for(r.pace);
    if (stopping_) break;
  }
  finish();
}

PlainHttpListener::PlainHttpListener(std::string body) : body_(std::move(body)) {
  listener_ = listen_on_loopback(port_);
  acceptor_ = std::thread([this] { accept_loop(); });
}

PlainHttpListener::~PlainHttpListener() {
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  // Waits for the connection in hand to be finished, which can include its poll timeout.
  acceptor_.join();
  ::close(listener_);
}

std::string PlainHttpListener::base_url() const { return fmt::format("http://127.0.0.1:{}", port_); }

void PlainHttpListener::accept_loop() {
  while (!stopping_) {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_) return;
      continue;
    }
    // Counted before reading, so a client that connects and sends nothing is counted as well.
    ++connections_;
    // One request at a time is enough: read its head, answer, close.
    std::string head;
    char buf[4096];
    pollfd p{fd, POLLIN, 0};
    // Each wait lasts at most 5 seconds, so a silent client can't hold the loop for good. The
    // answer is sent even when the head is incomplete.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536 && ::poll(&p, 1, 5000) > 0) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      head.append(buf, static_cast<std::size_t>(n));
    }
    const std::string out = fmt::format(
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: {}\r\nConnection: "
        "close\r\n\r\n{}",
        body_.size(), body_);
    (void)!::write(fd, out.data(), out.size());
    ::close(fd);
  }
}

}  // namespace catalog_test
