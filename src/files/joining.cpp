/*
 * Decides from the two characters at a seam whether text pieces need a space between them.
 */
#include "files/joining.hpp"

namespace files {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool chars_join_without_space(std::optional<char32_t> left, std::optional<char32_t> right) {
  if (!left || !right) return false;
  auto joins = [](char32_t c) {
    return is_white_space(c) || (c >= 0x3041 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) ||
           (c >= 0x4E00 && c <= 0x9FFF);
  };
  // One joining side is enough: a kana next to a Latin letter already gives true, two Latin
  // letters give false.
  return joins(*left) || joins(*right);
}

}  // namespace files
