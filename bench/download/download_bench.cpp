// Download throughput over loopback: our download (stream, write, SHA-256, verify) against
// `curl URL | openssl dgst -sha256` and against a plain `curl -o FILE`, all fetching the same file
// from the same fake hub over HTTPS, into a memory-backed folder. The hub runs in a process of its
// own, so that its TLS and sending share no process with either side.
// Goal: at least 0.95 of the throughput of curl | openssl dgst.
//
// The sides run in pairs, the first side alternating, and the median, minimum and maximum of the
// per-pair throughput ratios (ours over theirs) are printed. A download that does not finish, a
// digest that does not match or a file of the wrong size stops the benchmark.
//
//   bench_download [MiB (default 256)] [pairs (default 7)]

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "engine/catalog/fake_hub.hpp"
#include "engine/catalog/test_support.hpp"
#include "engine/download.hpp"
#include "pairs.hpp"
#include "process.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Per-pair throughput of ours over theirs: their time over ours.
std::vector<double> throughput_ratios(const std::vector<bench::Pair>& pairs) {
  std::vector<double> out;
  for (const bench::Pair& p : pairs) out.push_back(p.theirs / p.ours);
  return out;
}

// The hub in a child process of its own, serving `content` at `target` until this process closes
// its end of the hub's pipe (or dies).
struct Hub {
  pid_t pid = -1;
  int keep = -1;  // closing it ends the hub
  std::string base_url;
  std::string ca_file;

  void stop() const {
    ::close(keep);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  }
};

Hub start_hub(const std::string& target, const std::string& content) {
  int told[2], keep[2];
  if (::pipe(told) != 0 || ::pipe(keep) != 0) throw bench::Failure("pipe");
  const pid_t pid = ::fork();
  if (pid < 0) throw bench::Failure("fork");
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::close(told[0]);
    ::close(keep[1]);
    {
      catalog_test::FakeHub hub;
      hub.serve_file(target, content);
      const std::string said = hub.base_url() + "\n" + hub.ca_file().string() + "\n";
      if (::write(told[1], said.data(), said.size()) != static_cast<ssize_t>(said.size())) ::_exit(1);
      ::close(told[1]);
      char byte = 0;
      while (::read(keep[0], &byte, 1) > 0) {}
    }
    ::_exit(0);
  }
  ::close(told[1]);
  ::close(keep[0]);
  std::string said;
  char buffer[4096];
  for (ssize_t n; (n = ::read(told[0], buffer, sizeof buffer)) > 0;)
    said.append(buffer, static_cast<std::size_t>(n));
  ::close(told[0]);
  Hub hub{pid, keep[1], {}, {}};
  const auto line = said.find('\n');
  if (line == std::string::npos || said.size() < line + 2) {
    hub.stop();
    throw bench::Failure("the hub did not start");
  }
  hub.base_url = said.substr(0, line);
  hub.ca_file = said.substr(line + 1, said.find('\n', line + 1) - line - 1);
  return hub;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
  try {
    const std::string content = catalog_test::synthetic_bytes(mib << 20, 3);

    const engine::models::CatalogEntry entry = catalog_test::plamo_entry("bench.gguf", content);
    const std::string target =
        "/" + std::string(entry.repo) + "/resolve/" + std::string(entry.revision) + "/bench.gguf";
    const Hub hub = start_hub(target, content);
    ::setenv("TOLVANE_HUB_URL", hub.base_url.c_str(), 1);
    ::setenv("TOLVANE_HUB_CA_FILE", hub.ca_file.c_str(), 1);
    for (const char* name :
         {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
      ::unsetenv(name);
    const std::string url = hub.base_url + target;

    // Memory-backed folder where there is one, so the disk does not decide the race.
    const std::filesystem::path base = std::filesystem::is_directory("/dev/shm")
                                           ? std::filesystem::path("/dev/shm")
                                           : std::filesystem::temp_directory_path();
    const std::filesystem::path folder = base / fmt::format("bench-download-{}", ::getpid());
    const std::filesystem::path curl_file = base / fmt::format("bench-download-{}.curl", ::getpid());
    const std::filesystem::path sum_file = base / fmt::format("bench-download-{}.sum", ::getpid());

    auto ours = [&] {
      std::filesystem::remove_all(folder);
      bool finished = false;
      engine::download::DownloadJob job{
          .models_folder = folder,
          .entry = &entry,
          .sink = std::make_shared<const std::function<void(engine::download::DownloadEvent)>>(
              [&](engine::download::DownloadEvent e) {
                finished =
                    finished || std::holds_alternative<engine::download::DownloadEvent::Finished>(e.value);
              }),
          .cancel = std::make_shared<std::atomic<bool>>(false),
          .active = std::make_shared<engine::download::ActiveDownloads>(),
          .limits = {}};
      const auto start = Clock::now();
      engine::download::run_download(job);
      const double t = seconds_since(start);
      if (!finished) throw bench::Failure("our download did not finish");
      std::uintmax_t size = 0;
      for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
        if (e.is_regular_file() && e.path().filename() == "bench.gguf") size = e.file_size();
      if (size != content.size()) throw bench::Failure(fmt::format("our download wrote {} bytes", size));
      return t;
    };
    const std::string curl =
        fmt::format("curl --noproxy '*' -sS --fail --cacert '{}' '{}'", hub.ca_file, url);
    auto curl_openssl = [&] {
      const bench::Run r =
          bench::run({"/bin/sh", "-c", curl + " | openssl dgst -sha256 -r"}, bench::captured());
      if (r.out.substr(0, 64) != entry.sha256) throw bench::Failure("curl | openssl gave another digest");
      return r.seconds;
    };
    auto curl_only = [&] {
      std::filesystem::remove(curl_file);
      const bench::Run r = bench::run({"/bin/sh", "-c", curl + " -o '" + curl_file.string() + "'"});
      if (std::filesystem::file_size(curl_file) != content.size())
        throw bench::Failure("curl -o wrote another size");
      return r.seconds;
    };

    const auto against_openssl = bench::paired(rounds, ours, curl_openssl);
    const auto against_curl = bench::paired(rounds, ours, curl_only);
    hub.stop();
    std::filesystem::remove_all(folder);
    std::filesystem::remove(curl_file);
    std::filesystem::remove(sum_file);

    const double size = static_cast<double>(content.size()) / (1 << 20);
    fmt::print("file: {} MiB, {} pairs each\n", mib, rounds);
    fmt::print("ours                    median {:8.1f} MiB/s\n",
               size / bench::spread_of_ours(against_openssl).median);
    fmt::print("curl | openssl dgst     median {:8.1f} MiB/s\n",
               size / bench::spread_of_theirs(against_openssl).median);
    fmt::print("curl -o                 median {:8.1f} MiB/s\n\n",
               size / bench::spread_of_theirs(against_curl).median);
    const bool met = bench::report("ours / curl | openssl dgst",
                                   bench::spread(throughput_ratios(against_openssl)), 0.95, false);
    bench::report("ours / curl -o", bench::spread(throughput_ratios(against_curl)));
    return met ? 0 : 1;
  } catch (const std::exception& e) {
    fmt::print(stderr, "bench_download: {}\n", e.what());
    return 2;
  }
}
