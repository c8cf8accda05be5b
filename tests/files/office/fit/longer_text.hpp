#pragma once

// The stand-in translator of the fitting tests: every text 1.6 times longer.

#include <cmath>
#include <string>

namespace fit_test {

// The text followed by a space and its first 60 % less one character.
inline std::string longer(const std::string& text) {
  if (text.find_first_not_of(" \t\n") == std::string::npos) return text;
  const std::size_t extra = static_cast<std::size_t>(std::lround(0.6 * static_cast<double>(text.size())));
  std::string head = text.substr(0, extra > 1 ? extra - 1 : 1);
  while (!head.empty() && head.back() == ' ') head.pop_back();
  return text + " " + head;
}

}  // namespace fit_test
