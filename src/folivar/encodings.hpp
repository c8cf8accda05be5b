// Font encodings: which text a font's character codes stand for, from its
// /Encoding (built-in tables, Differences) or its ToUnicode CMap.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "folivar/cmap.hpp"
#include "folivar/document.hpp"

namespace folivar {

// One built-in one-byte encoding: a UTF-16 unit per code, 0 for none.
struct CodeTable {
  std::string_view name;
  const std::array<std::uint16_t, 256>* units;
};

struct FontEncoding;

struct NamedEncoding {
  std::string name;
};

struct DifferencesEncoding {
  std::map<std::uint8_t, std::uint16_t> differences;
  std::shared_ptr<const FontEncoding> base;
};

// The text encoding of one font; immutable once built.
struct FontEncoding {
  using Value = std::variant<const CodeTable*, NamedEncoding, std::shared_ptr<const UnicodeCMap>,
                             std::shared_ptr<const DifferencesEncoding>>;
  Value value;

  enum class Kind : std::uint8_t { OneByte, Named, UnicodeMap, WithDifferences };
  Kind kind() const { return static_cast<Kind>(value.index()); }
};

namespace encodings {

const CodeTable& standard_encoding();
const CodeTable& mac_roman_encoding();
const CodeTable& mac_expert_encoding();
const CodeTable& win_ansi_encoding();
const CodeTable& pdf_doc_encoding();
// The built-in table of an encoding name, if it has one.
const CodeTable* table_by_name(std::string_view name);

std::expected<FontEncoding, Error> font_encoding(const Dictionary& font, const Document& doc);
std::expected<FontEncoding, Error> encoding_by_name(const Dictionary& font, const Document& doc,
                                                    std::string_view name);
std::expected<UnicodeCMap, Error> read_to_unicode(const Stream& stream);
std::expected<FontEncoding, Error> differences_encoding(const std::vector<Object>& differences,
                                                        FontEncoding base);
// The text (UTF-8) of a run of character codes.
std::expected<std::string, Error> decode_text(const FontEncoding& encoding, std::string_view codes);

}  // namespace encodings

}  // namespace folivar
