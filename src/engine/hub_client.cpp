// The model hub's HTTPS client on libcurl.

#include "engine/hub_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "appdata/applog.hpp"
#include "appdata/utf8.hpp"
#include "engine/json_strict.hpp"

namespace engine::download {

namespace {

constexpr std::string_view kDefaultHubUrl = "https://huggingface.co";
constexpr const char* kUserAgent = "tolvane/0.0.1";

// Runs from the HubAgent constructor, so libcurl is set up once before an agent creates its first
// handle.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using Clock = std::chrono::steady_clock;

// State shared by the callbacks of one transfer.
struct Transfer {
  CURL* curl = nullptr;
  const ClientSettings* settings = nullptr;
  // Renewed by each header line and body chunk; on_progress measures silence from here.
  Clock::time_point last_activity = Clock::now();
  // Selects the limit in on_progress: the headers limit while false, the read limit once true.
  bool headers_complete = false;
  bool timed_out = false;
  std::string timeout_text;
  bool cancelled = false;
  // Set by get_stream alone; while empty, the transfer cannot be cancelled.
  std::function<bool()> should_stop;

  // get_text
  std::string* body = nullptr;
  std::size_t max_bytes = 0;
  // A callback can only tell libcurl to abort, which surfaces as a general write error. Flags like
  // this one keep the real reason for the code after the transfer.
  bool too_large = false;
  std::optional<std::uint16_t> error_status;

  // get_stream
  const HubAgent::StreamHandlers* handlers = nullptr;
  // Makes the status be examined once, at the first body chunk. A response without a body leaves
  // it false, and get_stream then reports the status after the transfer.
  bool status_reported = false;
  bool stopped_by_handler = false;
  std::uint16_t status = 0;
  std::optional<std::uint64_t> complete_length;  // of the latest response's Content-Range

  std::uint16_t response_code() const {
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    return static_cast<std::uint16_t>(std::clamp<long>(code, 0, 65535));
  }
};

// Folds ASCII letters of text only, so the second argument must already be in lower case.
bool lower_equals(std::string_view text, std::string_view lower) {
  return text.size() == lower.size() && std::equal(text.begin(), text.end(), lower.begin(), [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
         });
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// The complete length of a Content-Range value ("bytes A-B/N" or "bytes */N"), when it
// gives one.
std::optional<std::uint64_t> complete_length_of(std::string_view value) {
  value = trimmed(value);
  if (value.size() < 6 || !lower_equals(value.substr(0, 6), "bytes ")) return std::nullopt;
  const auto slash = value.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view digits = value.substr(slash + 1);
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return n;
}

// libcurl calls this for each header line of each response, including redirects, so the state has
// to follow the latest response. Returning the full count lets the transfer go on.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  t->last_activity = Clock::now();
  const std::string_view line(data, n);
  if (line.starts_with("HTTP/")) t->complete_length.reset();  // a new response begins
  if (const auto colon = line.find(':'); colon != std::string_view::npos &&
                                         lower_equals(trimmed(line.substr(0, colon)), "content-range"))
    t->complete_length = complete_length_of(line.substr(colon + 1));
  // An empty line ends the header block of one response.
  if (line == "\r\n" || line == "\n") {
    const std::uint16_t code = t->response_code();
    // The final response's headers are complete once a block other than an interim
    // (1xx) or redirect (3xx) response ends.
    if (code < 100 || (code >= 200 && code < 300) || code >= 400) t->headers_complete = true;
  }
  return n;
}

// Returning less than the offered size makes libcurl abort with a write error; get_text looks at
// error_status and too_large before that code.
std::size_t on_text(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  t->last_activity = Clock::now();
  if (!t->status_reported) {
    t->status_reported = true;
    const std::uint16_t code = t->response_code();
    // The body of an error answer is not collected; the status alone makes the error.
    if (code >= 400 && code <= 599) {
      t->error_status = code;
      return 0;
    }
  }
  // Checked before appending, so the body never grows past the limit. With a limit of 10 and 6
  // bytes held, 4 more are accepted and 5 abort the transfer.
  if (t->body->size() + n > t->max_bytes) {
    t->too_large = true;
    return 0;
  }
  t->body->append(data, n);
  return n;
}

std::size_t on_stream(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  t->last_activity = Clock::now();
  if (!t->status_reported) {
    t->status_reported = true;
    t->status = t->response_code();
    // The handler learns the status before any data and can refuse the body by returning false.
    if (t->handlers->on_status && !t->handlers->on_status(t->status)) {
      t->stopped_by_handler = true;
      return 0;
    }
  }
  // Without a data handler the bytes are dropped but count as taken. A handler that takes fewer
  // than offered ends the transfer.
  const std::size_t taken = t->handlers->on_data ? t->handlers->on_data(std::span<const char>(data, n)) : n;
  if (taken < n) {
    t->stopped_by_handler = true;
    return 0;
  }
  return n;
}

// libcurl calls this repeatedly even while no data arrives, which is what lets cancellation and
// silence be noticed. A nonzero result aborts the transfer.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->should_stop && t->should_stop()) {
    t->cancelled = true;
    return 1;
  }
  // An unset limit switches its check off. The time runs from the last activity, not from the
  // start, so a slow transfer that keeps delivering does not expire here.
  const auto& limit = t->headers_complete ? t->settings->read : t->settings->headers;
  if (limit && Clock::now() - t->last_activity > *limit) {
    t->timed_out = true;
    const auto ms = limit->count();
    t->timeout_text = t->headers_complete
                          ? fmt::format("timed out: no data received for {} ms", ms)
                          : fmt::format("timed out waiting {} ms for the response headers", ms);
    return 1;
  }
  return 0;
}

