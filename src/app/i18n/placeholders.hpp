// Named placeholders of interface texts: "%{name}", the name in lower-case ASCII letters,
// digits and "_". Header-only so that the build-time table packer can check them too.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::i18n {

// True for a byte that may stand in a placeholder name.
constexpr bool is_placeholder_name_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Length of the placeholder that starts at text[pos] ("%{" name "}"), or 0 when none starts there.
constexpr std::size_t placeholder_length_at(std::string_view text, std::size_t pos) {
  if (pos + 3 > text.size() || text[pos] != '%' || text[pos + 1] != '{') {
    return 0;
  }
  std::size_t end = pos + 2;
  while (end < text.size() && is_placeholder_name_byte(text[end])) {
    ++end;
  }
  if (end == pos + 2 || end >= text.size() || text[end] != '}') {
    return 0;
  }
  return end + 1 - pos;
}

// The distinct placeholder names of a text, sorted.
inline std::vector<std::string> placeholder_names(std::string_view text) {
  std::vector<std::string> names;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t len = placeholder_length_at(text, pos);
    if (len == 0) {
      ++pos;
      continue;
    }
    names.emplace_back(text.substr(pos + 2, len - 3));
    pos += len;
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

}  // namespace tolvane::i18n
