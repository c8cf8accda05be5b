#include "files/pdf/process/worker_main.hpp"

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <stop_token>
#include <system_error>
#include <thread>
#include <vector>

#include "appdata/applog.hpp"
#include "files/pages.hpp"
#include "files/pdf/document/passes.hpp"
#include "files/pdf/document/pdf_file.hpp"
#include "files/pdf/document/review.hpp"
#include "files/pdf/document/text_document.hpp"
#include "files/pdf/fonts/location.hpp"
#include "files/pdf/fonts/system_fonts.hpp"
#include "files/pdf/inplace/document.hpp"
#include "files/pdf/inplace/inplace_fonts.hpp"
#include "files/pdf/pdfium/pdfium.hpp"
#include "files/pdf/process/layout_save.hpp"
#include "files/pdf/reading/page_split.hpp"
#include "files/pdf/runner/parser_thread.hpp"
#include "files/pdf/sandbox/sandbox.hpp"
#include "files/pdf/writer/bilingual.hpp"
#include "files/pdf_languages.hpp"
#include "files/processors.hpp"

#if defined(__SANITIZE_ADDRESS__)
namespace {
bool g_confined = false;
}
// The leak check at exit stops the process's threads from a forked helper,
// which the sandbox refuses; a confined worker skips it.
extern "C" int __lsan_is_turned_off() { return g_confined ? 1 : 0; }
#endif

namespace files::pdf {

namespace {

using worker::FdReader;
using worker::FdWriter;
using worker::Reply;
using worker::Request;
using worker::WorkerErrorKind;

IoError invalid_data(std::string text) { return IoError::custom(IoErrorKind::InvalidData, std::move(text)); }

std::optional<std::string> env(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  return v != nullptr ? std::optional<std::string>(v) : std::nullopt;
}

std::vector<std::filesystem::path> font_paths(PdfOutputMode mode) {
  std::vector<std::filesystem::path> paths;
  if (auto cjk = fonts::find_font_file(
          fonts::kCjkFontVariable,
          std::vector<std::string_view>(fonts::kCjkFontNames.begin(), fonts::kCjkFontNames.end()), true)) {
    paths.push_back(*cjk);
  }
  for (const auto& dir : fonts::noto_dirs()) {
    for (std::string_view name : fonts::kNotoFileNames) paths.push_back(dir / name);
  }
  if (mode == PdfOutputMode::Layout) {
    if (auto value = env(fonts::kInplaceFontVariable)) {
      paths.emplace_back(*value);
    } else {
      for (auto& p : inplace::find_inplace_font()) paths.push_back(std::move(p));
    }
  }
  return paths;
}

// A worker that runs out of memory while it opens the document usually dies
// by a signal (the PDF library aborts when an allocation fails). While the
// Open is under way and nothing has been written, a fatal signal in a worker
// whose resident memory reached three quarters of its data cap answers "Err"
// "Limit" instead, from a frame encoded in advance, and ends the worker; any
// other fatal signal ends it as before.
struct OpenOutOfMemory {
  static inline std::atomic<bool> opening{false};
  static inline char frame[64] = {};
  static inline std::size_t frame_size = 0;
  static inline long cap_kib = 0;

  static void handle(int signal) {
    struct rusage usage {};
    if (opening.load() && ::getrusage(RUSAGE_SELF, &usage) == 0 && usage.ru_maxrss >= cap_kib / 4 * 3) {
      for (std::size_t done = 0; done < frame_size;) {
        const ssize_t n = ::write(STDOUT_FILENO, frame + done, frame_size - done);
        if (n <= 0 && errno != EINTR) break;
        if (n > 0) done += static_cast<std::size_t>(n);
      }
      ::_exit(1);
    }
    ::raise(signal);  // the default action, restored by SA_RESETHAND
  }

