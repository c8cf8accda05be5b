/*
 * Ordinary lines are stamped with local time and go to standard error first, then, under one
 * mutex, to the descriptor that open_log_file installs and close_log_file removes. Failures arrive
 * by two paths. The terminate handler fills a PanicInfo and passes through write_panic and
 * write_line, while a fatal signal is reported by a handler that builds its text in fixed buffers
 * and takes no lock. Both paths set the same atomic flag, so the abort that ends the first is not
 * reported again by the second. The signal path relies on the UTC offset stored when its handlers
 * are installed.
 */
#include "appdata/applog.hpp"

#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "appdata/settings.hpp"
#include "appdata/utf8.hpp"

namespace appdata::applog {

namespace {

// A function-local static is constructed on the first call, so a line logged during another file's
// static initialisation still finds a usable mutex.
std::mutex& log_mutex() {
  static std::mutex mutex;
  return mutex;
}

// The open log file, guarded by log_mutex().
int log_fd = -1;

// Empty means that set_thread_name has not named this thread; both name lookups then fall back to
// what the system knows.
thread_local std::string thread_full_name;

// Set once a failure was reported, so that the abort which follows adds no second report.
std::atomic<bool> panic_reported{false};

// Loops because write may accept only part of the bytes. An interrupted call is retried; any other
// error drops the rest silently, as the log has nowhere to report its own failure. The signal
// handler calls this too, so it must not allocate or lock.
void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (n == 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string error_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// Replaces every occurrence of `needle` in `text` by "~".
void replace_all(std::string& text, std::string_view needle) {
  // An empty needle matches at every position, so the loop below would insert "~" without end.
  if (needle.empty()) return;
  std::size_t at = 0;
  while ((at = text.find(needle, at)) != std::string::npos) {
    text.replace(at, needle.size(), "~");
    // Steps over the "~" just written, so replaced text is not searched again.
    at += 1;
  }
}

// Invalid UTF-8 replaced by U+FFFD, for the home folder's text.
std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const utf8::Decoded d = utf8::decode(bytes, i);
    if (d.well_formed()) {
      out.append(bytes.substr(i, d.length));
      i += d.length;
    } else {
      // Only one byte is skipped, so decoding can pick up again at the very next byte.
      out += "\xEF\xBF\xBD";
      i += 1;
    }
  }
  return out;
}

}  // namespace

std::string format_line(std::string_view message) {
  auto now = std::chrono::system_clock::now();
  auto since_epoch = now.time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch - seconds).count();
  // The cast to seconds truncates towards zero, so a clock set before 1970 leaves a negative
  // remainder. For 1.234 s after the epoch, seconds is 1 and millis is 234, printed as ".234] ".
  if (millis < 0) millis = 0;
  std::time_t t = static_cast<std::time_t>(seconds.count());
  std::tm local{};
  localtime_r(&t, &local);
  char stamp[32];
  std::size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  std::string line;
  line.reserve(message.size() + 30);
  line += '[';
  line.append(stamp, n);
  line += fmt::format(".{:03}] ", millis);
  line.append(message);
  return line;
}

void write_line(std::string_view message) {
  // The line feed joins the text before writing, so a line normally leaves in a single write call.
  std::string line = format_line(message);
  line += '\n';
  write_all(STDERR_FILENO, line);
  std::lock_guard lock(log_mutex());
  if (log_fd >= 0) write_all(log_fd, line);
}

std::optional<std::error_code> restrict_access(const std::filesystem::path& path) {
  struct stat st {};
  // lstat examines the entry itself, so a symbolic link is neither a regular file nor a folder
  // here and is left alone.
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return std::error_code(errno, std::generic_category());
  }
  mode_t wanted;
  if (S_ISREG(st.st_mode)) {
    wanted = 0600;
  } else if (S_ISDIR(st.st_mode)) {
    wanted = 0700;
  } else {
    return std::nullopt;
  }
  // Only group and others bits count: 0644 & 077 is 044, so the file becomes 0600, while 0500
  // gives 0 and keeps its mode.
  if ((st.st_mode & 077) == 0) return std::nullopt;
  if (::chmod(path.c_str(), wanted) != 0) return std::error_code(errno, std::generic_category());
  return std::nullopt;
}

