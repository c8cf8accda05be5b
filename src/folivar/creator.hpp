// Adding objects to a document and setting dictionary entries.
#pragma once

#include <exception>
#include <expected>
#include <string>
#include <string_view>

#include "folivar/document.hpp"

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

namespace creator {

// Stores the value under (max_id + 1, 0) and raises max_id; an object already
// stored under that id is replaced. ObjectIdOverflow when max_id is already
// the largest 32-bit number: nothing is stored then.
std::expected<ObjectId, Error> add_object(Document& doc, Object value);

[[noreturn]] void panic_id_overflow();
[[noreturn]] void panic_next_id_overflow();

}  // namespace creator

namespace dictionary {

// One entry set to a value of one kind; an existing key keeps its place.
void set_dictionary(Dictionary& d, std::string_view key, Dictionary value);
void set_array(Dictionary& d, std::string_view key, Array value);
void set_name(Dictionary& d, std::string_view key, std::string_view name);
// A prepared value under a two-byte key such as "ca".
void set_object(Dictionary& d, std::string_view key, Object value);
void set_one(Dictionary& d, std::string_view key);

}  // namespace dictionary

}  // namespace folivar
