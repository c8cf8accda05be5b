/*
 * Shows the settings as a scrolling page that is thrown away and rebuilt after a change, instead
 * of updating its widgets in place. render_settings turns the shell's settings, its status values
 * and the dialog's own state_ into a flat list of elements, and build makes widgets from that
 * list. Handlers recognise a control by its string id, write through the shell's setting functions
 * and ask for a redraw, which reads the values back from the shell. That redraw waits for the
 * event loop, because it deletes the very widgets whose signals ask for it.
 */
#include "app/ui/shell/settings_dialog.hpp"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <charconv>

#include "app/i18n/i18n.hpp"
#include "app/shell/root_view.hpp"
#include "app/ui/common/qt_text.hpp"
#include "app/ui/shell/dialogs.hpp"
#include "app/ui/shell/icons.hpp"
#include "app/ui/shell/main_window.hpp"
#include "app/ui/shell/shell.hpp"

namespace tolvane::shell {

namespace {

using Kind = SettingsElement::Kind;
using ui::qs;

// The whole text must be a number that fits T: "12" gives 12, while "", "12a" and, for
// std::uint16_t, "70000" give nullopt.
template <typename T>
std::optional<T> number(const std::string& text) {
  T value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A wrapped label at nine tenths of the normal font size, moved right by 24 pixels for each level
// of indent. It gets an object name only when the element has an id.
QLabel* note_label(const SettingsElement& e, QWidget* parent, const QColor& color) {
  auto* label = new QLabel(qs(e.text), parent);
  label->setWordWrap(true);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
  QFont font = label->font();
  font.setPointSizeF(font.pointSizeF() * 0.9);
  label->setFont(font);
  label->setContentsMargins(e.indent * 24, 0, 0, 0);
  if (!e.id.empty()) label->setObjectName(qs(e.id));
  return label;
}

}  // namespace

// The shell is held by reference and must outlive the dialog. Only the scroll area's body is
// rebuilt later; the close button and the outer layout made here stay for the dialog's whole life.
SettingsDialog::SettingsDialog(Shell& shell, QWidget* parent) : QDialog(parent), shell_(shell) {
  setObjectName("settings-dialog");
  setAttribute(Qt::WA_DeleteOnClose);
  auto* outer = new QVBoxLayout(this);
  scroll_ = new QScrollArea(this);
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  outer->addWidget(scroll_);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  auto* close = new QPushButton(QString::fromStdString(i18n::text("toolkit.Dialog.ok")), this);
  close->setObjectName("settings-close");
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  buttons->addWidget(close);
  outer->addLayout(buttons);
  connect(&shell_, &Shell::babeldoc_status_changed, this, [this] { later_redraw(); });
  redraw();
}

// Resizes only when the interface scale differs from the one last sized for, so that a size the
// user dragged survives ordinary redraws. The empty sized_for_ marks the first call, the one that
// also picks a height.
void SettingsDialog::fit_to_scale() {
  const std::uint16_t scale = shell_.settings().ui_scale;
  if (sized_for_ == scale) return;
  const bool first = !sized_for_;
  sized_for_ = scale;
  const int width = static_cast<int>(settings_window_width(scale));
  QWidget* over = parentWidget();
  QScreen* screen = over != nullptr ? over->screen() : QApplication::primaryScreen();
  QRect available = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1400, 900);
  // A window already shown keeps its height.
  const int height = first ? std::min(available.height() - 80, 760) : this->height();
  // On a screen with 1040 usable pixels of height the first height is min(960, 760) = 760; with
  // 768 it is 688. The width leaves at least 40 pixels of the screen free.
  resize(std::min(width, available.width() - 40), height);
}

void SettingsDialog::later_redraw() {
  // Runs after the current signal handler has returned, so the sender is not deleted while it is
  // still emitting. With the dialog as context, a pending redraw is dropped when the dialog goes
  // first.
  QTimer::singleShot(0, this, [this] { redraw(); });
}

void SettingsDialog::redraw() {
  // Focus and scroll position are read before the old body is deleted. The focus is remembered by
  // object name, since the widget itself will be replaced by a new one carrying the same id.
  QString focused = QApplication::focusWidget() != nullptr && isAncestorOf(QApplication::focusWidget())
                        ? QApplication::focusWidget()->objectName()
                        : QString();
  int scrolled = scroll_->verticalScrollBar() != nullptr ? scroll_->verticalScrollBar()->value() : 0;
  auto* body = new QWidget();
  body->setObjectName("settings-body");
  auto* layout = new QVBoxLayout(body);
  layout->setSpacing(8);
  build(layout);
  layout->addStretch(1);
  scroll_->setWidget(body);  // deletes the earlier body
  fit_to_scale();
  scroll_->verticalScrollBar()->setValue(scrolled);
  if (!focused.isEmpty()) {
    // Finds nothing when the control is no longer on the page, or when the focus was on the close
    // button, which is outside the body and was not touched.
    if (auto* again = body->findChild<QWidget*>(focused)) again->setFocus();
  }
}

// Walks the elements in order and adds their widgets to the layout. Most elements stand alone; a
// Label also consumes the controls right after it and moves the index past them.
void SettingsDialog::build(QVBoxLayout* layout) {
  std::vector<SettingsElement> elements =
      render_settings(shell_.settings(), state_, shell_.clipboard_error(), shell_.babeldoc_status(),
                      shell_.main_view() ? shell_.main_view()->settings_model_facts() : std::nullopt,
                      shell_.tray_available());
  // The layout was created on the body, so widgets parented to it are deleted together with it at
  // the next redraw.
  QWidget* body = layout->parentWidget();
  const QColor muted = palette().color(QPalette::PlaceholderText);
  // A dark window background gets the pale red, a light one the deep red, so that errors stay
  // readable in both themes.
  const QColor error = palette().color(QPalette::Window).lightness() < 128 ? QColor(0xff, 0x8a, 0x80)
                                                                           : QColor(0xc6, 0x28, 0x28);
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const SettingsElement& e = elements[i];
    switch (e.kind) {
      case Kind::Title: setWindowTitle(qs(e.text)); break;
      case Kind::Heading: {
        auto* heading = new QLabel(qs(e.text), body);
        QFont font = heading->font();
        font.setBold(true);
        heading->setFont(font);
        QPalette p = heading->palette();
        p.setColor(QPalette::WindowText, muted);
        heading->setPalette(p);
        // A heading that directly follows the title, at index 1, gets no extra gap above it.
        if (i > 1) layout->addSpacing(10);
        layout->addWidget(heading);
        break;
      }
      case Kind::Label: {
        // A label with the controls that follow it, in one row: label left, controls right.
        auto* row = new QHBoxLayout();
        auto* label = new QLabel(qs(e.text), body);
        row->addWidget(label);
        row->addStretch(1);
        // j runs ahead over the controls that belong in this row and stops at the first element of
        // another sort. Text and Button elements join only with the ids tested here; others get a
        // line of their own.
        std::size_t j = i + 1;
        bool first_control = true;
        while (j < elements.size() &&
               (elements[j].kind == Kind::Select || elements[j].kind == Kind::Choice ||
                (elements[j].kind == Kind::Text && elements[j].id == "model-line") ||
                (elements[j].kind == Kind::Button && elements[j].id == "settings-models"))) {
          const SettingsElement& c = elements[j];
          if (c.kind == Kind::Select) {
            if (!first_control) {
              auto* arrow = new QLabel(body);
              arrow->setPixmap(asset_icon("icons/arrow-left-right.svg", palette().color(QPalette::WindowText))
                                   .pixmap(18, 18));
              row->addWidget(arrow);
            }
            auto* combo = new QComboBox(body);
            combo->setObjectName(qs(c.id));
            bool wide_text = false;
            for (const std::string& item : c.items) {
              const QString text = qs(item);
              combo->addItem(text);
              // One character from 0x2E80 upwards in one item is enough to widen the combo, such
              // as 既 (U+65E2).
              for (QChar ch : text) wide_text = wide_text || ch.unicode() >= 0x2E80;
            }
            combo->setCurrentIndex(c.selected);
            // Full-width characters come from a fallback font whose advances the combo's own size
            // hint underestimates: one full-width character of room keeps "100%（既定）" whole.
            if (wide_text)
              combo->setMinimumWidth(combo->sizeHint().width() +
                                     combo->fontMetrics().horizontalAdvance(QChar(0x3000)));
            combo->setAccessibleName(label->text());
            // With two combos in a row both get the label's text as accessible name, but the buddy
            // is the last one, because each call replaces the earlier.
            label->setBuddy(combo);
            std::string id = c.id;
            std::vector<std::string> values = c.values;
            // activated is sent for the user's choice only, not for setCurrentIndex. The id and
            // values are copied because the element list is gone once build returns.
            connect(combo, &QComboBox::activated, this, [this, id, values](int index) {
              if (index >= 0 && static_cast<std::size_t>(index) < values.size()) on_select(id, values[index]);
            });
            row->addWidget(combo);
          } else if (c.kind == Kind::Choice) {
            // The first Choice builds the buttons for the entire run; the ones after it only
            // advance j. With choices at 5, 6 and 7, all three buttons are made at 5 and get the
            // group ids 0, 1 and 2.
            if (first_control) {
              auto* group = new QButtonGroup(body);
              group->setExclusive(true);
              auto* holder = new QWidget(body);
              holder->setObjectName(qs(e.id));
              auto* buttons = new QHBoxLayout(holder);
              buttons->setContentsMargins(0, 0, 0, 0);
              buttons->setSpacing(0);
              // The chosen theme stands out in the light and the dark palette alike.
              holder->setStyleSheet(
                  "QPushButton { padding: 4px 14px; border: 1px solid palette(mid); background: "
                  "palette(button); }"
                  "QPushButton:checked { background: palette(highlight); color: palette(highlighted-text);"
                  " border-color: palette(highlight); }");
              int index = 0;
              for (std::size_t k = j; k < elements.size() && elements[k].kind == Kind::Choice; ++k, ++index) {
                auto* button = new QPushButton(qs(elements[k].text), holder);
                button->setObjectName(qs(elements[k].id));
                button->setCheckable(true);
                button->setChecked(elements[k].on);
                group->addButton(button, index);
                buttons->addWidget(button);
              }
              // The handler receives the button's position in the run, so the order of the Choice
              // elements decides which theme is meant.
              connect(group, &QButtonGroup::idClicked, this, [this](int index) {
                on_theme_clicked(shell_, index);
                later_redraw();
              });
              row->addWidget(holder);
            }
          } else if (c.kind == Kind::Text) {
            auto* text = new QLabel(qs(c.text), body);
            text->setObjectName(qs(c.id));
            row->addWidget(text);
          } else {
            auto* button = new QPushButton(qs(c.text), body);
            button->setObjectName(qs(c.id));
            std::string id = c.id;
            connect(button, &QPushButton::clicked, this, [this, id] { on_button(id); });
            row->addWidget(button);
          }
          first_control = false;
          ++j;
        }
        // No control followed, so the label stands alone. Deleting the row does not delete the
        // label, which is a child of the body, so it is removed separately.
        if (j == i + 1) {
          delete row;
          label->setParent(nullptr);
          delete label;
          auto* plain = new QLabel(qs(e.text), body);
          layout->addWidget(plain);
        } else {
          layout->addLayout(row);
        }
        // The loop's own increment then lands on j. A label at 4 with controls at 5 and 6 leaves j
        // at 7 and i at 6, and the walk goes on at 7.
        i = j - 1;
        break;
      }
      case Kind::Note: layout->addWidget(note_label(e, body, muted)); break;
      case Kind::Error: layout->addWidget(note_label(e, body, error)); break;
      case Kind::Text: {
        auto* text = new QLabel(qs(e.text), body);
        if (!e.id.empty()) text->setObjectName(qs(e.id));
        text->setContentsMargins(e.indent * 24, 0, 0, 0);
        layout->addWidget(text);
        break;
      }
      case Kind::Switch: {
        auto* box = new QCheckBox(qs(e.text), body);
        box->setObjectName(qs(e.id));
        box->setChecked(e.on);
        std::string id = e.id;
        // Connected after setChecked, so that drawing the stored state does not write the setting
        // again.
        connect(box, &QCheckBox::toggled, this, [this, id](bool on) {
          if (id == "double-copy") set_double_copy_setting(shell_, on);
          if (id == "resident") set_resident_setting(shell_, on);
          if (id == "sync-scroll") set_sync_scroll_setting(shell_, on);
          later_redraw();
        });
        layout->addWidget(box);
        break;
      }
      case Kind::Button: {
        auto* button = new QPushButton(qs(e.text), body);
        button->setObjectName(qs(e.id));
        button->setEnabled(e.enabled);
        std::string id = e.id;
        connect(button, &QPushButton::clicked, this, [this, id] { on_button(id); });
        auto* row = new QHBoxLayout();
        row->setContentsMargins(e.indent * 24, 0, 0, 0);
        row->addWidget(button);
        row->addStretch(1);
        layout->addLayout(row);
        break;
      }
      case Kind::Disclosure: {
        auto* header = new QToolButton(body);
        header->setObjectName(qs(e.id));
        header->setText(qs(e.text));
        header->setArrowType(e.on ? Qt::DownArrow : Qt::RightArrow);
        header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        header->setAutoRaise(true);
        header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        std::string id = e.id;
        // The open or closed state lives in state_, not in the header, because the header is
        // replaced by the redraw that shows or hides the section.
        connect(header, &QToolButton::clicked, this, [this, id] {
          if (id == "settings-about") state_.about_expanded = !state_.about_expanded;
          if (id == "settings-advanced") state_.advanced_expanded = !state_.advanced_expanded;
          later_redraw();
        });
        layout->addSpacing(6);
        layout->addWidget(header);
        break;
      }
      case Kind::Select:
      case Kind::Choice: break;  // drawn with their label
    }
  }
}