void restrict_profile_access() {
  std::vector<std::filesystem::path> paths;
  if (auto folder = settings::data_dir()) paths.push_back(*folder);
  if (auto file = settings::settings_path()) {
    if (file->has_parent_path()) paths.push_back(file->parent_path());
    paths.push_back(settings::with_json_extension(*file, "json.invalid"));
    paths.push_back(settings::with_json_extension(*file, "json.tmp"));
    paths.push_back(*file);
  }
  // An error is logged and the pass goes on, so one entry that cannot be changed does not keep the
  // later ones from being handled.
  for (const std::filesystem::path& path : paths) {
    if (auto error = restrict_access(path)) {
      write_line(fmt::format("cannot restrict access to {}: {}", path.string(), error->message()));
    }
  }
}

namespace {

// Gives a regular file `name` in the folder `dir` mode 0600 when others may use it, never
// through a symbolic link; anything else is left alone.
void restrict_file_at(int dir, const std::string& name) {
  // O_NONBLOCK keeps the open from waiting on a FIFO. Type check and mode change both use this
  // descriptor, so they apply to the same file even if the name is replaced meanwhile.
  const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0) (void)::fchmod(fd, 0600);
  ::close(fd);
}

}  // namespace

void open_log_file(const std::filesystem::path& path) {
  // The result is ignored because a folder that is still unusable makes the open of the folder
  // below fail, and that is reported.
  if (path.has_parent_path()) (void)settings::create_private_dir(path.parent_path());
  auto fail = [&](std::string_view why) {
    write_all(STDERR_FILENO, fmt::format("cannot open log file {}: {}\n", path.string(), why));
  };
  // Everything below goes through the folder's descriptor and never follows a link at the
  // log's names, and nothing waits: a link, a FIFO or any other kind of file at app.log
  // leaves the log on standard error alone.
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return fail(error_text(errno));
  const std::string name = path.filename().string();
  const std::string previous = name + ".1";
  restrict_file_at(dir, previous);
  struct stat st {};
  // Only a size strictly above the limit rotates; a file of exactly 1048576 bytes is still
  // appended to. The rename replaces an earlier ".1", so one previous log is kept.
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) && st.st_size > 1048576) {
    restrict_file_at(dir, name);
    (void)::renameat(dir, name.c_str(), dir, previous.c_str());
  }
  const int fd = ::openat(dir, name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  // Saved at once, since the close that follows may overwrite errno.
  const int open_error = errno;
  ::close(dir);
  // With these flags a symbolic link at the name gives ELOOP, and a FIFO without a reader gives
  // ENXIO.
  if (fd < 0) return fail(open_error == ELOOP || open_error == ENXIO ? "not a regular file" : error_text(open_error));
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(error_text(err));
  }
  // A FIFO that has a reader opens successfully, so the type must be checked on the descriptor as
  // well.
  if (!S_ISREG(opened.st_mode)) {
    ::close(fd);
    return fail("not a regular file");
  }
  // The mode passed to openat applies only when the file is created; an existing log with wider
  // permissions is narrowed here, before it is put to use.
  if ((opened.st_mode & 077) != 0) {
    while (::fchmod(fd, 0600) != 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return fail(error_text(err));
    }
  }
  int old;
  {
    std::lock_guard lock(log_mutex());
    old = log_fd;
    log_fd = fd;
  }
  // write_line holds the mutex for its whole file write, so after the swap it can no longer be
  // using the old descriptor.
  if (old >= 0) ::close(old);
}

void close_log_file() {
  int old;
  {
    std::lock_guard lock(log_mutex());
    old = log_fd;
    log_fd = -1;
  }
  if (old >= 0) ::close(old);
}

void set_thread_name(std::string_view name) {
  thread_full_name = std::string(name);
  // Linux allows 16 bytes including the terminating zero, and pthread_setname_np rejects longer
  // names instead of cutting them.
  std::string system_name(name.substr(0, 15));
  (void)pthread_setname_np(pthread_self(), system_name.c_str());
}

std::string current_thread_name() {
  if (!thread_full_name.empty()) return thread_full_name;
  // On Linux the main thread's id equals the process id.
  if (static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid()) return "main";
  char name[64] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0 || name[0] == '\0') return "<unnamed>";
  // A thread nobody named carries the name of the process it was started from.
  char process_name[64] = {};
  if (FILE* comm = std::fopen("/proc/self/comm", "r")) {
    if (std::fgets(process_name, sizeof process_name, comm) != nullptr) {
      std::string_view p(process_name);
      // The kernel ends the comm text with a line feed, which would make the comparison below
      // fail.
      if (!p.empty() && p.back() == '\n') process_name[p.size() - 1] = '\0';
    }
    std::fclose(comm);
  }
  if (std::string_view(name) == std::string_view(process_name)) return "<unnamed>";
  return name;
}

