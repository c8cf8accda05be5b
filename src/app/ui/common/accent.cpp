/*
 * Switches a button between the accent style sheet and the theme's look. The sheet takes three
 * fixed shades and, for the disabled state, the button's own palette colour.
 */
#include "app/ui/common/accent.hpp"

#include <QPalette>
#include <QWidget>

namespace tolvane::ui {

QString disabled_button_text(const QWidget* button) {
  return button->palette().color(QPalette::Disabled, QPalette::ButtonText).name();
}

void apply_accent_look(QWidget* button, bool accent) {
  if (!accent) {
    // Clears the whole style sheet, including one set elsewhere.
    if (!button->styleSheet().isEmpty()) button->setStyleSheet({});
    return;
  }
  const QString look = QStringLiteral("QPushButton { background: %1; color: white; border: 1px solid %1;"
                                      " border-radius: 4px; padding: 4px 12px; }"
                                      "QPushButton:hover { background: %2; border-color: %2; }"
                                      "QPushButton:pressed { background: %3; border-color: %3; }"
                                      "QPushButton:disabled { background: palette(button);"
                                      " color: %4; border-color: palette(mid); }")
                           .arg(accent_colour().name(), accent_hover_colour().name(),
                                accent_pressed_colour().name(), disabled_button_text(button));
  // Setting a style sheet makes Qt style the widget again, so an unchanged look is skipped and
  // repeated calls stay cheap.
  if (button->styleSheet() != look) button->setStyleSheet(look);
}

}  // namespace tolvane::ui
