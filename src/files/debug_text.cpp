/*
 * Builds the pieces of diagnostic text: a wrapped name and a quoted, escaped string that stays
 * readable whatever bytes it is given.
 */
#include "files/debug_text.hpp"

#include <cstdint>

#include <fmt/format.h>

#include "appdata/utf8.hpp"

namespace files {

void append_debug_text(std::string& sink, std::string_view name, std::string_view inner) {
  sink += name;
  sink += '(';
  sink += inner;
  sink += ')';
}

std::string quote_escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    // Unsigned, so that bytes from 0x80 up do not turn negative and pass the ASCII test.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
          if (c < 0x20 || c == 0x7f) {
            out += fmt::format("\\u{{{:x}}}", c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    // A well-formed multi-byte sequence is copied; any other byte is escaped.
    const appdata::utf8::Decoded d = appdata::utf8::decode(text, i);
    const std::size_t len = d.length;
    const char32_t cp = d.value;
    if (!d.well_formed()) {
      out += fmt::format("\\x{:02X}", c);
      // Moves on by one byte only, so a valid sequence right after a bad byte is still decoded.
      ++i;
      continue;
    }
    // These are control characters too, though they are well formed in UTF-8.
    if (cp >= 0x80 && cp <= 0x9F) {
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
  }
  out += '"';
  return out;
}

}  // namespace files
