#include "files/pdf/inplace/check_utf8.hpp"

#include "appdata/utf8.hpp"

namespace files::pdf::inplace {

std::pair<char32_t, std::size_t> utf8_at(std::string_view s, std::size_t at) {
  // Lead and continuation bytes decide; an overlong form or a surrogate still reads as the
  // value it spells, as the compared texts are only matched with each other.
  const appdata::utf8::Decoded d = appdata::utf8::decode(s, at);
  if (!d.well_shaped()) return {0xFFFFFFFF, 1};
  return {d.value, d.length};
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t at = 0; at < s.size(); ++n) at += utf8_at(s, at).second;
  return n;
}

}  // namespace files::pdf::inplace
