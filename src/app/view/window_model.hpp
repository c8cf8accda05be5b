#pragma once

// The render of the translator window as plain data: every element the window shows, by its
// element id, with whether it is visible, enabled and selected, its label and its value. The
// Qt window applies this model to its widgets (whose object names are the ids); tests compare
// its text dump. Rendering only reads the view: the models-folder flag it shows is set by the
// events after which the folder is looked at again (see note_models_folder).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/view/translator_view.hpp"
#include "app/view/window_elements.hpp"

namespace tolvane::view {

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
