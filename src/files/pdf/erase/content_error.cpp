/*
 * Gives each refusal kind its text and builds the errors that carry both.
 */
#include "files/pdf/erase/content_error.hpp"

#include <fmt/format.h>

namespace files::pdf::erase {

namespace {

// The views point at string literals, so they stay valid; the constructor copies the text into the
// error.
std::string_view fixed_text(ContentErrorKind kind) {
  using K = ContentErrorKind;
  switch (kind) {
    case K::UnterminatedString: return "unterminated string";
    case K::UnterminatedHexString: return "unterminated hex string";
    case K::UnbalancedContainer: return "unbalanced container";
    case K::InvalidToken: return "invalid token";
    case K::InlineImage: return "inline-image";
    case K::OperationParse: return "operation parse";
    case K::OperationBoundary: return "operation boundary";
    // The bare word is what the public constructor would give; operands() puts the operator in
    // front.
    case K::Operands: return "operands";
    case K::FontOperand: return "Tf font";
    case K::StateName: return "gs name";
    case K::StateFont: return "ExtGState font override or missing resource";
    case K::UnbalancedRestore: return "unbalanced Q";
    case K::TextOperands: return "text operands";
    case K::TextArray: return "TJ array";
    case K::TextString: return "text string";
    case K::IncompleteCode: return "incomplete character code";
    case K::MissingWidth: return "missing width";
  }
  // Reached only by a value that is none of the enumerators, since each of them returns above.
  return "unreadable content";
}

}  // namespace

ContentError::ContentError(ContentErrorKind kind) : kind_(kind), text_(fixed_text(kind)) {}

// For the operator "Td" the text is "Td operands". The braces call the private constructor, which
// takes the text ready-made.
ContentError ContentError::operands(std::string_view operator_name) {
  return {ContentErrorKind::Operands, fmt::format("{} operands", operator_name)};
}

}  // namespace files::pdf::erase
