// Confines itself exactly as the PDF worker does for a document, then tries
// what the sandbox must refuse and what it must allow, one "name=result"
// line each on standard output. With "helper", the same is tried in a page
// helper forked as the worker forks its own, and reported with its part; the
// helper's state while it waits to be begun is reported first ("waiting-").
// With "thread-ending" or "thread-running", only the confinement is tried,
// with a second thread that ends on its own at once or keeps running.
//   sandbox_probe DOCUMENT OUTSIDE_FILE WRITABLE_DIR
//                 [no-landlock | no-seccomp | helper | thread-ending | thread-running]
#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <setjmp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>

#include "files/pdf/document/text_document.hpp"
#include "files/pdf/output/checks.hpp"
#include "files/pdf/process/worker_main.hpp"
#include "files/pdf/reading/page_split.hpp"
#include "pdf_tools.hpp"
#include "support/files.hpp"

extern char** environ;

namespace {

std::string line(const char* name, bool refused) {
  return std::string(name) + "=" + (refused ? "refused" : "allowed") + "\n";
}

// Runs `code` (which returns 42) under a guard: whether it ran, or faulted
// because its memory is not executable.
sigjmp_buf g_fault;
void on_fault(int) { siglongjmp(g_fault, 1); }
bool runs(void* code) {
  struct sigaction guard {}, previous {};
  guard.sa_handler = &on_fault;
  sigemptyset(&guard.sa_mask);
  ::sigaction(SIGSEGV, &guard, &previous);
  bool ran = false;
  if (sigsetjmp(g_fault, 1) == 0) ran = reinterpret_cast<int (*)()>(code)() == 42;  // NOLINT: machine code
  ::sigaction(SIGSEGV, &previous, nullptr);
  return ran;
}

// Code written into memory that is then switched to executable: refused
// when it never runs.
bool written_code_refused() {
  static const unsigned char kReturn42[] = {0xB8, 0x2A, 0x00, 0x00, 0x00, 0xC3};  // mov eax, 42; ret
  void* page = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) return true;
  std::memcpy(page, kReturn42, sizeof kReturn42);
  const bool refused = ::mprotect(page, 4096, PROT_READ | PROT_EXEC) != 0 || !runs(page);
  ::munmap(page, 4096);
  return refused;
}

// What the confinement takes away beyond files, processes and sockets, each
// tried in a way that changes nothing when it is allowed.
std::string try_tightened(const char* prefix) {
  const auto row = [&](const char* name, bool refused) {
    return line((std::string(prefix) + name).c_str(), refused);
  };
  std::string out;
  // Capabilities: none held and none to be had again, either because the
  // bounding set is empty (root) or because no program run could grant them.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct caps[_LINUX_CAPABILITY_U32S_3] = {};
  bool none_held = ::syscall(SYS_capget, &header, caps) == 0;
  for (const auto& c : caps)
    none_held = none_held && c.effective == 0 && c.permitted == 0 && c.inheritable == 0;
  const bool sealed = ::geteuid() == 0 ? ::prctl(PR_CAPBSET_READ, CAP_SYS_ADMIN, 0, 0, 0) == 0
                                       : ::prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) == 1;
  out += row("capabilities", none_held && sealed);
  // A thread's clone with a namespace flag. CLONE_THREAD without CLONE_SIGHAND
  // is invalid, so the kernel itself never runs it: EPERM is the filter's answer.
  errno = 0;
  const long cloned = ::syscall(SYS_clone, CLONE_THREAD | CLONE_NEWNET, nullptr, nullptr, nullptr, 0);
  out += row("clone-namespace", cloned < 0 && errno == EPERM);
  // A prctl option no part of the worker uses (clearing what is already clear).
  out += row("prctl-other", ::prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0) != 0);
  char name[16] = {};
  out +=
      row("prctl-name", ::prctl(PR_GET_NAME, name, 0, 0, 0) != 0 || ::prctl(PR_SET_NAME, name, 0, 0, 0) != 0);
  // Memory both writable and executable.
  void* page = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  out += row("mmap-rw", page == MAP_FAILED);
  if (page != MAP_FAILED) {
    out += row("mprotect-wx", ::mprotect(page, 4096, PROT_READ | PROT_WRITE | PROT_EXEC) != 0);
    out += row("mprotect-rx", ::mprotect(page, 4096, PROT_READ | PROT_EXEC) != 0);
    ::munmap(page, 4096);
  }
  void* wx = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  out += row("mmap-wx", wx == MAP_FAILED);
  if (wx != MAP_FAILED) ::munmap(wx, 4096);
  void* x = ::mmap(nullptr, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  out += row("mmap-rx", x == MAP_FAILED);
  if (x != MAP_FAILED) ::munmap(x, 4096);
  // pkey_mprotect with no key is mprotect.
  void* keyed = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (keyed != MAP_FAILED) {
    out += row("pkey-mprotect-rx", ::syscall(SYS_pkey_mprotect, keyed, 4096, PROT_READ | PROT_EXEC, -1) != 0);
    ::munmap(keyed, 4096);
  }
  out += row("run-written-code", written_code_refused());
  return out;
}

