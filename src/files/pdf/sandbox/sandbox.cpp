#include "files/pdf/sandbox/sandbox.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/prctl.h>
#include <sched.h>
#include <seccomp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <thread>

#include <fmt/format.h>

#include "files/pdf/fonts/location.hpp"

namespace files::pdf::sandbox {

namespace {

// Landlock's interface, written out: the Debian 12 headers predate the
// network and scope fields.
struct RulesetAttr {
  std::uint64_t handled_access_fs;
  std::uint64_t handled_access_net;
  std::uint64_t scoped;
};
struct __attribute__((packed)) PathBeneathAttr {
  std::uint64_t allowed_access;
  std::int32_t parent_fd;
};
constexpr std::uint32_t kCreateRulesetVersion = 1u << 0;
constexpr int kRulePathBeneath = 1;

constexpr std::uint64_t kFsExecute = 1ull << 0;
constexpr std::uint64_t kFsReadFile = 1ull << 2;
constexpr std::uint64_t kFsReadDir = 1ull << 3;
constexpr std::uint64_t kFsRefer = 1ull << 13;
constexpr std::uint64_t kFsTruncate = 1ull << 14;
constexpr std::uint64_t kFsIoctlDev = 1ull << 15;
constexpr std::uint64_t kFsAbi1 = (1ull << 13) - 1;  // execute .. make_sym
constexpr std::uint64_t kNetBindTcp = 1ull << 0;
constexpr std::uint64_t kNetConnectTcp = 1ull << 1;
constexpr std::uint64_t kScopeAbstractUnixSocket = 1ull << 0;
constexpr std::uint64_t kScopeSignal = 1ull << 1;

long landlock_create_ruleset(const RulesetAttr* attr, std::size_t size, std::uint32_t flags) {
  return ::syscall(SYS_landlock_create_ruleset, attr, size, flags);
}
long landlock_add_rule(int ruleset, const PathBeneathAttr* attr) {
  return ::syscall(SYS_landlock_add_rule, ruleset, kRulePathBeneath, attr, 0);
}
long landlock_restrict_self(int ruleset) { return ::syscall(SYS_landlock_restrict_self, ruleset, 0); }

std::optional<std::filesystem::path> resolve(const std::filesystem::path& p) {
  std::error_code ec;
  auto c = std::filesystem::canonical(p, ec);
  if (ec) return std::nullopt;
  return c;
}

// Resolves paths as `resolve` does, each folder once: the font paths share a
// few folders (every Noto name in each Noto folder), and resolving a path
// reads a link for each of its components. A name that is not itself a link
// lies in its folder's resolved path; a link is resolved whole.
class FolderResolver {
 public:
  std::optional<std::filesystem::path> operator()(const std::filesystem::path& p) {
    const std::filesystem::path name = p.filename();
    if (p.is_relative() || name.empty() || name == "." || name == "..") return resolve(p);
    auto [at, added] = folders_.try_emplace(p.parent_path());
    if (added) at->second = resolve(at->first);
    if (!at->second) return std::nullopt;
    std::filesystem::path joined = *at->second / name;
    struct stat st {};
    if (::lstat(joined.c_str(), &st) != 0) return std::nullopt;
    if (S_ISLNK(st.st_mode)) return resolve(joined);
    return joined;
  }

