#include "app/ui/common/select_row_layout.hpp"

#include <QGuiApplication>
#include <QStyle>
#include <QWidget>
#include <algorithm>
#include <vector>

#include "app/ui/common/searchable_select.hpp"

namespace tolvane::ui {

namespace {

struct Slot {
  QLayoutItem* item;
  SearchableSelect* select;  // null for a control that keeps its width
  int width = 0;
};

// Room for every whole label: each select gives up part of what it has beyond its label, in
// proportion to that.
void give_slack(const std::vector<Slot*>& selects, const std::vector<int>& whole, const std::vector<int>& preferred,
                int room) {
  long spare = 0, wholes = 0;
  for (std::size_t i = 0; i < selects.size(); ++i) {
    spare += preferred[i] - whole[i];
    wholes += whole[i];
  }
  const long extra = std::clamp<long>(room - wholes, 0, spare);
  long given = 0, counted = 0;
  for (std::size_t i = 0; i < selects.size(); ++i) {
    counted += preferred[i] - whole[i];
    // Running shares, so that rounding never hands out more than the room.
    const long upto = spare == 0 ? 0 : extra * counted / spare;
    selects[i]->width = whole[i] + static_cast<int>(upto - given);
    given = upto;
  }
}

// Not room for every whole label: the widest selects are cut to one width, as wide as the room
// allows, and the narrower ones keep their whole labels (no select narrower than its least).
void cut_widest(const std::vector<Slot*>& selects, const std::vector<int>& least, const std::vector<int>& whole,
                int room) {
  auto at = [&](int level) {
    long sum = 0;
    for (std::size_t i = 0; i < selects.size(); ++i) sum += std::clamp(level, least[i], whole[i]);
    return sum;
  };
  int low = 0, high = *std::max_element(whole.begin(), whole.end());
  while (low < high) {  // the widest level that fits
    const int mid = (low + high + 1) / 2;
    if (at(mid) <= room) low = mid;
    else high = mid - 1;
  }
  long left = room - at(low);
  for (std::size_t i = 0; i < selects.size(); ++i) {
    selects[i]->width = std::clamp(low, least[i], whole[i]);
    // The pixels the level leaves go one each to selects cut at it.
    if (left > 0 && selects[i]->width == low && low < whole[i]) {
      ++selects[i]->width;
      --left;
    }
  }
}

}  // namespace

void SelectRowLayout::setGeometry(const QRect& rect) {
  if (rect.width() >= sizeHint().width()) {
    QHBoxLayout::setGeometry(rect);
    return;
  }
  // Too narrow: the controls that keep their width take it, and the selects share the rest.
  // Each widget is placed once: a select placed by the box layout and then again here would cut
  // its label twice, ask for a new layout each time, and the row would never settle.
  QLayout::setGeometry(rect);
  const QWidget* owner = parentWidget();
  const Qt::LayoutDirection direction = owner ? owner->layoutDirection() : QGuiApplication::layoutDirection();
  const QRect inner = contentsRect();
  const int gap = spacing() >= 0 ? spacing() : 6;
  std::vector<Slot> row_items;
  for (int i = 0; i < count(); ++i) {
    QLayoutItem* item = itemAt(i);
    if (item->isEmpty()) continue;  // hidden widgets and stretches
    auto* select = qobject_cast<SearchableSelect*>(item->widget());
    row_items.push_back({item, select, select ? 0 : item->sizeHint().width()});
  }
  if (row_items.empty()) return;
  int room = inner.width() - gap * static_cast<int>(row_items.size() - 1);
  std::vector<Slot*> selects;
  std::vector<int> preferred, whole, least;
  for (Slot& slot : row_items) {
    room -= slot.width;
    if (!slot.select) continue;
    selects.push_back(&slot);
    preferred.push_back(slot.item->sizeHint().width());
    whole.push_back(std::min(preferred.back(), slot.select->whole_label_width()));
    least.push_back(std::min(whole.back(), slot.item->minimumSize().width()));
  }
  if (!selects.empty()) {
    int wholes = 0;
    for (int w : whole) wholes += w;
    if (room >= wholes) give_slack(selects, whole, preferred, room);
    else cut_widest(selects, least, whole, room);
  }

  int x = inner.left();
  for (const Slot& slot : row_items) {
    slot.item->setGeometry(QStyle::visualRect(direction, inner, QRect(x, inner.top(), slot.width, inner.height())));
    x += slot.width + gap;
  }
}

}  // namespace tolvane::ui
