#pragma once

// Why a page's content cannot be read for erasing: the refusals of the operation splitter
// and of the text-state interpreter. Each kind has one fixed text, made when the error is;
// the erase run shows it in the page's note ("page {}: {}") and as the reason its units
// stay as they are.

#include <cstdint>
#include <string>
#include <string_view>

namespace files::pdf::erase {

enum class ContentErrorKind : std::uint8_t {
  // The splitter: content that cannot be cut into operations with certainty.
  UnterminatedString,     // "unterminated string"
  UnterminatedHexString,  // "unterminated hex string"
  UnbalancedContainer,    // "unbalanced container"
  InvalidToken,           // "invalid token"
  InlineImage,            // "inline-image"
  OperationParse,         // "operation parse": a cut the content decoder does not read
  OperationBoundary,      // "operation boundary": a cut that decodes to more than one operation
  // The interpreter: operations it cannot follow.
  Operands,            // "{operator} operands": an operand that is not a number where one is needed
  FontOperand,         // "Tf font"
  StateName,           // "gs name"
  StateFont,           // "ExtGState font override or missing resource"
  UnbalancedRestore,   // "unbalanced Q"
  TextOperands,        // "text operands"
  TextArray,           // "TJ array"
  TextString,          // "text string"
  IncompleteCode,      // "incomplete character code"
  MissingWidth,        // "missing width"
};

class ContentError {
 public:
  // Any kind but Operands, whose text names its operator.
  explicit ContentError(ContentErrorKind kind);
  static ContentError operands(std::string_view operator_name);

  ContentErrorKind kind() const { return kind_; }
  const std::string& text() const { return text_; }

  bool operator==(const ContentError&) const = default;

 private:
  ContentError(ContentErrorKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  ContentErrorKind kind_;
  std::string text_;
};

}  // namespace files::pdf::erase