 private:
  std::map<std::filesystem::path, std::optional<std::filesystem::path>> folders_;
};

// The failure of the call `what`, described by the errno value it left.
SandboxError errno_error(std::string_view what) { return SandboxError::call(what, errno); }

std::expected<void, SandboxError> apply_limits(std::uint64_t data_limit) {
  auto set = [](int resource, rlim_t value, std::string_view name) -> std::expected<void, SandboxError> {
    struct rlimit current {};
    if (::getrlimit(resource, &current) != 0) return std::unexpected(errno_error(name));
    const rlim_t soft = std::min(value, current.rlim_max);
    struct rlimit wanted {
      soft, soft
    };
    if (::setrlimit(resource, &wanted) != 0) return std::unexpected(errno_error(name));
    return {};
  };
  if (auto ok = set(RLIMIT_CORE, 0, "RLIMIT_CORE"); !ok) return ok;
  if (auto ok = set(RLIMIT_FSIZE, 0, "RLIMIT_FSIZE"); !ok) return ok;
  if (auto ok = set(RLIMIT_NOFILE, kDescriptorLimit, "RLIMIT_NOFILE"); !ok) return ok;
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // The sanitizers' shadow memory would count against the cap.
  if (auto ok = set(RLIMIT_DATA, data_limit, "RLIMIT_DATA"); !ok) return ok;
#else
  (void)data_limit;
#endif
  return {};
}

// Every capability goes, from the bounding set too, so that a worker started
// as root holds no privilege while it reads the document. Dropping from the
// bounding set needs CAP_SETPCAP, which a process without capabilities lacks
// and does not need: it has none to drop.
std::expected<void, SandboxError> drop_capabilities() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return std::unexpected(errno_error("capget"));
  if ((data[0].effective & (1u << CAP_SETPCAP)) != 0) {
    for (int cap = 0; cap <= CAP_LAST_CAP; ++cap) {
      if (::prctl(PR_CAPBSET_READ, cap, 0, 0, 0) == 1 && ::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0)
        return std::unexpected(errno_error("PR_CAPBSET_DROP"));
    }
  }
  (void)::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);  // EINVAL on kernels without ambient sets
  header = {_LINUX_CAPABILITY_VERSION_3, 0};
  for (auto& d : data) d = {};
  if (::syscall(SYS_capset, &header, data) != 0) return std::unexpected(errno_error("capset"));
  return {};
}

std::expected<void, SandboxError> apply_landlock(const Profile& profile, int abi) {
  RulesetAttr attr{};
  attr.handled_access_fs = kFsAbi1;
  if (abi >= 2) attr.handled_access_fs |= kFsRefer;
  if (abi >= 3) attr.handled_access_fs |= kFsTruncate;
  if (abi >= 5) attr.handled_access_fs |= kFsIoctlDev;
  std::size_t size = sizeof(std::uint64_t);
  if (abi >= 4) {
    attr.handled_access_net = kNetBindTcp | kNetConnectTcp;
    size = 2 * sizeof(std::uint64_t);
  }
  if (abi >= 6) {
    attr.scoped = kScopeAbstractUnixSocket | kScopeSignal;
    size = sizeof(RulesetAttr);
  }
  const int ruleset = static_cast<int>(landlock_create_ruleset(&attr, size, 0));
  if (ruleset < 0) return std::unexpected(errno_error("landlock_create_ruleset"));
  for (const Rule& rule : profile.rules) {
    const int fd = ::open(rule.path.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) {
      SandboxError error = errno_error(fmt::format("open {}", rule.path.native()));
      ::close(ruleset);
      return std::unexpected(std::move(error));
    }
    PathBeneathAttr beneath{rule.folder ? (kFsReadFile | kFsReadDir) : kFsReadFile, fd};
    const long added = landlock_add_rule(ruleset, &beneath);
    const int err = errno;
    ::close(fd);
    if (added != 0) {
      errno = err;
      SandboxError error = errno_error(fmt::format("landlock_add_rule {}", rule.path.native()));
      ::close(ruleset);
      return std::unexpected(std::move(error));
    }
  }
  const long restricted = landlock_restrict_self(ruleset);
  const int err = errno;
  ::close(ruleset);
  if (restricted != 0) {
    errno = err;
    return std::unexpected(errno_error("landlock_restrict_self"));
  }
  return {};
}

#if defined(__x86_64__)
constexpr int kSeccompTrap = 1;  // the si_code of a SIGSYS that a filter's trap raises (SYS_SECCOMP)