  static void arm(std::uint64_t data_limit) {
    const std::string body = worker::encode_reply(Reply(WorkerErrorKind::Limit));
    if (body.size() + 4 > sizeof frame) return;
    const auto n = static_cast<std::uint32_t>(body.size());
    for (int i = 0; i < 4; ++i) frame[i] = static_cast<char>((n >> (8 * i)) & 0xFF);
    std::memcpy(frame + 4, body.data(), body.size());
    frame_size = body.size() + 4;
    cap_kib = static_cast<long>(data_limit / 1024);
    struct sigaction action {};
    action.sa_handler = &handle;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (const int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGTRAP}) ::sigaction(sig, &action, nullptr);
    opening.store(true);
  }
  static void disarm() { opening.store(false); }
};

// The parent watch of a worker that is not confined yet. The sandbox holds
// only for the thread that applies it, so the worker stops this watch before
// it confines itself and starts worker::watch_parent once confined. It is
// told to stop as soon as the request has come, so that its thread has woken
// and ended while the worker gets ready (a few milliseconds of its own work)
// rather than being waited for at the confinement (on a busy machine it took
// up to 3 ms to be woken).
class WatchUntilConfined {
 public:
  explicit WatchUntilConfined(pid_t parent)
      : thread_([this, parent](const std::stop_token& stop) { watch(parent, stop); }) {}
  // Asks the watch to end; the worker joins it before it confines itself.
  void stop() { thread_.request_stop(); }

 private:
  void watch(pid_t parent, const std::stop_token& stop) {
    appdata::applog::set_thread_name("pdf-worker-parent");
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop.stop_requested()) {
      if (::getppid() != parent) ::_exit(1);
      woken_.wait_for(lock, stop, std::chrono::seconds(1), [] { return false; });
    }
  }

  std::mutex mutex_;
  std::condition_variable_any woken_;
  std::jthread thread_;  // last: it starts once the others exist, and is stopped and joined first
};

// The processors beside the worker's own that it may run on (its affinity
// mask, within its cgroup's CPU quota), not the machine's.
unsigned spare_processors() {
  const unsigned processors = usable_processors();
  return processors > 1 ? processors - 1 : 0;
}

std::uint64_t document_size(const std::filesystem::path& document) {
  std::error_code ec;
  const std::uintmax_t bytes = std::filesystem::file_size(document, ec);
  return ec ? 0 : bytes;
}

std::expected<PdfTextDocument, FileError> open_caught(const std::filesystem::path& path,
                                                      page_split::PageHelpers& helpers, AfterReading after) {
  try {
    return open_for_translation(path, &helpers, nullptr, after);
  } catch (const std::bad_alloc&) {
    // The document needs more memory than the worker's cap allows.
    return std::unexpected(FileError::pdf(PdfError::Limit));
  } catch (...) {
    return std::unexpected(FileError::caught_pdf_fault(std::current_exception()));
  }
}

// The request loop of an opened text document.
std::expected<void, IoError> serve(FdReader& input, FdWriter& output, const PdfTextDocument& document) {
  for (;;) {
    auto next = next_document_request(input);
    if (!next) return std::unexpected(next.error());
    if (!*next) return {};
    const Request* request = &**next;
    std::expected<void, IoError> sent;
    if (const auto* review = std::get_if<worker::ReviewRequest>(request)) {
      const auto& t = review->targets;
      if (t.text.size() != document.units.size()) {
        sent = send_reply(output, Reply(WorkerErrorKind::MismatchedResults));
      } else {
        try {
          auto result = review_text_document(document, t.text, t.language);
          if (result)
            sent = send_reply(output, Reply(worker::Response(worker::Reviewed{std::move(*result)})));
          else sent = send_reply(output, Reply(worker::kind_of_pdf_error(result.error())));
        } catch (...) {
          sent = send_reply(output, Reply(WorkerErrorKind::Panic));
        }
      }
    } else if (std::holds_alternative<worker::RetainedRequest>(*request)) {
      sent = send_reply(output, Reply(worker::Response(worker::Retained{source_retained_parts(document.bytes)})));
    } else {
      const auto& t = std::get<worker::SaveRequest>(*request).targets;
      // A document without units (scanned pages) has nothing to translate.
      if (document.units.empty()) {
        sent = send_reply(output, Reply(WorkerErrorKind::NoTranslation));
      } else if (t.text.empty() || t.text.size() != document.units.size()) {
        sent = send_reply(output, Reply(WorkerErrorKind::MismatchedResults));
      } else if (!supports_pdf_output(t.language)) {
        sent = send_reply(output, Reply(WorkerErrorKind::UnsupportedLanguage));
      } else {
        std::expected<std::string, PdfError> pdf = std::unexpected(PdfError::Library);
        bool panicked = false;
        try {
          pdf = save_translated(document, t.text, t.language);
        } catch (...) {
          panicked = true;
        }
        if (panicked) {
          sent = send_reply(output, Reply(WorkerErrorKind::Panic));
        } else if (!pdf) {
          sent = send_reply(output, Reply(worker::kind_of_pdf_error(pdf.error())));
        } else {
          sent = send_saved(output, *pdf, std::nullopt);
        }
      }
    }
    if (!sent) return sent;
  }
}

