#pragma once

// The kind of an Office package, which every Office reader and writer takes.

#include <cstdint>

namespace files::office {

// The kind of an Office package; the numbers are fixed.
enum class OfficeKind : std::uint8_t { Pptx = 0, Docx = 1, Xlsx = 2 };

}  // namespace files::office
