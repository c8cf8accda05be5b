#pragma once

// Typing into widgets the way a keyboard with an input method does: one key event per
// character, carrying the character's text (QTest::keyClicks cannot carry non-ASCII text).

#include <QApplication>
#include <QKeyEvent>
#include <QString>
#include <QWidget>

// Qt's own entry into the shortcut map for synthetic keys (QtGui exports it; QTest declares it
// the same way).
Q_GUI_EXPORT bool qt_sendShortcutOverrideEvent(QObject* o, ulong timestamp, int k, Qt::KeyboardModifiers mods,
                                               const QString& text = QString(), bool autorep = false,
                                               ushort count = 1);

namespace tolvane::test {

inline void send_key(QWidget* widget, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                     const QString& text = {}) {
  QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
  QApplication::sendEvent(widget, &press);
  QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
  QApplication::sendEvent(widget, &release);
}

// A key pressed as the window system delivers it: the window's shortcuts see it first, and the
// focused widget only when no shortcut took it. (send_key skips the shortcuts.)
inline void press_in_window(QWidget* widget, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                            const QString& text = {}) {
  if (qt_sendShortcutOverrideEvent(widget, 0, key, modifiers, text)) return;
  send_key(widget, key, modifiers, text);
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
