/*
 * Talks to the local HTTP endpoint over real loopback sockets and checks its answers, its
 * deadlines and its counters. Most tests start a Server, which runs the serving loop on one thread
 * and a fake translator on another, joined by an event channel. A request is built as raw text,
 * sent by exchange, and split into status, head and body. Stopping the Server joins both threads
 * and returns the counters, so totals are compared only after all traffic has ended. The last test
 * calls the hand-off and the serving loop directly, without the fake translator.
 */
#include "babeldoc/endpoint.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support.hpp"

namespace {

using namespace babeldoc;
using namespace babeldoc::endpoint;

// A served endpoint whose requests are answered by a small fake of the
// application: "unit-fail" is UnitFailed, "fail" is Failed, anything else is
// translated to "[ja] " plus the text.
class Server {
 public:
  // The channel and the listener are in place before either thread starts, as the serving thread
  // uses both through this object.
  Server() {
    auto bound = bind();
    EXPECT_TRUE(bound);
    listener_ = std::move(*bound);
    auto [sender, receiver] = EventChannel::make();
    sender_.emplace(std::move(sender));
    answerer_ = std::thread([receiver = std::move(receiver)]() mutable {
      // The loop ends when recv gives nothing, which stop brings about by destroying the sender.
      while (auto event = receiver.recv()) {
        auto* request = std::get_if<event::Request>(&*event);
        if (request == nullptr) continue;
        const std::string& text = request->request.text;
        if (text == "unit-fail") {
          request->request.reply.send(reply::UnitFailed{});
        } else if (text == "fail") {
          request->request.reply.send(reply::Failed{});
        } else {
          request->request.reply.send(reply::Text{"[ja] " + text});
        }
      }
    });
    // counters_ is written on this thread when serve returns, so it may be read only after the
    // join.
    server_ = std::thread([this] { counters_ = serve(listener_, stop_, run_stop_, *sender_); });
  }
  ~Server() { stop(); }

  // The order matters: the serving thread uses *sender_, so it is joined before the sender is
  // destroyed, and only the lost sender lets the answering thread leave its loop. A second call,
  // such as the destructor's after a test has called stop, finds nothing to join and returns the
  // same counters.
  Counters stop() {
    if (server_.joinable()) {
      stop_->store(true);
      server_.join();
      sender_.reset();
      answerer_.join();
    }
    return counters_;
  }

  std::uint16_t port() const { return listener_.port; }
  const std::string& token() const { return listener_.token; }
  std::string host() const { return fmt::format("127.0.0.1:{}", port()); }

 private:
  EndpointListener listener_;
  Flag stop_ = std::make_shared<std::atomic<bool>>(false);
  // Stays false for the whole life of a Server; only stop_ ends serving here.
  Flag run_stop_ = std::make_shared<std::atomic<bool>>(false);
  // Optional so that stop can destroy it before the object itself goes.
  std::optional<EventSender> sender_;
  std::thread answerer_;
  std::thread server_;
  Counters counters_;
};

// Returns a descriptor that the caller must close. The kernel can complete the connection before
// the server accepts it, so success here does not show that the server has taken it.
int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return fd;
}

struct Answer {
  int status = 0;  // 0: closed without an answer
  std::string reason;
  std::string head;
  std::string body;
};

