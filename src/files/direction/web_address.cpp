#include "files/direction/web_address.hpp"

namespace files::direction {

const regex::Pattern& web_address_pattern() {
  // Never released: the pattern outlives every thread that may still search.
  static const regex::Pattern* const pattern = new regex::Pattern(kWebAddressPattern);
  return *pattern;
}

}  // namespace files::direction
