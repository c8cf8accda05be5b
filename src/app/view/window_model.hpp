#pragma once

// The render of the translator window as plain data: every element the window shows, by its
// element id, with whether it is visible, enabled and selected, its label and its value. The
// Qt window applies this model to its widgets (whose object names are the ids); tests compare
// its text dump. Rendering reads the view and writes only the sticky models-folder flag.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/view/translator_view.hpp"

namespace tolvane::view {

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

struct WindowModel {
  std::vector<Element> elements;
  // The status the status line ("status") says, as the view holds it.
  StatusKind status = status::NoModel{};

  // The element with this id, or null.
  const Element* find(std::string_view id) const;
  // One line per element: id, the flags that differ from visible/enabled/unselected, the label
  // and value when set, and the number of rows of a select.
  std::string dump() const;
  // The same, for visible elements only.
  std::string dump_visible() const;
};

// What the render needs of the window itself.
struct WindowMetrics {
  float viewport_width = 1100;  // in pixels
  float rem = 16;               // the theme's base font size in pixels
};

// Which variant fills the content region.
enum class Content : std::uint8_t { Recovery, Setup, FileTab, TextTab };

// The whole window.
WindowModel render(TranslatorView& view, const WindowMetrics& metrics = {});

// The regions, each as it appears in the render (for their own tests).
void render_toolbar(TranslatorView& view, const WindowMetrics& metrics, WindowModel& model);
void render_notices(TranslatorView& view, WindowModel& model);
void render_text_panes(TranslatorView& view, WindowModel& model);
void render_options_panel(TranslatorView& view, WindowModel& model);
void render_status_bar(TranslatorView& view, WindowModel& model);

// The update button's element (hidden when there is nothing to show).
Element render_update_button(const TranslatorView& view);

// The width of the text tab's target select in rem, from its labels: an empty label measures
// 44, another 44 + 16 × (0.47 per code point below U+2E80, 0.875 per other); the largest
// clamped to 210..340, divided by 16.
float target_select_width_rem(const std::vector<std::string>& labels);

// The Japanese-target test of the toolbar: the chosen model's prompts know the politeness
// style and the typed text's target is Japanese.
bool japanese_target(TranslatorView& view);

}  // namespace tolvane::view
