#pragma once

// The search step of the sectioned select lists (the target list has suggested, frequent and
// other languages): each call answers the next section with at least one row that matches the
// typed query, with the positions of those rows, so the caller collects its search results
// section by section without building a list of empty ones.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/lang/choices.hpp"

namespace tolvane::lang {

// One section that has matches: its index in the list and its matching rows, ascending.
struct SectionMatches {
  std::size_t section = 0;
  std::vector<std::size_t> positions;
  bool operator==(const SectionMatches&) const = default;
};

// Where a search stands: the sections not yet searched, the index of the first of them, and the
// query as typed.
template <typename V>
struct SectionSearch {
  std::span<const std::vector<Choice<V>>> sections;
  std::size_t next = 0;
  std::string query;
};

// The next section with a matching row, or none when no section is left. Rows match by the
// select lists' one rule (`find_matching_row`): a language code finds rows by code, other
// queries by search text, an empty query every row.
template <typename V>
std::optional<SectionMatches> next_matching_section(SectionSearch<V>& search) {
  while (!search.sections.empty()) {
    const std::vector<Choice<V>>& rows = search.sections.front();
    SectionMatches found{search.next, {}};
    search.sections = search.sections.subspan(1);
    ++search.next;
    std::size_t at = 0;
    while (const auto row = find_matching_row(rows, search.query, at)) {
      found.positions.push_back(*row);
      at = *row + 1;
    }
    if (!found.positions.empty()) return found;
  }
  return std::nullopt;
}

}  // namespace tolvane::lang
