#pragma once

// The application log: one time-stamped line per event, to standard error and to app.log.

#include <exception>
#include <filesystem>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <system_error>

namespace appdata::applog {

// Writes one time-stamped line to standard error and, once the log is open, to app.log.
// Callable from any thread; never fails towards the caller.
void write_line(std::string_view message);

// Rotates (a file above 1 MiB becomes <path>.1) and opens the log for appending, mode 0600,
// relative to its folder and never through a symbolic link at either name; anything but a
// regular file at <path> (a link, a FIFO) is refused without waiting. Failures are reported
// on standard error only; the log then stays as it was.
void open_log_file(const std::filesystem::path& path);

// Closes the log file, so that later lines go to standard error only.
// Only tests call this: they let go of the log file a test opened.
void close_log_file();

// "[YYYY-MM-DD HH:MM:SS.mmm] " + message, without the line feed.
std::string format_line(std::string_view message);

// Makes one profile entry private: a regular file 0600, a folder 0700, only when a group or
// others bit is set; other kinds and missing paths are left alone. Returns the system error.
std::optional<std::error_code> restrict_access(const std::filesystem::path& path);

// The start-up's permission pass: restrict_access on the profile folder, the settings file's
// folder, settings.json.invalid, settings.json.tmp and settings.json, in this order; each error
// is logged as "cannot restrict access to {}: {}".
void restrict_profile_access();

// Names the calling thread: the full name for the log, the first 15 bytes for the system.
void set_thread_name(std::string_view name);

// The calling thread's name: its full name when set here, "main" for the main thread,
// the system's name otherwise, "<unnamed>" for a thread that carries none of its own.
std::string current_thread_name();

// What a failure that stops the program carries.
struct PanicInfo {
  std::string file;
  unsigned line = 0;
  unsigned column = 0;
  std::string message;

  static PanicInfo at(std::string message, std::source_location where = std::source_location::current());
};

// The text of a failure payload: the text of a thrown string or exception, else
// `no_text` ("non-string payload" unless given).
std::string panic_message(const std::exception_ptr& payload, std::string_view no_text = "non-string payload");

// The location with the home folder and any user folder shown as "~".
std::string redact_location(std::string location);

// Logs "panic in thread '<name>' at <file:line:column>: <message>" and writes the same text
// once more to standard error without the time.
void write_panic(const PanicInfo& info);

// Installs a terminate handler that reports the failure with write_panic, then aborts.
void install_panic_hook();

// Installs handlers for SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT (on an alternate stack)
// that write the panic report with what an async-signal-safe handler can give, to the log
// and standard error: "panic in thread '<name>' at <address>: fatal signal SIGSEGV", then a
// backtrace (backtrace_symbols_fd); then the signal is raised again with its default action.
// An abort that follows a report of write_panic adds no second report.
void install_fatal_signal_handlers();

}  // namespace appdata::applog