// Owns the handle, the header list and the error buffer of one request. libcurl keeps pointers to
// the list and the buffer, so they must live until the transfer is over.
struct Easy {
  CURL* curl;
  curl_slist* headers = nullptr;
  char error[CURL_ERROR_SIZE] = {};
  Easy() : curl(curl_easy_init()) {}
  ~Easy() {
    if (headers) curl_slist_free_all(headers);
    if (curl) curl_easy_cleanup(curl);
  }
};

// Logs a line the first time an override takes a value in this process.
void log_override(std::string_view variable, std::string_view value, std::string_view meaning) {
  static std::mutex lock;
  static std::set<std::string, std::less<>> logged;
  const std::string key = fmt::format("{}={}", variable, value);
  {
    std::lock_guard guard(lock);
    // The lock covers only the set; the line is written after it is released.
    if (!logged.insert(key).second) return;
  }
  appdata::applog::write_line(
      fmt::format("{} is set: {}", variable, fmt::format(fmt::runtime(meaning), value)));
}

std::expected<std::string, HttpError> read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open())
    return std::unexpected(HttpError{std::nullopt, fmt::format("cannot open {}", path.string())});
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The iterators simply stop at a read error, so the stream is checked afterwards to tell a
  // truncated read from a complete one.
  if (in.bad()) return std::unexpected(HttpError{std::nullopt, fmt::format("cannot read {}", path.string())});
  return text;
}

// With TOLVANE_HUB_CA_FILE set, the system's certificates and the named file's together;
// the system's certificate folder stays in force as well.
std::expected<void, HttpError> add_trust_override(CURL* c) {
  const char* ca = std::getenv("TOLVANE_HUB_CA_FILE");
  // An empty variable counts as unset.
  if (ca == nullptr || *ca == '\0') return {};
  char* system_bundle = nullptr;
  // The string belongs to libcurl and may be null, which becomes an empty path and makes
  // trust_bundle skip the system file.
  curl_easy_getinfo(c, CURLINFO_CAINFO, &system_bundle);
  auto bundle = trust_bundle(system_bundle ? system_bundle : "", ca);
  if (!bundle)
    return std::unexpected(
        HttpError{std::nullopt, fmt::format("TOLVANE_HUB_CA_FILE: {}", bundle.error().text)});
  log_override("TOLVANE_HUB_CA_FILE", ca, "{} is trusted beside the system's certificates");
  // libcurl takes its own copy, because the bundle is gone when this function returns. The blob
  // takes the place of the CA file, which is why it has to contain the system's certificates too.
  curl_blob blob{bundle->data(), bundle->size(), CURL_BLOB_COPY};
  curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob);
  return {};
}

