/*
 * Breaks a row of items into lines. arrange() serves both measuring and placing, so the height
 * reported for a width matches the geometry set later, while minimumSize() is the largest single
 * item plus the margins.
 */
#include "app/ui/first_run/flow_layout.hpp"

#include <QWidget>
#include <algorithm>

namespace tolvane::ui {

FlowLayout::~FlowLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

QLayoutItem* FlowLayout::itemAt(int index) const {
  return index >= 0 && index < count() ? items_[static_cast<std::size_t>(index)] : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index) {
  if (index < 0 || index >= count()) return nullptr;
  QLayoutItem* item = items_[static_cast<std::size_t>(index)];
  items_.erase(items_.begin() + index);
  return item;
}

QSize FlowLayout::minimumSize() const {
  QSize size;
  for (const QLayoutItem* item : items_) size = size.expandedTo(item->minimumSize());
  const QMargins m = contentsMargins();
  return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

// Returns the height used, margins included. Width 100, gap 6 and three items of 40 by 20: x runs
// 0, 46, then 92 + 40 passes 100, so the third starts a line at y 26 and the result is 46.
int FlowLayout::arrange(const QRect& rect, bool apply) const {
  const QMargins m = contentsMargins();
  const QRect area = rect.adjusted(m.left(), m.top(), -m.right(), -m.bottom());
  int x = area.x(), y = area.y(), line = 0;
  // Items of one line are centred vertically on it: collect a line, then place it.
  std::vector<std::pair<QLayoutItem*, QPoint>> pending;
  auto flush = [&] {
    for (auto& [item, at] : pending) {
      const QSize hint = item->sizeHint();
      if (apply) item->setGeometry(QRect(QPoint(at.x(), at.y() + (line - hint.height()) / 2), hint));
    }
    pending.clear();
  };
  for (QLayoutItem* item : items_) {
    if (item->widget() && item->widget()->isHidden()) continue;
    const QSize hint = item->sizeHint();
    // right() is the last pixel inside, hence the + 1. The first item of a line stays there even
    // when it is wider than the area.
    if (x > area.x() && x + hint.width() > area.right() + 1) {
      flush();
      x = area.x();
      y += line + gap_;
      line = 0;
    }
    pending.emplace_back(item, QPoint(x, y));
    x += hint.width() + gap_;
    line = std::max(line, hint.height());
  }
  flush();
  return y + line - rect.y() + m.bottom();
}

}  // namespace tolvane::ui
