#pragma once

// A loopback HTTPS fake of the model hub. It speaks HTTP/1.1 over TLS with a certificate
// authority and server certificate made when it starts, serves scripted answers and
// files with byte ranges, can inject faults, and records every request.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace catalog_test {

struct HubRequest {
  std::string method;
  std::string target;                          // path and query, as sent
  std::map<std::string, std::string> headers;  // names in lower case

  std::optional<std::string> header(const std::string& lower_name) const;
};

struct HubResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Declared Content-Length when it differs from the body (the connection closes after
  // the body, so a larger value makes a cut body).
  std::optional<std::uint64_t> declared_length;
  // After this many body bytes the server stops sending until released (or shut down).
  std::optional<std::size_t> stall_after;
  // Pause between body chunks of 64 KiB (or of `chunk` bytes when set).
  std::chrono::milliseconds pace{0};
  std::optional<std::size_t> chunk;

  static HubResponse json(std::string body, int status = 200);
  static HubResponse redirect(std::string location, int status = 302);
};

// How a served file answers a request.
enum class FileFault {
  None,         // 200, or 206 for "Range: bytes=N-", 416 past the end
  IgnoreRange,  // always 200 with the whole file
  ShortBody,    // the body (and its length) is 10 bytes short of what was asked
  CutBody,      // declares the full length, then closes 10 bytes early
  Stall,        // sends `stall_after` bytes, then waits until released
  Extra,        // sends 16 bytes more than the file holds
  NotFound,     // 404
};

class FakeHub {
 public:
  FakeHub();
  ~FakeHub();
  FakeHub(const FakeHub&) = delete;
  FakeHub& operator=(const FakeHub&) = delete;

  std::string base_url() const;  // https://127.0.0.1:PORT
  const std::filesystem::path& ca_file() const { return ca_file_; }
  std::uint16_t port() const { return port_; }

  using Handler = std::function<HubResponse(const HubRequest&)>;
  // Answers requests whose target equals `target` exactly.
  void route(const std::string& target, Handler handler);
  void route(const std::string& target, HubResponse response);
  void serve_file(const std::string& target, std::string content, FileFault fault = FileFault::None,
                  std::size_t stall_after = 0, std::chrono::milliseconds pace = std::chrono::milliseconds(0));

  std::vector<HubRequest> requests() const;
  std::vector<HubRequest> requests_for(const std::string& target) const;
  void clear_requests();
  // Lets stalled responses go on (they then close the connection).
  void release_stalls();

  // Points the client at this hub (TOLVANE_HUB_URL, TOLVANE_HUB_CA_FILE) and clears
  // proxy variables; restored by the destructor.
  void use_in_process();

 private:
  void accept_loop();
  void serve(int fd);
  HubResponse answer(const HubRequest& request);

  std::filesystem::path dir_;
  std::filesystem::path ca_file_;
  void* ctx_ = nullptr;  // SSL_CTX
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex lock_;
  std::condition_variable released_cv_;
  bool released_ = false;
  std::vector<std::thread> workers_;
  std::vector<int> open_fds_;
  std::map<std::string, Handler> routes_;
  std::vector<HubRequest> requests_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
};

// A loopback listener that speaks plain HTTP: it answers every request with a 200 and the
// given body and counts the connections it accepted. The hub client must never reach it.
class PlainHttpListener {
 public:
  explicit PlainHttpListener(std::string body = "[]");
  ~PlainHttpListener();
  PlainHttpListener(const PlainHttpListener&) = delete;
  PlainHttpListener& operator=(const PlainHttpListener&) = delete;

  std::string base_url() const;  // http://127.0.0.1:PORT
  std::size_t connections() const { return connections_.load(); }

 private:
  void accept_loop();
  std::string body_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> connections_{0};
  std::thread acceptor_;
};

}  // namespace catalog_test
