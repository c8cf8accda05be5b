#pragma once

// A row of controls (a toolbar) whose searchable selects give way when the row is narrower than
// it would like: first each select gives up the width it has beyond its whole label, in
// proportion to what it has to spare; only when every label is just whole are labels cut, the
// widest first, down to one width, so that a short label stays whole while a long one is cut.
// Other controls keep their width; with room for every control's preferred width the row is a
// QHBoxLayout.

#include <QHBoxLayout>

namespace tolvane::ui {

class SelectRowLayout : public QHBoxLayout {
 public:
  using QHBoxLayout::QHBoxLayout;
  void setGeometry(const QRect& rect) override;
};

}  // namespace tolvane::ui
