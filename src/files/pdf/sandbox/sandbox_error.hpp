#pragma once

// Why the PDF worker's confinement could not be applied. Each kind's text is
// made when the error is: a fixed text, or the call that failed followed by
// the system's description of its error. The worker logs it after "pdf
// worker: sandbox not applied: " and refuses to go on.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace files::pdf::sandbox {

class SandboxError {
 public:
  enum class Kind : std::uint8_t {
    KernelLacks,       // "the kernel lacks {Landlock or seccomp}"
    ThreadsUncounted,  // "the process's threads cannot be counted"
    ThreadsRunning,    // "{n} threads run (the sandbox would reach one)"
    Call,              // "{call}: {error}": a system or libseccomp call failed
    SeccompInit,       // "seccomp_init failed"
  };
  using enum Kind;

  // `feature` is "Landlock" or "seccomp".
  static SandboxError kernel_lacks(std::string_view feature);
  static SandboxError threads_uncounted();
  static SandboxError threads_running(int count);
  // `call` names the call (with its path where it has one); `error_number` is its errno value.
  static SandboxError call(std::string_view call, int error_number);
  static SandboxError seccomp_init();

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }

  bool operator==(const SandboxError&) const = default;

 private:
  SandboxError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  Kind kind_;
  std::string message_;
};

}  // namespace files::pdf::sandbox
