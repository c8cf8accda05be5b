#pragma once

// The updater's version record: three unsigned 32-bit numbers, ordered by major, minor, patch.

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "update/data_error.hpp"

namespace update {

struct ReleaseVersion {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;
  auto operator<=>(const ReleaseVersion&) const = default;
};

// "1.2.3" or "v1.2.3"; anything else is NotVersion.
std::expected<ReleaseVersion, DataError> parse_version(std::string_view text);
// "major.minor.patch"
std::string format_version(const ReleaseVersion& version);

}  // namespace update
