/*
 * Shows the state that the panel renders and hands user input back to it. A choice or a click goes
 * to the panel first, the resulting event goes to the owner's handler, and a redraw then brings
 * the controls in line with the panel. The panel is held by reference and must outlive the widget.
 */
#include "app/ui/backend/backend_panel_widget.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/ui/common/qt_text.hpp"

namespace tolvane::backend {

using ui::qs;

BackendPanelWidget::BackendPanelWidget(BackendPanel& panel, EventHandler on_event, QWidget* parent)
    : QWidget(parent), panel_(panel), on_event_(std::move(on_event)) {
  setObjectName("backend-panel");
  auto* layout = new QVBoxLayout(this);
  auto* row = new QHBoxLayout();
  label_ = new QLabel(this);
  select_ = new QComboBox(this);
  select_->setObjectName("device-select");
  label_->setBuddy(select_);
  row->addWidget(label_);
  row->addWidget(select_, 1);
  layout->addLayout(row);
  measure_ = new QPushButton(this);
  measure_->setObjectName("measure-devices");
  auto* buttons = new QHBoxLayout();
  buttons->addWidget(measure_);
  buttons->addStretch(1);
  layout->addLayout(buttons);
  results_ = new QLabel(this);
  results_->setObjectName("device-results");
  results_->setWordWrap(true);
  warning_ = new QLabel(this);
  warning_->setObjectName("device-memory-warning");
  warning_->setWordWrap(true);
  layout->addWidget(results_);
  layout->addWidget(warning_);
  // `activated` fires for a user's choice only, so the refill in `redraw` does not come back here
  // as input.
  connect(select_, &QComboBox::activated, this, [this](int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= values_.size()) return;
    if (auto event = panel_.on_device_selected(values_[index])) {
      if (on_event_) on_event_(*event);
    }
    // Runs even when the panel returned no event, so the select shows the panel's selection and
    // not just the row clicked.
    redraw();
  });
  connect(measure_, &QPushButton::clicked, this, [this] {
    // Without a handler the panel is not asked to measure at all.
    if (on_event_) on_event_(panel_.request_measure());
    redraw();
  });
  redraw();
}

void BackendPanelWidget::redraw() {
  PanelView view = panel_.render();
  label_->setText(qs(view.label));
  select_->clear();
  for (const std::string& item : view.items) select_->addItem(qs(item));
  // An index of -1 leaves the select blank when the panel names no selection.
  select_->setCurrentIndex(view.selected ? static_cast<int>(*view.selected) : -1);
  select_->setAccessibleName(qs(view.label));
  // Kept in step with the items just added, since the select's index is used to look up the
  // setting here.
  values_ = view.values;
  measure_->setText(qs(view.button));
  measure_->setToolTip(qs(view.button_tooltip));
  measure_->setEnabled(view.button_enabled);
  results_->setVisible(view.results.has_value());
  results_->setText(qs(view.results.value_or("")));
  warning_->setVisible(view.memory_warning.has_value());
  warning_->setText(qs(view.memory_warning.value_or("")));
}

}  // namespace tolvane::backend
