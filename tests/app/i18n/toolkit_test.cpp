// The toolkit's own texts come from the interface tables in the locale in force.
#include <QCoreApplication>

#include <gtest/gtest.h>

#include "app/i18n/i18n.hpp"
#include "app/i18n/toolkit_translator.hpp"

namespace {

using namespace tolvane::i18n;

// Asks Qt for its own texts by context and source, as its widgets do, and compares the answers
// with the interface tables. One translator is installed on a core application, and each row then
// only switches the locale in force.
std::string qt_text(const char* context, const char* source) {
  return QCoreApplication::translate(context, source).toStdString();
}

TEST(I18nToolkit, QtTextsFollowTheInterfaceLocale) {
  // QCoreApplication keeps a reference to argc and uses argv, so both are declared before it and
  // outlive it.
  int argc = 1;
  char name[] = "i18n_tests";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  install_toolkit_translator(app);
  std::string before = current_locale();

  struct Case {
    std::string_view locale;
    const char* context;
    const char* source;
    std::string expected;
  };
  // The context counts: "&Copy" is translated for QLineEdit but stays as it is for QFileDialog.
  // Expected texts name their locale, so they do not depend on the one in force.
  const std::vector<Case> cases = {
      {"en", "QPlatformTheme", "Cancel", "Cancel"},
      {"de", "QPlatformTheme", "Cancel", std::string(*translate("de", "toolkit.Dialog.cancel"))},
      {"ja", "QLineEdit", "&Copy", std::string(*translate("ja", "toolkit.Input.Copy"))},
      {"ko", "QWidgetTextControl", "Select All", std::string(*translate("ko", "toolkit.Input.Select All"))},
      {"zh-Hant", "QLineEdit", "&Undo", std::string(*translate("zh-Hant", "menu.undo"))},
      {"pt-PT", "QLineEdit", "Delete", std::string(*translate("en", "toolkit.Input.Clear"))},  // no pt table
      {"fr", "QLineEdit", "Some other text", "Some other text"},  // not ours: the source text stays
      {"fr", "QFileDialog", "&Copy", "&Copy"},
  };
  for (const Case& c : cases) {
    set_current_locale(c.locale);
    EXPECT_EQ(qt_text(c.context, c.source), c.expected) << c.locale << " " << c.context << " " << c.source;
  }
  EXPECT_NE(qt_text("QLineEdit", "&Copy"), "");
  set_current_locale(before);
}

}  // namespace
