/*
 * Fills a cross-reference table: insert replaces an entry and raises size, while merge keeps
 * entries already there, so the section merged first wins.
 */
#include "folivar/xref.hpp"

#include <limits>

namespace folivar::xref {

void insert(Xref& table, std::uint32_t number, XrefEntry entry) {
  table.entries.insert_or_assign(number, std::move(entry));
  std::uint32_t next = number == std::numeric_limits<std::uint32_t>::max() ? number : number + 1;
  if (next > table.size) table.size = next;
}

void merge(Xref& table, Xref&& other) {
  for (auto& [n, e] : other.entries) table.entries.try_emplace(n, std::move(e));
  other.entries.clear();
}

}  // namespace folivar::xref
