/*
 * Draws a list of view elements as a column of labels, buttons and a progress bar. `apply`
 * compares the list's shape with the last one, rebuilds the widgets only when it differs, and then
 * writes texts and states into the widgets it finds by element id. Clicks travel back to the owner
 * as that same id, so ids must be unique within a card.
 */
#include "app/ui/common/element_card.hpp"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/ui/common/accent.hpp"
#include "app/ui/common/qt_text.hpp"
#include "app/ui/common/relative_font.hpp"

namespace tolvane::ui {

namespace {

// Containers get no widget of their own; a leading one only lends its id to the card.
bool is_container(const view::Element& e) { return e.id.ends_with("-body") || e.id.ends_with("-scroll"); }

bool is_button(const view::Element& e) {
  return e.value == "button" || e.value == "primary-button" || e.value == "model-row" || e.value == "link" ||
         e.id == "model-auto" || e.id == "manage-models" ||
         (e.id.starts_with("policy-") && e.id != "policy-heading" && e.id != "policy-none");
}

// A button's text: the policy rows carry the next model in a second line.
QString button_text(const view::Element& e) {
  QString text = qs(e.label);
  // Qt reads a single & in a button's text as a shortcut mark, so it is doubled to show as itself.
  text.replace('&', "&&");
  if (e.id.starts_with("policy-") && !e.value.empty()) text += "\n    " + qs(e.value);
  return text;
}

}  // namespace

ElementCard::ElementCard(std::function<void(const std::string&)> clicked, QWidget* parent)
    : QFrame(parent), clicked_(std::move(clicked)) {
  column_ = new QVBoxLayout(this);
  // Spacing follows the font: a height of 16 gives margins of 16 and gaps of 8.
  const int rem = fontMetrics().height();
  column_->setContentsMargins(rem, rem, rem, rem);
  column_->setSpacing(rem / 2);
}

void ElementCard::rebuild(const std::vector<view::Element>& elements) {
  // The old widgets go at once from the lookups by id; Qt deletes them later, as a click
  // handler may still be running on one of them.
  const auto drop = [](QWidget* w) {
    // Without a name the dying widget can't be found by `findChild` in place of its successor with
    // the same id.
    w->setObjectName(QString());
    w->hide();
    w->deleteLater();
  };
  while (QLayoutItem* item = column_->takeAt(0)) {
    if (QWidget* w = item->widget()) drop(w);
    if (QLayout* l = item->layout()) {
      while (QLayoutItem* inner = l->takeAt(0)) {
        if (QWidget* w = inner->widget()) drop(w);
        delete inner;
      }
    }
    // For a button row the item is the layout itself, so this also frees the row, emptied just
    // above.
    delete item;
  }
  // The open row of ordinary buttons. Neighbours share it and anything else closes it: button,
  // button, label, button gives a row of two, the label and a row of one.
  QHBoxLayout* row = nullptr;
  const bool menu = !elements.empty() && elements.front().id == "model-menu-body";
  for (const view::Element& e : elements) {
    if (is_container(e)) continue;
    QWidget* w = nullptr;
    if (e.id == "setup-progress") {
      auto* bar = new QProgressBar(this);
      bar->setRange(0, 100);
      bar->setTextVisible(false);
      w = bar;
      auto* text = new QLabel(this);
      text->setObjectName("setup-progress-text");
      column_->addWidget(bar);
      column_->addWidget(text);
      bar->setObjectName(qs(e.id));
      row = nullptr;
      continue;
    }
    if (is_button(e)) {
      auto* button = new QPushButton(this);
      const bool full_row = menu || e.value == "model-row";
      if (full_row) {
        button->setFlat(true);
        button->setStyleSheet("text-align: left; padding: 4px 8px;");
        button->setCheckable(true);
      }
      if (e.value == "link") {
        button->setFlat(true);
        button->setCursor(Qt::PointingHandCursor);
        // Inside a menu a link has passed the block above as well; this sheet replaces the row's,
        // but the button stays checkable.
        button->setStyleSheet("color: palette(link); text-decoration: underline; text-align: left;");
      }
      if (e.value == "primary-button") button->setDefault(true);
      // The handler needs its own copy, as the element list may be gone by the time of a click.
      const std::string id = e.id;
      connect(button, &QPushButton::clicked, this, [this, id] {
        if (clicked_) clicked_(id);
      });
      w = button;
      w->setObjectName(qs(e.id));
      if (full_row || e.value == "link") {
        column_->addWidget(w);
        row = nullptr;
      } else {
        if (!row) {
          row = new QHBoxLayout();
          column_->addLayout(row);
        }
        row->addWidget(w);
      }
      continue;
    }
    auto* label = new QLabel(this);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    if (e.value == "title") {
      set_relative_font(*label, {.size = menu ? 1.0 : 1.25, .weight = QFont::Bold});
    } else if (e.value == "path") {
      label->setTextInteractionFlags(Qt::TextSelectableByMouse);
      QFont f = label->font();
      f.setFamily("monospace");
      label->setFont(f);
    } else if (e.id == "model-menu-heading" || e.id == "policy-heading") {
      set_relative_font(*label, {.size = 0.85, .weight = QFont::Bold});
      label->setForegroundRole(QPalette::PlaceholderText);
    }
    label->setObjectName(qs(e.id));
    column_->addWidget(label);
    row = nullptr;
  }
  column_->addStretch();
}

void ElementCard::apply(const std::vector<view::Element>& elements) {
  std::string shape;
  // A label's value is part of the shape because it selects the font, which only `rebuild` sets. A
  // button adds just "b", so a policy row with a new second line keeps its widget and gets its
  // text below.
  for (const view::Element& e : elements) shape += e.id + "|" + (is_button(e) ? "b" : e.value) + "\n";
  if (!elements.empty() && is_container(elements.front())) setObjectName(qs(elements.front().id));
  if (shape != shape_) {
    shape_ = shape;
    rebuild(elements);
  }
  for (const view::Element& e : elements) {
    if (is_container(e)) continue;
    QWidget* w = findChild<QWidget*>(qs(e.id));
    if (!w) continue;
    w->setVisible(e.visible);
    w->setEnabled(e.enabled);
    // The accent goes with the enabled state; a disabled primary button falls back to the theme's
    // look.
    if (e.value == "primary-button") apply_accent_look(w, e.enabled);
    w->setAccessibleName(qs(e.label));
    if (auto* button = qobject_cast<QAbstractButton*>(w)) {
      // The comparison uses the prepared text with doubled & signs, which is what the button
      // holds.
      if (button->text() != button_text(e)) button->setText(button_text(e));
      // Qt toggles a checkable button on each click; this puts the mark back to what the element
      // says.
      if (button->isCheckable()) button->setChecked(e.selected);
    } else if (auto* label = qobject_cast<QLabel*>(w)) {
      if (label->text() != qs(e.label)) label->setText(qs(e.label));
    } else if (auto* bar = qobject_cast<QProgressBar*>(w)) {
      // An element without a percentage shows an empty bar.
      bar->setValue(static_cast<int>(view::amount_in(e, view::Element::Amount::Unit::Percent).value_or(0)));
      if (auto* text = findChild<QLabel*>("setup-progress-text")) text->setText(qs(e.label));
    }
  }
}

// Presses the button through Qt, so the same handler runs as for a mouse click. Returns false for
// an unknown id, a disabled button, or one not on show, which includes any button of a hidden
// card.
bool ElementCard::click(const std::string& id) {
  auto* button = findChild<QAbstractButton*>(qs(id));
  if (!button || !button->isEnabled() || !button->isVisible()) return false;
  button->click();
  return true;
}

}  // namespace tolvane::ui