void SettingsDialog::on_select(const std::string& id, const std::string& value) {
  // For the language pair an empty value means no fixed choice and is passed on as nullopt.
  std::optional<std::string> code = value.empty() ? std::nullopt : std::optional<std::string>(value);
  const Settings& settings = shell_.settings();
  if (id == "pair-user") on_pair_user_selected(shell_, code);
  if (id == "pair-other") on_pair_other_selected(shell_, code);
  if (id == "ui-language") {
    // The range is checked before the cast, so "-1", "11" or text that is no number changes
    // nothing.
    if (auto n = number<int>(value); n && *n >= 0 && *n <= 10)
      on_ui_language_selected(shell_, static_cast<UiLanguage>(*n));
  }
  if (id == "ui-scale") {
    if (auto n = number<std::uint16_t>(value)) on_ui_scale_selected(shell_, *n);
  }
  if (id == "chunk-tokens") {
    // Both token limits are set in one call, so the one not being edited is passed on with its
    // current value.
    if (auto n = number<std::uint64_t>(value))
      set_document_token_limits(shell_, *n, settings.document.history_tokens);
  }
  if (id == "history-tokens") {
    if (auto n = number<std::uint64_t>(value))
      set_document_token_limits(shell_, settings.document.chunk_tokens, *n);
  }
  later_redraw();
}