// The SIGSYS handler of the trapped newfstatat (see sandbox.hpp): the empty
// path on a descriptor is answered with fstat, anything else with EPERM.
// Only the descriptor's own file is ever looked at, whatever the path's
// bytes say or become meanwhile.
void answer_trapped_stat(int, siginfo_t* info, void* context) {
  greg_t* regs = static_cast<ucontext_t*>(context)->uc_mcontext.gregs;
  long result = -EPERM;
  if (info->si_code == kSeccompTrap && info->si_syscall == SYS_newfstatat) {
    const auto* path = reinterpret_cast<const char*>(regs[REG_RSI]);  // NOLINT: a register
    const auto flags = static_cast<int>(regs[REG_R10]);
    if ((flags & AT_EMPTY_PATH) != 0 && (path == nullptr || path[0] == '\0')) {
      const int saved = errno;
      const long done = ::syscall(SYS_fstat, static_cast<int>(regs[REG_RDI]),
                                  reinterpret_cast<struct stat*>(regs[REG_RDX]));  // NOLINT: a register
      result = done < 0 ? -errno : done;
      errno = saved;
    }
  }
  regs[REG_RAX] = result;
}
#endif

std::expected<void, SandboxError> apply_seccomp(const Profile& profile) {
  scmp_filter_ctx ctx = ::seccomp_init(SCMP_ACT_ERRNO(EPERM));
  if (ctx == nullptr) return std::unexpected(SandboxError::seccomp_init());
  struct Guard {
    scmp_filter_ctx ctx;
    ~Guard() { ::seccomp_release(ctx); }
  } guard{ctx};
  int rc = 0;
  auto allow = [&](int nr) {
    if (rc == 0) rc = ::seccomp_rule_add(ctx, SCMP_ACT_ALLOW, nr, 0);
  };
  // What the confined worker and its helpers call, as traced through the
  // opening and saving of documents in every mode. Metadata is read from open
  // descriptors only (fstat; newfstatat below).
  for (int nr : {SCMP_SYS(read),
                 SCMP_SYS(readv),
                 SCMP_SYS(pread64),
                 SCMP_SYS(write),
                 SCMP_SYS(writev),
                 SCMP_SYS(close),
                 SCMP_SYS(fstat),
                 SCMP_SYS(lseek),
                 SCMP_SYS(getdents64),
                 SCMP_SYS(fcntl),
                 SCMP_SYS(getcwd),
                 SCMP_SYS(munmap),
                 SCMP_SYS(mremap),
                 SCMP_SYS(madvise),
                 SCMP_SYS(brk),
                 SCMP_SYS(mincore),
                 SCMP_SYS(rt_sigaction),
                 SCMP_SYS(rt_sigprocmask),
                 SCMP_SYS(rt_sigreturn),
                 SCMP_SYS(sigaltstack),
                 SCMP_SYS(futex),
                 SCMP_SYS(set_robust_list),
                 SCMP_SYS(get_robust_list),
                 SCMP_SYS(rseq),
                 SCMP_SYS(set_tid_address),
                 SCMP_SYS(sched_yield),
                 SCMP_SYS(sched_getaffinity),
                 SCMP_SYS(nanosleep),
                 SCMP_SYS(clock_nanosleep),
                 SCMP_SYS(clock_gettime),
                 SCMP_SYS(clock_getres),
                 SCMP_SYS(gettimeofday),
                 SCMP_SYS(time),
                 SCMP_SYS(getpid),
                 SCMP_SYS(getppid),
                 SCMP_SYS(gettid),
                 SCMP_SYS(getuid),
                 SCMP_SYS(geteuid),
                 SCMP_SYS(getgid),
                 SCMP_SYS(getegid),
                 SCMP_SYS(exit),
                 SCMP_SYS(exit_group),
                 SCMP_SYS(wait4),
                 SCMP_SYS(getrandom),
                 SCMP_SYS(arch_prctl),
                 SCMP_SYS(getrlimit),
                 SCMP_SYS(capget),
                 SCMP_SYS(getrusage),
                 SCMP_SYS(uname),
                 SCMP_SYS(sysinfo),
                 SCMP_SYS(restart_syscall),
                 SCMP_SYS(membarrier)}) {
    allow(nr);
  }
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers probe whether memory is readable by writing it into a pipe.
  allow(SCMP_SYS(pipe));
  allow(SCMP_SYS(pipe2));
#endif
#if defined(__x86_64__)
  if (rc == 0) rc = ::seccomp_rule_add(ctx, SCMP_ACT_TRAP, SCMP_SYS(newfstatat), 0);
#else
  allow(SCMP_SYS(newfstatat));  // no handler for this architecture's registers
#endif
  // Signals only to this process (abort raises on its own thread).
  if (rc == 0) {
    rc = ::seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(tgkill), 1,
                            SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(::getpid())));
  }
  // Limits may be read, never raised; a page helper sets its data cap, which
  // without privileges only goes down.
  if (rc == 0) rc = ::seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(prlimit64), 1, SCMP_A2(SCMP_CMP_EQ, 0));
  if (rc == 0 && profile.lowers_data_limit) {
    rc = ::seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(prlimit64), 3, SCMP_A0(SCMP_CMP_EQ, 0),
                            SCMP_A1(SCMP_CMP_EQ, RLIMIT_DATA), SCMP_A3(SCMP_CMP_EQ, 0));
  }
  // Opens for reading only, and never of a path alone (whose descriptor
  // Landlock does not check, and fstat would describe).
  constexpr scmp_datum_t kRefusedOpenFlags =
      O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND | O_PATH | 020000000 /* __O_TMPFILE */;
  if (rc == 0) {
    rc = ::seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(open), 1,
                            SCMP_A1(SCMP_CMP_MASKED_EQ, kRefusedOpenFlags, 0));
  }
  if (rc == 0) {
    rc = ::seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(openat), 1,
                            SCMP_A2(SCMP_CMP_MASKED_EQ, kRefusedOpenFlags, 0));
  }
  // No memory becomes executable: whatever runs was mapped before.
  for (int nr : {SCMP_SYS(mmap), SCMP_SYS(mprotect)}) {
    if (rc == 0) {
      rc = ::seccomp_rule_add(ctx, SCMP_ACT_ALLOW, nr, 1,
                              SCMP_A2(SCMP_CMP_MASKED_EQ, scmp_datum_t{PROT_EXEC}, 0));
    }
  }
  // The prctl options that the C library, the sanitizers and PDFium use on
  // a running process: thread names, and reading what is set.
  for (const scmp_datum_t option :
       {scmp_datum_t{PR_SET_NAME}, scmp_datum_t{PR_GET_NAME}, scmp_datum_t{PR_GET_NO_NEW_PRIVS},
        scmp_datum_t{PR_GET_SECCOMP}, scmp_datum_t{PR_GET_DUMPABLE}, scmp_datum_t{PR_CAPBSET_READ},
        scmp_datum_t{PR_SET_VMA}}) {
    if (rc == 0)
      rc = ::seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(prctl), 1, SCMP_A0(SCMP_CMP_EQ, option));
  }
  // Threads only, with exactly the flags the C library's threads are made
  // with: fork, vfork, spawn and new namespaces are refused.
  constexpr scmp_datum_t kThreadFlags = CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD |
                                        CLONE_SYSVSEM | CLONE_SETTLS | CLONE_PARENT_SETTID |
                                        CLONE_CHILD_CLEARTID;
  if (rc == 0) {
    // The kernel reads only the low 32 bits of a clone's flags.
    rc = ::seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(clone), 1,
                            SCMP_A0(SCMP_CMP_MASKED_EQ, 0xFFFFFFFFu, kThreadFlags));
  }
  if (rc == 0) rc = ::seccomp_rule_add(ctx, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0);
  if (rc != 0) return std::unexpected(SandboxError::call("seccomp_rule_add", -rc));
