// Confines itself exactly as the PDF worker does for a document, then tries
// what the sandbox must refuse and what it must allow, one "name=result"
// line each on standard output.
//   sandbox_probe DOCUMENT OUTSIDE_FILE WRITABLE_DIR [no-landlock | no-seccomp]
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "files/pdf/text_document.hpp"
#include "files/pdf/worker_main.hpp"

extern char** environ;

namespace {

void report(const char* name, bool refused) { std::printf("%s=%s\n", name, refused ? "refused" : "allowed"); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const std::string document = argv[1], outside = argv[2], writable = argv[3];
  files::pdf::sandbox::KernelSupport kernel = files::pdf::sandbox::probe_kernel();
  if (argc > 4 && std::string(argv[4]) == "no-landlock") kernel.landlock_abi = 0;
  if (argc > 4 && std::string(argv[4]) == "no-seccomp") kernel.seccomp = false;
  auto applied = files::pdf::confine_worker(document, files::PdfOutputMode::Bilingual, kernel);
  if (!applied) {
    std::printf("confine=failed %s\n", applied.error().c_str());
    return 0;
  }
  std::printf("confine=ok landlock=%d seccomp=%d\n", applied->landlock, applied->seccomp);
  std::fflush(stdout);

  const int read_outside = ::open(outside.c_str(), O_RDONLY | O_CLOEXEC);
  report("read-outside", read_outside < 0);
  const std::string target = writable + "/written";
  const int write_new = ::open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  report("write-new", write_new < 0);
  const int write_document = ::open(document.c_str(), O_RDWR | O_CLOEXEC);
  report("write-document", write_document < 0);
  report("socket-inet", ::socket(AF_INET, SOCK_STREAM, 0) < 0);
  report("socket-unix", ::socket(AF_UNIX, SOCK_STREAM, 0) < 0);
  pid_t child = -1;
  char true_path[] = "/bin/true";
  char* args[] = {true_path, nullptr};
  const int spawned = ::posix_spawn(&child, true_path, nullptr, nullptr, args, environ);
  report("spawn", spawned != 0);
  if (spawned == 0) ::waitpid(child, nullptr, 0);
  const pid_t forked = ::fork();
  if (forked == 0) ::_exit(0);
  report("fork", forked < 0);
  if (forked > 0) ::waitpid(forked, nullptr, 0);
  report("exec", ::execve(true_path, args, environ) != 0);
  bool thread_ran = false;
  std::thread([&] { thread_ran = true; }).join();
  report("thread", !thread_ran);

  auto opened = files::pdf::open_for_translation(document);
  if (opened) {
    std::printf("open=ok units=%zu\n", opened->units.size());
  } else {
    std::printf("open=failed %s\n", opened.error().message().c_str());
  }
  return 0;
}
