#include "app/ui/files/file_tab.hpp"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/files/render.hpp"
#include "app/ui/common/accent.hpp"
#include "app/ui/common/element_card.hpp"
#include "app/ui/common/flow_layout.hpp"
#include "app/ui/common/qt_text.hpp"
#include "app/ui/common/relative_font.hpp"
#include "app/ui/shell/icons.hpp"

namespace tolvane::ui {

namespace {

bool is_button(const common::Element& e) {
  return e.value == files::kAccent || e.value == files::kSecondary || e.value == files::kStop ||
         e.id == "remove-file";
}

bool is_progress(const std::string& id) {
  return id == "file-progress" || id.starts_with("batch-progress-") || id == "file-io";
}

// Elements that open a bordered box of their own; the elements after them go inside until
// the next box starts.
bool opens_box(const std::string& id) {
  return id == "loaded-file" || id.starts_with("batch-row-") || id == "file-drop-zone" || id == "file-notice";
}

// Elements after which the card ends.
bool closes_box(const std::string& id) {
  return id == "file-skip-summary" || id == "file-io" || id == "batch-panel";
}

// Small muted lines.
bool is_muted(const std::string& id) {
  return id == "file-encoding" || id == "file-eta" || id == "file-pdf-note" || id == "file-result-notes" ||
         id == "file-requirement" || id == "batch-save-hint" || id == "file-formats" ||
         id == "batch-summary" || id.starts_with("batch-note-") || id == "file-notice-details-text" ||
         id == "file-skip-summary" || id == "batch-skip-summary" || id == "file-workbook-estimate" ||
         id == "file-workbook-long" || id == "file-detected-language" || id == "file-prompt-hint" ||
         id.starts_with("batch-details-") || id.starts_with("batch-pdf-note-") || id == "batch-pdf-format";
}

// Whether the row holds the loaded file's name part (its buttons follow at the right end).
bool is_file_part(const FlowLayout* row) {
  for (int i = 0; i < row->count(); ++i)
    if (QWidget* w = row->itemAt(i)->widget(); w && w->objectName() == "file-part") return true;
  return false;
}

// One line of text cut with "…" at its end when it is wider than the label (which can shrink to
// nothing); the whole text is then its tooltip.
class ElidingLabel : public QLabel {
 public:
  using QLabel::QLabel;
  QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }
  // Wide enough for the text's advance, which the text's bounding box may fall short of.
  QSize sizeHint() const override {
    const QMargins m = contentsMargins();
    return {fontMetrics().horizontalAdvance(text()) + m.left() + m.right() + 2 * margin(),
            QLabel::sizeHint().height()};
  }

 protected:
  // The tooltip follows what the last drawing showed.
  void paintEvent(QPaintEvent* event) override {
    const QRect area = contentsRect();
    if (fontMetrics().horizontalAdvance(text()) <= area.width()) {
      setToolTip({});
      QLabel::paintEvent(event);
      return;
    }
    setToolTip(text());
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter,
                     fontMetrics().elidedText(text(), Qt::ElideRight, area.width()));
  }
};

// Word-wrapped text that prefers its width on one line (a wrapped QLabel prefers a balanced
// block of a few lines), so that a row keeps it on one line wherever that fits.
class WrappedLabel : public QLabel {
 public:
  explicit WrappedLabel(QWidget* parent) : QLabel(parent) { setWordWrap(true); }
  QSize sizeHint() const override {
    const QMargins m = contentsMargins();
    const int width = fontMetrics().horizontalAdvance(text()) + m.left() + m.right() + 2 * margin();
    return {width, heightForWidth(width)};
  }
};

// The second press of a double click does not click again: one stop is asked for.
class SingleClick : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject*, QEvent* event) override { return event->type() == QEvent::MouseButtonDblClick; }
};

}  // namespace

void apply_option_look(QWidget* button) {
  // The chosen option stands out in the light and the dark palette alike, also while the
  // options are locked after a run.
  const QString look =
      QStringLiteral(
          "QPushButton { padding: 4px 12px; border: 1px solid palette(mid); border-radius: 4px;"
          " background: palette(button); }"
          "QPushButton:checked { background: palette(highlight); color: palette(highlighted-text);"
          " border-color: palette(highlight); }"
          "QPushButton:disabled { color: %1; }"
          "QPushButton:checked:disabled { background: palette(midlight); color: palette(button-text);"
          " border-color: palette(highlight); }")
          .arg(disabled_button_text(button));
  if (button->styleSheet() != look) button->setStyleSheet(look);
}

