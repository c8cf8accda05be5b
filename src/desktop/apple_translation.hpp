#pragma once

// The application side of the system translator: language identifiers and one
// blocking translation call through the bridge.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace desktop::apple_translation {

enum class SystemTranslationError : std::uint8_t { Unavailable, NotInstalled, Failed };

std::optional<std::string_view> apple_language_code(std::string_view code);

// The bridge's three functions; tests put a scripted fake in their place.
struct Bridge {
  std::int32_t (*status)(const char*, const char*);
  std::int32_t (*translate)(const char*, const char*, const char*, char**);
  void (*release)(char*);
};
const Bridge& system_bridge();

std::expected<std::string, SystemTranslationError> translate(std::string_view source, std::string_view target,
                                                             std::string_view text);
std::expected<std::string, SystemTranslationError> translate_with(const Bridge& bridge,
                                                                  std::string_view source,
                                                                  std::string_view target,
                                                                  std::string_view text);

}  // namespace desktop::apple_translation
