/*
 * Builds the dialogs that stand between the user and lost file work, and the one that lists slide
 * texts for review. Closing starts with an answer computed elsewhere, which leads to the recovery
 * dialog, the unsaved dialog or a plain close question. The action to carry out later is stored in
 * the view's files context before its dialog opens, and the buttons take it from there. The
 * dialogs open without blocking, so results arrive through button callbacks, which reach the view
 * by a weak handle.
 */
#include "app/ui/files/file_dialogs.hpp"

#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

#include "app/files/batch_panel.hpp"
#include "app/files/external_pdf_close.hpp"
#include "app/files/powerpoint_review.hpp"
#include "app/files/texts.hpp"
#include "app/files/tab_input.hpp"
#include "app/i18n/i18n.hpp"
#include "app/ui/files/file_tab.hpp"
#include "app/ui/shell/icons.hpp"

namespace tolvane::ui {

namespace {

QString tr_text(std::string_view key, std::initializer_list<i18n::Arg> args = {}) {
  const std::string t = i18n::text(key, args);
  return QString::fromUtf8(t.data(), static_cast<qsizetype>(t.size()));
}

QDialog* new_dialog(QWidget* window, const char* id, const QString& title) {
  auto* dialog = new QDialog(window);
  dialog->setObjectName(id);
  // The dialog deletes itself once closed, so a caller must not keep the returned pointer beyond
  // that without a guard.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle(title);
  dialog->setModal(true);
  return dialog;
}

QPushButton* add_button(QDialog* dialog, QHBoxLayout* row, const char* id, const QString& label, bool accent,
                        std::function<void()> action) {
  auto* b = new QPushButton(label, dialog);
  b->setObjectName(id);
  apply_accent_look(b, accent);
  // The accented button is also the one Enter presses.
  if (accent) b->setDefault(true);
  QObject::connect(b, &QPushButton::clicked, dialog, [dialog, action = std::move(action)] {
    // The dialog closes before the action runs, so an action that opens a further dialog does not
    // stack it on this one. Deletion is deferred to the event loop, which keeps this lambda and
    // its captures alive until the action returns.
    dialog->close();
    if (action) action();
  });
  row->addWidget(b);
  return b;
}

// The dialog acts on the view only while the view is alive.
std::function<void()> on_view(view::TranslatorView& view, std::function<void(view::TranslatorView&)> action) {
  // The callback may run long after the dialog was built, so it holds a weak handle and not the
  // reference. If the handle has expired or the pointer in it is null, the click only closes the
  // dialog.
  std::weak_ptr<view::TranslatorView*> weak = view.weak();
  return [weak, action = std::move(action)] {
    const auto self = weak.lock();
    if (self && *self) action(**self);
  };
}

}  // namespace

// Returns the dialog it opened, or null when the batch panel's request returns false and there is
// nothing to show. The quit flag travels with every path, so the later close still knows whether
// the whole application is to end.
QDialog* show_close_dialog(QWidget* window, view::TranslatorView& view, files::CloseAnswer answer, bool quit) {
  if (answer == files::CloseAnswer::AskRecovery) {
    // The held batch translation: the close is the batch panel's action, put to the user in
    // the recovery dialog.
    if (!files::batch_panel::request_panel_action(view.files_context(), files::panel_action::CloseAfterExternalRun{quit}))
      return nullptr;
    // The request comes first because the recovery dialog's buttons act on the recovery action
    // kept in the batch state.
    return show_recovery_dialog(window, view);
  }
  if (answer == files::CloseAnswer::AskUnsaved) {
    // Stored before the dialog opens, since its buttons work on this pending action and are not
    // given one themselves.
    view.files_context().pending_file_action = files::pending_action::Close{quit};
    return show_unsaved_dialog(window, view);
  }
  // While input or output is under way, the dialog offers only to continue; the button that
  // cancels the work is left out.
  const bool io = answer == files::CloseAnswer::WaitForIo;
  // The batch wording needs both a running batch and at least one job; otherwise the texts for a
  // single file are used.
  const bool batch = view.files_context().run.batch_running() && !view.files_context().batch.jobs.empty();
  auto* dialog =
      new_dialog(window, "close-dialog", tr_text(batch ? "files.batch_close" : "files.close_title"));
  auto* column = new QVBoxLayout(dialog);
  auto* title = new QLabel(tr_text(batch ? "files.batch_close" : "files.close_title"), dialog);
  QFont bold = title->font();
  bold.setWeight(QFont::DemiBold);
  title->setFont(bold);
  column->addWidget(title);
  auto* body = new QLabel(tr_text(io ? "files.wait_for_io" : "files.close_body"), dialog);
  body->setObjectName("close-body");
  body->setWordWrap(true);
  column->addWidget(body);
  auto* row = new QHBoxLayout();
  row->addStretch();
  // The empty action makes this button close the dialog and change nothing.
  add_button(dialog, row, "continue-file", tr_text("files.continue"), false, {});
  if (!io) {
    // The guarded pointer turns null if the window is destroyed, and it is tested after the work
    // was told to stop. If the close cannot follow, the answer is computed afresh, as stopping may
    // have changed it: an answer of AskUnsaved, for example, now leads to the unsaved dialog.
    QPointer<QWidget> parent(window);
    add_button(dialog, row, "cancel-close-file", tr_text("files.cancel_close"), false,
               on_view(view, [parent, quit](view::TranslatorView& v) {
                 // The work stops; the close follows at once, or once the external run has ended.
                 if (!files::external_pdf::close_after_run(v.files_context(), quit) && parent)
                   show_close_dialog(parent, v, files::close_answer(v.files_context()), quit);
               }));
  }
  column->addLayout(row);
  dialog->open();
  return dialog;
}

namespace {

// The dialog of an unsaved translation ("You have an unsaved translation.") with its title
// line; its column is the dialog's layout.
QDialog* unsaved_translation_dialog(QWidget* window, const char* id, const char* title_id) {
  auto* dialog = new_dialog(window, id, tr_text("files.unsaved"));
  // Wide enough for the window manager to show the title whole beside its buttons.
  dialog->setMinimumWidth(QFontInfo(dialog->font()).pixelSize() * 26);
  // The callers cast the dialog's layout back to this type to add their rows, so it has to stay a
  // vertical box.
  auto* column = new QVBoxLayout(dialog);
  auto* title = new QLabel(tr_text("files.unsaved"), dialog);
  title->setObjectName(title_id);
  column->addWidget(title);
  return dialog;
}

}  // namespace

QDialog* show_unsaved_dialog(QWidget* window, view::TranslatorView& view) {
  QDialog* dialog = unsaved_translation_dialog(window, "unsaved-dialog", "unsaved-title");
  auto* column = static_cast<QVBoxLayout*>(dialog->layout());
  auto* row = new QHBoxLayout();
  row->addStretch();
  // Each button takes the pending action once: Cancel drops it, "Discard and continue" carries
  // it out, Save carries it out once the result is saved.
  add_button(dialog, row, "cancel-selection", tr_text("files.cancel_selection"), false,
             on_view(view, [](view::TranslatorView& v) { v.files_context().pending_file_action.reset(); }));
  add_button(dialog, row, "discard-selection", tr_text("files.discard_continue"), false,
             on_view(view, [](view::TranslatorView& v) { files::tab_input::discard_then_carry_out(v.files_context()); }));
  // Saving is the default, so pressing Enter does not discard the translation.
  add_button(dialog, row, "save-selection", tr_text("files.save"), true,
             on_view(view, [](view::TranslatorView& v) { files::tab_input::save_then_carry_out(v.files_context()); }));
  column->addLayout(row);
  dialog->open();
  return dialog;
}

QDialog* show_recovery_dialog(QWidget* window, view::TranslatorView& view) {
  QDialog* dialog = unsaved_translation_dialog(window, "recovery-dialog", "recovery-title");
  auto* column = static_cast<QVBoxLayout*>(dialog->layout());
  // The file is named only when a translation is held; without one the dialog goes straight on to
  // its buttons.
  if (view.files_context().batch.held_translation) {
    const std::string name = files::short_path_text(view.files_context().batch.held_translation->file.path);
    auto* file = new QLabel(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())), dialog);
    file->setObjectName("recovery-file");
    column->addWidget(file);
  }
  // An extra line tells the user that going on also stops work.
  if (files::batch_panel::recovery_asks_to_stop(view.files_context())) {
    auto* stop = new QLabel(tr_text("files.batch_close"), dialog);
    stop->setObjectName("recovery-stop");
    column->addWidget(stop);
  }
  auto* row = new QHBoxLayout();
  row->addStretch();
  add_button(dialog, row, "cancel-recovery", tr_text("files.cancel_selection"), false,
             on_view(view, [](view::TranslatorView& v) { v.files_context().batch.recovery_action.reset(); }));
  add_button(dialog, row, "discard-recovery", tr_text("files.discard_continue"), false,
             on_view(view, [](view::TranslatorView& v) {
               // The action is moved out of the state before it is performed, so it runs at most
               // once and a new one stored meanwhile is not wiped afterwards.
               if (auto action = std::exchange(v.files_context().batch.recovery_action, std::nullopt))
                 files::batch_panel::perform_panel_action(v.files_context(), *action, false);
             }));
  add_button(dialog, row, "save-recovery", tr_text("files.save_as"), true,
             on_view(view, [](view::TranslatorView& v) {
               auto action = std::exchange(v.files_context().batch.recovery_action, std::nullopt);
               // The save runs only while a translation is still held, and it is given the action
               // to go on with. The id ties the save to that translation.
               if (action && v.files_context().batch.held_translation)
                 files::batch_panel::save_held_translation_as(v.files_context(), v.files_context().batch.held_translation->id, std::move(action));
             }));
  column->addLayout(row);
  dialog->open();
  return dialog;
}

