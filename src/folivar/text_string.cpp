/*
 * Converts between UTF-8 text and the byte strings held by PDF String objects. One 256-entry
 * table, built on first use, serves both ways: decoding indexes it by byte, encoding searches it
 * for the byte of a code point. Decoding lets the leading bytes choose the form: FE FF means
 * UTF-16BE, EF BB BF means UTF-8, and everything else goes through the table. Encoding drops what
 * it cannot map, while decoding reports malformed Unicode as an error.
 */
#include "folivar/text_string.hpp"

#include <vector>

#include "folivar/utf8.hpp"

namespace folivar {

namespace text_string {

namespace {

// Entries not assigned here stay 0, which both users of the table read as "no character"; 0x7F and
// 0x9F are two of them. The short lists are laid out from a base byte, so 0x18 gives U+02D8 and
// 0x80 gives U+2022.
std::array<std::uint16_t, 256> make_pdfdoc() {
  std::array<std::uint16_t, 256> t{};
  t[0x09] = 0x0009;
  t[0x0A] = 0x000A;
  t[0x0D] = 0x000D;
  const std::uint16_t accents[8] = {0x02D8, 0x02C7, 0x02C6, 0x02D9, 0x02DD, 0x02DB, 0x02DA, 0x02DC};
  for (int i = 0; i < 8; ++i) t[0x18 + i] = accents[i];
  for (int c = 0x20; c <= 0x7E; ++c) t[c] = static_cast<std::uint16_t>(c);
  const std::uint16_t high[31] = {0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044,
                                  0x2039, 0x203A, 0x2212, 0x2030, 0x201E, 0x201C, 0x201D, 0x2018,
                                  0x2019, 0x201A, 0x2122, 0xFB01, 0xFB02, 0x0141, 0x0152, 0x0160,
                                  0x0178, 0x017D, 0x0131, 0x0142, 0x0153, 0x0161, 0x017E};
  for (int i = 0; i < 31; ++i) t[0x80 + i] = high[i];
  t[0xA0] = 0x20AC;
  for (int c = 0xA1; c <= 0xFF; ++c) t[c] = static_cast<std::uint16_t>(c);
  // Has to come after the loop above, which has just mapped 0xAD to itself.
  t[0xAD] = 0;
  return t;
}

// UTF-8 to code points; false on malformed input.
bool utf8_to_code_points(std::string_view in, std::vector<char32_t>& out) {
  std::size_t i = 0;
  while (i < in.size()) {
    const utf8::Sequence seq = utf8::sequence_at(in, i);
    if (!seq.valid) return false;
    out.push_back(seq.value);
    // A valid sequence announces at least one byte, so the loop moves on. On failure the code
    // points decoded so far remain in the vector.
    i += seq.announced;
  }
  return true;
}

}  // namespace

const std::array<std::uint16_t, 256>& pdfdoc_table() {
  static const std::array<std::uint16_t, 256> table = make_pdfdoc();
  return table;
}

// The caller must pass a real code point, as surrogates and values above U+10FFFF are not checked
// here. U+20AC takes the three-byte branch and becomes E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string to_pdfdoc(std::string_view utf8) {
  const auto& table = pdfdoc_table();
  std::vector<char32_t> cps;
  // Text in this library is valid UTF-8; a malformed tail contributes nothing.
  utf8_to_code_points(utf8, cps);
  std::string out;
  for (char32_t cp : cps) {
    if (cp > 0xFFFF) continue;  // both surrogate units have no byte
    for (int b = 0; b < 256; ++b) {
      // Without the test for 0, U+0000 in the text would match the first byte that has no
      // character.
      if (table[b] != 0 && table[b] == cp) {
        out.push_back(static_cast<char>(b));
        break;
      }
    }
  }
  return out;
}

}  // namespace text_string

namespace object {

std::expected<std::string, Error> decode_text_string(const Object& o) {
  const String* s = o.if_string();
  if (!s) return std::unexpected(Error::object_type("String", type_name(o)));
  std::string_view b = s->bytes;
  std::string out;
  if (b.size() >= 2 && static_cast<unsigned char>(b[0]) == 0xFE && static_cast<unsigned char>(b[1]) == 0xFF) {
    std::size_t i = 2;
    // Needs two bytes per unit, so an odd last byte is ignored: FE FF 00 41 42 gives "A".
    while (i + 1 < b.size()) {
      char32_t u = (static_cast<unsigned char>(b[i]) << 8) | static_cast<unsigned char>(b[i + 1]);
      i += 2;
      if (u >= 0xD800 && u <= 0xDBFF) {
        if (i + 1 >= b.size()) return std::unexpected(Error::text_string_decode());
        char32_t lo = (static_cast<unsigned char>(b[i]) << 8) | static_cast<unsigned char>(b[i + 1]);
        if (lo < 0xDC00 || lo > 0xDFFF) return std::unexpected(Error::text_string_decode());
        i += 2;
        // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
        u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
      } else if (u >= 0xDC00 && u <= 0xDFFF) {
        return std::unexpected(Error::text_string_decode());
      }
      text_string::append_utf8(out, u);
    }
    return out;
  }
  if (b.size() >= 3 && b.substr(0, 3) == "\xEF\xBB\xBF") {
    std::vector<char32_t> cps;
    // Decoded for validation alone; the bytes after the mark are returned unchanged.
    if (!text_string::utf8_to_code_points(b.substr(3), cps))
      return std::unexpected(Error::text_string_decode());
    return std::string(b.substr(3));
  }
  const auto& table = text_string::pdfdoc_table();
  for (unsigned char c : b)
    if (table[c] != 0) text_string::append_utf8(out, table[c]);
  return out;
}

}  // namespace object

}  // namespace folivar
