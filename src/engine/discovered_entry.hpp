#pragma once

// The record of one model file found on the model hub, as catalog.json keeps it.

#include <cstdint>
#include <optional>
#include <string>

namespace engine::discovery {

// One discovered model file; also the record of catalog.json, keys in field order.
struct DiscoveredEntry {
  std::string family;
  std::string size;
  std::string quant;
  std::string repo;
  std::string revision;
  std::string file_name;
  std::uint64_t bytes = 0;
  std::string sha256;
  std::optional<std::string> published;
  std::optional<std::string> change;

  friend bool operator==(const DiscoveredEntry&, const DiscoveredEntry&) = default;
};

}  // namespace engine::discovery
