#pragma once

// The file tab's body: the empty drop face, the loaded-file card or the batch panel, built from
// the file view's render (object name = element id). When the elements that are shown change,
// the widgets are built again in the render's order; otherwise labels, values and enabled
// states are updated in place. Clicks go back through the callback with the element's id.

#include <QWidget>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/common/elements.hpp"
#include "app/ui/common/accent.hpp"

class QVBoxLayout;
class QScrollArea;

namespace tolvane::ui {

class FileTab : public QWidget {
  Q_OBJECT

 public:
  explicit FileTab(std::function<void(const std::string&)> clicked, QWidget* parent = nullptr);

  void apply(const common::ElementList& model);
  // Where the elements of a card element ("…-model-card") come from; a click inside a card
  // comes back as the card's id, "/" and the element's id.
  void set_card_source(std::function<std::vector<common::Element>(const std::string&)> source) {
    card_source_ = std::move(source);
  }
  // The widget of an element shown now, or null.
  QWidget* element(const std::string& id) const;

 private:
  // A new theme or interface size: the icons and tints drawn in the old colours and sizes are
  // drawn again (the rows are made anew from the last model, once the change has settled).
  void changeEvent(QEvent* event) override;
  void rebuild(const common::ElementList& model);
  void update(const common::Element& e, QWidget* w);

  std::function<void(const std::string&)> clicked_;
  std::function<std::vector<common::Element>(const std::string&)> card_source_;
  QScrollArea* scroll_ = nullptr;
  QWidget* body_ = nullptr;
  std::vector<std::string> shown_;
  common::ElementList last_;
  bool redraw_pending_ = false;
  std::map<std::string, QWidget*> widgets_;
};

// The look of an option button of a group: the checked one in the accent colour.
void apply_option_look(QWidget* button);

}  // namespace tolvane::ui
