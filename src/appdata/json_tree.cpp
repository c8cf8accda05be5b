/*
 * Reads JSON text into a tree of Value nodes and writes such a tree back. parse drives nlohmann's
 * event parser, whose callbacks reach TreeBuilder; it attaches each value to the innermost open
 * container. Numbers carry their printed text from the moment they are made, so pretty and
 * describe copy it without formatting again. Repeated object keys survive parsing in order until
 * merge_repeated_keys is called.
 */
#include "appdata/json_tree.hpp"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace appdata::json_tree {

Value Value::of_bool(bool b) {
  Value v;
  v.type = Type::Bool;
  v.boolean = b;
  return v;
}

Value Value::of_string(std::string s) {
  Value v;
  v.type = Type::String;
  v.text = std::move(s);
  return v;
}

Value Value::of_unsigned(std::uint64_t n) {
  Value v;
  v.type = Type::Number;
  v.number_kind = NumberKind::Unsigned;
  v.unsigned_value = n;
  // The double is filled in for every unsigned number but is exact only up to 2^53 in general:
  // 9007199254740993 becomes 9007199254740992 here, while `unsigned_value` and `text` keep every
  // digit.
  v.float_value = static_cast<double>(n);
  v.text = fmt::format("{}", n);
  return v;
}

Value Value::of_double(double d) {
  // JSON has no spelling for infinity or NaN, so these become null.
  if (!std::isfinite(d)) return null();
  Value v;
  v.type = Type::Number;
  v.number_kind = NumberKind::Float;
  v.float_value = d;
  v.text = format_double(d);
  return v;
}

Value Value::of_float(float f) {
  if (!std::isfinite(f)) return null();
  Value v;
  v.type = Type::Number;
  v.number_kind = NumberKind::Float;
  v.float_value = f;
  // Formatted as a float, not from the widened double: 0.1f gives "0.1", whereas its double value
  // would print as 0.10000000149011612.
  v.text = format_float(f);
  return v;
}

Value Value::array() {
  Value v;
  v.type = Type::Array;
  return v;
}

Value Value::object() {
  Value v;
  v.type = Type::Object;
  return v;
}

// Appends without looking for an equal key. The returned reference holds only until the next add
// to the same object, which may move the members.
Value& Value::add(std::string key, Value value) {
  members.push_back(Member{std::move(key), std::move(value)});
  return members.back().value;
}

namespace {

template <typename T>
std::string shortest(T value) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (ec != std::errc{}) return "0.0";
  std::string text(buffer, end);
  // to_chars gives the shortest text that reads back to the same value, which for 5.0 is "5". The
  // added ".0" keeps it recognisable as a float; "1e+30" already is and stays as it is.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

// Builds the tree from nlohmann's event stream.
class TreeBuilder {
 public:
  using json = nlohmann::json;

  explicit TreeBuilder(unsigned max_depth) : max_depth_(max_depth) {}

  bool null() { return put(Value::null()); }
  bool boolean(bool b) { return put(Value::of_bool(b)); }
  bool number_integer(json::number_integer_t n) {
    // Zero and positive numbers take the unsigned form, so NumberKind::Negative always means below
    // zero.
    if (n >= 0) return number_unsigned(static_cast<std::uint64_t>(n));
    Value v;
    v.type = Value::Type::Number;
    v.number_kind = Value::NumberKind::Negative;
    v.signed_value = n;
    v.float_value = static_cast<double>(n);
    v.text = fmt::format("{}", n);
    return put(std::move(v));
  }
  bool number_unsigned(json::number_unsigned_t n) { return put(Value::of_unsigned(n)); }
  bool number_float(json::number_float_t d, const json::string_t&) {
    Value v;
    v.type = Value::Type::Number;
    v.number_kind = Value::NumberKind::Float;
    v.float_value = d;
    // Unlike of_double, this keeps the Number type for a non-finite value and only its text
    // becomes "null".
    v.text = std::isfinite(d) ? format_double(d) : std::string("null");
    return put(std::move(v));
  }
  bool string(json::string_t& s) { return put(Value::of_string(std::move(s))); }
  bool binary(json::binary_t&) { return put(Value::null()); }
  bool start_object(std::size_t) { return open(Value::object()); }
  bool key(json::string_t& k) {
    // Held until the member's value arrives. put or open moves it out before any key of a nested
    // object can overwrite it.
    pending_key_ = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Value::array()); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    std::string what = ex.what();
    // "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error ..."
    auto colon = what.find(": ");
    // The library's prefix and its own line and column are cut at the first ": ", leaving "syntax
    // error ..." in the example. parse adds a position of its own afterwards.
    if (what.rfind("[json.exception.", 0) == 0 && colon != std::string::npos) {
      what.erase(0, colon + 2);
    } else if (auto bracket = what.find("] "); bracket != std::string::npos) {
      what.erase(0, bracket + 2);
    }
    error_ = what;
    error_position_ = position;
    // Returning false ends the parse; sax_parse then returns false too.
    return false;
  }

  // Moves the tree out, so it is meant to be called once, after a successful parse.
  Value take_root() { return std::move(root_); }
  const std::string& error() const { return error_; }
  std::size_t error_position() const { return error_position_; }