// The request loop of a document opened in the Layout mode.
std::expected<void, IoError> serve_layout(FdReader& input, FdWriter& output, inplace::InplaceDocument& document,
                                          page_split::PageHelpers& helpers) {
  for (;;) {
    auto next = next_document_request(input);
    if (!next) return std::unexpected(next.error());
    if (!*next) return {};
    const worker::Request* request = &**next;
    std::expected<void, IoError> sent;
    if (const auto* r = std::get_if<worker::ReviewRequest>(request)) {
      if (r->targets.text.size() != document.units.size())
        sent = send_reply(output, Reply(WorkerErrorKind::MismatchedResults));
      else
        sent = send_reply(output,
                          Reply(worker::Response(worker::Reviewed{
                              review_layout_document(document, r->targets.text, r->targets.language)})));
    } else if (std::holds_alternative<worker::RetainedRequest>(*request)) {
      sent = send_reply(output,
                        Reply(worker::Response(worker::Retained{source_retained_parts(document.text.bytes)})));
    } else {
      // The in-place export checks the count of texts itself; a document without units
      // takes an empty list and keeps its pages as they are.
      const auto& t = std::get<worker::SaveRequest>(*request).targets;
      auto saved = inplace::save_job(document, t.text, t.language, &helpers);
      if (!saved) sent = send_reply(output, Reply(kind_of_error(saved.error())));
      else sent = send_saved(output, (*saved)->pdf, inplace::layout_summary(**saved));
      // The document may stay open for long after its Save: what the Save's
      // steps freed goes back to the system once its answer is sent.
      give_back_free_memory();
    }
    if (!sent) return sent;
  }
}

}  // namespace

sandbox::Profile worker_profile(const std::filesystem::path& document, PdfOutputMode mode) {
  const auto library =
      fonts::find_font_file(fonts::kPdfiumLibraryVariable, {fonts::kPdfiumLibraryName}, false);
  return sandbox::build_profile(document, library, font_paths(mode));
}

unsigned layout_helpers_to_start(std::uint64_t bytes, unsigned spare) {
  return static_cast<unsigned>(std::min<std::uint64_t>({bytes / kLayoutBytesPerHelper, kMaxLayoutHelpers, spare}));
}

unsigned layout_readers(unsigned started) { return std::min(started, page_split::kMaxHelpers); }

std::uint64_t helper_data_pool(std::size_t started) {
  return std::min<std::uint64_t>(started, page_split::kMaxHelpers) * sandbox::kHelperDataLimit;
}

std::uint64_t helper_data_limit(std::size_t started, std::size_t kept) {
  if (kept == 0) return 0;
  const std::uint64_t units = helper_data_pool(started) / page_split::kDataShareUnit;
  return std::min(sandbox::kHelperDataLimit, units / kept * page_split::kDataShareUnit);
}

std::uint64_t worker_data_limit(std::size_t started) { return sandbox::kDataLimit - helper_data_pool(started); }

sandbox::Profile page_helper_profile(sandbox::Profile worker) {
  worker.data_limit = std::min(worker.data_limit, sandbox::kHelperDataLimit);
  worker.lowers_data_limit = true;
  return worker;
}

std::uint64_t layout_helper_need(double area) {
  const double pages = std::max(area, 0.0) * static_cast<double>(kLayoutHelperBytesPerArea);
  return kLayoutHelperBase +
         (pages < 1e18 ? static_cast<std::uint64_t>(pages) : std::uint64_t{1} << 60);
}

