/*
 * Walks the elements that render_update_dialog makes from the offer and turns them into widgets in
 * list order. Texts and the notes button stack downwards, while the other buttons gather in a
 * footer row that goes in last. A button's id decides what its click does once the dialog has
 * closed. The dialog is shown without blocking, so the caller gets the pointer while it is still
 * open.
 */
#include "app/ui/shell/update_dialog.hpp"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/ui/shell/shell.hpp"

namespace tolvane::shell {

QDialog* open_update_dialog(Shell& shell, QWidget& over, const UpdateOffer& offer,
                            std::function<void()> start_download) {
  auto* dialog = new QDialog(&over);
  dialog->setObjectName("update-dialog");
  // The returned pointer is good only until the dialog closes.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  auto* layout = new QVBoxLayout(dialog);
  layout->setSpacing(12);
  auto* footer = new QHBoxLayout();
  footer->addStretch(1);
  for (const UpdateElement& e : render_update_dialog(offer)) {
    QString text = QString::fromStdString(e.text);
    switch (e.kind) {
      case UpdateElement::Kind::Title: dialog->setWindowTitle(text); break;
      case UpdateElement::Kind::Text:
      case UpdateElement::Kind::Error: {
        auto* label = new QLabel(text, dialog);
        label->setWordWrap(true);
        if (e.kind == UpdateElement::Kind::Error) {
          label->setObjectName("update-error");
          QPalette p = label->palette();
          p.setColor(QPalette::WindowText, QColor(0xc6, 0x28, 0x28));
          label->setPalette(p);
        }
        layout->addWidget(label);
        break;
      }
      case UpdateElement::Kind::Button:
      case UpdateElement::Kind::MainButton: {
        auto* button = new QPushButton(text, dialog);
        button->setObjectName(QString::fromStdString(e.id));
        if (e.id == "update-notes") {
          QObject::connect(button, &QPushButton::clicked, dialog,
                           [&shell] { shell.platform().open_url(release_notes_address()); });
          auto* row = new QHBoxLayout();
          row->addWidget(button);
          row->addStretch(1);
          layout->addLayout(row);
          break;
        }
        if (e.kind == UpdateElement::Kind::MainButton) button->setDefault(true);
        // Clicks come after this function has returned, so the handler owns copies of the id and
        // of start_download; the shell is held by reference and must outlive the dialog.
        std::string id = e.id;
        QObject::connect(button, &QPushButton::clicked, dialog, [dialog, &shell, id, start_download] {
          // Deletion on close is deferred to the event loop, so the captures are still valid in
          // the lines below.
          dialog->close();
          if (id == "update-install" && start_download) start_download();
          if (id == "update-page") shell.platform().open_url(kWebSite);
        });
        footer->addWidget(button);
        break;
      }
    }
  }
  layout->addLayout(footer);
  // Scales with the font: at 16 pixels the minimum is 520.
  dialog->setMinimumWidth(static_cast<int>(32.5 * dialog->fontInfo().pixelSize()));
  dialog->open();
  return dialog;
}

}  // namespace tolvane::shell
