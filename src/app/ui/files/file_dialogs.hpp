#pragma once

// The file tab's dialogs, opened with open() (never a nested loop): the close dialog, the
// unsaved-result dialog and the slide text review. Their buttons carry element ids as object
// names, close the dialog and then act on the view.

#include <QString>
#include <vector>

#include "app/files/file_view.hpp"
#include "app/view/translator_view.hpp"

class QWidget;
class QDialog;

namespace tolvane::ui {

// A close was refused with this answer: explains why and offers to wait or to stop and close.
QDialog* show_close_dialog(QWidget* window, view::TranslatorView& view, files::CloseAnswer answer,
                           bool quit = false);
// The unsaved translation would be lost by the action in the view's pending file action.
QDialog* show_unsaved_dialog(QWidget* window, view::TranslatorView& view);
// The batch panel's action in `recovery_action` would lose the held unsaved translation:
// cancel, discard and go on, or "Save as…" first and go on once it is saved.
QDialog* show_recovery_dialog(QWidget* window, view::TranslatorView& view);
// The places of a presentation to check after its translation.
QDialog* show_slide_review(QWidget* window, view::TranslatorView& view,
                           std::vector<files::SlideReviewItem> items);

}  // namespace tolvane::ui
