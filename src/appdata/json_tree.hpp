#pragma once

// A small JSON document tree that keeps object members in document order, repeated keys
// included, and a writer for the two-space pretty layout of the profile's files.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace appdata::json_tree {

struct Member;

struct Value {
  enum class Type { Null, Bool, Number, String, Array, Object };
  enum class NumberKind { Unsigned, Negative, Float };

  Type type = Type::Null;
  bool boolean = false;
  NumberKind number_kind = NumberKind::Unsigned;
  std::uint64_t unsigned_value = 0;
  std::int64_t signed_value = 0;
  double float_value = 0;
  // String value, or for a number the text the writer emits.
  std::string text;
  std::vector<Value> items;     // Array
  std::vector<Member> members;  // Object, document order, repeated keys kept

  static Value null();
  static Value of_bool(bool b);
  static Value of_string(std::string s);
  static Value of_unsigned(std::uint64_t n);
  static Value of_double(double d);  // non-finite becomes null
  static Value of_float(float f);    // shortest text that reads back to the same float
  static Value array();
  static Value object();

  bool is_null() const { return type == Type::Null; }
  bool is_object() const { return type == Type::Object; }
  bool is_array() const { return type == Type::Array; }
  bool is_string() const { return type == Type::String; }

  // Appends a member to an object.
  Value& add(std::string key, Value value);
};

struct Member {
  std::string key;
  Value value;
};

inline Value Value::null() { return {}; }

// Parses one JSON value followed only by blanks, tabs, line feeds and carriage returns.
// A leading byte-order mark is an error. Nesting deeper than `max_depth` is an error.
// Errors read "<description> at line L column C".
std::expected<Value, std::string> parse(std::string_view text, unsigned max_depth = 128);

// Merges repeated keys of every object (recursively): the first place, the last value.
void merge_repeated_keys(Value& value);

// Pretty layout: two spaces per level, ": " after keys, "[]" / "{}" when empty,
// no final line feed; strings with the standard escapes, non-ASCII unchanged.
std::string pretty(const Value& value);

// Appends the JSON string literal of `text` (assumed valid UTF-8).
void append_string(std::string& out, std::string_view text);

// Shortest decimal text of a double or float that reads back to the same value; an
// integral value gets ".0". Only for finite values.
std::string format_double(double d);
std::string format_float(float f);

// A short description of a value for error texts: "null", "boolean `true`", "string \"x\"", ...
std::string describe(const Value& value);

}  // namespace appdata::json_tree
