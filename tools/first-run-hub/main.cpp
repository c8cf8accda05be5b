// first-run-hub --model FILE --catalog catalog.json --env hub.env [--pace MS] [--bad-checksum 1]
//
// Serves FILE over loopback HTTPS as the catalogue's PLaMo 2B Q4_K_M file, writes a saved
// catalogue (catalog.json) whose newer entry for that file carries FILE's size and checksum,
// and writes TOLVANE_HUB_URL and TOLVANE_HUB_CA_FILE lines for the program to use. With
// --bad-checksum the catalogue names a checksum that the served file does not have. Runs
// until its standard input closes.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "engine/catalog/fake_hub.hpp"
#include "engine/catalog/test_support.hpp"
#include "engine/discovery.hpp"
#include "engine/models.hpp"

int main(int argc, char** argv) {
  std::string model, catalog, env;
  int pace = 40;
  bool bad_checksum = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i], value = argv[i + 1];
    if (key == "--model") model = value;
    else if (key == "--catalog") catalog = value;
    else if (key == "--env") env = value;
    else if (key == "--pace") pace = std::stoi(value);
    else if (key == "--bad-checksum") bad_checksum = value == "1";
  }
  if (model.empty() || catalog.empty() || env.empty()) {
    std::cerr << "usage: first-run-hub --model FILE --catalog catalog.json --env hub.env [--pace MS]\n";
    return 2;
  }
  std::ifstream in(model, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  const std::string content = bytes.str();
  if (content.empty()) {
    std::cerr << "cannot read " << model << "\n";
    return 1;
  }

  const engine::models::CatalogEntry* builtin = nullptr;
  for (const auto& e : engine::models::builtin_entries())
    if (engine::models::model_id(e) == "plamo-3-translate-2b-Q4_K_M") builtin = &e;
  engine::discovery::DiscoveredEntry entry;
  entry.family = std::string(builtin->family);
  entry.size = std::string(builtin->size);
  entry.quant = std::string(builtin->quant);
  entry.repo = std::string(builtin->repo);
  entry.revision = std::string(40, '1');
  entry.file_name = std::string(builtin->file_name);
  entry.bytes = content.size();
  entry.sha256 = bad_checksum ? std::string(64, 'a') : catalog_test::sha256_hex(content);
  entry.published = "2099-01-01T00:00:00Z";
  std::ofstream(catalog) << engine::discovery::serialize_catalog({entry});

  catalog_test::FakeHub hub;
  // 64 KiB every `pace` ms: slow enough to watch the progress bar.
  hub.serve_file("/" + entry.repo + "/resolve/" + entry.revision + "/" + entry.file_name, content,
                 catalog_test::FileFault::None, 0, std::chrono::milliseconds(pace));
  std::ofstream(env) << "TOLVANE_HUB_URL=" << hub.base_url()
                     << "\nTOLVANE_HUB_CA_FILE=" << hub.ca_file().string() << "\n";
  std::cout << hub.base_url() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {}
  return 0;
}