 private:
  bool put(Value v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return true;
    }
    Value& parent = *stack_.back();
    if (parent.type == Value::Type::Object) {
      parent.add(std::move(pending_key_), std::move(v));
    } else {
      parent.items.push_back(std::move(v));
    }
    return true;
  }
  bool open(Value v) {
    // With a limit of 2, "[[1]]" passes and a third nested bracket is refused. For parsed trees
    // this also bounds the recursion in pretty_into and merge_repeated_keys.
    if (stack_.size() >= max_depth_) {
      error_ = "recursion limit exceeded";
      // No position is known here; npos makes parse leave out the line and column.
      error_position_ = npos;
      return false;
    }
    Value* slot;
    if (stack_.empty()) {
      root_ = std::move(v);
      slot = &root_;
    } else {
      Value& parent = *stack_.back();
      if (parent.type == Value::Type::Object) {
        slot = &parent.add(std::move(pending_key_), std::move(v));
      } else {
        parent.items.push_back(std::move(v));
        slot = &parent.items.back();
      }
    }
    // The pointer aims into the parent's vector. It stays valid because only the innermost
    // container grows, so the parent cannot reallocate until this one is closed and popped.
    stack_.push_back(slot);
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

 private:
  unsigned max_depth_;
  Value root_;
  std::vector<Value*> stack_;
  std::string pending_key_;
  std::string error_;
  std::size_t error_position_ = npos;
};

// The caller has already written the indentation before the opening bracket; this indents only the
// children and the closing bracket. An array holding 1 at depth 0 becomes "[", then "1" behind two
// spaces, then "]", on three lines.
void pretty_into(std::string& out, const Value& value, int depth) {
  switch (value.type) {
    case Value::Type::Null: out += "null"; return;
    case Value::Type::Bool: out += value.boolean ? "true" : "false"; return;
    case Value::Type::Number: out += value.text; return;
    case Value::Type::String: append_string(out, value.text); return;
    case Value::Type::Array: {
      if (value.items.empty()) {
        out += "[]";
        return;
      }
      out += "[\n";
      bool first = true;
      for (const Value& item : value.items) {
        if (!first) out += ",\n";
        first = false;
        out.append(static_cast<std::size_t>(2 * (depth + 1)), ' ');
        pretty_into(out, item, depth + 1);
      }
      out += '\n';
      out.append(static_cast<std::size_t>(2 * depth), ' ');
      out += ']';
      return;
    }
    case Value::Type::Object: {
      if (value.members.empty()) {
        out += "{}";
        return;
      }
      out += "{\n";
      bool first = true;
      for (const Member& member : value.members) {
        if (!first) out += ",\n";
        first = false;
        out.append(static_cast<std::size_t>(2 * (depth + 1)), ' ');
        append_string(out, member.key);
        out += ": ";
        pretty_into(out, member.value, depth + 1);
      }
      out += '\n';
      out.append(static_cast<std::size_t>(2 * depth), ' ');
      out += '}';
      return;
    }
  }
}

}  // namespace

std::string format_double(double d) { return shortest(d); }
std::string format_float(float f) { return shortest(f); }

std::expected<Value, std::string> parse(std::string_view text, unsigned max_depth) {
  auto at = [&](std::size_t position) {
    std::size_t end = std::min(position, text.size());
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < end; ++i) {
      if (text[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    return fmt::format(" at line {} column {}", line, end - line_start + (end < text.size() ? 1 : 0));
  };
  // nlohmann skips a byte-order mark by itself; a mark is no JSON value here.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected("expected value" + at(0));
  TreeBuilder builder(max_depth);
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                                   /*strict=*/true);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (!ok) {
    std::string message = builder.error().empty() ? std::string("invalid JSON") : builder.error();
    if (builder.error_position() != TreeBuilder::npos) {
      // nlohmann counts the offending character as read; report the column of that character.
      std::size_t position = builder.error_position() > 0 ? builder.error_position() - 1 : 0;
      message += at(position);
    }
    return std::unexpected(std::move(message));
  }
  return builder.take_root();
}

// The last value wins but keeps the first one's place: {"a":1,"b":2,"a":3} becomes {"a":3,"b":2}.
// Each key is searched for linearly, so the cost grows with the square of the member count.
void merge_repeated_keys(Value& value) {
  if (value.type == Value::Type::Array) {
    for (Value& item : value.items) merge_repeated_keys(item);
    return;
  }
  if (value.type != Value::Type::Object) return;
  std::vector<Member> merged;
  merged.reserve(value.members.size());
  for (Member& member : value.members) {
    bool found = false;
    for (Member& existing : merged) {
      if (existing.key == member.key) {
        existing.value = std::move(member.value);
        found = true;
        break;
      }
    }
    if (!found) merged.push_back(std::move(member));
  }
  // Descending after the merge spares work on values that were replaced.
  for (Member& member : merged) merge_repeated_keys(member.value);
  value.members = std::move(merged);
}

std::string pretty(const Value& value) {
  std::string out;
  pretty_into(out, value, 0);
  return out;
}

void append_string(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  for (char c : text) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the control-character
    // test below. As unsigned they are copied through, so UTF-8 text stays unescaped.
    auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (u < 0x20) {
          out += "\\u00";
          out += hex[u >> 4];
          out += hex[u & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

std::string describe(const Value& value) {
  switch (value.type) {
    case Value::Type::Null: return "null";
    case Value::Type::Bool: return value.boolean ? "boolean `true`" : "boolean `false`";
    case Value::Type::Number:
      if (value.number_kind == Value::NumberKind::Float)
        return fmt::format("floating point `{}`", value.text);
      return fmt::format("integer `{}`", value.text);
    case Value::Type::String: {
      std::string s = "string ";
      append_string(s, value.text);
      return s;
    }
    case Value::Type::Array: return "sequence";
    case Value::Type::Object: return "map";
  }
  // Reached only by a type value outside the enumerators.
  return "value";
}

}  // namespace appdata::json_tree
