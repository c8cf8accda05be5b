#include "app/ui/common/flow_layout.hpp"

#include <QWidget>
#include <algorithm>

namespace tolvane::ui {

FlowLayout::~FlowLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { items_.push_back({item}); }

void FlowLayout::add_trailing(QWidget* widget) {
  addWidget(widget);
  items_.back().trailing = true;
}

void FlowLayout::add_growing(QWidget* widget, int basis) {
  addWidget(widget);
  items_.back().basis = std::max(0, basis);
}

QLayoutItem* FlowLayout::itemAt(int index) const {
  return index >= 0 && index < count() ? items_[static_cast<std::size_t>(index)].item : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index) {
  if (index < 0 || index >= count()) return nullptr;
  QLayoutItem* item = items_[static_cast<std::size_t>(index)].item;
  items_.erase(items_.begin() + index);
  return item;
}

// The width an item needs on a line of its own at least.
int FlowLayout::narrowest(const Entry& entry) const {
  const int hint = entry.item->sizeHint().width();
  if (entry.basis < 0) return hint;
  return std::max(entry.item->minimumSize().width(), std::min(hint, entry.basis));
}

QSize FlowLayout::minimumSize() const {
  QSize size;
  for (const Entry& entry : items_) {
    if (entry.item->isEmpty()) continue;
    size = size.expandedTo(QSize(narrowest(entry), entry.item->minimumSize().height()));
  }
  const QMargins m = contentsMargins();
  return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

// As narrow as the layout can be: the height follows from the width it gets.
QSize FlowLayout::sizeHint() const { return minimumSize(); }

int FlowLayout::arrange(const QRect& rect, bool apply) const {
  const QMargins m = contentsMargins();
  const QRect area = rect.adjusted(m.left(), m.top(), -m.right(), -m.bottom());
  const int room = std::max(0, area.width());
  int y = area.y();
  bool first_line = true;
  std::vector<const Entry*> line;
  int used = 0;  // the narrowest widths of the line's items and the gaps between them
  // Places one line: its last growing item gets the room left, else trailing items move right by it;
  // every item is centred vertically on the line.
  auto flush = [&] {
    if (line.empty()) return;
    std::vector<int> widths;
    int total = 0;
    for (const Entry* e : line) {
      widths.push_back(std::min(narrowest(*e), room));
      total += widths.back();
    }
    total += gap_ * static_cast<int>(line.size() - 1);
    int free = std::max(0, room - total);
    for (std::size_t i = line.size(); i-- > 0 && free > 0;) {
      if (line[i]->basis < 0) continue;
      widths[i] += free;
      free = 0;
    }
    std::vector<int> heights;
    int height = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
      QLayoutItem* item = line[i]->item;
      heights.push_back(item->hasHeightForWidth() ? item->heightForWidth(widths[i]) : item->sizeHint().height());
      height = std::max(height, heights.back());
    }
    if (!first_line) y += gap_;
    int x = area.x();
    bool trailing = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (!trailing && line[i]->trailing) {
        trailing = true;
        x += free;
      }
      if (apply) line[i]->item->setGeometry(QRect(x, y + (height - heights[i]) / 2, widths[i], heights[i]));
      x += widths[i] + gap_;
    }
    y += height;
    first_line = false;
    line.clear();
    used = 0;
  };
  for (const Entry& entry : items_) {
    if (entry.item->isEmpty()) continue;
    const int width = std::min(narrowest(entry), room);
    if (!line.empty() && used + gap_ + width > room) flush();
    used += (line.empty() ? 0 : gap_) + width;
    line.push_back(&entry);
  }
  flush();
  return y - rect.y() + m.bottom();
}

}  // namespace tolvane::ui
