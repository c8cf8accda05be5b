#include "files/pdf/inplace/spaces.hpp"

#include "files/pdf/layout/text.hpp"

namespace files::pdf::inplace {

std::string_view trim_white_space(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t next = start;
    if (!layout::is_unicode_space(layout::next_char(text, next))) break;
    start = next;
  }
  std::size_t end = text.size();
  while (end > start) {
    std::size_t back = end - 1;
    while (back > start && (static_cast<unsigned char>(text[back]) & 0xC0) == 0x80) --back;
    std::size_t probe = back;
    if (!layout::is_unicode_space(layout::next_char(text, probe))) break;
    end = back;
  }
  return text.substr(start, end - start);
}

}  // namespace files::pdf::inplace
