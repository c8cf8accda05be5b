/*
 * Runs a button whose popup filters a list of rows and reports the row the user confirms. Rows,
 * chosen index and texts come in through setters; each change recomputes the uncut label, which is
 * then fitted to the button's width. Opening the popup clears the search and rebuilds the list,
 * and each later change of the search text rebuilds it again. List positions therefore differ from
 * row indices, so every list item carries its row's index. Confirming passes that index to the
 * owner's handler and leaves the chosen row as it was until the owner sets it.
 */
#include "app/ui/common/searchable_select.hpp"

#include <QApplication>
#include <QFrame>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

namespace tolvane::ui {

namespace {

constexpr int kRowRole = Qt::UserRole + 1;  // the row's index in the select's rows
constexpr int kVisibleRows = 12;

}  // namespace

SearchableSelect::SearchableSelect(QWidget* parent) : QPushButton(parent) {
  // A row too narrow for its label shrinks the select (down to its minimum) rather than its
  // neighbours or the row's end.
  setSizePolicy(QSizePolicy::Preferred, sizePolicy().verticalPolicy());
  popup_ = new QFrame(this, Qt::Popup);
  popup_->setFrameShape(QFrame::StyledPanel);
  auto* layout = new QVBoxLayout(popup_);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->setSpacing(4);
  search_ = new QLineEdit(popup_);
  search_->setClearButtonEnabled(true);
  list_ = new QListWidget(popup_);
  list_->setUniformItemSizes(true);
  // The list never takes the focus, so typing goes on in the search field after a click in the
  // list.
  list_->setFocusPolicy(Qt::NoFocus);
  layout->addWidget(search_);
  layout->addWidget(list_);
  // The filter sees the search field's keys first, which lets the arrow and Enter keys steer the
  // list.
  search_->installEventFilter(this);

  connect(this, &QPushButton::clicked, this, [this] { open_popup(); });
  connect(search_, &QLineEdit::textChanged, this, [this](const QString& q) { filter(q); });
  connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
    list_->setCurrentItem(item);
    confirm_current();
  });
  refresh_label();
}

SearchableSelect::~SearchableSelect() = default;

void SearchableSelect::set_rows(std::vector<SelectRow> rows, std::optional<std::size_t> selected) {
  // An index past the end counts as no choice, because the label is later read from the rows
  // without a range check.
  if (selected && *selected >= rows.size()) selected.reset();
  if (rows == rows_ && selected == selected_) return;
  rows_ = std::move(rows);
  selected_ = selected;
  refresh_label();
  // An open popup is filtered again with the text already typed, since its items hold indices into
  // the old rows.
  if (popup_open()) filter(search_->text());
}

void SearchableSelect::set_placeholder(const QString& text) {
  if (text == placeholder_) return;
  placeholder_ = text;
  refresh_label();
}

void SearchableSelect::set_title(const QString& text) {
  if (text == title_) return;
  title_ = text;
  refresh_label();
}

void SearchableSelect::set_search_placeholder(const QString& text) { search_->setPlaceholderText(text); }

void SearchableSelect::refresh_label() {
  // The title wins over the chosen row, and the placeholder shows only when there is neither.
  label_ = !title_.isEmpty() ? title_ : selected_ ? rows_[*selected_].label : placeholder_;
  setAccessibleDescription(label_);
  // A row makes room for the new label where it has some; a select of its own grows to it.
  updateGeometry();
  if (isWindow() && !preferred_width_ && width() < sizeHint().width()) resize(sizeHint().width(), height());
  fit_label();
}

int SearchableSelect::label_margins() const { return 2 * style()->pixelMetric(QStyle::PM_ButtonMargin) + 8; }

int SearchableSelect::whole_label_width() const { return fontMetrics().horizontalAdvance(label_) + label_margins(); }

