// Adding objects to a document.
#pragma once

#include <exception>
#include <string>

#include "folivar/document.hpp"

namespace folivar {

// Raised when no object number is left. It ends the library pass in
// progress rather than returning to the code that asked for the object; the
// boundary of the pass's thread catches it and reports the pass as failed.
class PassAbort : public std::exception {
 public:
  explicit PassAbort(Error e) : error_(std::move(e)), text_(error_.message()) {}
  const char* what() const noexcept override { return text_.c_str(); }
  const Error& error() const { return error_; }

 private:
  Error error_;
  std::string text_;
};

namespace creator {

// Stores the value under (max_id + 1, 0) and raises max_id.
ObjectId add_object(Document& doc, Object value);

[[noreturn]] void panic_id_overflow();
[[noreturn]] void panic_next_id_overflow();

}  // namespace creator

}  // namespace folivar
