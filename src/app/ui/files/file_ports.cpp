#include "app/ui/files/file_ports.hpp"

#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QTimer>
#include <QUrl>
#include <algorithm>

#include "app/i18n/i18n.hpp"
#include "app/shell/platform.hpp"

namespace tolvane::ui {

namespace {

std::filesystem::path to_path(const QString& text) { return std::filesystem::path(text.toStdString()); }

// The open panel for files and folders: Open with folders highlighted (or with nothing
// highlighted, the folder shown) chooses them as folders instead of entering them; a
// double click still enters a folder. Qt's own dialog, where the accept step can be taken.
class OpenPanel : public QFileDialog {
 public:
  OpenPanel(QWidget* parent, bool folders) : QFileDialog(parent), folders_(folders) {
    setOption(QFileDialog::DontUseNativeDialog, folders);
  }

  void accept() override {
    QStringList chosen = selectedFiles();
    const QString shown = directory().absolutePath();
    if (chosen.isEmpty()) chosen = {shown};
    const bool folder =
        std::any_of(chosen.begin(), chosen.end(), [](const QString& p) { return QFileInfo(p).isDir(); });
    if (!folders_ || !folder) {
      QFileDialog::accept();
      return;
    }
    Q_EMIT filesSelected(chosen);
    QDialog::accept();
  }

 private:
  bool folders_;
};

}  // namespace

void QtFilePanels::choose_paths(const ports::OpenPanelRequest& request,
                                std::function<void(ports::OpenPanelAnswer)> answer) {
  if (!parent_) {
    QTimer::singleShot(0, [answer] { answer(ports::panel::Failed{"no window"}); });
    return;
  }
  auto* dialog = new OpenPanel(parent_, request.folders);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setObjectName("open-panel");
  dialog->setFileMode(request.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  // Documents to translate, and the model files that the window takes as its model.
  const auto filter = [](const char* key, const char* patterns) {
    return QString::fromStdString(i18n::text(key)) + QStringLiteral(" (") + QLatin1String(patterns) +
           QStringLiteral(")");
  };
  dialog->setNameFilters({filter("files.filter_documents",
                                 "*.pdf *.docx *.pptx *.xlsx *.md *.txt *.PDF *.DOCX *.PPTX *.XLSX *.MD *.TXT"),
                          filter("files.filter_models", "*.gguf *.GGUF"), filter("files.filter_all", "*")});
  dialog->setLabelText(QFileDialog::Accept, QString::fromStdString(request.prompt));
  // The answer goes out once the panel has closed: the file panel takes no paths while a
  // modal dialog is still up.
  auto shared = std::make_shared<std::function<void(ports::OpenPanelAnswer)>>(std::move(answer));
  auto chosen = std::make_shared<std::optional<QStringList>>();
  QObject::connect(dialog, &QFileDialog::filesSelected, dialog,
                   [chosen](const QStringList& files) { *chosen = files; });
  QObject::connect(dialog, &QDialog::finished, dialog, [shared, chosen](int) {
    std::optional<QStringList> files = std::exchange(*chosen, std::nullopt);
    QTimer::singleShot(0, [shared, files = std::move(files)] {
      if (!files) {
        (*shared)(ports::panel::Cancelled{});
        return;
      }
      ports::panel::Paths paths;
      for (const QString& f : *files) paths.paths.push_back(to_path(f));
      (*shared)(std::move(paths));
    });
  });
  dialog->open();
}

void QtFilePanels::choose_save_path(const std::filesystem::path& folder,
                                    std::optional<std::string> suggested_name,
                                    std::function<void(ports::SavePanelAnswer)> answer) {
  if (!parent_) {
    QTimer::singleShot(0, [answer] { answer(ports::panel::Failed{"no window"}); });
    return;
  }
  auto* dialog = new QFileDialog(parent_);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setObjectName("save-panel");
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setFileMode(QFileDialog::AnyFile);
  // An existing file is never replaced: the save refuses it, and the panel does not offer to.
  dialog->setOption(QFileDialog::DontConfirmOverwrite);
  dialog->setDirectory(QString::fromStdString(folder.string()));
  if (suggested_name) dialog->selectFile(QString::fromStdString(*suggested_name));
  auto shared = std::make_shared<std::function<void(ports::SavePanelAnswer)>>(std::move(answer));
  auto answered = std::make_shared<bool>(false);
  QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [shared, answered](const QString& file) {
    *answered = true;
    (*shared)(ports::panel::Path{to_path(file)});
  });
  QObject::connect(dialog, &QDialog::finished, dialog, [shared, answered](int) {
    if (!*answered) (*shared)(ports::panel::Cancelled{});
    *answered = true;
  });
  dialog->open();
}

void QtFileManager::reveal(const std::filesystem::path& path) {
  if (requests_) requests_->reveal_path(path);
  else QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path.parent_path().string())));
}

void QtFileManager::open(const std::filesystem::path& path) {
  if (requests_) requests_->open_path(path);
  else QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path.string())));
}

}  // namespace tolvane::ui