void SearchableSelect::fit_label() {
  // A select narrower than its label (given a width, or squeezed by a narrow row) shows the
  // label cut with an ellipsis, whole in the tooltip.
  const int room = width() - label_margins();
  // With margins of 20 and a label of 100, a width of 90 is less than 120, so the label is elided
  // to 70. When the margins leave no room at all, the label is set whole.
  const bool cut = room > 0 && width() < whole_label_width();
  const QString shown = cut ? fontMetrics().elidedText(label_, Qt::ElideRight, room) : label_;
  if (text() != shown) setText(shown);
  setToolTip(cut ? label_ : QString());
}

void SearchableSelect::resizeEvent(QResizeEvent* event) {
  QPushButton::resizeEvent(event);
  fit_label();
}

void SearchableSelect::open_popup() {
  if (!isEnabled() || popup_open()) return;
  // Clearing an already empty field emits no change, so the filter is also called directly; it
  // picks up rows set while the popup was closed.
  search_->clear();
  filter(QString());
  // The names are derived at each opening, so an object name given after construction still
  // counts.
  const QString base = objectName();
  search_->setObjectName(base + "-search");
  list_->setObjectName(base + "-list");
  list_->setAccessibleName(accessibleName());

  // An empty list has no row to measure and reports a negative height; the font's height then
  // stands in.
  const int row_height = std::max(list_->sizeHintForRow(0), fontMetrics().height() + 6);
  // From 1 to 12 rows are shown: 40 rows of 24 pixels with a frame of 1 give 24 * 12 + 2 = 290
  // pixels, and an empty list keeps the height of one row.
  const int visible = std::clamp(list_->count(), 1, kVisibleRows);
  list_->setFixedHeight(row_height * visible + 2 * list_->frameWidth());
  const int width = std::max(this->width(), list_->sizeHintForColumn(0) + 40);
  popup_->resize(width, popup_->sizeHint().height());

  QPoint at = mapToGlobal(QPoint(0, height()));
  if (const QScreen* screen = this->screen()) {
    const QRect area = screen->availableGeometry();
    // A popup that would pass the screen's bottom opens above the button instead.
    if (at.y() + popup_->height() > area.bottom()) at.setY(mapToGlobal(QPoint(0, 0)).y() - popup_->height());
    // The inner maximum keeps the upper bound from falling below the lower one, which std::clamp
    // requires. A popup wider than the screen then starts at its left edge.
    at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - popup_->width())));
  }
  popup_->move(at);
  popup_->show();
  search_->setFocus(Qt::PopupFocusReason);
}

void SearchableSelect::close_popup() { popup_->hide(); }

bool SearchableSelect::popup_open() const { return popup_->isVisible(); }

void SearchableSelect::filter(const QString& query) {
  list_->clear();
  const QString needle = query.trimmed();
  std::vector<bool> matches(rows_.size(), needle.isEmpty());
  if (!needle.isEmpty()) {
    if (search_rows_) {
      // The owner's search may return indices in any order or twice, as they only set marks; those
      // out of range are ignored. The rows keep their own order.
      for (std::size_t i : search_rows_(needle))
        if (i < matches.size()) matches[i] = true;
    } else {
      for (std::size_t i = 0; i < rows_.size(); ++i)
        matches[i] = rows_[i].label.contains(needle, Qt::CaseInsensitive);
    }
  }
  QListWidgetItem* current = nullptr;
  QListWidgetItem* first = nullptr;
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    const SelectRow& row = rows_[i];
    if (row.title && !needle.isEmpty()) continue;  // titles only frame the unfiltered list
    if (!row.title && !matches[i]) continue;
    auto* item = new QListWidgetItem(row.label, list_);
    item->setData(kRowRole, static_cast<qulonglong>(i));
    if (row.title) {
      // Without flags the title is not enabled, and that is what the highlight and the
      // confirmation test to pass over it.
      item->setFlags(Qt::NoItemFlags);
      QFont font = item->font();
      font.setBold(true);
      item->setFont(font);
      continue;
    }
    if (!first) first = item;
    if (selected_ && *selected_ == i) current = item;
  }
  // Without a query the chosen row is highlighted, else the first choice; with a query it is the
  // first match, so Enter takes the top result. No match leaves no current item.
  if (!current || !needle.isEmpty()) current = first;
  list_->setCurrentItem(current);
  if (current) list_->scrollToItem(current);
}

