#pragma once

// A plain-text translation being assembled: the streamed output and the spans
// of it that must hold source text byte for byte.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files/file_error.hpp"

namespace files {

struct OutputRange {
  std::uint64_t source_start = 0;
  std::uint64_t source_end = 0;
  std::uint64_t output_start = 0;
  std::uint64_t output_end = 0;

  friend bool operator==(const OutputRange&, const OutputRange&) = default;
};

struct OutputText {
  std::string text;                 // the output as streamed so far
  std::vector<OutputRange> ranges;  // in the order they were reported
  bool broken = false;              // a withdrawal could not be applied
};

namespace output_text {

struct Assembled {
  std::string text;
  std::vector<std::uint64_t> lines;  // 1-based source line where each range starts
};

// Replaces every marked span of the output by the source span it stands for.
// Fails with MismatchedResults when the output is broken or a range does not
// fit both texts (order, overlap, bounds, character boundaries).
std::expected<Assembled, FileError> assemble(OutputText output, std::string_view source);

// Cuts the text back to `position` and drops the ranges that reach beyond it;
// a position past the end or inside a character marks the output broken.
void truncate(OutputText& output, std::uint64_t position);

}  // namespace output_text
}  // namespace files
