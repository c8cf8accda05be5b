/*
 * Subscribes to the portal's setting signal on the session bus and runs the stored callback when
 * the colour scheme is what changed.
 */
#include "app/ui/shell/color_scheme_watch.hpp"

#include <QDBusConnection>

#include "appdata/applog.hpp"

namespace tolvane::shell {

ColorSchemeWatch::ColorSchemeWatch(std::function<void()> changed, QObject* parent)
    : QObject(parent), changed_(std::move(changed)) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  watching_ = bus.connect("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                          "org.freedesktop.portal.Settings", "SettingChanged", this,
                          SLOT(setting_changed(QString, QString, QDBusVariant)));
}

void ColorSchemeWatch::setting_changed(const QString& name_space, const QString& key, const QDBusVariant& value) {
  (void)value;  // the theme reads the scheme again through the portal
  // The subscription covers the whole signal, so changes of unrelated settings arrive here too;
  // both the namespace and the key must match before anything is logged or run.
  if (name_space != QLatin1String("org.freedesktop.appearance") || key != QLatin1String("color-scheme")) return;
  appdata::applog::write_line("the desktop colour scheme changed");
  if (changed_) changed_();
}

}  // namespace tolvane::shell