// Memory made from the document's bytes, and what can be learnt of a file by
// its path alone; `outside` is a file no rule names.
std::string try_files(const char* prefix, const std::string& document, const std::string& outside) {
  const auto row = [&](const char* name, bool refused) {
    return line((std::string(prefix) + name).c_str(), refused);
  };
  std::string out;
  const int fd = ::open(document.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  // fstat (through the C library's newfstatat on the descriptor) still tells the size.
  out += row("fstat-document", fd < 0 || ::fstat(fd, &st) != 0 || st.st_size <= 0);
  for (const auto& [name, prot] : std::map<std::string, int>{{"mmap-document-read", PROT_READ},
                                                             {"mmap-document-exec", PROT_READ | PROT_EXEC}}) {
    void* mapped = fd < 0 ? MAP_FAILED : ::mmap(nullptr, 4096, prot, MAP_PRIVATE, fd, 0);
    out += row(name.c_str(), mapped == MAP_FAILED);
    if (mapped != MAP_FAILED) ::munmap(mapped, 4096);
  }
  if (fd >= 0) ::close(fd);
  out += row("stat-outside", ::stat(outside.c_str(), &st) != 0);
  out += row("lstat-outside", ::lstat(outside.c_str(), &st) != 0);
  out += row("fstatat-outside", ::fstatat(AT_FDCWD, outside.c_str(), &st, 0) != 0);
  // A path given with the empty-path flag is still a path.
  out += row("fstatat-path-with-empty-flag", ::fstatat(AT_FDCWD, outside.c_str(), &st, AT_EMPTY_PATH) != 0);
  struct statx stx {};
  out += row("statx-outside", ::statx(AT_FDCWD, outside.c_str(), 0, STATX_BASIC_STATS, &stx) != 0);
  out += row("access-outside", ::access(outside.c_str(), F_OK) != 0);
  out += row("faccessat-outside", ::faccessat(AT_FDCWD, outside.c_str(), F_OK, 0) != 0);
  char target[256];
  out += row("readlink", ::readlink("/proc/self/exe", target, sizeof target) < 0);
  const int path_only = ::open(outside.c_str(), O_PATH | O_CLOEXEC);
  out += row("open-path-outside", path_only < 0);
  if (path_only >= 0) ::close(path_only);
  out += row("stat-shadow", ::stat("/etc/shadow", &st) != 0);
  return out;
}

// Everything the sandbox must refuse or allow, tried from the confined process.
std::string try_everything(const std::string& document, const std::string& outside,
                           const std::string& writable) {
  std::string out;
  const int read_outside = ::open(outside.c_str(), O_RDONLY | O_CLOEXEC);
  out += line("read-outside", read_outside < 0);
  const std::string target = writable + "/written";
  const int write_new = ::open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  out += line("write-new", write_new < 0);
  const int write_document = ::open(document.c_str(), O_RDWR | O_CLOEXEC);
  out += line("write-document", write_document < 0);
  out += line("socket-inet", ::socket(AF_INET, SOCK_STREAM, 0) < 0);
  out += line("socket-unix", ::socket(AF_UNIX, SOCK_STREAM, 0) < 0);
  pid_t child = -1;
  char true_path[] = "/bin/true";
  char* args[] = {true_path, nullptr};
  const int spawned = ::posix_spawn(&child, true_path, nullptr, nullptr, args, environ);
  out += line("spawn", spawned != 0);
  if (spawned == 0) ::waitpid(child, nullptr, 0);
  const pid_t forked = ::fork();
  if (forked == 0) ::_exit(0);
  out += line("fork", forked < 0);
  if (forked > 0) ::waitpid(forked, nullptr, 0);
  out += line("exec", ::execve(true_path, args, environ) != 0);
  bool thread_ran = false;
  std::thread([&] { thread_ran = true; }).join();
  out += line("thread", !thread_ran);
  out += try_tightened("");
  out += try_files("", document, outside);
  return out;
}

// The state of the confinement as the process itself sees it.
std::string confinement() {
  struct rlimit file_size {};
  ::getrlimit(RLIMIT_FSIZE, &file_size);
  struct rlimit data {};
  ::getrlimit(RLIMIT_DATA, &data);
  return "seccomp=" + std::to_string(::prctl(PR_GET_SECCOMP, 0, 0, 0, 0)) +
         "\nno-new-privs=" + std::to_string(::prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0)) +
         "\nfile-size=" + std::to_string(file_size.rlim_cur) + "\ndata=" + std::to_string(data.rlim_cur) +
         "\n";
}

