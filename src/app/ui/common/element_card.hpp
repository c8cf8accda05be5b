#pragma once

// A column of widgets drawn from a list of view elements: the model menu, the recovery card
// and the required-model card. Each element becomes a label, a button, a link or a progress
// bar by its value; consecutive buttons share a row. A new list with the same ids and kinds
// only updates texts and states, so a progress tick does not rebuild the card. Clicks are
// forwarded by element id.

#include <QFrame>
#include <functional>
#include <string>
#include <vector>

#include "app/view/window_model.hpp"

class QVBoxLayout;

namespace tolvane::ui {

class ElementCard : public QFrame {
  Q_OBJECT

 public:
  explicit ElementCard(std::function<void(const std::string& id)> clicked, QWidget* parent = nullptr);

  // Draws the elements; the first one, when it is a container (its id ends in "-body" or
  // "-scroll"), only names the card.
  void apply(const std::vector<view::Element>& elements);
  // Clicks the element's button as a user would; false when there is none enabled.
  bool click(const std::string& id);

 private:
  void rebuild(const std::vector<view::Element>& elements);

  std::function<void(const std::string&)> clicked_;
  QVBoxLayout* column_ = nullptr;
  std::string shape_;
};

}  // namespace tolvane::ui
