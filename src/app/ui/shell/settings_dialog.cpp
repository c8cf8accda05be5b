#include <QDialog>
#include <QVBoxLayout>

#include "app/i18n/i18n.hpp"
#include "app/ui/shell/dialogs.hpp"
#include "app/ui/shell/main_window.hpp"
#include "app/ui/shell/shell.hpp"

namespace tolvane::shell {

void show_settings_dialog(Shell&, MainWindow& window) {
  QDialog dialog(&window);
  dialog.setObjectName("settings-dialog");
  dialog.setWindowTitle(QString::fromStdString(i18n::text("settings.title")));
  new QVBoxLayout(&dialog);
  dialog.exec();
}

}  // namespace tolvane::shell
