// Hands the interface texts to Qt for the toolkit's own texts (dialog buttons, the context
// menus of text inputs) under the "toolkit." keys. Header-only, so that only the interface
// layer, which links Qt, compiles it.
//
//   tolvane::i18n::install_toolkit_translator(app);   // once, after QApplication exists
//
// Qt asks at every translation, so the interface locale in force is read each time; widgets
// that keep a translated text redraw it on QEvent::LanguageChange.
#pragma once

#include <QCoreApplication>
#include <QString>
#include <QTranslator>

#include <array>
#include <string_view>

#include "app/i18n/i18n.hpp"

namespace tolvane::i18n {

// The interface-text key that stands for a text of the toolkit, or empty when there is none.
inline std::string_view toolkit_key(std::string_view context, std::string_view source) {
  struct Row {
    std::string_view context;
    std::string_view source;
    std::string_view key;
  };
  static constexpr std::array<Row, 20> kRows = {{
      {"QPlatformTheme", "OK", "toolkit.Dialog.ok"},
      {"QPlatformTheme", "&OK", "toolkit.Dialog.ok"},
      {"QPlatformTheme", "Cancel", "toolkit.Dialog.cancel"},
      {"QPlatformTheme", "&Cancel", "toolkit.Dialog.cancel"},
      {"QLineEdit", "&Undo", "menu.undo"},
      {"QLineEdit", "&Redo", "menu.redo"},
      {"QLineEdit", "Cu&t", "toolkit.Input.Cut"},
      {"QLineEdit", "&Copy", "toolkit.Input.Copy"},
      {"QLineEdit", "&Paste", "toolkit.Input.Paste"},
      {"QLineEdit", "Delete", "toolkit.Input.Clear"},
      {"QLineEdit", "Select All", "toolkit.Input.Select All"},
      {"QWidgetTextControl", "&Undo", "menu.undo"},
      {"QWidgetTextControl", "&Redo", "menu.redo"},
      {"QWidgetTextControl", "Cu&t", "toolkit.Input.Cut"},
      {"QWidgetTextControl", "&Copy", "toolkit.Input.Copy"},
      {"QWidgetTextControl", "&Paste", "toolkit.Input.Paste"},
      {"QWidgetTextControl", "Delete", "toolkit.Input.Clear"},
      {"QWidgetTextControl", "Select All", "toolkit.Input.Select All"},
      {"QShortcut", "Copy", "toolkit.Input.Copy"},
      {"QShortcut", "Paste", "toolkit.Input.Paste"},
  }};
  for (const Row& row : kRows) {
    if (row.context == context && row.source == source) {
      return row.key;
    }
  }
  return {};
}

// A translator that answers the toolkit's texts from the interface tables in the locale in
// force, and leaves every other text to the next translator (or the source text).
class ToolkitTranslator final : public QTranslator {
 public:
  using QTranslator::QTranslator;

  QString translate(const char* context, const char* source, const char* /*disambiguation*/,
                    int /*n*/) const override {
    if (context == nullptr || source == nullptr) {
      return {};
    }
    std::string_view key = toolkit_key(context, source);
    if (key.empty()) {
      return {};
    }
    std::optional<std::string_view> text = i18n::translate(current_locale(), key);
    if (!text) {
      return {};
    }
    return QString::fromUtf8(text->data(), static_cast<qsizetype>(text->size()));
  }

  bool isEmpty() const override { return false; }
};

// Builds the text backend now and installs a ToolkitTranslator owned by the application.
// Only tests call this: they install the translator in an application of their own.
inline ToolkitTranslator* install_toolkit_translator(QCoreApplication& app) {
  init_backend();
  auto* translator = new ToolkitTranslator(&app);
  QCoreApplication::installTranslator(translator);
  return translator;
}

}  // namespace tolvane::i18n