PanicInfo PanicInfo::at(std::string message, std::source_location where) {
  return PanicInfo{where.file_name(), where.line(), where.column(), std::move(message)};
}

std::string panic_message(const std::exception_ptr& payload, std::string_view no_text) {
  // std::rethrow_exception requires a non-null pointer.
  if (!payload) return std::string(no_text);
  try {
    std::rethrow_exception(payload);
  } catch (const char* text) {
    return text != nullptr ? std::string(text) : std::string(no_text);
  } catch (const std::string& text) {
    return text;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return std::string(no_text);
  }
}

// Replaces the actual home folder first, then whatever follows a "Users" or "home" folder with
// either separator. "/home/u1/src/a.cpp:10:5" matches at 0, the next separator is at 8, and the
// result is "~/src/a.cpp:10:5".
std::string redact_location(std::string location) {
  if (auto home = settings::home_dir()) {
    std::string home_text = lossy_utf8(home->native());
    // A home folder of "/" would otherwise turn every slash into "~".
    if (home_text.size() >= 2) replace_all(location, home_text);
  }
  for (char separator : {'/', '\\'}) {
    for (std::string_view word : {std::string_view("Users"), std::string_view("home")}) {
      std::string needle;
      needle += separator;
      needle += word;
      needle += separator;
      std::size_t at = 0;
      while ((at = location.find(needle, at)) != std::string::npos) {
        std::size_t end = location.find_first_of("/\\", at + needle.size());
        if (end == std::string::npos) end = location.size();
        location.replace(at, end - at, "~");
        at += 1;
      }
    }
  }
  return location;
}

void write_panic(const PanicInfo& info) {
  std::string location = redact_location(fmt::format("{}:{}:{}", info.file, info.line, info.column));
  std::string line =
      fmt::format("panic in thread '{}' at {}: {}", current_thread_name(), location, info.message);
  // Set before writing, so that a crash while the report is being written does not start a second
  // one.
  panic_reported.store(true);
  write_line(line);
  line += '\n';
  write_all(STDERR_FILENO, line);
}

void install_panic_hook() {
  std::set_terminate([] {
    std::exception_ptr current = std::current_exception();
    PanicInfo info;
    info.file = "<unknown>";
    // Terminate can run with no active exception, for example when a joinable std::thread is
    // destroyed. Line and column stay 0, so the location reads "<unknown>:0:0".
    info.message = current ? panic_message(current) : std::string("terminate called without an exception");
    write_panic(info);
    std::abort();
  });
}

namespace {

// A fixed buffer for the signal handler: no allocation, no locale, no stdio.
struct SignalText {
  char bytes[1024];
  std::size_t size = 0;

  void add(std::string_view text) {
    for (char c : text) {
      // Text beyond the buffer is dropped, so an overlong thread name shortens the report instead
      // of overrunning it.
      if (size < sizeof bytes) bytes[size++] = c;
    }
  }
  // Digits are produced lowest first and then emitted in reverse, with zeros in front up to width:
  // 7 with width 3 gives "007". The do-while makes zero print as one digit. The base may be at
  // most 16.
  void add_number(unsigned long long value, int width = 0, int base = 10) {
    char digits[32];
    int n = 0;
    do {
      digits[n++] = "0123456789abcdef"[value % static_cast<unsigned>(base)];
      value /= static_cast<unsigned>(base);
    } while (value != 0 && n < 32);
    for (int i = n; i < width; ++i) add("0");
    while (n > 0) {
      char c = digits[--n];
      add(std::string_view(&c, 1));
    }
  }
};

// Stored at installation because localtime_r is not async-signal-safe; the handler only adds this
// number.
long utc_offset_seconds = 0;
char alternate_stack[64 * 1024];

std::string_view signal_name(int signal) {
  switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
  }
}

