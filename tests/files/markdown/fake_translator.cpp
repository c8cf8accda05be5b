/*
 * Moves each ASCII letter one place on within its case and copies whole anchor tags, so "ab Z"
 * becomes "bc A".
 */
#include "files/markdown/fake_translator.hpp"

namespace markdown_test {

std::string shift_letters(std::string_view t) {
  std::string out;
  out.reserve(t.size());
  for (std::size_t i = 0; i < t.size();) {
    // Anchor tags pass unchanged.
    if (t.substr(i).starts_with("<a i=\"") || t.substr(i).starts_with("</a>")) {
      std::size_t e = t.find('>', i);
      // A tag without a closing '>' falls through, and its letters are shifted like ordinary text.
      if (e != std::string_view::npos) {
        out.append(t.substr(i, e + 1 - i));
        i = e + 1;
        continue;
      }
    }
    char c = t[i++];
    if (c >= 'a' && c <= 'z') c = c == 'z' ? 'a' : static_cast<char>(c + 1);
    else if (c >= 'A' && c <= 'Z') c = c == 'Z' ? 'A' : static_cast<char>(c + 1);
    out.push_back(c);
  }
  return out;
}

}  // namespace markdown_test