#if defined(__x86_64__)
  struct sigaction trapped {};
  trapped.sa_sigaction = &answer_trapped_stat;
  trapped.sa_flags = SA_SIGINFO;
  sigemptyset(&trapped.sa_mask);
  if (::sigaction(SIGSYS, &trapped, nullptr) != 0) return std::unexpected(errno_error("sigaction SIGSYS"));
#endif
  rc = ::seccomp_load(ctx);
  if (rc != 0) return std::unexpected(SandboxError::call("seccomp_load", -rc));
  return {};
}

// The number of threads the process runs, or 0 when it cannot be read.
int thread_count() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
  }
  return 0;
}

// The thread count once the threads that are ending have gone: a joined
// thread still counts for a moment after its join returns (the kernel
// releases it after it has woken the joiner), and longer on a busy machine,
// so the count is read again for up to kEndingThreadWait before it stands.
constexpr auto kEndingThreadWait = std::chrono::milliseconds(250);
int settled_thread_count() {
  const auto until = std::chrono::steady_clock::now() + kEndingThreadWait;
  int threads = thread_count();
  while (threads > 1 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    threads = thread_count();
  }
  return threads;
}

}  // namespace

Profile build_profile(const std::filesystem::path& document,
                      const std::optional<std::filesystem::path>& library,
                      const std::vector<std::filesystem::path>& fonts) {
  Profile profile;
  profile.rules.push_back(Rule{document, false, false});
  FolderResolver resolved_path;
  if (library) {
    if (auto resolved = resolved_path(*library)) profile.rules.push_back(Rule{*resolved, true, false});
  }
  for (const auto& font : fonts) {
    if (auto resolved = resolved_path(font)) profile.rules.push_back(Rule{*resolved, false, false});
  }
  if (auto system_fonts = resolve(fonts::kSystemFontDir))
    profile.rules.push_back(Rule{*system_fonts, false, true});
  return profile;
}

