// Download throughput over loopback: our download (stream, write, SHA-256, verify)
// against `curl URL | sha256sum` fetching the same file from the same fake hub.
// Prints both rates and their ratio; PASS when ours reaches 0.9 of curl's.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "engine/catalog/fake_hub.hpp"
#include "engine/catalog/test_support.hpp"
#include "engine/download.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::string content = catalog_test::synthetic_bytes(mib << 20, 3);

  catalog_test::FakeHub hub;
  hub.use_in_process();
  const engine::models::CatalogEntry entry = catalog_test::plamo_entry("bench.gguf", content);
  const std::string target =
      "/" + std::string(entry.repo) + "/resolve/" + std::string(entry.revision) + "/bench.gguf";
  hub.serve_file(target, content);

  // Memory-backed folder where there is one, so the disk does not decide the race.
  const std::filesystem::path base = std::filesystem::is_directory("/dev/shm")
                                         ? std::filesystem::path("/dev/shm")
                                         : std::filesystem::temp_directory_path();
  const std::filesystem::path folder = base / fmt::format("bench-download-{}", ::getpid());

  double ours = 1e300, theirs = 1e300;
  for (int round = 0; round < rounds; ++round) {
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
    auto start = Clock::now();
    engine::download::run_download(job);
    const double t = seconds_since(start);
    if (!finished) {
      std::fprintf(stderr, "our download did not finish\n");
      return 1;
    }
    ours = std::min(ours, t);

    const std::string command =
        fmt::format("curl --noproxy '*' -sS --fail --cacert '{}' '{}{}' | sha256sum > '{}.sum'",
                    hub.ca_file().string(), hub.base_url(), target, folder.string());
    start = Clock::now();
    if (std::system(command.c_str()) != 0) {
      std::fprintf(stderr, "curl failed\n");
      return 1;
    }
    theirs = std::min(theirs, seconds_since(start));
    const std::string sum = catalog_test::read_file(folder.string() + ".sum");
    std::filesystem::remove(folder.string() + ".sum");
    if (sum.substr(0, 64) != entry.sha256) {
      std::fprintf(stderr, "curl fetched other bytes\n");
      return 1;
    }
  }
  std::filesystem::remove_all(folder);

  const double size = static_cast<double>(content.size()) / (1 << 20);
  const double ratio = theirs / ours;  // our throughput over curl's
  std::printf("file: %zu MiB, best of %d\n", mib, rounds);
  std::printf("ours:             %8.1f MiB/s (%.3f s)\n", size / ours, ours);
  std::printf("curl | sha256sum: %8.1f MiB/s (%.3f s)\n", size / theirs, theirs);
  std::printf("ratio: %.3f (at least 0.9 needed): %s\n", ratio, ratio >= 0.9 ? "PASS" : "FAIL");
  return ratio >= 0.9 ? 0 : 1;
}
