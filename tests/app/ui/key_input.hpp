#pragma once

// Typing into widgets the way a keyboard with an input method does: one key event per
// character, carrying the character's text (QTest::keyClicks cannot carry non-ASCII text).

#include <QApplication>
#include <QKeyEvent>
#include <QString>
#include <QWidget>

namespace tolvane::test {

inline void send_key(QWidget* widget, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                     const QString& text = {}) {
  QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
  QApplication::sendEvent(widget, &press);
  QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
  QApplication::sendEvent(widget, &release);
}

// Each user-perceived character (surrogate pairs kept together) as one key event.
inline void type_text(QWidget* widget, const QString& text) {
  for (qsizetype i = 0; i < text.size(); ++i) {
    QString one(text[i]);
    if (text[i].isHighSurrogate() && i + 1 < text.size()) one += text[++i];
    send_key(widget, Qt::Key_unknown, Qt::NoModifier, one);
  }
}

}  // namespace tolvane::test
