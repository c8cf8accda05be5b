#include "app/ui/view/qt_ports.hpp"

#include <QApplication>
#include <QClipboard>
#include <QWidget>
#include <memory>

#include "app/shell/platform.hpp"

namespace tolvane::ui {

void QtPlatform::write_clipboard(std::string_view text) {
  QGuiApplication::clipboard()->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
                                        QClipboard::Clipboard);
}

void QtPlatform::open_url(std::string_view url) {
  if (requests_) requests_->open_url(std::string(url));
}

// The tray's labels and the clipboard watcher are the shell's; it follows the settings file.
void QtPlatform::update_dock_menu_labels(bool) {}
void QtPlatform::set_double_copy_watch(bool) {}

bool QtDialogs::dialog_open() const { return QApplication::activeModalWidget() != nullptr; }

void QtDialogs::close_top() {
  if (QWidget* dialog = QApplication::activeModalWidget()) dialog->close();
}

}  // namespace tolvane::ui
