// Confines itself exactly as the PDF worker does for a document, then tries
// what the sandbox must refuse and what it must allow, one "name=result"
// line each on standard output. With "helper", the same is tried in a page
// helper forked as the worker forks its own, and reported with its part.
//   sandbox_probe DOCUMENT OUTSIDE_FILE WRITABLE_DIR [no-landlock | no-seccomp | helper]
#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "files/pdf/checks.hpp"
#include "files/pdf/page_split.hpp"
#include "files/pdf/process/worker_main.hpp"
#include "files/pdf/text_document.hpp"
#include "support/files.hpp"

extern char** environ;

namespace {

std::string line(const char* name, bool refused) {
  return std::string(name) + "=" + (refused ? "refused" : "allowed") + "\n";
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
        outcome.error = files::pdf::binding_failure(text);
        return std::vector<files::pdf::PageOutcome>(static_cast<std::size_t>(range.last - range.first),
                                                    outcome);
      });
  if (helpers.size() != 1) {
    std::printf("helper=not started\n");
    return 0;
  }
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
  std::printf("%s", try_tightened("before-").c_str());
  auto applied = files::pdf::confine_with_profile(
      files::pdf::worker_profile(document, files::PdfOutputMode::Bilingual), kernel);
  if (!applied) {
    std::printf("confine=failed %s\n", applied.error().c_str());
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
