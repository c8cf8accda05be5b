/*
 * Converts version text to three numbers and back, accepting one spelling for each version apart
 * from a leading "v".
 */
#include "update/version.hpp"

#include <charconv>

#include <fmt/format.h>

namespace update {

std::expected<ReleaseVersion, DataError> parse_version(std::string_view text) {
  const auto fail = [&] { return std::unexpected(DataError::not_version(text)); };
  std::string_view rest = text;
  if (rest.starts_with('v')) rest.remove_prefix(1);
  std::uint32_t parts[3] = {};
  for (int i = 0; i < 3; ++i) {
    const std::size_t dot = rest.find('.');
    const bool last = i == 2;
    if (last != (dot == std::string_view::npos)) return fail();
    const std::string_view part = last ? rest : rest.substr(0, dot);
    // "0" is accepted, "01" is not.
    if (part.empty() || (part.size() > 1 && part[0] == '0')) return fail();
    for (char c : part)
      if (c < '0' || c > '9') return fail();
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), parts[i]);
    // Refuses numbers beyond 32 bits, such as 4294967296.
    if (ec != std::errc() || end != part.data() + part.size()) return fail();
    if (!last) rest.remove_prefix(dot + 1);
  }
  return ReleaseVersion{parts[0], parts[1], parts[2]};
}

std::string format_version(const ReleaseVersion& v) { return fmt::format("{}.{}.{}", v.major, v.minor, v.patch); }

}  // namespace update
