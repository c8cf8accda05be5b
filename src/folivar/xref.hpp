// The cross-reference table of a document.
#pragma once

#include <cstdint>
#include <map>
#include <variant>

namespace folivar {

struct XrefFree {
  friend bool operator==(const XrefFree&, const XrefFree&) = default;
};
struct XrefUnusableFree {
  friend bool operator==(const XrefUnusableFree&, const XrefUnusableFree&) = default;
};
struct XrefNormal {
  std::uint32_t offset = 0;
  std::uint16_t generation = 0;
  friend bool operator==(const XrefNormal&, const XrefNormal&) = default;
};
struct XrefCompressed {
  std::uint32_t container = 0;
  std::uint16_t index = 0;
  friend bool operator==(const XrefCompressed&, const XrefCompressed&) = default;
};

using XrefEntry = std::variant<XrefFree, XrefUnusableFree, XrefNormal, XrefCompressed>;

inline bool in_use(const XrefEntry& e) {
  return std::holds_alternative<XrefNormal>(e) || std::holds_alternative<XrefCompressed>(e);
}

enum class XrefKind : std::uint8_t { Table = 0, Stream = 1 };

struct Xref {
  std::map<std::uint32_t, XrefEntry> entries;
  std::uint32_t size = 0;
  XrefKind kind = XrefKind::Table;
  friend bool operator==(const Xref&, const Xref&) = default;
};

namespace xref {

// Stores or replaces the entry; size grows to number + 1 (saturating).
void insert(Xref& table, std::uint32_t number, XrefEntry entry);
// Adds the entries of other whose numbers are not yet present; size unchanged.
void merge(Xref& table, Xref&& other);

}  // namespace xref

}  // namespace folivar
