#pragma once

// Helpers of the catalogue suites: temporary folders, synthetic model files and
// catalogue entries made for a test.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "engine/discovery.hpp"
#include "engine/models.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace catalog_test {

using tolvane_test::read_file;
using tolvane_test::TempDir;
using tolvane_test::write_file;

std::string sha256_hex(std::string_view bytes);
// Deterministic pseudo-random content of the given length.
std::string synthetic_bytes(std::size_t length, std::uint32_t seed = 1);

// Strings that outlive the entries pointing into them.
std::string_view keep(std::string text);

// An entry for a synthetic file: with an explicit id (verified against stamps) or a
// PLaMo-like one without.
engine::models::CatalogEntry id_entry(std::string_view file_name, std::string_view content);
engine::models::CatalogEntry plamo_entry(std::string_view file_name, std::string_view content,
                                         std::string_view size = "2b", std::string_view quant = "Q4_K_M");

// A valid discovered PLaMo file of the given size and quantisation.
engine::discovery::DiscoveredEntry discovered_entry(
    std::string size = "2b", std::string quant = "Q4_K_M", std::string sha = std::string(64, 'a'),
    std::optional<std::string> published = "2027-01-01T00:00:00Z");

}  // namespace catalog_test
