#pragma once

// What may lie between two operations the splitter cut: white space and
// comments only. Shared by the splitter's tests and its fuzz target.

#include <string_view>

#include "folivar/parser.hpp"

namespace erase_checks {

inline bool only_white_and_comments(std::string_view gap) {
  bool comment = false;
  for (const char c : gap) {
    if (c == '\n' || c == '\r') comment = false;
    else if (c == '%') comment = true;
    else if (!comment && !folivar::parser::is_white(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace erase_checks
