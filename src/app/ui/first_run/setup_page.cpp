/*
 * Turns a page description into widgets in a centred column. apply() compares the page's shape
 * with the last one: a different shape makes rebuild() create the widgets anew, and in both cases
 * update() fills in texts, values and enabled states. widgets_ links item ids to the widgets
 * between the two steps, and select_codes_ holds the option values behind a select's rows. User
 * actions run the other way, through the click_ and select_ handlers, with ids copied at build
 * time; without a handler they do nothing.
 */
#include "app/ui/first_run/setup_page.hpp"

#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/ui/common/accent.hpp"
#include "app/ui/common/flow_layout.hpp"
#include "app/ui/common/qt_text.hpp"
#include "app/ui/common/relative_font.hpp"
#include "app/ui/common/searchable_select.hpp"
#include "app/ui/shell/icons.hpp"

namespace tolvane::ui {

namespace {

using Kind = first_run::Item::Kind;

void scale_font(QWidget* w, double factor, bool bold = false) {
  set_relative_font(*w, {.size = factor, .weight = bold ? QFont::Bold : QFont::Normal});
}

// Changes one role in the widget's own palette and leaves the others. The colour is fixed from
// then on: a later theme change does not replace it.
void tint(QWidget* w, QPalette::ColorRole role, const QColor& color) {
  QPalette p = w->palette();
  p.setColor(role, color);
  w->setPalette(p);
}

// The part of a page that decides which widgets exist: kinds, ids and, for a select, the number of
// options, in page order. A changed label, value or checked state gives the same string and is
// left to update(); an item added, removed or moved gives another and forces a rebuild.
std::string shape_of(const first_run::Page& page) {
  std::string shape;
  for (const first_run::Item& item : page.items) {
    shape += std::to_string(static_cast<int>(item.kind));
    shape += ':' + item.id + '|';
    if (item.kind == Kind::Select) shape += std::to_string(item.options.size()) + '|';
  }
  return shape;
}

}  // namespace

SetupPage::SetupPage(QWidget* parent) : QScrollArea(parent) {
  setObjectName("setup-scroll");
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
}

// With a 12 px font the limit is 12 * 44 = 528 pixels, the same 44 rem that rebuild() sets as the
// column's maximum; a narrower viewport lowers it.
int SetupPage::content_width() const {
  const int rem = QFontInfo(font()).pixelSize();
  return std::min(viewport()->width(), rem * 44);
}

void SetupPage::apply(const first_run::Page& page) {
  const std::string shape = shape_of(page);
  // The null check covers the first call: a page without items has the empty shape that shape_
  // starts with, and would otherwise not be built.
  if (shape != shape_ || column_ == nullptr) {
    shape_ = shape;
    rebuild(page);
  }
  update(page);
}

void SetupPage::rebuild(const first_run::Page& page) {
  widgets_.clear();
  select_codes_.clear();
  auto* holder = new QWidget();
  auto* outer = new QHBoxLayout(holder);
  const int rem = QFontInfo(font()).pixelSize();
  outer->setContentsMargins(rem * 2, rem * 2, rem * 2, rem * 2);
  column_ = new QWidget(holder);
  column_->setObjectName("setup-page");
  column_->setMaximumWidth(rem * 44);
  layout_ = new QVBoxLayout(column_);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(rem * 3 / 4);
  outer->addStretch();
  // Factor 100 against the spacers' 0: the column takes the width up to its maximum first, and
  // what remains is shared by the two sides, which centres it.
  outer->addWidget(column_, 100);
  outer->addStretch();

  // Where the next widget goes. A Row item switches both to a wrapping row, EndRow switches back
  // to the column; neither reaches the registration below, so update() finds no widget for them.
  QLayout* into = layout_;
  QWidget* parent = column_;
  for (const first_run::Item& item : page.items) {
    QWidget* w = nullptr;
    switch (item.kind) {
      case Kind::Row: {
        auto* row = new QWidget(column_);
        row->setObjectName(qs(item.id));
        into = new FlowLayout(row, rem / 2);
        layout_->addWidget(row);
        parent = row;
        continue;
      }
      case Kind::EndRow:
        into = layout_;
        parent = column_;
        continue;
      case Kind::Title:
      case Kind::Paragraph:
      case Kind::Heading:
      case Kind::Text:
      case Kind::Muted:
      case Kind::Hint:
      case Kind::Message:
      case Kind::Language: {
        auto* label = new QLabel(parent);
        label->setWordWrap(item.kind != Kind::Language);
        // Qt would otherwise guess the format from the content and could draw a text with angle
        // brackets as rich text.
        label->setTextFormat(Qt::PlainText);
        if (item.kind == Kind::Title) scale_font(label, 1.4, true);
        if (item.kind == Kind::Heading) scale_font(label, 1.0, true);
        if (item.kind == Kind::Text || item.kind == Kind::Muted || item.kind == Kind::Message)
          scale_font(label, 0.875);
        if (item.kind == Kind::Hint) scale_font(label, 0.75);
        // The muted text colour by its role, so that it follows a theme applied after the page
        // was built (a colour copied from the palette stayed the light theme's on a dark page).
        if (item.kind == Kind::Muted || item.kind == Kind::Hint)
          label->setForegroundRole(QPalette::PlaceholderText);
        if (item.kind == Kind::Message) tint(label, QPalette::WindowText, QColor(0xc0, 0x39, 0x2b));
        if (item.kind == Kind::Language) {
          label->setFrameShape(QFrame::StyledPanel);
          label->setContentsMargins(rem / 2, rem / 4, rem / 2, rem / 4);
        }
        w = label;
        break;
      }
      case Kind::Button:
      case Kind::AccentButton: {
        auto* button = new QPushButton(parent);
        if (item.kind == Kind::AccentButton) {
          button->setDefault(true);
          tint(button, QPalette::Button, accent_colour());
          tint(button, QPalette::ButtonText, Qt::white);
          button->setStyleSheet(
              QStringLiteral("QPushButton { background-color: %1; color: white; border: none;"
                             " border-radius: 4px; padding: 6px 14px; font-weight: 600; }"
                             " QPushButton:disabled { background-color: gray; }")
                  .arg(accent_colour().name()));
        }
        // Captured by value, since item refers to the page passed in, which may be gone by the
        // time of a click.
        const std::string id = item.id;
        connect(button, &QPushButton::clicked, this, [this, id] {
          if (click_) click_(id);
        });
        w = button;
        break;
      }
      case Kind::Link: {
        auto* link = new QPushButton(parent);
        link->setFlat(true);
        link->setCursor(Qt::PointingHandCursor);
        scale_font(link, 0.875);
        link->setStyleSheet(
            QStringLiteral("QPushButton { color: palette(link); text-decoration: underline; text-align: left;"
                           " border: none; padding: 0; }"));
        const std::string id = item.id;
        connect(link, &QPushButton::clicked, this, [this, id] {
          if (click_) click_(id);
        });
        w = link;
        break;
      }
      case Kind::IconButton: {
        auto* button = new QToolButton(parent);
        button->setAutoRaise(true);
        button->setIcon(shell::asset_icon("icons/x.svg", palette().color(QPalette::ButtonText)));
        const std::string id = item.id;
        connect(button, &QToolButton::clicked, this, [this, id] {
          if (click_) click_(id);
        });
        w = button;
        break;
      }
      case Kind::Checkbox: {
        auto* box = new QCheckBox(parent);
        const std::string id = item.id;
        // clicked is sent for user clicks but not for setChecked(), so the state written by
        // update() does not come back as a click.
        connect(box, &QCheckBox::clicked, this, [this, id] {
          if (click_) click_(id);
        });
        w = box;
        break;
      }
      case Kind::Progress: {
        auto* bar = new QProgressBar(parent);
        bar->setRange(0, 100);
        bar->setTextVisible(false);
        bar->setStyleSheet(QStringLiteral("QProgressBar { border: 1px solid palette(mid); border-radius: 3px;"
                                          " height: 8px; } QProgressBar::chunk { background-color: %1; }")
                               .arg(accent_colour().name()));
        w = bar;
        break;
      }
      case Kind::Select: {
        auto* select = new SearchableSelect(parent);
        const std::string id = item.id;
        // The confirmed row is an index into the codes of the latest update(), looked up at this
        // moment rather than captured, because the options can change while the widget stays. A
        // row past the end is ignored.
        select->on_confirm([this, id](std::size_t row) {
          auto codes = select_codes_.find(id);
          if (codes != select_codes_.end() && row < codes->second.size() && select_)
            select_(id, codes->second[row]);
        });
        w = select;
        break;
      }
    }
    w->setObjectName(qs(item.id));
    widgets_[item.id] = w;
    if (into != layout_) {
      into->addWidget(w);
      continue;
    }
    // Controls on a line of their own keep their natural width.
    const bool control = item.kind == Kind::Button || item.kind == Kind::Link ||
                         item.kind == Kind::AccentButton || item.kind == Kind::Select ||
                         item.kind == Kind::Checkbox;
    if (item.kind == Kind::Select) w->setMinimumWidth(rem * 16);
    layout_->addWidget(w, 0, control ? Qt::AlignLeft : Qt::Alignment());
  }
  layout_->addStretch();
  // The texts first, so that the layout measures the widgets as they will be drawn.
  update(page);
  // setWidget() takes ownership of the holder and deletes the one shown before, along with its
  // widgets.
  setWidget(holder);
}

// Runs on new and kept widgets alike. An icon button matches none of the class branches below: it
// gets its enabled state and tooltip, and its label is not shown.
void SetupPage::update(const first_run::Page& page) {
  for (const first_run::Item& item : page.items) {
    auto found = widgets_.find(item.id);
    if (found == widgets_.end()) continue;
    QWidget* w = found->second;
    w->setEnabled(item.enabled);
    const QString label = qs(item.label);
    if (!item.tooltip.empty()) {
      w->setToolTip(qs(item.tooltip));
      w->setAccessibleName(qs(item.tooltip));
    }
    if (auto* select = dynamic_cast<SearchableSelect*>(w)) {
      // A select is a button too: its label is the chosen row, else the placeholder.
      std::vector<SelectRow> rows;
      std::vector<std::string> codes;
      for (const auto& [code, name] : item.options) {
        rows.push_back({qs(name), false});
        codes.push_back(code);
      }
      std::optional<std::size_t> chosen;
      // A negative value stands for no choice and leaves chosen empty.
      if (item.value >= 0) chosen = static_cast<std::size_t>(item.value);
      select->set_rows(std::move(rows), chosen);
      select_codes_[item.id] = std::move(codes);
      select->set_placeholder(label);
      select->set_search_placeholder(qs(item.id == "setup-ui-language" ? std::string() : item.tooltip));
    } else if (auto* l = qobject_cast<QLabel*>(w)) {
      if (l->text() != label) l->setText(label);
    } else if (auto* box = qobject_cast<QCheckBox*>(w)) {
      box->setText(label);
      box->setChecked(item.checked);
    } else if (auto* button = qobject_cast<QPushButton*>(w)) {
      QString shown = label;
      // Qt reads a single & in a button text as a shortcut mark, so "Terms & Notes" becomes "Terms
      // && Notes" to be drawn as written; the accessible name takes the label undoubled.
      shown.replace('&', "&&");
      if (button->text() != shown) button->setText(shown);
      button->setAccessibleName(label);
    } else if (auto* bar = qobject_cast<QProgressBar*>(w)) {
      bar->setValue(item.value);
    }
  }
}

}  // namespace tolvane::ui
