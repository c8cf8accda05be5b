/*
 * Shares the reading of a document's pages among forked helper processes. plan_parts cuts the
 * pages into ranges; start() forks the helpers, which wait until begin() sends one a range with
 * the PDF bytes. The helper reads its pages and sends encoded outcomes back, a gather thread in
 * the worker takes them in, and collect() joins that thread and decodes them. Each helper has
 * three pipes, for input, output and cancelling, and much of the code's order exists so that the
 * end of a pipe is seen on the other side.
 */
#include "files/pdf/page_split.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <thread>

#include "appdata/applog.hpp"
#include "files/pdf/checks.hpp"

namespace files::pdf::page_split {

namespace {

// ------------------------------------------------------------ byte coding

void put_u8(std::string& out, std::uint8_t v) { out.push_back(static_cast<char>(v)); }
// Values travel in the host's own byte order and layout. That suffices because the helper is a
// fork of the worker and both run the same code.
template <typename T>
void put(std::string& out, T v) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &v, sizeof(T));
  out.append(bytes, sizeof(T));
}
void put_text(std::string& out, std::string_view text) {
  put<std::uint32_t>(out, static_cast<std::uint32_t>(text.size()));
  out.append(text);
}

class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  // Compares with the bytes left instead of adding to at_, so a size can't overflow the check. On
  // failure neither v nor the position changes.
  template <typename T>
  bool get(T& v) {
    if (bytes_.size() - at_ < sizeof(T)) return false;
    std::memcpy(&v, bytes_.data() + at_, sizeof(T));
    at_ += sizeof(T);
    return true;
  }
  // The length is checked against the limit and the bytes left before anything is copied.
  bool get_text(std::string& text, std::size_t limit) {
    std::uint32_t n = 0;
    if (!get(n) || n > limit || bytes_.size() - at_ < n) return false;
    text.assign(bytes_.data() + at_, n);
    at_ += n;
    return true;
  }
  bool done() const { return at_ == bytes_.size(); }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

constexpr std::uint8_t kErrorPdf = 0;
constexpr std::uint8_t kErrorPanic = 1;
constexpr std::uint8_t kErrorOther = 2;
constexpr std::uint32_t kEndMark = 0x54524150;  // "PART"
constexpr std::size_t kMaxText = 65536;

// Only PDF errors and panics keep their details across the pipe. Any other error arrives as a
// plain PdfWorker.
void put_error(std::string& out, const FileError& error) {
  if (error.kind() == FileError::Pdf && error.pdf_error() != nullptr) {
    const PdfError& pdf = *error.pdf_error();
    put_u8(out, kErrorPdf);
    put_u8(out, static_cast<std::uint8_t>(pdf.kind()));
    const PdfiumError* pdfium = pdf.pdfium_error();
    put_u8(out, pdfium != nullptr ? 1 : 0);
    put_u8(out, pdfium != nullptr && pdfium->code ? 1 : 0);
    put<std::uint64_t>(out, pdfium != nullptr && pdfium->code ? *pdfium->code : 0);
    // Cut to the limit that get_error applies; a longer text would make the decoder reject the
    // whole part.
    put_text(out, pdfium != nullptr ? std::string_view(pdfium->description).substr(0, kMaxText) : "");
  } else if (error.kind() == FileError::PdfPanic && error.panic_text() != nullptr) {
    put_u8(out, kErrorPanic);
    put_text(out, std::string_view(*error.panic_text()).substr(0, kMaxText));
  } else {
    put_u8(out, kErrorOther);
  }
}