void SettingsDialog::on_button(const std::string& id) {
  if (id == "settings-models") {
    // There may be no main view; the button then does nothing.
    if (RootView* view = shell_.main_view()) view->open_models();
  } else if (id == "about") {
    show_about_dialog(shell_, *this);
  } else if (id == "babeldoc-choose") {
    // One existing file, no folders; the prompt is the button's own text.
    auto* panel = new QFileDialog(this);
    panel->setObjectName("babeldoc-open-panel");
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setFileMode(QFileDialog::ExistingFile);
    panel->setWindowTitle(QString::fromStdString(i18n::text("settings.babeldoc_choose")));
    panel->setLabelText(QFileDialog::Accept, QString::fromStdString(i18n::text("settings.babeldoc_choose")));
    // open() below returns at once and the choice arrives here later. A cancelled panel sends no
    // files, which leaves the engine as it was.
    connect(panel, &QFileDialog::filesSelected, this, [this](const QStringList& files) {
      if (files.isEmpty()) return;
      choose_babeldoc_engine(shell_, std::filesystem::path(files.front().toStdString()));
      later_redraw();
    });
    panel->open();
  } else if (id == "babeldoc-remove") {
    forget_babeldoc_engine(shell_);
    later_redraw();
  } else if (id == "settings-reset") {
    auto* confirm = new QMessageBox(
        QMessageBox::Question, QString::fromStdString(i18n::text("settings.reset_title")),
        QString::fromStdString(i18n::text("settings.reset_body")), QMessageBox::NoButton, this);
    confirm->setObjectName("reset-confirmation");
    confirm->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* ok =
        confirm->addButton(QString::fromStdString(i18n::text("settings.reset_ok")), QMessageBox::AcceptRole);
    ok->setObjectName("reset-ok");
    QPushButton* cancel =
        confirm->addButton(QString::fromStdString(i18n::text("models.cancel")), QMessageBox::RejectRole);
    cancel->setObjectName("reset-cancel");
    // Enter falls on cancel, so a reset needs a deliberate choice. Only the ok button is
    // connected; closing the box in another way changes nothing.
    confirm->setDefaultButton(cancel);
    connect(ok, &QPushButton::clicked, this, [this] {
      reset_settings(shell_);
      later_redraw();
    });
    confirm->open();
  }
}

// Returns while the dialog is still open. The dialog deletes itself on closing, so the pointer is
// valid only until then and the caller must not delete it afterwards.
SettingsDialog* open_settings_dialog(Shell& shell, QWidget& over) {
  auto* dialog = new SettingsDialog(shell, &over);
  dialog->open();
  return dialog;
}

void show_settings_dialog(Shell& shell, MainWindow& window) { open_settings_dialog(shell, window); }

}  // namespace tolvane::shell