std::size_t layout_helpers_for(std::optional<double> area, std::size_t started) {
  if (!area || started == 0) return started;
  const std::uint64_t need = layout_helper_need(*area);
  for (std::size_t kept = started; kept > 0; --kept)
    if (helper_data_limit(started, kept) >= need) return kept;
  return 0;
}

std::optional<double> largest_page_area(std::string_view pdf) {
  auto pdfium = pdfium::load_library();
  if (!pdfium) return std::nullopt;
  const pdfium::Functions& fn = pdfium->fn();
  FPDF_DOCUMENT doc = fn.FPDF_LoadMemDocument64(pdf.data(), pdf.size(), nullptr);
  if (doc == nullptr) return std::nullopt;
  double largest = 0;
  const int pages = fn.FPDF_GetPageCount(doc);
  for (int i = 0; i < pages; ++i) {
    FS_SIZEF size{0, 0};
    if (fn.FPDF_GetPageSizeByIndexF(doc, i, &size) == 0) continue;
    const double area = static_cast<double>(size.width) * static_cast<double>(size.height);
    if (std::isfinite(area)) largest = std::max(largest, area);
  }
  fn.FPDF_CloseDocument(doc);
  return largest;
}

std::expected<sandbox::Applied, sandbox::SandboxError> confine_with_profile(
    const sandbox::Profile& profile, const sandbox::KernelSupport& kernel) {
  // Nothing can be mapped executable once confined, nor a link read.
  sandbox::preload_runtime_libraries();
  pdfium::keep_library_loaded();
  (void)fonts::executable_path();
#if defined(__SANITIZE_ADDRESS__)
  g_confined = true;
#endif
  return sandbox::confine(profile, kernel, env(kUnconfinedVariable) == "1");
}

std::expected<void, IoError> close_inherited_descriptors() {
  if (::syscall(SYS_close_range, 3u, ~0u, 0u) == 0) return {};
  DIR* dir = ::opendir("/dev/fd");
  if (dir == nullptr) return std::unexpected(IoError::from_errno(errno));
  const int own = ::dirfd(dir);
  std::vector<int> fds;
  errno = 0;
  while (dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    int fd = 0;
    const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), fd);
    if (ec == std::errc() && end == name.data() + name.size() && fd > 2 && fd != own) fds.push_back(fd);
  }
  const int err = errno;
  ::closedir(dir);
  if (err != 0) return std::unexpected(IoError::from_errno(err));
  for (int fd : fds) ::close(fd);
  return {};
}

namespace worker {

void watch_parent(pid_t parent) {
  appdata::applog::set_thread_name("pdf-worker-parent");
  for (;;) {
    struct timespec wait {
      1, 0
    };
    while (::nanosleep(&wait, &wait) != 0 && errno == EINTR) {}
    if (::getppid() != parent) ::_exit(1);
  }
}

}  // namespace worker

std::expected<worker::Request, IoError> read_request(FdReader& input) {
  auto body = worker::read_frame(input, worker::kMaxMessageFrame);
  if (!body) return std::unexpected(body.error());
  return worker::decode_request(*body);
}

std::expected<std::optional<Request>, IoError> next_document_request(FdReader& input) {
  auto request = read_request(input);
  if (!request) {
    if (request.error().kind == IoErrorKind::UnexpectedEof) return std::optional<Request>();
    return std::unexpected(request.error());
  }
  if (std::holds_alternative<worker::OpenRequest>(*request)) return std::unexpected(invalid_data("a second Open"));
  return std::optional<Request>(std::move(*request));
}

RetainedParts source_retained_parts(std::string_view pdf) {
  auto parts = parser::run_parser_thread<RetainedParts, folivar::Error>(pdf, &retained_parts);
  return parts.value_or(RetainedParts{});
}

std::expected<void, IoError> send_reply(FdWriter& output, const Reply& reply) {
  return worker::write_message(output, worker::encode_reply(reply));
}

