#pragma once

// Plain-text sources (.txt, .md): reading, deciding the encoding, decoding to
// UTF-8, and the line-ending style of a text.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "files/file_error.hpp"

namespace files {

// A decoded .txt or .md source.
struct TextDocument {
  std::string text;                     // UTF-8, without a byte-order mark
  std::optional<std::string> encoding;  // absent for UTF-8 input; else a WHATWG name ("Shift_JIS", ...)
  bool utf8_bom = false;                // the file began with EF BB BF
};

namespace text {

// Sources above this size are refused.
inline constexpr std::size_t kMaxTextBytes = 4 * 1024 * 1024;

// Reads and decodes a .txt or .md file. `language` (a language code) only
// serves as the region hint of legacy encodings and picks the Western reading.
// Failures: Io, TooLarge, Unsupported, Encoding.
std::expected<TextDocument, FileError> load_text(const std::filesystem::path& path,
                                                 std::optional<std::string_view> language);

// As load_text, on bytes already read; `is_txt` says whether form feeds become line breaks.
std::expected<TextDocument, FileError> decode_text(std::string_view bytes, bool is_txt,
                                                   std::optional<std::string_view> language);
// The same, keeping the buffer of UTF-8 bytes as the text instead of copying it.
std::expected<TextDocument, FileError> decode_text(std::string&& bytes, bool is_txt,
                                                   std::optional<std::string_view> language);

// "\r\n", "\r" or "\n" when the text has at least one line break and all its
// breaks are of that kind; absent otherwise.
std::optional<std::string_view> line_ending(std::string_view text);

// Strict decoding with a WHATWG-named encoding, refused when the result holds
// C0 controls other than tab, line feed, form feed and carriage return, C1
// controls, U+FFFD or private-use characters.
std::optional<std::string> decode_clean(std::string_view bytes, std::string_view encoding);

// The plausibility rules for windows-1252, Shift_JIS, EUC-JP, GBK, Big5 and
// EUC-KR: the decoded text and whether the reading is strong; absent for
// other encodings, failed decoding or an implausible text.
std::optional<std::pair<std::string, bool>> plausible_decode(std::string_view bytes,
                                                             std::string_view encoding);

// Whether the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// The charset detector's guess as a WHATWG name ("windows-1252", "Shift_JIS",
// "GBK", "ISO-2022-JP", ...), with an optional two-letter region hint ("jp",
// "cn", "tw", "kr"); absent when it has none.
std::optional<std::string> detect_encoding(std::string_view bytes, std::optional<std::string_view> region);

// The region hint for a language code: "jp" for "ja" and "ja(easy)", "cn" for
// "zh-hans", "tw" for "zh-hant", "kr" for "ko"; none otherwise.
std::optional<std::string_view> region_hint(std::optional<std::string_view> language);

// Whether a WHATWG encoding is one of the single-byte encodings.
bool is_single_byte_encoding(std::string_view encoding);

}  // namespace text
}  // namespace files
