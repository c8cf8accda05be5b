#pragma once

// How a PDF is produced: the choice the file panel makes and the PDF worker runs by.

#include <cstdint>

namespace files {

// How a PDF is produced.
enum class PdfOutputMode : std::uint8_t { Bilingual = 0, Layout = 1, TextOnly = 2 };

}  // namespace files
