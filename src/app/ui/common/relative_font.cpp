#include "app/ui/common/relative_font.hpp"

#include <QApplication>
#include <QFont>
#include <QWidget>
#include <algorithm>

namespace tolvane::ui {

namespace {

// Kept as a child of the widget: the font it is to have.
class FontFollower : public QObject {
 public:
  FontFollower(QWidget& widget, RelativeFont relative) : QObject(&widget), relative(relative) {}
  RelativeFont relative;
};

// The widget's follower, if it has one (a plain QObject, so found by its C++ type).
FontFollower* follower_of(const QWidget& widget) {
  for (QObject* child : widget.children())
    if (auto* follower = dynamic_cast<FontFollower*>(child)) return follower;
  return nullptr;
}

void apply(QWidget& widget, const RelativeFont& relative) {
  QFont font = QApplication::font(&widget);
  if (relative.size != 1.0) {
    if (font.pointSizeF() > 0) font.setPointSizeF(font.pointSizeF() * relative.size);
    else if (font.pixelSize() > 0)
      font.setPixelSize(std::max(1, static_cast<int>(font.pixelSize() * relative.size + 0.5)));
  }
  if (relative.weight != 0) font.setWeight(static_cast<QFont::Weight>(relative.weight));
  widget.setFont(font);
}

}  // namespace

void set_relative_font(QWidget& widget, RelativeFont font) {
  apply(widget, font);
  if (FontFollower* follower = follower_of(widget)) {
    follower->relative = font;
    return;
  }
  new FontFollower(widget, font);
}

void refresh_relative_fonts() {
  for (QWidget* widget : QApplication::allWidgets())
    if (const FontFollower* follower = follower_of(*widget)) apply(*widget, follower->relative);
}

}  // namespace tolvane::ui