std::expected<void, IoError> send_saved(FdWriter& output, std::string_view pdf,
                                        const std::optional<worker::LayoutSummary>& summary) {
  if (pdf.size() > worker::kMaxPdfFrame) return send_reply(output, Reply(WorkerErrorKind::Limit));
  const std::string body = worker::encode_reply(Reply(worker::Response(worker::Saved{summary})));
  if (auto ok = worker::write_frame(output, body, worker::kMaxMessageFrame); !ok) return ok;
  if (auto ok = worker::write_frame(output, pdf, worker::kMaxPdfFrame); !ok) return ok;
  return output.flush();
}

WorkerErrorKind kind_of_error(const FileError& error) {
  switch (error.kind()) {
    case FileError::Pdf:
      return error.pdf_error() != nullptr ? worker::kind_of_pdf_error(*error.pdf_error())
                                          : WorkerErrorKind::Processing;
    case FileError::PdfWorker: return WorkerErrorKind::Worker;
    case FileError::PdfPanic: return WorkerErrorKind::Panic;
    case FileError::Io: return WorkerErrorKind::Io;
    case FileError::NoTranslation: return WorkerErrorKind::NoTranslation;
    case FileError::MismatchedResults: return WorkerErrorKind::MismatchedResults;
    default: return WorkerErrorKind::Export;
  }
}

