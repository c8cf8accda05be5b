#pragma once

// Model file verification: the size and checksum check of a file against its catalogue
// entry, and the stamp beside the file that lets a later check trust it.

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/download_error.hpp"
#include "engine/models.hpp"

struct sha256_ctx;

namespace engine::download {

using models::CatalogEntry;

struct StampTime {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;
  friend bool operator==(const StampTime&, const StampTime&) = default;
};

struct VerificationStamp {
  std::string sha256;
  std::uint64_t bytes = 0;
  StampTime modified;
  std::uint64_t inode = 0;
  std::uint64_t device = 0;
  friend bool operator==(const VerificationStamp&, const VerificationStamp&) = default;
};

// The model path with ".verified.json" appended.
std::filesystem::path stamp_path(const std::filesystem::path& model_path);
// The stamp a file should carry: none for an entry without id, or a time before the epoch.
std::optional<VerificationStamp> expected_stamp(const CatalogEntry& entry, const struct stat& metadata);
std::string serialize_stamp(const VerificationStamp& stamp);
std::optional<VerificationStamp> parse_stamp(std::string_view text);
// Writes the compact JSON stamp beside the model (replaced in one step); failures are
// dropped.
void write_stamp(const VerificationStamp& stamp, const std::filesystem::path& model_path);

// Finishes the digest and compares its lower-case hex text with the expected text.
std::expected<void, DownloadError> check_digest(sha256_ctx& state, std::string_view expected);

// Checks a model file against its entry's size and checksum, trusting a matching stamp.
// Entries without an explicit id, and no entry, succeed without touching the file.
std::expected<void, DownloadError> verify_model_file(const CatalogEntry* entry,
                                                     const std::filesystem::path& path,
                                                     const std::function<bool()>& should_stop);
std::expected<void, DownloadError> verify_model_file(const CatalogEntry* entry,
                                                     const std::filesystem::path& path,
                                                     const std::atomic<bool>& stop);

}  // namespace engine::download
