#pragma once

// The interface's one accent colour, in the light and the dark theme alike: the palette's
// highlight, so the progress bars, the chosen options and the selections take it, and the
// accent buttons' fixed look, with its shades for a pointer over the button and a press.
// Text and icons in the accent take the palette's link colour, its light form on the dark theme.

#include <QColor>
#include <QString>

class QWidget;

namespace tolvane::ui {

inline QColor accent_colour() { return QColor(0x31, 0x5C, 0xDF); }
inline QColor accent_hover_colour() { return QColor(0x25, 0x4D, 0xC8); }
inline QColor accent_pressed_colour() { return QColor(0x1C, 0x3F, 0xAE); }
// Text and icons drawn in the accent (the palette's link colour): on the dark theme the accent's
// light form, which reads on a dark background.
inline QColor accent_text_colour(bool dark) { return dark ? QColor(0x9B, 0xB5, 0xFF) : accent_colour(); }

// The accent look of a primary button, or (with `accent` false) the theme's own button look.
// A disabled accent button takes the theme's disabled look.
void apply_accent_look(QWidget* button, bool accent);

// The text colour of a disabled button: the palette's own disabled colour (its mid colour is
// about as dark as a dark theme's button face).
QString disabled_button_text(const QWidget* button);

}  // namespace tolvane::ui
