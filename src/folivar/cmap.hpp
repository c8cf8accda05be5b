// ToUnicode CMaps: the parsed form and its one accepted program layout.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "folivar/error.hpp"

namespace folivar {

struct CodespaceRange {
  std::uint32_t low = 0;
  std::uint32_t high = 0;
  std::uint8_t length = 1;  // bytes, 1 to 4
  friend bool operator==(const CodespaceRange&, const CodespaceRange&) = default;
};

// What the codes of one range decode to.
struct RangeTarget {
  enum class Kind : std::uint8_t { Text, Offset, TextList };
  Kind kind = Kind::Text;
  std::u16string text;               // Text
  std::uint32_t offset = 0;          // Offset
  std::vector<std::u16string> list;  // TextList
};

// Non-overlapping inclusive code ranges; inserting a range replaces the parts
// of earlier ranges it overlaps, and what they keep decodes as before.
class CodeRangeMap {
 public:
  void insert(std::uint32_t start, std::uint32_t end, std::shared_ptr<const RangeTarget> target);
  std::optional<std::u16string> lookup(std::uint32_t code) const;
  std::size_t size() const { return ranges_.size(); }

 private:
  struct Entry {
    std::uint32_t end;
    std::uint32_t origin;  // the start the target's values count from
    std::shared_ptr<const RangeTarget> target;
  };
  std::map<std::uint32_t, Entry> ranges_;
};

class UnicodeCMap {
 public:
  static std::expected<UnicodeCMap, error::CMapError> parse(std::string_view bytes);
  // The UTF-16 units of a code of 1 to 4 bytes, if it is mapped.
  std::optional<std::u16string> lookup(std::uint32_t code, std::uint8_t length) const;

  std::vector<CodespaceRange> codespaces;
  std::array<CodeRangeMap, 4> maps;  // by code length 1 to 4
};

}  // namespace folivar
