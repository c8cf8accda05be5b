/*
 * Builds the About dialog over a given window: the version line in large bold type, a subtitle,
 * the terms, and a row of buttons. The content is read once while the dialog is built, and it
 * decides whether the notices and log buttons exist at all. Their clicks pass a file path to the
 * shell's platform and background services, so the shell has to outlive the open dialog.
 */
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/i18n/i18n.hpp"
#include "app/shell/about.hpp"
#include "app/ui/shell/dialogs.hpp"
#include "app/ui/shell/shell.hpp"

namespace tolvane::shell {

namespace {

QString tr_key(std::string_view key) { return QString::fromStdString(i18n::text(key)); }

}  // namespace

void show_about_dialog(Shell& shell, QWidget& over) {
  AboutContent content = about_content();
  auto* dialog = new QDialog(&over);
  dialog->setObjectName("about-dialog");
  // No pointer is kept once this function returns, so closing has to free the dialog, and its
  // child widgets with it.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle(tr_key("about.title"));
  auto* layout = new QVBoxLayout(dialog);
  auto* name = new QLabel(QString::fromStdString(content.version_line), dialog);
  QFont big = name->font();
  big.setPointSizeF(big.pointSizeF() * 1.4);
  big.setBold(true);
  name->setFont(big);
  layout->addWidget(name);
  auto* subtitle = new QLabel(tr_key("about.subtitle"), dialog);
  subtitle->setObjectName("about-subtitle");
  layout->addWidget(subtitle);
  auto* license = new QLabel(tr_key("about.terms"), dialog);
  license->setObjectName("about-terms");
  license->setWordWrap(true);
  layout->addWidget(license);
  auto* row = new QHBoxLayout();
  if (content.notices_path) {
    auto* notices = new QPushButton(tr_key("about.notices"), dialog);
    notices->setObjectName("about-notices");
    // Copied into the lambda, because `content` is gone by the time the button is clicked.
    std::filesystem::path path = *content.notices_path;
    QObject::connect(notices, &QPushButton::clicked, dialog,
                     [&shell, path] { open_file(shell.platform(), shell.background(), path); });
    row->addWidget(notices);
  }
  if (content.log_exists) {
    auto* log = new QPushButton(tr_key("about.log"), dialog);
    log->setObjectName("about-log");
    std::filesystem::path path = content.log_path;
    QObject::connect(log, &QPushButton::clicked, dialog,
                     [&shell, path] { reveal_file(shell.platform(), shell.background(), path); });
    row->addWidget(log);
  }
  row->addStretch(1);
  auto* close = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
  // In the interface language: the toolkit's own text is English here.
  close->button(QDialogButtonBox::Close)->setText(tr_key("action.close"));
  // Close has the reject role, so the box reports it as rejected.
  QObject::connect(close, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  row->addWidget(close);
  layout->addLayout(row);
  // Returns at once, with the dialog still on screen.
  dialog->open();
}

}  // namespace tolvane::shell