// An empty result means that the bytes could not be decoded, not that there was no error.
std::optional<FileError> get_error(Reader& in) {
  std::uint8_t tag = 0;
  if (!in.get(tag)) return std::nullopt;
  if (tag == kErrorPanic) {
    std::string text;
    if (!in.get_text(text, kMaxText)) return std::nullopt;
    return FileError::pdf_panic(std::move(text));
  }
  if (tag == kErrorOther) return FileError(FileError::PdfWorker);
  if (tag != kErrorPdf) return std::nullopt;
  std::uint8_t kind = 0, has_pdfium = 0, has_code = 0;
  std::uint64_t code = 0;
  std::string description;
  if (!in.get(kind) || !in.get(has_pdfium) || !in.get(has_code) || !in.get(code) ||
      !in.get_text(description, kMaxText))
    return std::nullopt;
  if (kind > static_cast<std::uint8_t>(PdfError::Pdf)) return std::nullopt;
  if (has_pdfium != 0) {
    PdfiumError pdfium{has_code != 0 ? std::optional<unsigned long>(code) : std::nullopt,
                       std::move(description)};
    return FileError::pdf(PdfError::pdf(std::move(pdfium)));
  }
  return FileError::pdf(PdfError(static_cast<PdfError::Kind>(kind)));
}

// ------------------------------------------------------------ descriptors

