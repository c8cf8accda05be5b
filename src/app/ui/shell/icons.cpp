/*
 * Draws SVG data into pixmaps of several fixed sizes, for the built-in application icon and for
 * interface icons tinted at run time.
 */
#include "app/ui/shell/icons.hpp"

#include <QByteArray>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

#include "app/shell/assets.hpp"
#include "app_icon_svg.hpp"

namespace tolvane::shell {

namespace {

QIcon icon_from_svg(const QByteArray& svg, std::initializer_list<int> sizes) {
  QSvgRenderer renderer(svg);
  QIcon icon;
  if (!renderer.isValid()) return icon;
  for (int size : sizes) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter);
    // The painter must let go of the pixmap before the icon takes it.
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace

QIcon application_icon() {
  static const QIcon built_in =
      icon_from_svg(QByteArray(build::app_icon_svg), {16, 24, 32, 48, 64, 128, 256});
  return QIcon::fromTheme("tolvane", built_in);
}

QIcon asset_icon(std::string_view path, const QColor& color) {
  auto loaded = assets::AppAssets::load(path);
  if (!loaded || !*loaded) return {};
  // The array only borrows the asset's bytes; replace() writes to a copy of its own, and loaded
  // stays alive until the drawing is done.
  QByteArray svg = QByteArray::fromRawData((*loaded)->data(), static_cast<qsizetype>((*loaded)->size()));
  svg.replace("currentColor", color.name().toUtf8());
  return icon_from_svg(svg, {16, 24, 32, 48});
}

}  // namespace tolvane::shell
