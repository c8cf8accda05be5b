#pragma once

// Cutting a page's joined content into operations, each with the exact byte
// range it occupies, so that the eraser can replace one text-showing operation
// in place and leave every other byte of the content untouched.

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "files/pdf/erase/content_error.hpp"
#include "folivar/parser.hpp"

namespace files::pdf::erase {

struct ContentOperation {
  folivar::parser::Operation operation;
  // From the first byte of the first operand (or of the operator when there
  // is none) to just past the operator; white space and comments before it
  // are not part of the range.
  std::size_t start = 0;
  std::size_t end = 0;
  // A string operand, at any depth, runs across one of the seams between
  // two joined content streams.
  bool crosses_boundary = false;
};

// `content` is the page's content streams joined with one LF after each;
// `boundaries` holds the position of every such LF but the last. Content
// that cannot be cut with certainty is refused as a whole with one of the
// splitter's kinds of ContentError (UnterminatedString to OperationBoundary).
std::expected<std::vector<ContentOperation>, ContentError> split_content_operations(
    std::string_view content, std::span<const std::size_t> boundaries);

}  // namespace files::pdf::erase
