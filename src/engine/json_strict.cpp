/*
 * Builds a JSON tree from nlohmann's SAX events rather than its own tree parser, in which a later
 * duplicate key replaces the earlier value. parse runs a TreeBuilder over the text, and the
 * builder hangs each value in the container on top of its stack of open ones. A handler that
 * returns false ends the parse, and the first error text recorded becomes the result.
 */
#include "engine/json_strict.hpp"

#include <cstdint>
#include <vector>

namespace engine::json_strict {

namespace {

class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return put(nullptr); }
  bool boolean(bool value) override { return put(value); }
  bool number_integer(number_integer_t value) override { return put(value); }
  bool number_unsigned(number_unsigned_t value) override { return put(value); }
  bool number_float(number_float_t value, const string_t&) override { return put(value); }
  bool string(string_t& value) override { return put(std::move(value)); }
  bool binary(binary_t&) override { return fail("binary values are not JSON text"); }
  bool start_object(std::size_t) override { return open(nlohmann::json::object()); }
  bool key(string_t& name) override {
    nlohmann::json& object = *stack_.back().value;
    // Checked before the value is read, so {"a":1,"a":2} fails at the second "a", while
    // {"a":{"a":1}} passes because each object is looked up separately.
    if (object.contains(name)) return fail("duplicate key \"" + name + "\"");
    stack_.back().key = std::move(name);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(nlohmann::json::array()); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    return fail(ex.what());
  }

  nlohmann::json result;
  std::string error;

 private:
  struct Frame {
    // Points at result or into the parent container. It stays valid because the parent gains no
    // further element until this child has been closed and popped.
    nlohmann::json* value;
    std::string key;
  };

  bool fail(std::string text) {
    if (error.empty()) error = std::move(text);
    return false;
  }
  nlohmann::json* place(nlohmann::json value) {
    if (stack_.empty()) {
      result = std::move(value);
      return &result;
    }
    Frame& top = stack_.back();
    if (top.value->is_array()) {
      top.value->push_back(std::move(value));
      return &top.value->back();
    }
    nlohmann::json& slot = (*top.value)[top.key];
    slot = std::move(value);
    return &slot;
  }
  bool put(nlohmann::json value) {
    place(std::move(value));
    return true;
  }
  bool open(nlohmann::json container) {
    nlohmann::json* where = place(std::move(container));
    stack_.push_back({where, {}});
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  std::vector<Frame> stack_;
};

}  // namespace

std::expected<nlohmann::json, std::string> parse(std::string_view text) {
  TreeBuilder builder;
  bool ok = false;
  try {
    // The final true makes the reader demand the end of input after the first value, so "1 2" is
    // refused.
    ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                                   true);
  } catch (const std::exception& ex) {
    return std::unexpected(std::string(ex.what()));
  }
  if (!ok) return std::unexpected(builder.error.empty() ? std::string("invalid JSON") : builder.error);
  return std::move(builder.result);
}

}  // namespace engine::json_strict
