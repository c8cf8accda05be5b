// A launch of the program reduced to its single-instance step: the running instance prints
// "primary" and then every request it receives, one per line; a later launch hands its
// arguments over and ends with status 0.
//
// Two further modes act as a process of another user (uid and gid 65534):
//   --nobody-send SOCKET    connects, sends "show\n" and prints "closed" once the peer closes;
//   --nobody-listen SOCKET  listens there and prints "received N" for each connection.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "appdata/settings.hpp"
#include "desktop/instance.hpp"

namespace {

bool become_nobody() { return ::setgid(65534) == 0 && ::setuid(65534) == 0; }

int nobody_send(const char* path) {
  if (!become_nobody()) return 4;
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::printf("connect failed: %s\n", std::strerror(errno));
    return 2;
  }
  (void)::send(fd, "show\n", 5, MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  char buffer[16];
  while (::read(fd, buffer, sizeof buffer) > 0) {}
  std::printf("closed\n");
  return 0;
}

int nobody_listen(const char* path) {
  if (!become_nobody()) return 4;
  auto listening = desktop::instance::listen_at(path);
  if (!listening) {
    std::printf("listen failed: %s\n", listening.error().text.c_str());
    return 2;
  }
  std::printf("listening\n");
  std::fflush(stdout);
  while (true) {
    int connection = ::accept(*listening, nullptr, nullptr);
    std::size_t total = 0;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(connection, buffer, sizeof buffer)) > 0) total += static_cast<std::size_t>(n);
    ::close(connection);
    std::printf("received %zu\n", total);
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--nobody-send") return nobody_send(argv[2]);
  if (argc == 3 && std::string_view(argv[1]) == "--nobody-listen") return nobody_listen(argv[2]);
  appdata::settings::init_profile_paths();
  std::vector<std::string> files(argv + 1, argv + argc);
  using desktop::instance::InstanceMessage;
  auto outcome = desktop::instance::take_or_hand_over(files, [](InstanceMessage message) {
    std::string line = message.kind == InstanceMessage::Kind::Show ? "show" : "open";
    for (std::size_t i = 0; i < message.paths.size(); ++i) line += (i == 0 ? " " : "|") + message.paths[i];
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  });
  switch (outcome) {
    case desktop::instance::StartupOutcome::Forwarded: return 0;
    case desktop::instance::StartupOutcome::Independent: std::printf("independent\n"); return 3;
    case desktop::instance::StartupOutcome::Primary: break;
  }
  std::printf("primary\n");
  std::fflush(stdout);
  while (true) ::pause();
}
