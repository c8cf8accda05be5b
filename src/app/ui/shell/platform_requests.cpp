#include "app/ui/shell/platform_requests.hpp"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QUrl>

namespace tolvane::shell {

namespace {

QUrl file_url(const std::filesystem::path& path) {
  std::filesystem::path absolute = path.is_absolute() ? path : std::filesystem::absolute(path);
  return QUrl::fromLocalFile(QString::fromStdString(absolute.string()));
}

}  // namespace

void DesktopRequests::open_url(const std::string& address) {
  QDesktopServices::openUrl(QUrl(QString::fromStdString(address)));
}

void DesktopRequests::reveal_path(const std::filesystem::path& path) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  static const QString kService = "org.freedesktop.FileManager1";
  if (bus.isConnected() && bus.interface() != nullptr) {
    auto registered = bus.interface()->isServiceRegistered(kService);
    if (registered.isValid() && registered.value()) {
      QDBusMessage call =
          QDBusMessage::createMethodCall(kService, "/org/freedesktop/FileManager1", kService, "ShowItems");
      call << QStringList{file_url(path).toString()} << QString();
      bus.asyncCall(call);
      return;
    }
  }
  std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  QDesktopServices::openUrl(file_url(folder));
}

void DesktopRequests::open_path(const std::filesystem::path& path) {
  QDesktopServices::openUrl(file_url(path));
}

}  // namespace tolvane::shell
