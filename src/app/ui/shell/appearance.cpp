#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QPainter>
#include <QPalette>
#include <QProxyStyle>
#include <QStyleOption>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>
#include <algorithm>

#include "app/i18n/i18n.hpp"
#include "app/ui/common/accent.hpp"
#include "app/ui/common/relative_font.hpp"
#include "app/ui/shell/dialogs.hpp"

namespace tolvane::shell {

namespace {

struct Original {
  QFont font;
  QPalette palette;
};

const Original& original() {
  static const Original saved{QApplication::font(), QApplication::style()->standardPalette()};
  return saved;
}

QPalette dark_palette() {
  QPalette p;
  const QColor window(0x2b, 0x2d, 0x31), base(0x1f, 0x21, 0x24), text(0xe8, 0xea, 0xed);
  const QColor button(0x35, 0x37, 0x3c), muted(0x9a, 0xa0, 0xa6);
  p.setColor(QPalette::Window, window);
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Base, base);
  p.setColor(QPalette::AlternateBase, window);
  p.setColor(QPalette::ToolTipBase, button);
  p.setColor(QPalette::ToolTipText, text);
  p.setColor(QPalette::PlaceholderText, muted);
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::Button, button);
  p.setColor(QPalette::ButtonText, text);
  p.setColor(QPalette::BrightText, Qt::white);
  p.setColor(QPalette::Light, button.lighter(130));
  p.setColor(QPalette::Midlight, button.lighter(115));
  p.setColor(QPalette::Mid, button.darker(120));
  p.setColor(QPalette::Dark, base.darker(130));
  p.setColor(QPalette::Shadow, Qt::black);
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    p.setColor(QPalette::Disabled, role, muted);
  }
  return p;
}

// The platform style draws the frame of a check box or radio button from the window colour
// darkened, which on a dark window is about as dark as the window itself: the unchecked box
// cannot be seen. On a dark palette the frame is drawn again in the muted text colour.
// The style's check boxes and radio buttons keep one size whatever the font; they grow with the
// interface scale, as the text beside them does.
class IndicatorContrastStyle : public QProxyStyle {
 public:
  static inline double scale = 1.0;

  // The platform's icons on dialog buttons (the close cross, the OK tick) are drawn for a light
  // window: on the dark theme the cross is black on a dark button. Dialog buttons carry their
  // words alone.
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* data) const override {
    if (hint == SH_DialogButtonBox_ButtonsHaveIcons) return 0;
    return QProxyStyle::styleHint(hint, option, widget, data);
  }

  int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
    const int size = QProxyStyle::pixelMetric(metric, option, widget);
    switch (metric) {
      case PM_IndicatorWidth:
      case PM_IndicatorHeight:
      case PM_ExclusiveIndicatorWidth:
      case PM_ExclusiveIndicatorHeight: return static_cast<int>(size * scale + 0.5);
      default: return size;
    }
  }

  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    const bool box = element == PE_IndicatorCheckBox || element == PE_IndicatorItemViewItemCheck;
    if ((!box && element != PE_IndicatorRadioButton) || option->palette.color(QPalette::Window).lightness() >= 128)
      return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    QColor frame = option->palette.color(QPalette::PlaceholderText);
    if (!(option->state & State_Enabled)) frame = frame.darker(150);
    painter->setPen(QPen(frame, 1));
    painter->setBrush(Qt::NoBrush);
    const QRectF r = QRectF(option->rect).adjusted(0.5, 0.5, -1.5, -1.5);
    if (box) painter->drawRoundedRect(r, 1.5, 1.5);
    else painter->drawEllipse(r);
    painter->restore();
  }
};