FileTab::FileTab(std::function<void(const std::string&)> clicked, QWidget* parent)
    : QWidget(parent), clicked_(std::move(clicked)) {
  setObjectName("file-page");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  scroll_ = new QScrollArea(this);
  scroll_->setObjectName("file-scroll-area");
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  layout->addWidget(scroll_);
}

QWidget* FileTab::element(const std::string& id) const {
  auto found = widgets_.find(id);
  return found == widgets_.end() ? nullptr : found->second;
}

void FileTab::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if ((event->type() != QEvent::PaletteChange && event->type() != QEvent::FontChange) || redraw_pending_ ||
      shown_.empty())
    return;
  redraw_pending_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        redraw_pending_ = false;
        shown_.clear();
        const common::ElementList model = last_;
        apply(model);
      },
      Qt::QueuedConnection);
}

void FileTab::apply(const common::ElementList& model) {
  last_ = model;
  std::vector<std::string> ids;
  for (const common::Element& e : model.elements)
    if (e.visible) ids.push_back(e.id);
  if (ids != shown_) {
    shown_ = ids;
    rebuild(model);
  }
  for (const common::Element& e : model.elements)
    if (QWidget* w = element(e.id)) update(e, w);
}

void FileTab::rebuild(const common::ElementList& model) {
  widgets_.clear();
  if (body_) body_->deleteLater();
  body_ = new QWidget();
  const int rem = QFontInfo(font()).pixelSize();
  // The narrowest a line of wrapped text gets before the buttons after it go to a line of their own.
  const int text_basis = rem * 10;
  auto* column = new QVBoxLayout(body_);
  column->setContentsMargins(rem, rem, rem, rem);
  column->setSpacing(rem / 2);
  QVBoxLayout* target = column;  // where lines go: the column or the open box
  // The row that buttons join. Rows wrap: at a narrow width a row's buttons go onto further lines
  // instead of making the tab wider than the window.
  FlowLayout* row = nullptr;
  FlowLayout* options = nullptr;  // the PDF output choices of the batch, beside their label
  bool row_has_trailing = false;
  auto new_row = [&](QBoxLayout* into) {
    row = new FlowLayout(nullptr, rem / 2);
    into->addLayout(row);
    row_has_trailing = false;
    options = nullptr;
    return row;
  };
  bool empty_face = false;
  for (const common::Element& e : model.elements) {
    if (!e.visible) continue;
    if (e.id == "file-face") {
      empty_face = e.value == "empty";
      continue;
    }
    if (e.id == "file-scroll" || e.id == "file-result" || e.id == "batch-panel") {
      if (e.id == "file-result") {
        auto* line = new QFrame(body_);
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Sunken);
        target->addWidget(line);
      }
      row = nullptr;
      continue;
    }
    if (closes_box(e.id) || e.id.starts_with("batch-row-") || e.id == "add-files") target = column;
    QWidget* w = nullptr;
    if (e.id.ends_with("-model-card")) {
      auto* card =
          new ElementCard([this, id = e.id](const std::string& child) { clicked_(id + "/" + child); }, body_);
      card->setFrameShape(QFrame::StyledPanel);
      target->addWidget(card);
      w = card;
      row = nullptr;
    } else if (opens_box(e.id)) {
      auto* box = new QFrame(body_);
      box->setFrameShape(QFrame::StyledPanel);
      auto* inner = new QVBoxLayout(box);
      inner->setContentsMargins(rem, rem * 3 / 4, rem, rem * 3 / 4);
      inner->setSpacing(rem / 2);
      column->addWidget(box);
      w = box;
      target = inner;
      row = nullptr;
      if (e.id == "file-drop-zone") {
        box->setMinimumHeight(rem * 10);
        inner->addStretch();
        auto* prompt = new QLabel(box);
        prompt->setObjectName("file-drop-prompt");
        prompt->setAlignment(Qt::AlignCenter);
        prompt->setWordWrap(true);
        inner->addWidget(prompt);
        widgets_["file-drop-prompt"] = prompt;
        inner->addStretch();
      } else if (e.id.starts_with("batch-row-") || e.id == "file-notice") {
        auto* name = new WrappedLabel(box);
        name->setObjectName(qs(e.id + "-name"));
        widgets_[e.id + "-name"] = name;
        // The name keeps a line of its own where the state and the buttons do not fit beside
        // it; they then follow on the next lines, the buttons at the right end.
        new_row(inner)->add_growing(name, e.id.starts_with("batch-row-") ? QWIDGETSIZE_MAX : text_basis);
        if (e.id.starts_with("batch-row-")) {
          auto* state = new QLabel(box);
          state->setObjectName(qs(e.id + "-state"));
          widgets_[e.id + "-state"] = state;
          row->addWidget(state);
        }
      }
    } else if (e.id == "file-notice-file") {
      // The name of the file the notice is about heads the notice box.
      auto* label = new QLabel(body_);
      label->setWordWrap(true);
      label->setTextInteractionFlags(Qt::TextSelectableByMouse);
      QFont bold = label->font();
      bold.setWeight(QFont::DemiBold);
      label->setFont(bold);
      target->insertWidget(0, label);
      w = label;
    } else if (is_button(e)) {
      QAbstractButton* b = e.id == "remove-file" ? static_cast<QAbstractButton*>(new QToolButton(body_))
                                                 : new QPushButton(body_);
      if (e.id.starts_with("pdf-output-") || e.id.starts_with("batch-format-")) b->setCheckable(true);
      if (e.value == files::kStop) b->installEventFilter(new SingleClick(b));
      connect(b, &QAbstractButton::clicked, this, [this, id = e.id] { clicked_(id); });
      if (empty_face && e.id == "choose-file") {
        // The empty face's one button stands in the middle.
        auto* centred = new QHBoxLayout();
        centred->addStretch();
        centred->addWidget(b);
        centred->addStretch();
        target->addLayout(centred);
        row = nullptr;
      } else if (e.id.starts_with("batch-format-") && row) {
        // The choices flow beside their label, and below each other where they do not fit.
        if (!options) {
          auto* holder = new QWidget(body_);
          options = new FlowLayout(holder, rem / 2);
          row->add_growing(holder, 0);
        }
        options->addWidget(b);
      } else {
        if (!row || e.id.starts_with("pdf-output-0")) new_row(target);
        // The buttons after a line of text, and the row's last buttons, sit at its right end.
        const bool after_text = row->count() > 0 && !row_has_trailing &&
                                qobject_cast<QLabel*>(row->itemAt(row->count() - 1)->widget()) != nullptr;
        const bool at_end = e.id == "remove-file" || e.id == "save-file-as" || e.id == "reveal-file";
        if (row_has_trailing || after_text || at_end || is_file_part(row)) {
          // Every line they wrap onto keeps them at its right end too.
          row->add_trailing(b);
          row_has_trailing = true;
        } else {
          row->addWidget(b);
        }
      }
      w = b;
    } else if (is_progress(e.id)) {
      auto* bar = new QProgressBar(body_);
      bar->setTextVisible(false);
      bar->setMaximumHeight(rem / 2 + 2);
      if (e.id == "file-io") {
        auto* io_row = new QHBoxLayout();
        auto* label = new QLabel(body_);
        label->setObjectName("file-io-text");
        widgets_["file-io-text"] = label;
        io_row->addWidget(label);
        io_row->addWidget(bar, 1);
        target->addLayout(io_row);
      } else {
        target->addWidget(bar);
      }
      w = bar;
      row = nullptr;
    } else {
      auto* label = e.id == "file-name" ? new ElidingLabel(body_) : new QLabel(body_);
      label->setWordWrap(e.id != "file-name" && e.id != "file-eta" && e.id != "file-progress-status");
      label->setTextInteractionFlags(Qt::TextSelectableByMouse);
      // Sizes and colours that follow a change of the interface size or theme.
      if (is_muted(e.id)) {
        set_relative_font(*label, {.size = 0.875});
        label->setForegroundRole(QPalette::PlaceholderText);
      }
      if (e.id == "file-formats") label->setAlignment(Qt::AlignCenter);
      if (e.id == "file-drop-hint") {
        // Small, medium weight, in the accent colour for text.
        set_relative_font(*label, {.size = 0.875, .weight = QFont::Medium});
        label->setForegroundRole(QPalette::Link);
      }
      if (e.id == "file-eta" && row) {
        // The remaining time sits at the right end of the progress header.
        row->add_trailing(label);
        row_has_trailing = true;
      } else if (e.id == "file-name") {
        // A line opens a row that the buttons after it join: here the file part, which takes the
        // row's free width; the buttons go below it where the whole name would not fit beside them,
        // and the name is cut only where it does not fit a line of its own.
        auto* part = new QWidget(body_);
        part->setObjectName("file-part");
        auto* part_row = new QHBoxLayout(part);
        part_row->setContentsMargins(0, 0, 0, 0);
        part_row->setSpacing(rem * 3 / 4);
        auto* icon = new QLabel(part);
        icon->setObjectName("file-icon");
        const QColor accent = palette().color(QPalette::Link);
        icon->setPixmap(shell::asset_icon("icons/file-text.svg", accent).pixmap(rem * 3 / 2, rem * 3 / 2));
        icon->setFixedSize(40, 40);
        icon->setAlignment(Qt::AlignCenter);
        QColor tint = accent;
        tint.setAlphaF(0.12f);
        icon->setStyleSheet(QStringLiteral("background: rgba(%1,%2,%3,%4); border-radius: 8px;")
                                .arg(tint.red())
                                .arg(tint.green())
                                .arg(tint.blue())
                                .arg(tint.alphaF()));
        part_row->addWidget(icon);
        QFont bold = label->font();
        bold.setWeight(QFont::DemiBold);
        label->setFont(bold);
        label->setParent(part);
        part_row->addWidget(label, 1);
        new_row(target)->add_growing(part, QWIDGETSIZE_MAX);
      } else if (e.id == "file-result-status") {
        // Small, medium weight, after the accent icon of a translated result; the text takes
        // the row's free width, so that a long status wraps only at the buttons after it.
        auto* icon = new QLabel(body_);
        icon->setObjectName("file-result-icon");
        widgets_["file-result-icon"] = icon;
        new_row(target)->addWidget(icon);
        set_relative_font(*label, {.size = 0.875, .weight = QFont::Medium});
        row->add_growing(label, text_basis);
      } else {
        new_row(target)->add_growing(label, text_basis);
      }
      w = label;
    }
    w->setObjectName(qs(e.id));
    widgets_[e.id] = w;
  }
  column->addStretch();
  scroll_->setWidget(body_);
}

