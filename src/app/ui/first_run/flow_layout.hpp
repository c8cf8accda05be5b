/*
 * Lays out items in wrapped lines whose height follows from the width: heightForWidth() runs
 * arrange() as a dry run, and setGeometry() runs it again to move the items.
 */
#pragma once

// A layout that places its items left to right and wraps them onto further lines.

#include <QLayout>
#include <vector>

namespace tolvane::ui {

class FlowLayout : public QLayout {
 public:
  explicit FlowLayout(QWidget* parent = nullptr, int spacing = 6) : QLayout(parent), gap_(spacing) {
    setContentsMargins(0, 0, 0, 0);
  }
  ~FlowLayout() override;

  // The layout owns the item from here until takeAt() hands it back or the destructor deletes it.
  void addItem(QLayoutItem* item) override { items_.push_back(item); }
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
  QSize sizeHint() const override { return minimumSize(); }
  QSize minimumSize() const override;

 private:
  int arrange(const QRect& rect, bool apply) const;
  std::vector<QLayoutItem*> items_;
  int gap_;
};

}  // namespace tolvane::ui
