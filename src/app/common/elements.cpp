/*
 * Builds, searches and prints the plain-data elements, with set_amount writing an element's number
 * and its text together so the two agree.
 */
#include "app/common/elements.hpp"

#include <fmt/format.h>

#include <charconv>

namespace tolvane::common {

namespace {

// Trims a float to the shortest decimal text ("13.125", "20.25", "13").
std::string decimal(float value) {
  char buffer[32];
  // Gives the shortest text that reads back as the same float, whatever the locale; it fits well
  // within 32 characters, so the error code needs no check.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// Escapes line breaks so that a label cannot split its element's line in the dump.
void quote(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    if (c == '\n') out += "\\n";
    else if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else out += c;
  }
  out += '"';
}

// A disabled element "speed" labelled Speed with value 40 gives: speed disabled "Speed" = 40.
std::string dump_elements(const ElementList& model, bool visible_only) {
  std::string out;
  for (const Element& e : model.elements) {
    if (visible_only && !e.visible) continue;
    out += e.id;
    if (!e.visible) out += " hidden";
    if (!e.enabled) out += " disabled";
    if (e.selected) out += " selected";
    if (!e.label.empty()) {
      out += ' ';
      quote(out, e.label);
    }
    if (!e.value.empty()) out += " = " + e.value;
    if (!e.rows.empty()) out += fmt::format(" [{} rows]", e.rows.size());
    if (e.row) out += fmt::format(" row {}", *e.row);
    out += '\n';
  }
  return out;
}

}  // namespace

const Element* ElementList::find(std::string_view id) const {
  // The first match wins; the pointer is good until the vector is changed or destroyed.
  for (const Element& e : elements)
    if (e.id == id) return &e;
  return nullptr;
}

std::string ElementList::dump() const { return dump_elements(*this, false); }
std::string ElementList::dump_visible() const { return dump_elements(*this, true); }

Element& set_amount(Element& element, float amount, Element::Amount::Unit unit) {
  element.amount = Element::Amount{unit, amount};
  element.value = decimal(amount);
  if (unit == Element::Amount::Unit::Rem) element.value += "rem";
  return element;
}

std::optional<float> amount_in(const Element& element, Element::Amount::Unit unit) {
  // A differing unit counts as no amount, so a width in pixels is not taken for one in rem.
  if (!element.amount || element.amount->unit != unit) return std::nullopt;
  return element.amount->amount;
}

Element labelled(std::string id, std::string label, std::string value) {
  Element e;
  e.id = std::move(id);
  e.label = std::move(label);
  e.value = std::move(value);
  return e;
}

}  // namespace tolvane::common
