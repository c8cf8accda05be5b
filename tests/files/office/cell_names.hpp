#pragma once

// A1-style cell names for the spreadsheet tests.

#include <cstdint>
#include <string>

namespace office_test {

// "A" for column 1, "Z" for 26, "AA" for 27.
inline std::string column_name(std::uint32_t column) {
  std::string out;
  while (column > 0) {
    out.insert(out.begin(), static_cast<char>('A' + (column - 1) % 26));
    column = (column - 1) / 26;
  }
  return out;
}

inline std::string a1(std::uint32_t row, std::uint32_t column) {
  return column_name(column) + std::to_string(row);
}

}  // namespace office_test