std::expected<void, IoError> run_worker() {
  if (auto ok = close_inherited_descriptors(); !ok) return ok;
  const pid_t parent = ::getppid();
  if (parent < 2)
    return std::unexpected(IoError::custom(IoErrorKind::BrokenPipe, "the parent process is gone"));
  std::optional<WatchUntilConfined> watch;
  try {
    watch.emplace(parent);
  } catch (const std::system_error& e) {
    return std::unexpected(IoError::from_error_code(e.code()));
  }
  FdReader input(STDIN_FILENO);
  FdWriter output(STDOUT_FILENO);

  auto first = read_request(input);
  if (!first) return std::unexpected(first.error());
  const auto* open = std::get_if<worker::OpenRequest>(&*first);
  if (open == nullptr) return std::unexpected(invalid_data("the first request is not Open"));
  // What follows up to the confinement is the worker's own work.
  watch->stop();
  // The system fonts' list is read from fontconfig's caches, which the
  // sandbox does not reach, and is inherited by the helpers. It takes longer
  // than everything else the worker prepares before it forks them, so a
  // thread of its own reads it meanwhile; it is joined before the fork.
  std::optional<std::jthread> font_list;
  try {
    font_list.emplace([] {
      try {
        fonts::prepare_system_fonts(fonts::kSystemFontDir);
      } catch (...) {
        // left unread: the worker's own call below reads it again, and fails as it would have
      }
    });
  } catch (const std::system_error&) {
    // read below, on this thread
  }

  char resolved[PATH_MAX];
  if (open->path.find('\0') != std::string::npos || ::realpath(open->path.c_str(), resolved) == nullptr) {
    return send_reply(output, Reply(WorkerErrorKind::Io));
  }
  const std::filesystem::path document_path(resolved);
  const sandbox::KernelSupport kernel = sandbox::probe_kernel();
  // Confined, the worker and its helpers cannot read the cgroup's files: the
  // CPU limit read now is the one their pools count.
  hold_cpu_limit(read_cpu_limit());
  const sandbox::Profile profile = worker_profile(document_path, open->mode);
  // The page helpers are forked before the worker confines itself, and each
  // confines itself at once with the same profile; the worker reaps them when
  // they end. The libraries the confined processes need are loaded once here,
  // before the helpers are forked, so that a helper finds them loaded.
  sandbox::preload_runtime_libraries();
  // So is the PDF library's file, which each process then only initialises.
  pdfium::preload_library();
  font_list.reset();
  fonts::prepare_system_fonts(fonts::kSystemFontDir);  // returns at once when the thread read it
  // In the Layout mode a helper also scans each page it reads for the page plans.
  const PageExtraReading layout_scan = inplace::page_scan_reading();
  const PageExtraReading* extra = open->mode == PdfOutputMode::Layout ? &layout_scan : nullptr;
  // In the Layout mode the helpers stay after the reading and take parts of
  // each Save's page checks, which cost far more a page than its reading: as
  // many as the document's size is worth (at most one per spare processor)
  // are started, and the first few read its pages too.
  const bool layout = open->mode == PdfOutputMode::Layout;
  const std::uint64_t bytes = document_size(document_path);
  const unsigned wanted = layout ? layout_helpers_to_start(bytes, spare_processors())
                                 : page_split::helpers_for(bytes, spare_processors());
  const unsigned readers = layout ? layout_readers(wanted) : wanted;
  const sandbox::Profile helper_profile = page_helper_profile(profile);
  page_split::PageHelpers helpers = page_split::PageHelpers::start(
      wanted,
      [&] { return confine_with_profile(helper_profile, kernel).has_value(); },
      [extra, ends = !layout](std::string_view bytes, page_split::PageRange range) {
        return read_page_range(bytes, range.first, range.last, extra,
                               ends ? AfterReading::ProcessEnds : AfterReading::Release);
      },
      layout ? inplace::layout_save_jobs() : page_split::HelperJobs{}, readers, helper_data_pool(wanted));
  // The helpers' pool comes out of the worker's cap, so that the document's
  // processes together stay within one cap.
  sandbox::Profile own = profile;
  own.data_limit = worker_data_limit(wanted);
  watch.reset();
  auto applied = confine_with_profile(own, kernel);
  if (!applied) {
    appdata::applog::write_line(fmt::format("pdf worker: sandbox not applied: {}", applied.error().message()));
    return send_reply(output, Reply(WorkerErrorKind::Worker));
  }
  for (const auto& note : applied->notes) appdata::applog::write_line(note);
  try {
    std::thread(&worker::watch_parent, parent).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(IoError::from_error_code(e.code()));
  }

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  OpenOutOfMemory::arm(own.data_limit);  // the sanitizers report their own faults
#endif
  if (open->mode == PdfOutputMode::Layout) {
    // The Open and each Save free tens of megabytes of characters and page
    // records on several threads; the worker gives them back as it frees them
    // rather than keeping them, beside the helpers' page images, for as long
    // as the document stays open. The helpers, forked before, keep their own
    // policy (their jobs keep page buffers).
    keep_freed_memory_small();
    // A Save job's page images grow with the page: a document of large pages
    // keeps fewer helpers, each with a larger share of the pool, so that none
    // runs out on a common page size. The sizes are read, confined, before any
    // helper is begun, from the bytes that the document is then opened from.
    auto bytes = document::read_pdf_file(document_path);
    if (bytes && helpers.size() > 0) helpers.keep(layout_helpers_for(largest_page_area(*bytes), helpers.size()));
    auto layout = bytes ? inplace::open_read_layout_document(std::move(*bytes), &helpers)
                        : std::expected<inplace::InplaceDocument, FileError>(std::unexpected(bytes.error()));
    OpenOutOfMemory::disarm();
    if (!layout) return send_reply(output, Reply(kind_of_error(layout.error())));
    if (auto ok = send_reply(output, Reply(worker::Response(worker::Opened{layout->units}))); !ok) return ok;
    return serve_layout(input, output, *layout, helpers);
  }
  // A TextOnly worker ends once the units are sent: PDFium is left as it is.
  auto document = open_caught(document_path, helpers,
                              open->mode == PdfOutputMode::TextOnly ? AfterReading::ProcessEnds
                                                                    : AfterReading::Release);
  OpenOutOfMemory::disarm();
  if (!document) return send_reply(output, Reply(kind_of_error(document.error())));
  if (open->mode == PdfOutputMode::TextOnly) {
    // Nothing follows the units: the worker ends as soon as they are sent,
    // without taking the document apart.
    worker::Opened opened{std::move(document->units)};
    if (auto ok = send_reply(output, Reply(worker::Response(std::move(opened)))); !ok) return ok;
    std::_Exit(0);
  }
  worker::Opened opened{document->units};
  if (auto ok = send_reply(output, Reply(worker::Response(std::move(opened)))); !ok) return ok;
  return serve(input, output, *document);
}

}  // namespace files::pdf
