#pragma once

// Discovery of PLaMo 3 Translate files on the model hub, and the saved catalogue
// (catalog.json) that keeps the last result across runs.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "appdata/atomic_write.hpp"
#include "engine/discovered_entry.hpp"
#include "engine/models.hpp"

namespace engine::discovery {

struct DiscoveryError {
  enum class Kind : std::uint8_t { Network, UnexpectedResponse };
  Kind kind;
  std::string text;

  std::string message() const;
};

// "network error: {}" or "unexpected response from Hugging Face: {}".
// Only tests call this: they check the formatted text.
std::string fmt_discovery_error(const DiscoveryError& error);

// (family, size) of an accepted repository id such as pfnet/plamo-3-translate-0.8b-GGUF.
std::optional<std::pair<std::string, std::string>> parse_repo(std::string_view repo_id);
// YYYY-MM-DDTHH:MM:SSZ from a UTC time with an optional fraction; none otherwise.
std::optional<std::string> normalize_timestamp(std::string_view text);
bool is_normalized_timestamp(std::string_view text);
// The quantisation of a file name "{family}-{size}-{quant}.gguf", when it has that form.
std::optional<std::string_view> file_quant(std::string_view file_name, std::string_view family,
                                           std::string_view size);
bool is_valid_entry(const DiscoveredEntry& entry);

// One discovery run against the model hub (blocking; call off the interface thread).
std::expected<std::vector<DiscoveredEntry>, DiscoveryError> run();

// catalog.json: the exact written form, and the tolerant reading (any failure: empty).
std::string serialize_catalog(const std::vector<DiscoveredEntry>& entries);
std::vector<DiscoveredEntry> parse_catalog(std::string_view text);

// Writes the list to the file (folder created, then the profile's atomic replacement); a
// failure is logged as "cannot save the catalog cache: {}" and returned.
std::expected<void, appdata::WriteError> save_catalog(const std::filesystem::path& file,
                                                      const std::vector<DiscoveredEntry>& entries);
// Reads the file, drops invalid entries, merges the rest and returns the count taken;
// logs "catalog: {} cached entries newer than the built-in list" when it is above zero.
std::size_t load_saved_catalog(models::Catalogue& catalogue, const std::filesystem::path& file);

// The entry the automatic choice by language picks for a request among `entries`: the installed
// model it would use, else the model it prefers (which may still need the licence agreement or a
// download); none when it finds none. Entries whose model ids are in `usable_ids` count as
// installed.
const models::CatalogEntry* build_model_list(const models::PairQuery& request,
                                             std::span<const models::CatalogEntry* const> entries,
                                             std::span<const std::string> usable_ids);

}  // namespace engine::discovery
