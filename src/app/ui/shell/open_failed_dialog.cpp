/*
 * Logs which kind of request failed and shows the user a notice that does not block the caller.
 */
#include <QApplication>
#include <QMessageBox>

#include "app/i18n/i18n.hpp"
#include "app/ui/shell/dialogs.hpp"
#include "appdata/applog.hpp"

namespace tolvane::shell {

void show_open_failure(const OpenFailure& failure, QWidget* over) {
  // The log line names only the kind of failure; the address or path itself goes into the notice,
  // not into the log.
  switch (failure.kind) {
    case OpenFailure::Kind::Address: appdata::applog::write_line("the desktop could not open a web address"); break;
    case OpenFailure::Kind::File: appdata::applog::write_line("the desktop could not open a file"); break;
    case OpenFailure::Kind::Reveal: appdata::applog::write_line("the desktop could not show a file"); break;
  }
  auto* box = new QMessageBox(QMessageBox::Warning, QString::fromStdString(i18n::text("app.title")),
                              QString::fromStdString(open_failure_text(failure)), QMessageBox::Ok, over);
  box->setObjectName("open-failed");
  box->setAttribute(Qt::WA_DeleteOnClose);
  // The address or path can be copied from the notice.
  box->setTextFormat(Qt::PlainText);
  box->setTextInteractionFlags(Qt::TextSelectableByMouse);
  if (over != nullptr) box->setWindowModality(Qt::WindowModal);
  // Returns at once, unlike exec(); the box deletes itself when it is closed, so no pointer to it
  // is kept.
  box->open();
}

}  // namespace tolvane::shell
