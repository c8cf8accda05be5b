// The exception that ends a library pass from deep inside it.
#pragma once

#include <exception>
#include <string>
#include <utility>

#include "folivar/error.hpp"

namespace folivar {

// Raised when no object number is left for a number taken in the middle of a
// parse or a page-tree walk. It ends the library pass in progress rather than
// returning to the code that asked for the number; the boundary of the pass's
// thread catches it and reports the pass as failed.
class PassAbort : public std::exception {
 public:
  explicit PassAbort(Error e) : error_(std::move(e)), text_(error_.message()) {}
  const char* what() const noexcept override { return text_.c_str(); }
  const Error& error() const { return error_; }

 private:
  Error error_;
  std::string text_;
};

}  // namespace folivar
