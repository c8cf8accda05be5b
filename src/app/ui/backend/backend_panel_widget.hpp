#pragma once

// Draws a BackendPanel and forwards its input: the device select and "Measure and choose".
// The owner keeps the panel, updates it from the engine's events and calls `redraw`.

#include <QWidget>
#include <functional>

#include "app/backend/backend_panel.hpp"

class QComboBox;
class QLabel;
class QPushButton;

namespace tolvane::backend {

class BackendPanelWidget : public QWidget {
  Q_OBJECT

 public:
  using EventHandler = std::function<void(const BackendPanelEvent&)>;
  BackendPanelWidget(BackendPanel& panel, EventHandler on_event, QWidget* parent = nullptr);

  void redraw();

 private:
  BackendPanel& panel_;
  EventHandler on_event_;
  QLabel* label_ = nullptr;
  QComboBox* select_ = nullptr;
  QPushButton* measure_ = nullptr;
  QLabel* results_ = nullptr;
  QLabel* warning_ = nullptr;
  std::vector<DeviceSetting> values_;
};

}  // namespace tolvane::backend
