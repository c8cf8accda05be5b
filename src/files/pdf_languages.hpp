#pragma once

// Which output languages a PDF can be written in.

#include <string_view>


namespace files {

// False for the languages whose script cannot be written into a PDF
// ("fa", "gu", "he", "hy", "ka", "km", "ml", "mr", "my", "ne", "pa", "si", "ta",
// "te", "ur"); true for every other code.
bool supports_pdf_output(std::string_view language);

}  // namespace files
