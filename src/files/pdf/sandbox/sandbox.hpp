#pragma once

// The PDF worker's confinement, applied after the document's and the helper
// files' paths are resolved and before the PDF is parsed, by a process that
// runs no other thread (the kernel confines only the thread that asks):
//   - no new privileges, no capabilities;
//   - resource limits: no core files, no file writes, few descriptors and a
//     data-size cap;
//   - Landlock: read-only access to exactly the rule set below and nothing
//     else on any file system, no TCP binds or connects, no abstract sockets
//     or signals outside the process where the kernel can say so;
//   - a seccomp allow-list: no sockets, no process starts or tracing, no
//     opens for writing or for a path alone, clone only for threads (clone3
//     answers ENOSYS so the C library falls back to clone);
//   - no memory becomes executable: mmap and mprotect are refused any
//     PROT_EXEC, and pkey_mprotect and personality (READ_IMPLIES_EXEC) are
//     refused. Everything the process runs must be loaded and relocated
//     before confine();
//   - no file's metadata by its path: stat, lstat, statx, access, readlink and
//     their *at forms are refused. The C library's fstat is newfstatat on the
//     descriptor with an empty path, which the filter cannot tell from a path
//     (it sees the string's address, not its text): newfstatat is trapped and
//     a SIGSYS handler answers the empty-path form with fstat, which reads only
//     an open descriptor, and refuses every other.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "files/pdf/sandbox/sandbox_error.hpp"

namespace files::pdf::sandbox {

// One path the worker may read.
struct Rule {
  std::filesystem::path path;  // canonical
  bool library = false;        // the PDFium library (loaded before confinement)
  bool folder = false;         // the folder and everything below it
  friend bool operator==(const Rule&, const Rule&) = default;
};

// The data-size cap of one document's processes together: the confined
// worker alone, or the worker and its page helpers, among which it is split.
inline constexpr std::uint64_t kDataLimit = 2147483648;
// The cap of each page helper, taken from the worker's: a helper that runs
// out leaves its pages to the worker.
inline constexpr std::uint64_t kHelperDataLimit = 268435456;
inline constexpr std::uint64_t kDescriptorLimit = 64;

// The rules in order: the document first, then the PDFium library when found,
// then each font path that resolves (missing files get no rule), then the
// system font folder that PDFium reads for fonts a document does not embed.
// The data cap applied with them.
struct Profile {
  std::vector<Rule> rules;
  std::uint64_t data_limit = kDataLimit;
  // A page helper lowers its data cap to its share of its worker's pool once
  // confined: the filter then lets it set its own RLIMIT_DATA, which a process
  // without privileges can only lower.
  bool lowers_data_limit = false;
};

// Builds the profile. `document` is canonical already; the library and the
// font paths are resolved here (symbolic links followed), and dropped when
// they cannot be.
Profile build_profile(const std::filesystem::path& document,
                      const std::optional<std::filesystem::path>& library,
                      const std::vector<std::filesystem::path>& fonts);

// The rules as text, one per line (for the log and for tests).
std::string describe(const Profile& profile);

// What the kernel offers: the Landlock ABI version (0 when absent) and whether seccomp filters work.
struct KernelSupport {
  int landlock_abi = 0;
  bool seccomp = false;
};
KernelSupport probe_kernel();

// Loads the C runtime's own libraries that PDFium links against (libpthread,
// libdl, libm, librt, libgcc_s, which the C library also loads itself when a
// thread is cancelled or unwound), so that no library is mapped once the
// process is confined, when no mapping can be executable.
void preload_runtime_libraries();

// Applies everything; refused while another thread of the process runs, which
// the kernel would leave unconfined (a thread that is ending, as a joined one
// does for a moment after its join, is waited for up to a quarter second).
// When `kernel` lacks Landlock or seccomp,
// the worker refuses unless `allow_unconfined` (TOLVANE_PDF_UNCONFINED=1):
// then it keeps what it can apply and says so in the returned notes. A
// failure's message says what could not be applied.
struct Applied {
  bool landlock = false;
  bool seccomp = false;
  std::vector<std::string> notes;
};
std::expected<Applied, SandboxError> confine(const Profile& profile, const KernelSupport& kernel,
                                            bool allow_unconfined);

}  // namespace files::pdf::sandbox
