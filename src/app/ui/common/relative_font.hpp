#pragma once

// A widget's font as a size relative to the interface font, kept so when the interface font
// changes (a new interface size or language, applied while the window is open). A font set on a
// widget once keeps the point size it was given, so that a small status line stayed at the size
// of the interface scale it was built under.

class QWidget;

namespace tolvane::ui {

struct RelativeFont {
  double size = 1.0;  // times the interface font's size
  int weight = 0;     // a QFont::Weight; 0 keeps the interface font's weight
};

// Gives the widget the font now, and again at every `refresh_relative_fonts`.
void set_relative_font(QWidget& widget, RelativeFont font);

// Gives every widget with a relative font its font from the application's font now in force
// (called where the interface size or language is applied).
void refresh_relative_fonts();

}  // namespace tolvane::ui