std::string describe(const Profile& profile) {
  std::string out;
  for (std::size_t i = 0; i < profile.rules.size(); ++i) {
    const Rule& r = profile.rules[i];
    out += fmt::format("FILE{} {} {}\n", i,
                       r.folder    ? "read-tree"
                       : r.library ? "read-library"
                                   : "read",
                       r.path.native());
  }
  return out;
}

void preload_runtime_libraries() {
  for (const char* name : {"libpthread.so.0", "libdl.so.2", "libm.so.6", "librt.so.1", "libgcc_s.so.1"}) {
    (void)::dlopen(name, RTLD_LAZY | RTLD_LOCAL);  // kept for the process's life
  }
}

KernelSupport probe_kernel() {
  KernelSupport support;
  const long abi = landlock_create_ruleset(nullptr, 0, kCreateRulesetVersion);
  support.landlock_abi = abi > 0 ? static_cast<int>(abi) : 0;
  // PR_GET_SECCOMP answers EINVAL on a kernel built without seccomp.
  support.seccomp = ::prctl(PR_GET_SECCOMP, 0, 0, 0, 0) >= 0;
  return support;
}

std::expected<Applied, SandboxError> confine(const Profile& profile, const KernelSupport& kernel,
                                            bool allow_unconfined) {
  Applied applied;
  const bool complete = kernel.landlock_abi > 0 && kernel.seccomp;
  if (!complete && !allow_unconfined) {
    return std::unexpected(SandboxError::kernel_lacks(kernel.landlock_abi > 0 ? "seccomp" : "Landlock"));
  }
  // Capabilities, no-new-privileges, Landlock and the filter all hold for the
  // calling thread only.
  if (const int threads = settled_thread_count(); threads != 1) {
    return std::unexpected(threads == 0 ? SandboxError::threads_uncounted()
                                        : SandboxError::threads_running(threads));
  }
  if (auto ok = drop_capabilities(); !ok) return std::unexpected(ok.error());
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
    return std::unexpected(errno_error("PR_SET_NO_NEW_PRIVS"));
  if (auto ok = apply_limits(profile.data_limit); !ok) return std::unexpected(ok.error());
  if (kernel.landlock_abi > 0) {
    if (auto ok = apply_landlock(profile, kernel.landlock_abi); !ok) return std::unexpected(ok.error());
    applied.landlock = true;
  } else {
    applied.notes.emplace_back("pdf worker: running without Landlock (TOLVANE_PDF_UNCONFINED=1)");
  }
  if (kernel.seccomp) {
    if (auto ok = apply_seccomp(profile); !ok) return std::unexpected(ok.error());
    applied.seccomp = true;
  } else {
    applied.notes.emplace_back("pdf worker: running without seccomp (TOLVANE_PDF_UNCONFINED=1)");
  }
  return applied;
}

}  // namespace files::pdf::sandbox
