#pragma once

// The file panel's ports in Qt: the open and save panels are QFileDialogs shown with open()
// (the portal's dialogs where the desktop provides them), and the file manager requests go
// to the shell's platform requests.

#include <QPointer>
#include <QWidget>

#include "app/ports/file_panels.hpp"

namespace tolvane::shell {
class PlatformRequests;
}

namespace tolvane::ui {

class QtFilePanels : public ports::FilePanels {
 public:
  explicit QtFilePanels(QWidget* parent) : parent_(parent) {}
  void choose_paths(const ports::OpenPanelRequest& request,
                    std::function<void(ports::OpenPanelAnswer)> answer) override;
  void choose_save_path(const std::filesystem::path& folder, std::optional<std::string> suggested_name,
                        std::function<void(ports::SavePanelAnswer)> answer) override;

 private:
  QPointer<QWidget> parent_;
};

class QtFileManager : public ports::FileManager {
 public:
  explicit QtFileManager(shell::PlatformRequests* requests) : requests_(requests) {}
  void reveal(const std::filesystem::path& path) override;
  void open(const std::filesystem::path& path) override;

 private:
  shell::PlatformRequests* requests_;
};

}  // namespace tolvane::ui