// Takes the items by value because it sorts them; an empty list still opens the dialog, with no
// blocks in it.
QDialog* show_slide_review(QWidget* window, view::TranslatorView& view,
                           std::vector<files::SlideReviewItem> items) {
  namespace review = files::powerpoint_review;
  // Sorting comes before the loop, so the numbers in the object names follow the order on screen:
  // the block at the top is pptx-frame-0.
  review::sort_items(items);
  auto* dialog = new_dialog(window, "powerpoint-review-dialog", tr_text("files.pptx_review_title"));
  dialog->resize(680, 480);
  auto* column = new QVBoxLayout(dialog);
  auto* scroll = new QScrollArea(dialog);
  scroll->setObjectName("powerpoint-review-scroll");
  scroll->setWidgetResizable(true);
  scroll->setMaximumHeight(480);
  // Created without a parent, since the scroll area takes ownership when the body is set as its
  // widget below.
  auto* body = new QWidget();
  auto* list = new QVBoxLayout(body);
  // Margins and gaps follow the font: 16 pixels give 8, and 15 give 7 by integer division.
  const int rem = QFontInfo(dialog->font()).pixelSize();
  list->setContentsMargins(rem / 2, rem / 2, rem / 2, rem / 2);
  list->setSpacing(rem / 2);
  const QColor overflow = dialog->palette().color(QPalette::Link);
  const QColor muted = dialog->palette().color(QPalette::PlaceholderText);
  // Changes one role in a copy of the label's palette, so its other colours stay as they are.
  const auto coloured = [](QLabel* label, const QColor& colour) {
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, colour);
    label->setPalette(p);
  };
  for (std::size_t i = 0; i < items.size(); ++i) {
    const files::SlideReviewItem& item = items[i];
    auto* block = new QFrame(body);
    block->setObjectName(QStringLiteral("pptx-frame-%1").arg(i));
    block->setFrameShape(QFrame::StyledPanel);
    auto* inner = new QVBoxLayout(block);
    auto* head = new QHBoxLayout();
    auto* heading = new QLabel(QString::fromStdString(review::heading(item)), block);
    heading->setObjectName(QStringLiteral("pptx-heading-%1").arg(i));
    QFont bold = heading->font();
    bold.setWeight(QFont::DemiBold);
    heading->setFont(bold);
    // The stretch gives the heading the free width and pushes the copy button to the right end.
    head->addWidget(heading, 1);
    auto* copy = new QPushButton(tr_text("action.copy"), block);
    copy->setObjectName(QStringLiteral("copy-pptx-frame-%1").arg(i));
    copy->setIcon(shell::asset_icon("icons/copy.svg", dialog->palette().color(QPalette::ButtonText)));
    // The text is copied for the callback, because the items are gone once this function returns
    // while the dialog stays open.
    const std::string copied = item.translation;
    QObject::connect(copy, &QPushButton::clicked, dialog, on_view(view, [copied](view::TranslatorView& v) {
                       if (v.ports.platform) v.ports.platform->write_clipboard(copied);
                     }));
    head->addWidget(copy);
    inner->addLayout(head);
    auto* note = new QLabel(QString::fromStdString(review::note(item)), block);
    note->setObjectName(QStringLiteral("pptx-note-%1").arg(i));
    note->setWordWrap(true);
    // A note on overflowing text takes the link colour to stand out from the muted ones.
    coloured(note, item.overflow ? overflow : muted);
    inner->addWidget(note);
    auto* source = new QLabel(QString::fromStdString(review::source_line(item)), block);
    source->setObjectName(QStringLiteral("pptx-source-%1").arg(i));
    source->setWordWrap(true);
    coloured(source, muted);
    inner->addWidget(source);
    auto* translation = new QLabel(QString::fromStdString(item.translation), block);
    translation->setObjectName(QStringLiteral("pptx-translation-%1").arg(i));
    translation->setWordWrap(true);
    translation->setTextInteractionFlags(Qt::TextSelectableByMouse);
    inner->addWidget(translation);
    list->addWidget(block);
  }
  // The stretch takes the height left over, so that a few blocks stay together at the top.
  list->addStretch();
  scroll->setWidget(body);
  column->addWidget(scroll);
  dialog->open();
  return dialog;
}

}  // namespace tolvane::ui
