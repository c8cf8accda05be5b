/*
 * Builds the errors of Office package work and turns them into text. Kind and payload are set
 * together, so a Zip or Io error holds its own ZipError or IoError while the other kinds hold
 * neither. The user-facing message is a fixed sentence or the payload's text; the diagnostic form
 * is the kind's name, with the payload's debug text worked in for Zip and Io.
 */
#include "files/office_error.hpp"

#include "files/debug_text.hpp"

namespace files {

std::string ZipError::debug() const { return debug_text.empty() ? quote_escaped(text) : debug_text; }

// A bare Zip or Io kind still gets an empty payload, because message() and
// fmt_office_error_debug() dereference zip_error() and io_error() without a null check.
OfficeError::OfficeError(Kind kind) : kind_(kind) {
  if (kind == Zip) payload_ = ZipError{};
  if (kind == Io) payload_ = IoError{};
}

OfficeError OfficeError::zip(ZipError error) {
  OfficeError e(Zip);
  e.payload_ = std::move(error);
  return e;
}

OfficeError OfficeError::io(IoError error) {
  OfficeError e(Io);
  e.payload_ = std::move(error);
  return e;
}

std::string OfficeError::message() const {
  switch (kind_) {
    case Limit: return "Office package exceeds the size or entry limit";
    case SpreadsheetLimit: return "Excel package exceeds the size, compression or entry limit";
    case Package: return "unsupported Office package";
    case Xml: return "unsupported or malformed Office XML";
    case Translation: return "Office translations do not match the extracted paragraphs or tags";
    case Zip: return zip_error()->text;
    case Io: return io_error()->text;
  }
  return {};
}

std::string OfficeError::debug() const {
  std::string out;
  fmt_office_error_debug(*this, out);
  return out;
}

void fmt_office_error_debug(const OfficeError& error, std::string& sink) {
  switch (error.kind()) {
    case OfficeError::Limit: sink += "Limit"; return;
    case OfficeError::SpreadsheetLimit: sink += "SpreadsheetLimit"; return;
    case OfficeError::Package: sink += "Package"; return;
    case OfficeError::Xml: sink += "Xml"; return;
    case OfficeError::Translation: sink += "Translation"; return;
    case OfficeError::Zip: append_debug_text(sink, "Zip", error.zip_error()->debug()); return;
    case OfficeError::Io: append_debug_text(sink, "Io", error.io_error()->debug()); return;
  }
}

}  // namespace files
