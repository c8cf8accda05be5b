#pragma once

// The desktop's colour scheme as the XDG desktop portal announces its changes: the
// org.freedesktop.portal.Settings interface's SettingChanged signal for the key
// "color-scheme" of the namespace "org.freedesktop.appearance". Without a session bus or a
// portal nothing is ever reported; the theme then follows the scheme read at start.

#include <QDBusVariant>
#include <QObject>
#include <QString>
#include <functional>

namespace tolvane::shell {

class ColorSchemeWatch : public QObject {
  Q_OBJECT

 public:
  // `changed` runs on the main thread each time the portal reports a new colour scheme.
  explicit ColorSchemeWatch(std::function<void()> changed, QObject* parent = nullptr);
  // Whether the session bus took the subscription.
  bool watching() const { return watching_; }

 public slots:
  // The portal's signal (public so that tests can send one without a portal).
  void setting_changed(const QString& name_space, const QString& key, const QDBusVariant& value);

 private:
  std::function<void()> changed_;
  bool watching_ = false;
};

}  // namespace tolvane::shell
