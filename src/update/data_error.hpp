#pragma once

// Why the updater's JSON files (releases/latest.json, ready.json, plan.json, package.json)
// do not read, and the readers' shared steps. The text is composed when the error is made;
// the updater's callers put it into an UpdateError ("unexpected data: …"), with where it was
// read when that is not the download site's manifest.

#include <cstddef>
#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "appdata/json_tree.hpp"

namespace update {

enum class DataErrorKind {
  Syntax,         // not JSON: the JSON reader's own text
  FieldCount,     // an array of fields that is too short or too long
  WrongType,      // a value of another type than its place takes
  DuplicateField, // an object names a field twice
  MissingField,   // an object lacks a field that it must have
  NotPair,        // an entry of plan.json's `place` is not a pair of paths
  NotVersion,     // a version that is not "1.2.3" or "v1.2.3"
  NotUtf8,        // a path that cannot be written as JSON text
};

class DataError {
 public:
  static DataError syntax(std::string reader_text);
  static DataError field_count(std::size_t found, std::size_t expected);
  // The value found described as the JSON reader describes it, what was expected ("an
  // object", "a string"), and the field it is the value of (none for a whole document).
  static DataError wrong_type(const appdata::json_tree::Value& found, std::string_view expected,
                              std::string_view field = {});
  static DataError duplicate_field(std::string_view name);
  static DataError missing_field(std::string_view name);
  static DataError not_pair(std::size_t found);
  static DataError not_version(std::string_view text);
  static DataError not_utf8(std::string_view path);

  DataErrorKind kind() const { return kind_; }
  const std::string& text() const { return text_; }

  bool operator==(const DataError&) const = default;

 private:
  DataError(DataErrorKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  DataErrorKind kind_;
  std::string text_;
};

namespace json_read {

// A field a reader takes; an optional one may be missing.
struct Field {
  std::string_view name;
  bool optional = false;
};

// The document read as JSON.
std::expected<appdata::json_tree::Value, DataError> document(std::string_view bytes);
// The values of an object's listed fields (fields not listed are ignored), or of an array
// holding them in that order (the optional ones may be left off its end); a missing
// optional field is a null pointer.
std::expected<std::vector<const appdata::json_tree::Value*>, DataError> fields(
    const appdata::json_tree::Value& value, std::initializer_list<Field> list);
// A string, the value of `field`.
std::expected<std::string, DataError> string_of(const appdata::json_tree::Value& value, std::string_view field);
// An array of strings, the value of `field`.
std::expected<std::vector<std::string>, DataError> strings_of(const appdata::json_tree::Value& value,
                                                              std::string_view field);

}  // namespace json_read

}  // namespace update
