/*
 * Compares a language code with a fixed table, byte for byte and case-sensitively; anything not
 * two bytes long passes without a lookup.
 */
#include "files/pdf_languages.hpp"

#include <array>

namespace files {

bool supports_pdf_output(std::string_view language) {
  static constexpr std::array<std::string_view, 15> without_pdf = {
      "fa", "gu", "he", "hy", "ka", "km", "ml", "mr", "my", "ne", "pa", "si", "ta", "te", "ur",
  };
  if (language.size() != 2) return true;
  for (auto code : without_pdf) {
    if (code == language) return false;
  }
  return true;
}

}  // namespace files