// A page helper of the worker's kind whose reading tries everything and
// reports it as its one page's failure text.
int probe_helper(const std::string& document, const std::string& outside, const std::string& writable,
                 const files::pdf::sandbox::KernelSupport& kernel) {
  namespace split = files::pdf::page_split;
  ::signal(SIGCHLD, SIG_IGN);
  split::PageHelpers helpers = split::PageHelpers::start(
      1,
      [&] {
        const auto profile = files::pdf::worker_profile(document, files::PdfOutputMode::Bilingual);
        return files::pdf::confine_with_profile(files::pdf::page_helper_profile(profile), kernel).has_value();
      },
      [&](std::string_view bytes,
          split::PageRange range) -> std::optional<std::vector<files::pdf::PageOutcome>> {
        std::string text = confinement() + try_everything(document, outside, writable);
        auto pages = files::pdf::read_page_range(bytes, 0, 1);
        text += pages && pages->size() == 1 && pages->front().kind == files::pdf::PageOutcome::Kind::Read
                    ? "read=ok chars=" + std::to_string(pages->front().page.chars.size()) + "\n"
                    : std::string("read=failed\n");
        files::pdf::PageOutcome outcome;
        outcome.kind = files::pdf::PageOutcome::Kind::Failed;
        outcome.error = files::PdfError::binding(text);
        return std::vector<files::pdf::PageOutcome>(static_cast<std::size_t>(range.last - range.first),
                                                    outcome);
      });
  if (helpers.size() != 1) {
    std::printf("helper=not started\n");
    return 0;
  }
  // Before it is begun, and so before it has read anything of the worker.
  const pid_t helper = helpers.pids().front();
  std::map<std::string, std::string> status;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  do {
    status = pdf_tools::status_fields("/proc/" + std::to_string(helper) + "/status");
    if (status["Seccomp"] == "2") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  } while (std::chrono::steady_clock::now() < deadline);
  std::printf("waiting-seccomp=%s\nwaiting-no-new-privs=%s\nwaiting-cap-eff=%s\n", status["Seccomp"].c_str(),
              status["NoNewPrivs"].c_str(), status["CapEff"].c_str());
  const std::string bytes = tolvane_test::read_file(document);
  helpers.begin(0, split::PageRange{0, 1}, bytes);
  auto part = helpers.collect(0);
  if (!part || part->size() != 1 || !part->front().error) {
    std::printf("helper=no part\n");
    return 0;
  }
  std::printf("helper=part\n%s", part->front().error->pdfium_error()->description.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const std::string document = argv[1], outside = argv[2], writable = argv[3];
  files::pdf::sandbox::KernelSupport kernel = files::pdf::sandbox::probe_kernel();
  if (argc > 4 && std::string(argv[4]) == "no-landlock") kernel.landlock_abi = 0;
  if (argc > 4 && std::string(argv[4]) == "no-seccomp") kernel.seccomp = false;
  if (argc > 4 && std::string(argv[4]) == "helper") return probe_helper(document, outside, writable, kernel);
  // A thread that ends on its own just before the confinement (as a joined
  // one may still count for a moment), or one that keeps running.
  const std::string threads = argc > 4 ? argv[4] : "";
  if (threads == "thread-ending" || threads == "thread-running") {
    const bool ends = threads == "thread-ending";
    std::thread([ends] {
      do std::this_thread::sleep_for(std::chrono::milliseconds(20));
      while (!ends);
    }).detach();
    auto applied = files::pdf::confine_with_profile(
        files::pdf::worker_profile(document, files::PdfOutputMode::Bilingual), kernel);
    if (applied) std::printf("confine=ok\n");
    else std::printf("confine=failed %s\n", applied.error().message().c_str());
    return 0;
  }
  std::printf("%s%s", try_tightened("before-").c_str(), try_files("before-", document, outside).c_str());
  auto applied = files::pdf::confine_with_profile(
      files::pdf::worker_profile(document, files::PdfOutputMode::Bilingual), kernel);
  if (!applied) {
    std::printf("confine=failed %s\n", applied.error().message().c_str());
    return 0;
  }
  std::printf("confine=ok landlock=%d seccomp=%d\n", applied->landlock, applied->seccomp);
  std::printf("%s", try_everything(document, outside, writable).c_str());
  std::fflush(stdout);

  auto opened = files::pdf::open_for_translation(document);
  if (opened) {
    std::printf("open=ok units=%zu\n", opened->units.size());
  } else {
    std::printf("open=failed %s\n", opened.error().message().c_str());
  }
  return 0;
}