bool write_all(int fd, std::string_view bytes) {
  // A pipe may take only a part of the bytes at a time, so the loop goes on with the rest.
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool read_exact(int fd, char* out, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::read(fd, out, size);
    if (n < 0 && errno == EINTR) continue;
    // The end of the pipe before `size` bytes is a failure too, which is how a helper notices that
    // its worker has let go of it.
    if (n <= 0) return false;
    out += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Reads to the end; false on a read error or past `limit` bytes.
bool read_to_end(int fd, std::string& out, std::size_t limit) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (out.size() + static_cast<std::size_t>(n) > limit) return false;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The largest part a helper may send: every page at the page limit.
constexpr std::size_t kMaxPartBytes = static_cast<std::size_t>(kMaxPages) * (kMaxPageChars * 21 + 64) + 64;

// Descriptors of a helper child after its set-up.
constexpr int kChildInput = 0;   // the range and the bytes
constexpr int kChildOutput = 1;  // the outcomes
constexpr int kChildCancel = 3;  // its end means: stop

// The helper child, from the fork to its exit.
[[noreturn]] void run_helper(pid_t worker, int input, int output, int cancel,
                             const std::function<bool()>& confine, const ReadRange& read_range) {
  // The helper dies with its worker, and keeps nothing of the worker's own pipes.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != worker) ::_exit(1);
  // The fixed numbers 0, 1 and 3 let the next step close everything from 4 up without knowing
  // which descriptors the fork copied.
  if (::dup2(input, kChildInput) < 0 || ::dup2(output, kChildOutput) < 0 || ::dup2(cancel, kChildCancel) < 0)
    ::_exit(1);
  // Among the copies are the worker's ends of the pipes of helpers started earlier. If this child
  // kept one, closing a cancel pipe in the worker would no longer reach the older helper as an
  // end.
  if (::syscall(SYS_close_range, 4u, ~0u, 0u) != 0) ::_exit(1);
  ::signal(SIGPIPE, SIG_DFL);
  // Confinement comes before any byte of the document is read. It must still allow reading and
  // writing the pipes and starting the watch thread below.
  if (!confine()) ::_exit(1);

  char header[16];
  // The helper idles here from its start until begin() sends a range. An end of input means it was
  // never given one, so it exits quietly.
  if (!read_exact(kChildInput, header, sizeof header)) ::_exit(0);
  std::int32_t first = 0, last = 0;
  std::uint64_t size = 0;
  std::memcpy(&first, header, 4);
  std::memcpy(&last, header + 4, 4);
  std::memcpy(&size, header + 8, 8);
  // Checked before the size is used for an allocation. `last` is exclusive and may therefore equal
  // kMaxPages.
  if (first < 0 || last < first || last > kMaxPages || size > kMaxPdfBytes) ::_exit(1);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  if (!read_exact(kChildInput, bytes.data(), bytes.size())) ::_exit(0);
  ::close(kChildInput);

  // Ends the helper as soon as its worker lets go of the cancel pipe.
  try {
    // Started after the whole input has arrived. A cancel made during the transfer is not lost,
    // because the end of a pipe stays readable.
    std::thread([] {
      appdata::applog::set_thread_name("pdf-part-watch");
      char c = 0;
      for (;;) {
        const ssize_t n = ::read(kChildCancel, &c, 1);
        if (n <= 0 && !(n < 0 && errno == EINTR)) ::_exit(0);
      }
    }).detach();
  } catch (...) {
    ::_exit(1);
  }

  std::vector<PageOutcome> outcomes;
  try {
    outcomes = read_range(bytes, PageRange{first, last});
  } catch (...) {
    outcomes.clear();
    // An exception gives up the pages already read and sends a single refusal in their place,
    // which the decoder accepts because it stands last.
    PageOutcome panic;
    panic.kind = PageOutcome::Kind::Refused;
    panic.error = FileError::pdf_panic(appdata::applog::panic_message(std::current_exception()));
    outcomes.push_back(std::move(panic));
  }
  // The exit that follows is _exit, so no exit handlers or static destructors copied from the
  // worker run in the child.
  const bool sent = write_all(kChildOutput, encode_outcomes(outcomes));
  ::_exit(sent ? 0 : 1);
}

}  // namespace

// ------------------------------------------------------------ plan and coding

std::vector<PageRange> plan_parts(int page_count, std::size_t helpers) {
  const int count = std::max(page_count, 0);
  if (count < kMinSplitPages || helpers == 0) return {PageRange{0, count}};
  // There may be one part more than there are helpers, but no more than whole multiples of
  // kMinPartPages fit. kMinSplitPages must not be below kMinPartPages, or the number of parts
  // could become 0.
  const int parts =
      static_cast<int>(std::min<std::size_t>(helpers + 1, static_cast<std::size_t>(count / kMinPartPages)));
  std::vector<PageRange> out;
  // Each range starts where the one before ended, and rounding spreads the remainder: 100 pages in
  // three parts give 0 to 33, 33 to 66 and 66 to 100, ends excluded.
  for (int k = 0; k < parts; ++k) out.push_back(PageRange{count * k / parts, count * (k + 1) / parts});
  return out;
}

// The field order here must match decode_outcomes exactly, since nothing but the kind byte and the
// counts describes the layout.
std::string encode_outcomes(const std::vector<PageOutcome>& outcomes) {
  std::string out;
  put<std::uint32_t>(out, static_cast<std::uint32_t>(outcomes.size()));
  for (const PageOutcome& o : outcomes) {
    put_u8(out, static_cast<std::uint8_t>(o.kind));
    switch (o.kind) {
      case PageOutcome::Kind::Read: {
        const ReadPage& p = o.page;
        put(out, p.width);
        put(out, p.height);
        put_u8(out, p.irregular ? 1 : 0);
        put_u8(out, p.upright ? 1 : 0);
        put<std::uint32_t>(out, static_cast<std::uint32_t>(p.chars.size()));
        // kMaxPartBytes allows 21 bytes for a character, so a field added here has to raise that
        // figure too.
        for (const PageChar& c : p.chars) {
          put(out, c.code);
          put(out, c.x);
          put(out, c.right);
          put(out, c.y);
          put(out, c.size);
          put_u8(out, c.bold ? 1 : 0);
        }
        break;
      }
      case PageOutcome::Kind::Checked: break;
      case PageOutcome::Kind::Failed:
      case PageOutcome::Kind::Refused:
        // A failure without an error gets a general one, because the decoder expects an error
        // record after these kinds.
        put_error(out, o.error.value_or(FileError(FileError::PdfWorker)));
        break;
    }
  }
  put(out, kEndMark);
  return out;
}

std::expected<std::vector<PageOutcome>, FileError> decode_outcomes(std::string_view bytes,
                                                                   std::size_t pages) {
  const auto broken = std::unexpected(FileError(FileError::PdfWorker));
  Reader in(bytes);
  std::uint32_t count = 0;
  // Bounds the allocation below by the pages asked for. Fewer outcomes than pages are accepted, so
  // callers can't assume one for each page.
  if (!in.get(count) || count > pages) return broken;
  std::vector<PageOutcome> out(count);
  for (PageOutcome& o : out) {
    std::uint8_t kind = 0;
    if (!in.get(kind) || kind > static_cast<std::uint8_t>(PageOutcome::Kind::Refused)) return broken;
    o.kind = static_cast<PageOutcome::Kind>(kind);
    if (o.kind == PageOutcome::Kind::Read) {
      ReadPage& p = o.page;
      std::uint8_t irregular = 0, upright = 0;
      std::uint32_t chars = 0;
      // The character count is checked before the resize, so a damaged count can't ask for a huge
      // allocation.
      if (!in.get(p.width) || !in.get(p.height) || !in.get(irregular) || !in.get(upright) || !in.get(chars) ||
          chars > static_cast<std::uint32_t>(kMaxPageChars))
        return broken;
      p.irregular = irregular != 0;
      p.upright = upright != 0;
      p.chars.resize(chars);
      for (PageChar& c : p.chars) {
        std::uint8_t bold = 0;
        if (!in.get(c.code) || !in.get(c.x) || !in.get(c.right) || !in.get(c.y) || !in.get(c.size) ||
            !in.get(bold))
          return broken;
        c.bold = bold != 0;
      }
    } else if (o.kind != PageOutcome::Kind::Checked) {
      o.error = get_error(in);
      if (!o.error) return broken;
    }
  }
  std::uint32_t end = 0;
  // The mark must be followed by nothing, which rejects both a part cut short and one with bytes
  // left over.
  if (!in.get(end) || end != kEndMark || !in.done()) return broken;
  // Written as i + 1 < size so that an empty part doesn't wrap below zero.
  for (std::size_t i = 0; i + 1 < out.size(); ++i)
    if (out[i].kind == PageOutcome::Kind::Refused) return broken;  // a refusal ends a part
  return out;
}

// ------------------------------------------------------------ the helpers

struct PageHelpers::Helper {
  pid_t pid = -1;
  int input = -1;   // the range and the bytes go here
  int output = -1;  // the outcomes come from here
  int cancel = -1;  // closed to end the helper
  std::size_t pages = 0;
  // The gather thread writes `part` and `ok`; other code may read them only after joining it.
  std::string part;
  bool ok = false;
  std::thread gather;

  // The order matters: closing cancel ends the helper, which ends the gather thread's blocked read
  // or write, so the join returns. Input and output are closed last because that thread still uses
  // them until then.
  ~Helper() {
    close_fd(cancel);
    if (gather.joinable()) gather.join();
    close_fd(input);
    close_fd(output);
  }
};

// Stops at the first pipe or fork that fails and returns the helpers made so far, so there may be
// fewer than `count`. Both callbacks run in the child on the state copied at the fork; later
// changes in the worker don't reach them.
PageHelpers PageHelpers::start(unsigned count, const std::function<bool()>& confine, ReadRange read_range) {
  PageHelpers helpers;
  const pid_t worker = ::getpid();
  for (unsigned k = 0; k < count; ++k) {
    int to[2], from[2], cancel[2];
    if (::pipe2(to, O_CLOEXEC) != 0) break;
    if (::pipe2(from, O_CLOEXEC) != 0) {
      ::close(to[0]);
      ::close(to[1]);
      break;
    }
    if (::pipe2(cancel, O_CLOEXEC) != 0) {
      for (int fd : {to[0], to[1], from[0], from[1]}) ::close(fd);
      break;
    }
    const pid_t pid = ::fork();
    if (pid == 0) run_helper(worker, to[0], from[1], cancel[0], confine, read_range);
    // The worker must drop the child's ends, above all the writing end of the output, or
    // read_to_end would never see the end. This also runs when the fork failed.
    for (int fd : {to[0], from[1], cancel[0]}) ::close(fd);
    if (pid < 0) {
      for (int fd : {to[1], from[0], cancel[1]}) ::close(fd);
      break;
    }
    auto helper = std::make_unique<Helper>();
    helper->pid = pid;
    helper->input = to[1];
    helper->output = from[0];
    helper->cancel = cancel[1];
    helpers.helpers_.push_back(std::move(helper));
  }
  return helpers;
}

PageHelpers::PageHelpers() = default;
PageHelpers::PageHelpers(PageHelpers&&) noexcept = default;
PageHelpers& PageHelpers::operator=(PageHelpers&& other) noexcept {
  if (this != &other) {
    // The helpers held so far are ended before the others are taken over.
    stop();
    helpers_ = std::move(other.helpers_);
  }
  return *this;
}
PageHelpers::~PageHelpers() { stop(); }

std::vector<pid_t> PageHelpers::pids() const {
  std::vector<pid_t> out;
  for (const auto& h : helpers_) out.push_back(h->pid);
  return out;
}

// `bytes` is not copied: it must stay valid until collect() or stop() has joined the gather
// thread. A helper takes one range, and a second call after that does nothing.
void PageHelpers::begin(std::size_t k, PageRange range, std::string_view bytes) {
  Helper& h = *helpers_.at(k);
  if (h.gather.joinable() || h.input < 0) return;
  h.pages = static_cast<std::size_t>(range.last - range.first);
  std::string header(16, '\0');
  const std::int32_t first = range.first, last = range.last;
  const std::uint64_t size = bytes.size();
  std::memcpy(header.data(), &first, 4);
  std::memcpy(header.data() + 4, &last, 4);
  std::memcpy(header.data() + 8, &size, 8);
  try {
    // Capturing `h` by reference holds even if the PageHelpers object is moved, as each Helper
    // lives in its own allocation.
    h.gather = std::thread([&h, header = std::move(header), bytes] {
      appdata::applog::set_thread_name("pdf-part-gather");
      // A helper that has died answers EPIPE here, not a signal for the worker.
      sigset_t pipe_signal;
      sigemptyset(&pipe_signal);
      sigaddset(&pipe_signal, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
      // Sending everything before reading can't deadlock, since the helper takes in its whole
      // input before it writes any outcome.
      const bool sent = write_all(h.input, header) && write_all(h.input, bytes);
      close_fd(h.input);
      h.ok = read_to_end(h.output, h.part, kMaxPartBytes) && sent;
      // If the part passed the limit, the helper may still be writing; closing this end makes its
      // next write fail with SIGPIPE, which ends it.
      close_fd(h.output);
    });
  } catch (const std::system_error&) {
    close_fd(h.cancel);  // the helper ends; collect() reports the part missing
  }
}

// Blocks until the helper has sent its part or ended. It works once for each begin(): later calls
// find no thread to join and give PdfWorker.
std::expected<std::vector<PageOutcome>, FileError> PageHelpers::collect(std::size_t k) {
  Helper& h = *helpers_.at(k);
  if (!h.gather.joinable()) return std::unexpected(FileError::PdfWorker);
  h.gather.join();
  if (!h.ok) return std::unexpected(FileError::PdfWorker);
  auto outcomes = decode_outcomes(h.part, h.pages);
  h.part.clear();
  return outcomes;
}

void PageHelpers::stop() {
  // Closing every cancel pipe first lets all the helpers end at once.
  for (auto& h : helpers_) close_fd(h->cancel);
  // Destroying the helpers joins their gather threads, so no bytes given to begin() are in use
  // afterwards.
  helpers_.clear();
}

}  // namespace files::pdf::page_split
