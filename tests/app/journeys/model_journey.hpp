#pragma once

// The journeys of the model side, with the few steps they share: a row of a list clicked,
// and the texts the window shows (the Models window is opened by Journey::with_models_window).

#include <QListWidget>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

#include "journey.hpp"

namespace tolvane_journey {

class ModelJourney : public Journey {
 protected:
  // Clicks the row of the open list that shows `label`.
  static void click_row(const std::string& list_name, const QString& label) {
    auto* list = await<QListWidget>(list_name);
    ASSERT_NE(list, nullptr) << list_name;
    const auto items = list->findItems(label, Qt::MatchExactly);
    ASSERT_FALSE(items.isEmpty()) << label.toStdString();
    const QPointF at(list->visualItemRect(items.front()).center());
    const QPointF global(list->viewport()->mapToGlobal(at.toPoint()));
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &release);
    QApplication::processEvents();
  }

  // Every text the translator window shows now (labels and buttons), for the texts it must not show.
  std::vector<std::string> shown_texts() const {
    std::vector<std::string> out;
    if (!translator()) return out;
    for (QWidget* w : translator()->findChildren<QWidget*>()) {
      if (!w->isVisible()) continue;
      if (auto* label = qobject_cast<QLabel*>(w)) out.push_back(label->text().toStdString());
      if (auto* button = qobject_cast<QAbstractButton*>(w)) out.push_back(button->text().toStdString());
    }
    return out;
  }

  // The texts of the labels inside a widget (the badges a row carries).
  static std::vector<std::string> labels_in(const std::string& name) {
    std::vector<std::string> out;
    if (QWidget* w = await(name))
      for (auto* label : w->findChildren<QLabel*>()) out.push_back(label->text().toStdString());
    return out;
  }
};

}  // namespace tolvane_journey