// Sends the bytes on a new connection and reads until the server closes it (or, with a
// limit, until the limit passes without a byte).
Answer exchange(std::uint16_t port, std::string_view bytes, std::chrono::seconds limit = std::chrono::seconds(0)) {
  const int fd = connect_to(port);
  if (limit.count() > 0) {
    // Bounds each single recv, not the whole exchange. Without a limit, a server that never closes
    // would block the test.
    timeval timeout{static_cast<time_t>(limit.count()), 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  std::string_view rest = bytes;
  while (!rest.empty()) {
    // A send may take only part of the bytes, so the rest is sent in turn. MSG_NOSIGNAL turns a
    // connection closed by the server into an error instead of a SIGPIPE that would end the test
    // program. After an error the code still reads, since the server may have answered before
    // taking everything.
    const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  std::string got;
  char block[8192];
  for (;;) {
    const ssize_t n = ::recv(fd, block, sizeof block, 0);
    // Covers the server's close, an error and a passed limit alike, so a status of 0 alone does
    // not tell a closed connection from a silent one.
    if (n <= 0) break;
    got.append(block, static_cast<std::size_t>(n));
  }
  ::close(fd);
  Answer answer;
  const auto end = got.find("\r\n\r\n");
  // Twelve bytes are the least that hold a version and a status: in "HTTP/1.1 200 OK" the status
  // is at 9 to 11 and the reason starts at 13.
  if (got.size() < 12 || end == std::string::npos) return answer;
  answer.status = std::stoi(got.substr(9, 3));
  answer.reason = got.substr(13, got.find("\r\n") - 13);
  // The head keeps its closing blank line, so a test can compare it byte for byte.
  answer.head = got.substr(0, end + 4);
  answer.body = got.substr(end + 4);
  return answer;
}

// The inner braces become an array of two objects, one system and one user message. Going through
// the JSON library escapes the content as needed.
std::string chat_body(const std::string& content) {
  nlohmann::json body = {{"model", "local"},
                         {"messages", {{{"role", "system"}, {"content", "Translate."}}, {{"role", "user"}, {"content", content}}}}};
  return body.dump();
}

// Builds a request that is valid by default, so that a test can spoil one thing at a time. Each
// line in extra must end with its own CRLF. These lines follow the built ones, so a header given
// there again becomes a duplicate. A POST has a Content-Length even with an empty body; a GET
// without a body has none, which lets a test supply its own.
std::string request(const Server& s, std::string method, std::string route, std::string body = {},
                    std::string extra = {}, std::string content_type = "application/json") {
  std::string head = fmt::format("{} /{}/{} HTTP/1.1\r\nHost: {}\r\n", method, s.token(), route, s.host());
  if (!content_type.empty()) head += "Content-Type: " + content_type + "\r\n";
  if (!body.empty() || method == "POST") head += fmt::format("Content-Length: {}\r\n", body.size());
  return head + extra + "\r\n" + body;
}

TEST(Endpoint, AnswersTheModelListAndCompletionsAndRefusesTheRest) {
  Server s;
  const auto models = exchange(s.port(), request(s, "GET", "v1/models"));
  EXPECT_EQ(models.status, 200);
  EXPECT_EQ(models.body, R"({"object":"list","data":[{"id":"local","object":"model","owned_by":"local"}]})");
  // Guards the literal 77 in the expected head below.
  EXPECT_EQ(models.body.size(), 77u);
  EXPECT_EQ(models.head, fmt::format("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 77\r\n"
                                     "Cache-Control: no-store\r\nConnection: close\r\n\r\n"));

  // The spaces around the text must reach the translator unchanged, hence the three spaces after
  // "[ja]" in the answer.
  const auto chat = exchange(s.port(), request(s, "POST", "v1/chat/completions", chat_body("  Hello ")));
  EXPECT_EQ(chat.status, 200);
  EXPECT_EQ(chat.body, R"({"id":"chatcmpl-local","object":"chat.completion","created":0,"model":"local","choices":)"
                       R"([{"index":0,"message":{"role":"assistant","content":"[ja]   Hello "},"finish_reason":"stop"}]})");
  // A failure of one unit is still a 200, with empty content and "length" as the finish reason,
  // while the general failure below becomes a 500.
  const auto unit = exchange(s.port(), request(s, "POST", "v1/chat/completions", chat_body("unit-fail")));
  EXPECT_EQ(unit.status, 200);
  EXPECT_NE(unit.body.find(R"("content":""},"finish_reason":"length")"), std::string::npos) << unit.body;
  const auto fatal = exchange(s.port(), request(s, "POST", "v1/chat/completions", chat_body("fail")));
  EXPECT_EQ(fatal.status, 500);
  EXPECT_EQ(fatal.body, R"({"error":{"message":"Internal Server Error","type":"local_endpoint"}})");
  // A charset parameter and capital letters pass the content type.
  EXPECT_EQ(exchange(s.port(), request(s, "POST", "v1/chat/completions", chat_body("x"), "",
                                       "APPLICATION/JSON ; charset=utf-8"))
                .status,
            200);
  // A body of exactly the limit is read.
  std::string big = chat_body(std::string(kBodyLimit, 'a'));
  // The first string shows how many bytes the JSON around the content takes, as each 'a' is one
  // byte. Here that is 100, so the first body is 100 over the limit and the second, with 100 fewer
  // letters, meets it exactly.
  big = chat_body(std::string(kBodyLimit - (big.size() - kBodyLimit), 'a'));
  ASSERT_EQ(big.size(), kBodyLimit);
  EXPECT_EQ(exchange(s.port(), request(s, "POST", "v1/chat/completions", big)).status, 200);

  const std::string wrong_token(32, '0');
  // Takes the port below when the server has the highest one, since 65536 is not a port.
  const unsigned other_port = s.port() == 65535 ? s.port() - 1 : s.port() + 1;
  const std::string chat_ok = chat_body("Hello");
  struct Case {
    const char* what;
    std::string bytes;
    int status;
  };
  // Each entry is one refused request, and the counter check at the end relies on that. Entries
  // with two faults fix the order of the checks: a wrong token with a wrong host gives 404, so the
  // token comes first, and a wrong host with an Origin gives 421, so the host comes before the
  // origin. A length too big for 64 bits is 413 like other excessive lengths, while one that is
  // not all digits is 400.
  const Case cases[] = {
      {"wrong token", fmt::format("GET /{}/v1/models HTTP/1.1\r\nHost: {}\r\n\r\n", wrong_token, s.host()), 404},
      {"missing token", fmt::format("GET /v1/models HTTP/1.1\r\nHost: {}\r\n\r\n", s.host()), 404},
      {"token prefix", fmt::format("GET /{}/v1/models HTTP/1.1\r\nHost: {}\r\n\r\n", s.token().substr(0, 31), s.host()),
       404},
      {"other host", fmt::format("GET /{}/v1/models HTTP/1.1\r\nHost: localhost:{}\r\n\r\n", s.token(), s.port()), 421},
      {"no host", fmt::format("GET /{}/v1/models HTTP/1.1\r\n\r\n", s.token()), 421},
      // The Host is the loopback address and this port exactly: no other port, no name that
      // merely starts with the address, no port with a digit added before or after.
      {"another port",
       fmt::format("GET /{}/v1/models HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", s.token(), other_port), 421},
      {"a name that starts with the address",
       fmt::format("GET /{}/v1/models HTTP/1.1\r\nHost: 127.0.0.1.example:{}\r\n\r\n", s.token(), s.port()), 421},
      {"the port with a digit after",
       fmt::format("GET /{}/v1/models HTTP/1.1\r\nHost: {}0\r\n\r\n", s.token(), s.host()), 421},
      {"the port with a zero before",
       fmt::format("GET /{}/v1/models HTTP/1.1\r\nHost: 127.0.0.1:0{}\r\n\r\n", s.token(), s.port()), 421},
      {"no port", fmt::format("GET /{}/v1/models HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", s.token()), 421},
      {"wrong token before host", fmt::format("GET /{}/v1/models HTTP/1.1\r\nHost: x\r\n\r\n", wrong_token), 404},
      {"origin", request(s, "GET", "v1/models", "", "Origin: http://127.0.0.1\r\n"), 403},
      {"host before origin",
       fmt::format("GET /{}/v1/models HTTP/1.1\r\nHost: x\r\nOrigin: null\r\n\r\n", s.token()), 421},
      {"transfer-encoding", request(s, "POST", "v1/chat/completions", chat_ok, "Transfer-Encoding: chunked\r\n"), 501},
      {"head too large", request(s, "GET", "v1/models", "", "X-Fill: " + std::string(17000, 'f') + "\r\n"), 431},
      {"body too large", fmt::format("POST /{}/v1/chat/completions HTTP/1.1\r\nHost: {}\r\nContent-Type: "
                                     "application/json\r\nContent-Length: 1048577\r\n\r\n",
                                     s.token(), s.host()),
       413},
      {"length too large for 64 bits",
       request(s, "GET", "v1/models", "", "Content-Length: 99999999999999999999999\r\n"), 413},
      {"length not digits", request(s, "GET", "v1/models", "", "Content-Length: 1e3\r\n"), 400},
      {"two lengths", request(s, "POST", "v1/chat/completions", chat_ok, "Content-Length: 2\r\n"), 400},
      {"two hosts", request(s, "GET", "v1/models", "", "Host: 127.0.0.1\r\n"), 400},
      {"two content types", request(s, "POST", "v1/chat/completions", chat_ok, "Content-Type: text/plain\r\n"), 400},
      {"header without colon", request(s, "GET", "v1/models", "", "NoColon\r\n"), 400},
      {"request line with one space", "GET /x\r\n\r\n", 400},
      {"version with a space", fmt::format("GET /{}/v1/models HTTP/1.1 x\r\n\r\n", s.token()), 400},
      {"head not UTF-8", request(s, "GET", "v1/models", "", "X-Name: \xff\r\n"), 400},
      {"HTTP/2.0", fmt::format("GET /{}/v1/models HTTP/2.0\r\nHost: {}\r\n\r\n", s.token(), s.host()), 505},
      {"POST on models", request(s, "POST", "v1/models", "{}"), 405},
      {"GET on completions", request(s, "GET", "v1/chat/completions"), 405},
      {"lower-case method", request(s, "post", "v1/chat/completions", chat_ok), 405},
      {"trailing slash", request(s, "GET", "v1/models/"), 404},
      {"query", request(s, "GET", "v1/models?x=1"), 404},
      {"text/plain", request(s, "POST", "v1/chat/completions", chat_ok, "", "text/plain"), 415},
      {"no content type", request(s, "POST", "v1/chat/completions", chat_ok, "", ""), 415},
      {"malformed JSON", request(s, "POST", "v1/chat/completions", "{\"messages\": ["), 400},
      {"empty object", request(s, "POST", "v1/chat/completions", "{}"), 400},
      {"body longer than its length",
       fmt::format("POST /{}/v1/chat/completions HTTP/1.1\r\nHost: {}\r\nContent-Type: application/json\r\n"
                   "Content-Length: 5\r\n\r\n{}",
                   s.token(), s.host(), chat_ok),
       400},
      {"two user messages",
       request(s, "POST", "v1/chat/completions",
               R"({"messages":[{"role":"user","content":"a"},{"role":"user","content":"b"}]})"),
       400},
      {"only spaces",
       request(s, "POST", "v1/chat/completions", R"({"messages":[{"role":"user","content":"   "}]})"), 400},
      {"content parts",
       request(s, "POST", "v1/chat/completions",
               R"({"messages":[{"role":"user","content":[{"type":"text","text":"a"}]}]})"),
       400},
      {"no user message",
       request(s, "POST", "v1/chat/completions", R"({"messages":[{"role":"system","content":"a"}]})"), 400},
  };
  // One server takes all the cases in turn, so a refusal must also leave it able to serve the next
  // connection.
  for (const auto& c : cases) {
    const auto answer = exchange(s.port(), c.bytes);
    EXPECT_EQ(answer.status, c.status) << c.what;
    EXPECT_EQ(answer.reason, reason(c.status)) << c.what;
    EXPECT_EQ(answer.body, error_body(c.status)) << c.what;
  }
  // Pins the size of one error body, as the loop above compares the bodies only with the
  // endpoint's own function.
  EXPECT_EQ(error_body(404).size(), 57u);

  const Counters counters = s.stop();
  // The three are the "Hello" text, the request with the charset and the body at the limit. The
  // answered model list appears in none of these counters.
  EXPECT_EQ(counters.translated, 3u);
  EXPECT_EQ(counters.unit_failures, 1u);
  EXPECT_EQ(counters.fatal, 1u);
  EXPECT_EQ(counters.rejected, std::size(cases));
  EXPECT_EQ(counters.dropped, 0u);
}

TEST(Endpoint, FiftyConcurrentClientsAreServedWithoutLeakingDescriptors) {
  Server s;
  // Taken once the server has its listener, so that descriptor is part of the baseline.
  const std::size_t before = babeldoc_test::open_descriptors();
  std::vector<std::thread> clients;
  std::atomic<int> ok{0};
  for (int i = 0; i < 50; ++i) {
    clients.emplace_back([&, i] {
      // Even clients ask for the model list and odd ones for a completion, which gives the 25
      // translations counted below.
      const auto answer = i % 2 == 0 ? exchange(s.port(), request(s, "GET", "v1/models"))
                                     : exchange(s.port(), request(s, "POST", "v1/chat/completions",
                                                                  chat_body(fmt::format("text {}", i))));
      if (answer.status == 200) ++ok;
    });
  }
  // The clients borrow the server and the counter by reference, so all must end before either is
  // read or stopped.
  for (auto& c : clients) c.join();
  EXPECT_EQ(ok.load(), 50);
  // A client sees the end of its answer when the server shuts the connection down; the
  // server closes its descriptor just after.
  EXPECT_TRUE(babeldoc_test::wait_for([&] { return babeldoc_test::open_descriptors() == before; }))
      << babeldoc_test::open_descriptors() << " open, " << before << " before";
  // Model lists are not counted as translations, so the other 25 clients show only in ok.
  const Counters counters = s.stop();
  EXPECT_EQ(counters.translated, 25u);
  EXPECT_EQ(counters.rejected + counters.dropped + counters.fatal, 0u);
}

// Each stalled peer is closed without an answer: one that has not sent its whole
// request head at the head's deadline of a few seconds, one whose body does not come
// at the connection's 30-second deadline. The two servers wait at the same time.
TEST(Endpoint, PeersThatStallAreDroppedAtTheDeadline) {
  Server silent;
  Server short_body;
  const auto start = std::chrono::steady_clock::now();
  // Written by the first thread and read only after its join, so it needs no lock.
  std::chrono::steady_clock::duration head_closed{};
  std::thread a([&] {
    EXPECT_EQ(exchange(silent.port(), "GET /").status, 0);
    head_closed = std::chrono::steady_clock::now() - start;
  });
  std::thread b([&] {
    // The doubled brace is a format escape for one "{", so 1 of the 100 announced bytes arrives.
    // The head is complete, which leaves the body as the only thing waited for.
    EXPECT_EQ(exchange(short_body.port(), fmt::format("POST /{}/v1/chat/completions HTTP/1.1\r\nHost: {}\r\n"
                                                      "Content-Type: application/json\r\nContent-Length: 100\r\n\r\n{{",
                                                      short_body.token(), short_body.host()))
                  .status,
              0);
  });
  a.join();
  b.join();
  // The head's deadline is five seconds from the connection's start.
  EXPECT_GE(head_closed, std::chrono::milliseconds(4900));
  // The upper bound keeps this close apart from the 30-second one.
  EXPECT_LT(head_closed, std::chrono::seconds(7));
  // Measured from before both connections, so it covers the longer wait of the second peer.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(silent.stop().dropped, 1u);
  EXPECT_EQ(short_body.stop().dropped, 1u);
}

// A connection whose first bytes cannot begin a request line gives its place back as soon
// as they arrive, with the answer its head would get, instead of at the head's deadline.
TEST(Endpoint, BytesThatCannotBeginARequestAreRefusedAsTheyArrive) {
  Server s;
  struct Case {
    const char* what;
    std::string bytes;
  };
  // The strings with zero bytes are given a length, because a plain literal would be cut at the
  // first zero.
  const Case cases[] = {
      {"a TLS greeting", std::string("\x16\x03\x01\x02\x00", 5)},
      {"a zero byte", std::string(1, '\0')},
      {"a letter and then a zero byte", std::string("x\0", 2)},
      {"a space first", " GET /"},
      {"a method with a colon", "GE:T /"},
      {"two spaces", "GET  /"},
      {"a target without its slash", "GET x"},
      {"the line's end before its version", "GET /v1/models\r"},
  };
  for (const auto& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    // The receive limit is longer than the one second allowed below, so a server that waits for
    // more fails the status check instead of hanging the test.
    const auto answer = exchange(s.port(), c.bytes, std::chrono::seconds(3));
    EXPECT_EQ(answer.status, 400) << c.what;
    EXPECT_EQ(answer.body, error_body(400)) << c.what;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << c.what;
  }
  // The start of a request line, however slow, waits for the rest.
  EXPECT_EQ(exchange(s.port(), "GET /", std::chrono::seconds(1)).status, 0);
  // The slow but valid start in the last exchange is not a refusal, so the count equals the number
  // of cases.
  EXPECT_EQ(s.stop().rejected, std::size(cases));
}

// Past the number of connections read at a time, a new one is closed at once rather than
// left waiting behind the others; once places are free again, requests are served.
TEST(Endpoint, AConnectionPastTheCapIsClosedAtOnce) {
  Server s;
  std::vector<int> silent;
  // These connections send nothing, so each holds a place until its head deadline or its close.
  for (int i = 0; i < 64; ++i) silent.push_back(connect_to(s.port()));
  // A connect can finish before the server accepts, so this gives it time to take all 64. The
  // pause must stay well below the five-second head deadline, or places would come free by
  // themselves.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto start = std::chrono::steady_clock::now();
  const int past = connect_to(s.port());
  // With the timeout, a server that keeps the connection open makes recv return -1, while the
  // expected 0 is an orderly close.
  timeval timeout{3, 0};
  ::setsockopt(past, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  char byte;
  EXPECT_EQ(::recv(past, &byte, 1, 0), 0) << "not closed by the server";
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  ::close(past);
  for (const int fd : silent) ::close(fd);
  // A request sent before the server has seen all 64 closes is itself past the cap.
  std::size_t refused = 0;
  EXPECT_TRUE(babeldoc_test::wait_for([&] {
    // Closing the sockets frees the places only when the server notices it, so the request is
    // repeated until one is served. Failed tries are counted, since each adds to the dropped
    // total.
    if (exchange(s.port(), request(s, "GET", "v1/models"), std::chrono::seconds(2)).status == 200) return true;
    ++refused;
    return false;
  }));
  // The 65 are the 64 silent connections and the one past the cap. With two refused tries, for
  // example, the total is 67.
  EXPECT_EQ(s.stop().dropped, 65u + refused);
}

// Local processes without the token that open connections and send nothing, or a byte
// a second, do not hold back the engine's requests.
TEST(Endpoint, TwentySlowPeersDoNotHoldBackAGoodRequest) {
  Server s;
  std::mutex lock;
  std::condition_variable ended;
  bool done = false;
  std::atomic<int> connected{0};
  std::vector<std::thread> peers;
  for (int i = 0; i < 20; ++i) {
    peers.emplace_back([&, i] {
      const int fd = connect_to(s.port());
      ++connected;
      // The head is well formed but its token is wrong, and at one byte a second it does not
      // arrive in full during the measured request.
      const std::string head = fmt::format("GET /{}/v1/models HTTP/1.1\r\nHost: {}\r\n\r\n", std::string(32, 'f'), s.host());
      std::unique_lock guard(lock);
      for (std::size_t at = 0; !done; ++at) {
        // Odd peers send one byte a turn and even ones none. The result is ignored because the
        // server may already have closed the connection.
        if (i % 2 == 1 && at < head.size()) (void)::send(fd, head.data() + at, 1, MSG_NOSIGNAL);
        // Waiting releases the lock, so the peers do not block each other or the main thread. The
        // predicate ends the wait early once done is set.
        ended.wait_for(guard, std::chrono::seconds(1), [&] { return done; });
      }
      ::close(fd);
    });
  }
  // The timing starts only when all the slow peers are connected, or the request might run without
  // them.
  ASSERT_TRUE(babeldoc_test::wait_for([&] { return connected.load() == 20; }));
  const auto start = std::chrono::steady_clock::now();
  const auto answer =
      exchange(s.port(), request(s, "POST", "v1/chat/completions", chat_body("Hello")), std::chrono::seconds(5));
  const auto took = std::chrono::steady_clock::now() - start;
  {
    // done is changed under the lock, so a peer cannot miss it between testing it and going to
    // sleep.
    std::lock_guard guard(lock);
    done = true;
  }
  ended.notify_all();
  for (auto& p : peers) p.join();
  EXPECT_EQ(answer.status, 200);
  EXPECT_NE(answer.body.find("[ja] Hello"), std::string::npos) << answer.body;
  EXPECT_LT(took, std::chrono::seconds(1));
  const Counters counters = s.stop();
  // Only translations are checked, as how many slow peers end as dropped or refused depends on
  // timing.
  EXPECT_EQ(counters.translated, 1u);
}

// The official OpenAI client of the engine: the model list and a completion are answered;
// a streamed completion, which this endpoint does not serve, is refused so that the client
// fails instead of taking an empty text.
TEST(Endpoint, TheOpenAIClientIsAnsweredAndAStreamIsRefused) {
  Server s;
  const std::string base = fmt::format("http://127.0.0.1:{}/{}/v1", s.port(), s.token());
  // The two macros are string literals joined to the command at compile time. Error output is
  // merged in, so a script that fails gives text that does not parse, and the test then shows it.
  const std::string out = babeldoc_test::sh_output("NODE_PATH='" OPENAI_MODULES "' node '" STAND_IN_SOURCE
                                                   "/openai_client.cjs' '" + base + "' 2>&1");
  nlohmann::json got;
  try {
    got = nlohmann::json::parse(out);
  } catch (const nlohmann::json::exception&) {
    FAIL() << out;
  }
  EXPECT_EQ(got["models"], nlohmann::json::array({"local"})) << out;
  EXPECT_EQ(got["completion"], "[ja] Hello") << out;
  EXPECT_EQ(got["finish_reason"], "stop") << out;
  EXPECT_EQ(got["stream"]["status"], 400) << out;
  EXPECT_EQ(got["stream"]["error"], "BadRequestError") << out;
  // The client must not have produced any text from the refused stream, not even an empty one.
  EXPECT_FALSE(got["stream"].contains("text")) << out;
  // "stream": false is an ordinary completion.
  EXPECT_EQ(got["not_streamed"], "[ja] Hello") << out;
  const Counters counters = s.stop();
  // The two are the plain completion and the one with "stream": false. The single refusal also
  // shows that the client did not send the streamed request again.
  EXPECT_EQ(counters.translated, 2u);
  EXPECT_EQ(counters.rejected, 1u);
}

TEST(Endpoint, AStopEndsServingAndAWaitingHandOffFails) {
  auto bound = bind();
  ASSERT_TRUE(bound);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto run_stop = std::make_shared<std::atomic<bool>>(false);
  // The receiver stays in the test, so nothing replies to what is sent.
  auto [sender, receiver] = EventChannel::make();
  // Nobody answers: the hand-off waits until the run's stop flag is set.
  std::thread setter([&] {
    while (!receiver.try_recv()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    run_stop->store(true);
  });
  // Blocks this thread, which is why the flag is set from another. The setter first takes the
  // event from the channel, so the flag goes up only after the hand-off has begun.
  const auto reply = request_translation("Hello", stop, run_stop, sender);
  setter.join();
  EXPECT_TRUE(std::holds_alternative<reply::Failed>(reply));
  stop->store(true);
  // Runs on the test's own thread, which works only because the flag is already set and serve
  // returns without waiting for a connection.
  const Counters counters = serve(*bound, stop, run_stop, sender);
  EXPECT_EQ(counters.translated + counters.rejected + counters.dropped, 0u);
  // With both flags set before the call, a new hand-off must fail too instead of waiting for a
  // reply.
  EXPECT_TRUE(std::holds_alternative<reply::Failed>(request_translation("x", stop, run_stop, sender)));
}

}  // namespace