// A failed request: its technical account goes to the log, the error carries the words.
HttpError failed(const std::string& url, std::string technical, std::optional<std::uint16_t> status,
                 std::string text) {
  appdata::applog::write_line(fmt::format("HTTP request failed: {}: {}", url, technical));
  return HttpError{status, std::move(text)};
}

// Applies what both kinds of request share; the caller adds its write callback afterwards. libcurl
// receives plain pointers to the transfer and the error buffer, and the transfer points to the
// settings, so all three must outlive the request.
std::expected<void, HttpError> configure(Easy& easy, const std::string& url, const ClientSettings& settings,
                                         Transfer& t) {
  // An address that is not https is never contacted; the transfer library would report it
  // as an unsupported protocol, which for a redirect hop means a redirect to such an address.
  if (url.size() < 8 || !lower_equals(std::string_view(url).substr(0, 8), "https://"))
    return std::unexpected(failed(url, "not an https address", std::nullopt,
                                  fmt::format("the address of {} is not a secure (https) address",
                                              settings.peer)));
  CURL* c = easy.curl;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  // Holds redirects to https as well; the check above sees only the first address.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, settings.max_redirects);
  curl_easy_setopt(c, CURLOPT_USERAGENT, kUserAgent);
  // Keeps libcurl from using signals for timeouts, which would disturb a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, easy.error);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 requires the certificate to match the host name.
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (settings.total) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.total->count()));
  if (settings.connect)
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect->count()));
  if (settings.low_speed) {
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, settings.low_speed->bytes_per_second);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(settings.low_speed->over.count()));
  }
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 512L * 1024L);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  // Progress calls are off by default; without this line on_progress would never run, and neither
  // cancellation nor the silence limits would work.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  t.curl = c;
  t.settings = &settings;
  // Restarts the silence clock, so the headers limit also covers the time spent connecting.
  t.last_activity = Clock::now();
  return add_trust_override(c);
}

std::string library_text(CURLcode code, const Easy& easy) {
  // The buffer starts empty and is filled only when libcurl has details to add.
  if (easy.error[0] != '\0') return fmt::format("{} ({})", curl_easy_strerror(code), easy.error);
  return curl_easy_strerror(code);
}

// What a failed transfer means to the user, in words.
std::string failure_text(CURLcode code, const Easy& easy, const std::string& peer) {
  long os_error = 0;
  curl_easy_getinfo(easy.curl, CURLINFO_OS_ERRNO, &os_error);
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return "this computer appears to be offline";
    case CURLE_COULDNT_CONNECT:
      // An unreachable or downed network points to this computer, whereas another connection
      // failure, such as a refusal, is put down to the peer.
      if (os_error == ENETUNREACH || os_error == ENETDOWN) return "this computer appears to be offline";
      return fmt::format("{} could not be reached", peer);
    // Covers the total, connect and low-speed limits given to libcurl in configure. The silence
    // limits of on_progress are reported through timed_out.
    case CURLE_OPERATION_TIMEDOUT: return fmt::format("timed out: {} did not answer in time", peer);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS: return fmt::format("no secure connection to {} could be made", peer);
    case CURLE_TOO_MANY_REDIRECTS: return fmt::format("{} redirected the request too many times", peer);
    case CURLE_UNSUPPORTED_PROTOCOL: return fmt::format("{} redirected the request to an address that is not secure", peer);
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_BAD_CONTENT_ENCODING: return fmt::format("the connection to {} was interrupted", peer);
    default: return fmt::format("the request to {} failed", peer);
  }
}