// The interface's font families. Left to fontconfig, Qt draws a run of kana or Han characters,
// with the digits and Latin letters inside it, in the first face fontconfig offers for the
// language, which on Debian is the fixed-pitch IPAGothic. So the sans-serif CJK faces follow the
// desktop's face, the one of the interface language first; for a Chinese, Japanese or Korean
// interface its face comes before the desktop's, so that its Latin letters and digits match its
// own characters, as on a desktop set up in that language.
QStringList interface_families(const QFont& desktop, std::string_view locale) {
  QStringList cjk{"Noto Sans CJK JP", "Noto Sans CJK SC", "Noto Sans CJK TC", "Noto Sans CJK KR"};
  const bool cjk_interface = locale == "ja" || locale == "zh-Hans" || locale == "zh-Hant" || locale == "ko";
  const QString own = locale == "zh-Hans" ? "Noto Sans CJK SC"
                      : locale == "zh-Hant" ? "Noto Sans CJK TC"
                      : locale == "ko"      ? "Noto Sans CJK KR"
                                            : "Noto Sans CJK JP";
  cjk.removeAll(own);
  cjk.prepend(own);
  // The face a generic name such as "Sans Serif" resolves to: the name itself matches no face.
  const QString resolved = QFontInfo(desktop).family();
  QStringList families;
  for (const QString& face : cjk)
    if (QFontDatabase::hasFamily(face)) families.append(face);
  families.insert(cjk_interface && !families.isEmpty() && families.first() == own ? 1 : 0, resolved);
  return families;
}

}  // namespace

bool desktop_prefers_dark() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (bus.isConnected()) {
    QDBusMessage call =
        QDBusMessage::createMethodCall("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                       "org.freedesktop.portal.Settings", "Read");
    call << QString("org.freedesktop.appearance") << QString("color-scheme");
    QDBusMessage reply = bus.call(call, QDBus::Block, 500);
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
      QVariant value = reply.arguments().first();
      // The value arrives wrapped in one or two variants.
      while (value.canConvert<QDBusVariant>()) value = value.value<QDBusVariant>().variant();
      bool ok = false;
      uint scheme = value.toUInt(&ok);
      if (ok && scheme == 1) return true;
      if (ok && scheme == 2) return false;
    }
  }
  return original().palette.color(QPalette::Window).lightness() < 128;
}

void apply_appearance(std::uint16_t ui_scale, appdata::settings::ThemeSetting theme) {
  const Original& saved = original();
  bool dark = theme == appdata::settings::ThemeSetting::Dark ||
              (theme == appdata::settings::ThemeSetting::System && desktop_prefers_dark());
  QPalette palette = dark ? dark_palette() : saved.palette;
  palette.setColor(QPalette::Highlight, ui::accent_colour());
  palette.setColor(QPalette::HighlightedText, Qt::white);
  // Text and icons in the accent: the light accent on the dark theme, where the deep one is too dark.
  palette.setColor(QPalette::Link, ui::accent_text_colour(dark));
  static const bool styled = [] {
    QApplication::setStyle(new IndicatorContrastStyle());  // the application owns it
    return true;
  }();
  (void)styled;
  QApplication::setPalette(palette);
  // The platform theme may keep palettes of its own for menus; they follow the theme too.
  for (const char* kind : {"QMenuBar", "QMenu"}) QApplication::setPalette(palette, kind);
  double factor = static_cast<double>(std::clamp<std::uint16_t>(ui_scale, 50, 300)) / 100.0;
  IndicatorContrastStyle::scale = factor;
  QFont font = saved.font;
  if (saved.font.pointSizeF() > 0) {
    font.setPointSizeF(saved.font.pointSizeF() * factor);
  } else if (saved.font.pixelSize() > 0) {
    font.setPixelSize(std::max(1, static_cast<int>(saved.font.pixelSize() * factor + 0.5)));
  }
  font.setFamilies(interface_families(saved.font, i18n::current_locale()));
  QApplication::setFont(font);
  // What the open windows set apart from the application's font and palette follows them too:
  // the fonts sized relative to the interface font, and the widgets with a style sheet of their
  // own, which keep the palette they were polished with until they are polished again.
  ui::refresh_relative_fonts();
  for (QWidget* widget : QApplication::allWidgets()) {
    if (widget->styleSheet().isEmpty()) continue;
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
  }
}

}  // namespace tolvane::shell
