#pragma once

// A document's language as the file panel knows it, and the direction it is translated in.

#include <optional>
#include <string>
#include <utility>

#include "appdata/settings.hpp"

namespace tolvane::lang {

// A direction set by the user, else the detected language.
struct DocumentLanguage {
  std::optional<std::pair<std::string, std::string>> direction;  // (source, target)
  std::string detected;
};
// The document's direction from the automatic pair: the detected language is one side, the
// other side is the target. None without an automatic pair with two languages.
// Only tests call this: they check the direction an automatic pair gives on its own.
std::optional<std::pair<std::string, std::string>> direction_from_pair(
    const DocumentLanguage& language, const appdata::settings::Settings& settings);

}  // namespace tolvane::lang