void FileTab::update(const common::Element& e, QWidget* w) {
  w->setEnabled(e.enabled);
  const QString label = qs(e.label);
  if (auto* b = qobject_cast<QAbstractButton*>(w)) {
    if (e.id == "remove-file") {
      b->setToolTip(label);
      b->setAccessibleName(label);
      b->setIcon(shell::asset_icon("icons/x.svg", palette().color(QPalette::ButtonText)));
    } else {
      QString shown = label;
      shown.replace('&', "&&");
      if (b->text() != shown) b->setText(shown);
      b->setAccessibleName(label);
    }
    if (b->isCheckable()) {
      b->setChecked(e.selected);
      apply_option_look(b);
    } else {
      apply_accent_look(b, e.value == files::kAccent && e.enabled);
    }
  } else if (auto* bar = qobject_cast<QProgressBar*>(w)) {
    if (e.value == "busy") bar->setRange(0, 0);
    else {
      bar->setRange(0, 100);
      bar->setValue(
          static_cast<int>(common::amount_in(e, common::Element::Amount::Unit::Percent).value_or(0)));
    }
    if (e.id == "file-io")
      if (QWidget* text = element("file-io-text")) static_cast<QLabel*>(text)->setText(label);
  } else if (auto* text = qobject_cast<QLabel*>(w)) {
    if (text->text() != label) text->setText(label);
    if (e.id == "file-result-status")
      if (auto* icon = static_cast<QLabel*>(element("file-result-icon"))) {
        const int size = QFontInfo(text->font()).pixelSize();
        icon->setPixmap(
            e.value.empty()
                ? QPixmap()
                : shell::asset_icon(e.value, palette().color(QPalette::Link)).pixmap(size, size));
        icon->setVisible(!e.value.empty());
      }
  } else if (auto* card = qobject_cast<ElementCard*>(w)) {
    if (card_source_) card->apply(card_source_(e.id));
  } else if (auto* frame = qobject_cast<QFrame*>(w)) {
    if (QWidget* name = element(e.id + "-name")) static_cast<QLabel*>(name)->setText(label);
    if (QWidget* state = element(e.id + "-state")) static_cast<QLabel*>(state)->setText(qs(e.value));
    if (QWidget* prompt = element("file-drop-prompt"); prompt && e.id == "file-drop-zone")
      static_cast<QLabel*>(prompt)->setText(label);
    const bool tinted = e.selected || (e.id == "file-notice" && e.value == "tinted");
    frame->setAutoFillBackground(tinted);
    QPalette p = frame->palette();
    QColor tint = palette().color(QPalette::Highlight);
    tint.setAlphaF(e.id == "file-notice" ? 0.08f : 0.1f);
    QColor base = palette().color(QPalette::Window);
    const float a = tint.alphaF();
    p.setColor(QPalette::Window, QColor::fromRgbF(base.redF() * (1 - a) + tint.redF() * a,
                                                  base.greenF() * (1 - a) + tint.greenF() * a,
                                                  base.blueF() * (1 - a) + tint.blueF() * a));
    frame->setPalette(p);
  }
}

}  // namespace tolvane::ui