// Moves over enabled items only, so titles cost no step. It stops at the last choice it can reach:
// 11 steps down with 4 choices left end on the last one. With no current row, the position is -1
// and a step down starts at the first choice.
void SearchableSelect::move_highlight(int steps) {
  const int count = list_->count();
  if (count == 0) return;
  int at = list_->currentRow();
  const int direction = steps < 0 ? -1 : 1;
  int remaining = std::abs(steps);
  int candidate = at;
  while (remaining > 0) {
    int next = candidate + direction;
    while (next >= 0 && next < count && !(list_->item(next)->flags() & Qt::ItemIsEnabled)) next += direction;
    if (next < 0 || next >= count) break;
    candidate = next;
    --remaining;
  }
  if (candidate != at && candidate >= 0) {
    list_->setCurrentRow(candidate);
    list_->scrollToItem(list_->item(candidate));
  }
}

void SearchableSelect::confirm_current() {
  QListWidgetItem* item = list_->currentItem();
  if (!item || !(item->flags() & Qt::ItemIsEnabled)) return;
  // The index is read before the handler runs, because new rows set by the owner may lead to a
  // rebuilt list that deletes this item.
  const auto index = static_cast<std::size_t>(item->data(kRowRole).toULongLong());
  close_popup();
  setFocus(Qt::PopupFocusReason);
  if (confirm_) confirm_(index);
}

bool SearchableSelect::eventFilter(QObject* watched, QEvent* event) {
  if (watched == search_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // A page is 11 rows, one less than the popup shows, so one row stays in view as a guide.
    const int page = std::max(1, kVisibleRows - 1);
    switch (key->key()) {
      case Qt::Key_Down: move_highlight(1); return true;
      case Qt::Key_Up: move_highlight(-1); return true;
      case Qt::Key_PageDown: move_highlight(page); return true;
      case Qt::Key_PageUp: move_highlight(-page); return true;
      case Qt::Key_Home:
        // Without Ctrl, Home and End go on to the search field and move its text cursor.
        if (key->modifiers() & Qt::ControlModifier) {
          // The list's whole count is more steps than are ever needed, so the move ends at the
          // first choice.
          move_highlight(-list_->count());
          return true;
        }
        break;
      case Qt::Key_End:
        if (key->modifiers() & Qt::ControlModifier) {
          move_highlight(list_->count());
          return true;
        }
        break;
      case Qt::Key_Return:
      case Qt::Key_Enter: confirm_current(); return true;
      case Qt::Key_Escape:
        close_popup();
        setFocus(Qt::PopupFocusReason);
        return true;
      default: break;
    }
  }
  return QPushButton::eventFilter(watched, event);
}

void SearchableSelect::set_preferred_width(int width) {
  if (preferred_width_ == width) return;
  preferred_width_ = width;
  setSizePolicy(QSizePolicy::Preferred, sizePolicy().verticalPolicy());
  setMaximumWidth(width);
  updateGeometry();
  // The label is fitted again even when the width it gets does not change.
  fit_label();
}

// Swaps the shown text's width for the whole label's: a button hint of 80 with 50 of shown text
// and a label of 100 gives 130. Using the shown text alone would keep a cut select narrow for
// good.
QSize SearchableSelect::sizeHint() const {
  QSize size = QPushButton::sizeHint();
  // The whole label's width, also while the label shown is cut.
  if (preferred_width_) size.setWidth(*preferred_width_);
  else
    size.setWidth(std::max(size.width() + fontMetrics().horizontalAdvance(label_) - fontMetrics().horizontalAdvance(text()),
                           whole_label_width()));
  return size;
}

QSize SearchableSelect::minimumSizeHint() const {
  QSize size = QPushButton::minimumSizeHint();
  // A hint of 300 allows shrinking to 100 or less; a smaller minimum from the button itself is
  // kept.
  size.setWidth(std::min(size.width(), sizeHint().width() / 3));
  return size;
}

}  // namespace tolvane::ui
