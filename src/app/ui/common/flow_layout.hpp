#pragma once

// A layout that places its items left to right and wraps them onto further lines, so that a row
// of buttons never needs more width than the widest of them. Items added as trailing sit, with
// the items after them on their line, at the line's right end; the last growing item of a line
// takes the room the line leaves (it needs at least its basis, or its own width when that is smaller).
// Items whose height depends on their width (wrapped text) get the height of the width they get.

#include <QLayout>
#include <vector>

namespace tolvane::ui {

class FlowLayout : public QLayout {
 public:
  explicit FlowLayout(QWidget* parent = nullptr, int spacing = 6) : QLayout(parent), gap_(spacing) {
    setContentsMargins(0, 0, 0, 0);
  }
  ~FlowLayout() override;

  void addItem(QLayoutItem* item) override;
  // The widget and every item after it on its line go to the line's right end.
  void add_trailing(QWidget* widget);
  // The widget takes the free width of its line; a line is broken before it only when less than
  // `basis` is left.
  void add_growing(QWidget* widget, int basis);

  int count() const override { return static_cast<int>(items_.size()); }
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
  void setGeometry(const QRect& rect) override {
    QLayout::setGeometry(rect);
    arrange(rect, true);
  }
  QSize sizeHint() const override;
  QSize minimumSize() const override;

 private:
  struct Entry {
    QLayoutItem* item;
    bool trailing = false;
    int basis = -1;  // growing items only
  };
  int arrange(const QRect& rect, bool apply) const;
  int narrowest(const Entry& entry) const;
  std::vector<Entry> items_;
  int gap_;
};

}  // namespace tolvane::ui
