// Runs one model download in its own process, so that a test can kill it midway.
// Arguments: models folder, repository, revision, file name, sha256, size in bytes.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/download.hpp"

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: %s folder repo revision file sha256 bytes\n", argv[0]);
    return 2;
  }
  static const std::string repo = argv[2], revision = argv[3], file = argv[4], sha = argv[5];
  static engine::models::CatalogEntry entry;
  entry.family = "plamo-3-translate";
  entry.size = "2b";
  entry.quant = "Q4_K_M";
  entry.repo = repo;
  entry.revision = revision;
  entry.file_name = file;
  entry.sha256 = sha;
  entry.bytes = std::strtoull(argv[6], nullptr, 10);
  engine::download::DownloadJob job;
  job.models_folder = argv[1];
  job.entry = &entry;
  job.cancel = std::make_shared<std::atomic<bool>>(false);
  int status = 1;
  job.sink = std::make_shared<const std::function<void(engine::download::DownloadEvent)>>(
      [&](engine::download::DownloadEvent event) {
        if (std::holds_alternative<engine::download::DownloadEvent::Finished>(event.value)) status = 0;
        if (auto* f = std::get_if<engine::download::DownloadEvent::Failed>(&event.value))
          std::fprintf(stderr, "%s\n", f->error.message().c_str());
      });
  engine::download::run_download(job);
  return status;
}
