#pragma once

// The elements of a rendered window or panel as plain data: each by its element id, with
// whether it is visible, enabled and selected, its label, its value and its rows, and the list
// that holds them in order. The Qt windows apply them to their widgets (whose object names are
// the ids); tests compare their text dump.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::common {

struct Element {
  // The number behind `value` where a widget needs one, so that no widget reads it back
  // from the text: a progress bar's percentage, a width in rem or in pixels.
  struct Amount {
    enum class Unit : std::uint8_t { Percent, Rem, Pixels };
    Unit unit = Unit::Percent;
    float amount = 0;
    bool operator==(const Amount&) const = default;
  };

  std::string id;
  bool visible = true;
  bool enabled = true;
  bool selected = false;
  std::string label;
  // A control's value: a switch's "on"/"off", a progress percentage, a width in rem
  // ("13.125rem"), a busy mark ("busy"), an icon name.
  std::string value;
  // A select's rows, in order, and the chosen one.
  std::vector<std::string> rows;
  std::optional<std::size_t> row;
  // Set together with `value` by `set_amount`.
  std::optional<Amount> amount;
};

// Gives the element its amount and the value text that says it: "40" for a percentage,
// "13.125rem" for rem, "352.5" for pixels (the shortest decimal form).
Element& set_amount(Element& element, float amount, Element::Amount::Unit unit);
// The amount of that unit the element carries, if any.
std::optional<float> amount_in(const Element& element, Element::Amount::Unit unit);

// An element with its id, label and value, visible and enabled.
Element labelled(std::string id, std::string label, std::string value = {});

struct ElementList {
  std::vector<Element> elements;

  // The element with this id, or null.
  const Element* find(std::string_view id) const;
  // One line per element: id, the flags that differ from visible/enabled/unselected, the label
  // and value when set, and the number of rows of a select.
  std::string dump() const;
  // The same, for visible elements only.
  // Only tests call this: they compare what a window shows as text.
  std::string dump_visible() const;
};

}  // namespace tolvane::common
