/*
 * Pairs each kind of confinement error with its wording, which the private constructor keeps
 * callers from mixing.
 */
#include "files/pdf/sandbox/sandbox_error.hpp"

#include <cstring>

#include <fmt/format.h>

namespace files::pdf::sandbox {

SandboxError SandboxError::kernel_lacks(std::string_view feature) {
  return SandboxError(KernelLacks, fmt::format("the kernel lacks {}", feature));
}

SandboxError SandboxError::threads_uncounted() {
  return SandboxError(ThreadsUncounted, "the process's threads cannot be counted");
}

// The count lives only in the text, which equality compares too: errors for 2 and 3 threads are
// unequal.
SandboxError SandboxError::threads_running(int count) {
  return SandboxError(ThreadsRunning, fmt::format("{} threads run (the sandbox would reach one)", count));
}

// Takes a positive errno value, so a negated libseccomp result must be negated back first. The
// text is copied at once, since a later strerror call may overwrite its buffer.
SandboxError SandboxError::call(std::string_view call, int error_number) {
  return SandboxError(Call, fmt::format("{}: {}", call, std::strerror(error_number)));
}

SandboxError SandboxError::seccomp_init() { return SandboxError(SeccompInit, "seccomp_init failed"); }

}  // namespace files::pdf::sandbox