// "[YYYY-MM-DD HH:MM:SS.mmm] " in the local time of the start (days to civil date).
void add_time_stamp(SignalText& text) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  long long seconds = static_cast<long long>(now.tv_sec) + utc_offset_seconds;
  long long days = seconds / 86400;
  long long rest = seconds % 86400;
  // Division truncates towards zero, so -1 second gives day 0 and rest -1; this turns it into day
  // -1 and second 86399.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // Counts days from 1 March of year 0, which puts the leap day at the end of each counted year.
  // Day 0 of the epoch becomes 719468: era 4, doe 135080, yoe 369, doy 306, mp 10, hence day 1,
  // month 1 and year 369 + 1600 + 1 = 1970.
  days += 719468;
  long long era = (days >= 0 ? days : days - 146096) / 146097;
  long long doe = days - era * 146097;
  long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long long mp = (5 * doy + 2) / 153;
  long long day = doy - (153 * mp + 2) / 5 + 1;
  // mp counts months from March as 0, so 10 and 11 are January and February, which belong to the
  // next calendar year.
  long long month = mp < 10 ? mp + 3 : mp - 9;
  long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  text.add("[");
  text.add_number(static_cast<unsigned long long>(year), 4);
  text.add("-");
  text.add_number(static_cast<unsigned long long>(month), 2);
  text.add("-");
  text.add_number(static_cast<unsigned long long>(day), 2);
  text.add(" ");
  text.add_number(static_cast<unsigned long long>(rest / 3600), 2);
  text.add(":");
  text.add_number(static_cast<unsigned long long>(rest % 3600 / 60), 2);
  text.add(":");
  text.add_number(static_cast<unsigned long long>(rest % 60), 2);
  text.add(".");
  text.add_number(static_cast<unsigned long long>(now.tv_nsec / 1000000), 3);
  text.add("] ");
}

void add_thread_name(SignalText& text) {
  if (!thread_full_name.empty()) {
    text.add(thread_full_name);
  } else if (static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid()) {
    text.add("main");
  } else {
    char name[17] = {};
    if (::prctl(PR_GET_NAME, name, 0, 0, 0) == 0 && name[0] != '\0') {
      text.add(name);
    } else {
      text.add("<unnamed>");
    }
  }
}

void on_fatal_signal(int signal, siginfo_t*, void* context) {
  // The exchange lets just one report through. A second thread that fails, or a fault inside this
  // handler, goes straight to the default action below.
  if (!panic_reported.exchange(true)) {
    SignalText text;
    text.add("panic in thread '");
    add_thread_name(text);
    text.add("' at ");
    auto* machine = static_cast<ucontext_t*>(context);
    unsigned long long pc =
        machine != nullptr ? static_cast<unsigned long long>(machine->uc_mcontext.gregs[REG_RIP]) : 0;
    text.add("0x");
    text.add_number(pc, 0, 16);
    text.add(": fatal signal ");
    text.add(signal_name(signal));
    text.add("\n");
    SignalText stamped;
    add_time_stamp(stamped);
    stamped.add(std::string_view(text.bytes, text.size));
    void* frames[64];
    int count = ::backtrace(frames, 64);
    // Read without log_mutex(), because the interrupted thread may hold it and waiting here would
    // then never end.
    int fd = log_fd;
    if (fd >= 0) {
      write_all(fd, std::string_view(stamped.bytes, stamped.size));
      ::backtrace_symbols_fd(frames, count, fd);
    }
    write_all(STDERR_FILENO, std::string_view(text.bytes, text.size));
    ::backtrace_symbols_fd(frames, count, STDERR_FILENO);
  }
  // The signal is blocked while its own handler runs, so the raise stays pending until the return.
  // The default action then ends the process, and its parent sees the original signal as the
  // cause.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  ::raise(signal);
}

}  // namespace

void install_fatal_signal_handlers() {
  // backtrace loads its unwinder on first use; do that now, outside any handler.
  void* warm[1];
  (void)::backtrace(warm, 1);
  std::time_t now = std::time(nullptr);
  std::tm local{};
  if (::localtime_r(&now, &local) != nullptr) utc_offset_seconds = local.tm_gmtoff;
  stack_t stack{};
  // A stack overflow leaves no room on the normal stack, so the handler needs memory of its own.
  stack.ss_sp = alternate_stack;
  stack.ss_size = sizeof alternate_stack;
  (void)::sigaltstack(&stack, nullptr);
  struct sigaction action {};
  action.sa_sigaction = on_fatal_signal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::sigaction(signal, &action, nullptr);
}

}  // namespace appdata::applog