HttpError transfer_failed(const std::string& url, CURLcode code, const Easy& easy, const ClientSettings& s) {
  return failed(url, library_text(code, easy), std::nullopt, failure_text(code, easy, s.peer));
}

// Unlike the other failures, this one puts the status into the error, so a caller can tell an HTTP
// answer from a transport failure.
HttpError status_failed(const std::string& url, std::uint16_t status, const ClientSettings& s) {
  return failed(url, fmt::format("status code {}", status), status,
                fmt::format("{} answered with HTTP status {}", s.peer, status));
}

HttpError timed_out(const std::string& url, const Transfer& t, const ClientSettings& s) {
  return failed(url, t.timeout_text, std::nullopt, fmt::format("timed out: {} did not answer in time", s.peer));
}

bool is_unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// Accepts a single path component. The dot names must be refused here because percent-encoding
// leaves dots unchanged, so ".." would reach the address intact.
bool is_safe_segment(std::string_view s) {
  return !s.empty() && s != "." && s != ".." && s.find('/') == std::string_view::npos &&
         s.find('\0') == std::string_view::npos && s.find('\\') == std::string_view::npos;
}

}  // namespace

std::string hub_base_url() {
  std::string base(kDefaultHubUrl);
  // The environment is read on each call. Trailing slashes are then removed because resolve_url
  // adds its own separator.
  if (const char* env = std::getenv("TOLVANE_HUB_URL"); env != nullptr && *env != '\0') {
    base = env;
    log_override("TOLVANE_HUB_URL", env, "the model hub is {}");
  }
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

HubAgent::HubAgent(ClientSettings settings) : settings_(settings) { global_init(); }

HubAgent hub_agent(ClientSettings settings) { return HubAgent(settings); }

std::expected<std::string, HttpError> HubAgent::get_text(const std::string& url,
                                                         std::size_t max_bytes) const {
  Easy easy;
  if (easy.curl == nullptr) return std::unexpected(HttpError{std::nullopt, "cannot create an HTTP client"});
  std::string body;
  Transfer t;
  if (auto set = configure(easy, url, settings_, t); !set) return std::unexpected(set.error());
  t.body = &body;
  t.max_bytes = max_bytes;
  curl_easy_setopt(easy.curl, CURLOPT_WRITEFUNCTION, &on_text);
  curl_easy_setopt(easy.curl, CURLOPT_WRITEDATA, &t);
  const CURLcode code = curl_easy_perform(easy.curl);
  // The reasons noted by the callbacks come first; the bare libcurl code would only say that a
  // callback stopped the transfer.
  if (t.error_status) return std::unexpected(status_failed(url, *t.error_status, settings_));
  if (t.too_large)
    return std::unexpected(failed(url, fmt::format("response body is larger than {} bytes", max_bytes),
                                  std::nullopt,
                                  fmt::format("the answer from {} is larger than {} bytes", settings_.peer,
                                              max_bytes)));
  if (t.timed_out) return std::unexpected(timed_out(url, t, settings_));
  if (code != CURLE_OK) return std::unexpected(transfer_failed(url, code, easy, settings_));
  // An answer without a body never reaches on_text, so its status is still unchecked at this
  // point.
  const std::uint16_t status = t.response_code();
  if (status >= 400 && status <= 599) return std::unexpected(status_failed(url, status, settings_));
  if (!appdata::utf8::is_valid(body))
    return std::unexpected(failed(url, "response body is not valid UTF-8", std::nullopt,
                                  fmt::format("the answer from {} is not valid UTF-8", settings_.peer)));
  return body;
}

// An HTTP error status is not a failure here: it goes to on_status and into the result, and the
// caller judges it. Errors are returned for setup problems, timeouts and failed transfers.
std::expected<HubAgent::StreamResult, HttpError> HubAgent::get_stream(const std::string& url,
                                                                      std::span<const std::string> headers,
                                                                      const StreamHandlers& handlers) const {
  Easy easy;
  if (easy.curl == nullptr) return std::unexpected(HttpError{std::nullopt, "cannot create an HTTP client"});
  Transfer t;
  if (auto set = configure(easy, url, settings_, t); !set) return std::unexpected(set.error());
  t.handlers = &handlers;
  t.should_stop = handlers.should_stop;
  for (const std::string& h : headers) easy.headers = curl_slist_append(easy.headers, h.c_str());
  if (easy.headers) curl_easy_setopt(easy.curl, CURLOPT_HTTPHEADER, easy.headers);
  curl_easy_setopt(easy.curl, CURLOPT_WRITEFUNCTION, &on_stream);
  curl_easy_setopt(easy.curl, CURLOPT_WRITEDATA, &t);
  const CURLcode code = curl_easy_perform(easy.curl);
  StreamResult result;
  // Cancelling is a normal result, not an error. The status is 0 when no body data had arrived,
  // and complete_length is not filled in.
  if (t.cancelled) {
    result.cancelled = true;
    result.status = t.status;
    return result;
  }
  if (t.timed_out) return std::unexpected(timed_out(url, t, settings_));
  // When a handler stops the transfer, libcurl reports a write error, which is expected here. A
  // write error without that flag remains a failure.
  if (code != CURLE_OK && !(t.stopped_by_handler && code == CURLE_WRITE_ERROR))
    return std::unexpected(transfer_failed(url, code, easy, settings_));
  // No body arrived, so on_stream never ran; the handler still gets its one status call.
  if (!t.status_reported) {
    t.status_reported = true;
    t.status = t.response_code();
    if (handlers.on_status && !handlers.on_status(t.status)) t.stopped_by_handler = true;
  }
  result.status = t.status;
  result.complete_length = t.complete_length;
  result.stopped_by_handler = t.stopped_by_handler;
  return result;
}

std::string encode_path_segment(std::string_view segment) {
  std::string out;
  for (char c : segment) {
    if (is_unreserved(c)) out.push_back(c);
    else out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
  }
  return out;
}

std::optional<std::string> resolve_url(std::string_view base, const CatalogEntry& entry) {
  const std::string_view rev = entry.revision;
  // Accepts a full commit id of 40 lower-case hex digits; a branch or tag name such as "main"
  // gives no address.
  if (rev.size() != 40 || !std::all_of(rev.begin(), rev.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
      }))
    return std::nullopt;
  // Splits at the first slash. With "a/b/c" the name would be "b/c", which is_safe_segment
  // refuses, so a repository has exactly two parts.
  const auto slash = entry.repo.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view owner = entry.repo.substr(0, slash), name = entry.repo.substr(slash + 1);
  if (!is_safe_segment(owner) || !is_safe_segment(name) || !is_safe_segment(entry.file_name))
    return std::nullopt;
  return fmt::format("{}/{}/{}/resolve/{}/{}", base, encode_path_segment(owner), encode_path_segment(name),
                     rev, encode_path_segment(entry.file_name));
}

std::expected<std::string, HttpError> trust_bundle(const std::filesystem::path& system_bundle,
                                                   const std::filesystem::path& extra) {
  // A system without a bundle file keeps its certificate folder, which stays in force.
  std::string bundle;
  std::error_code ec;
  // If the existence check itself fails, the file counts as absent. A system bundle that exists
  // but cannot be read is an error, so its certificates are not dropped silently.
  if (!system_bundle.empty() && std::filesystem::exists(system_bundle, ec)) {
    auto system = read_whole(system_bundle);
    if (!system) return std::unexpected(system.error());
    bundle = std::move(*system);
  }
  auto added = read_whole(extra);
  if (!added) return std::unexpected(added.error());
  // Without a line break, the last line of the system bundle and the first line of the added file
  // would run together and spoil both certificates.
  if (!bundle.empty() && bundle.back() != '\n') bundle += '\n';
  return bundle + *added;
}

}  // namespace engine::download
