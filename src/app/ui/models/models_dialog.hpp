#pragma once

// The Models window: a modal dialog that draws the Models window's plain state (the model
// list, its rows and the folder and catalogue section) and forwards clicks to its actions.

#include <QDialog>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/backend/backend_panel.hpp"
#include "app/models/catalog_cache.hpp"
#include "app/models/models_list.hpp"
#include "app/models/panel_downloads.hpp"
#include "app/common/executor.hpp"

class QVBoxLayout;
class QWidget;

namespace tolvane::backend {
class BackendPanelWidget;
}  // namespace tolvane::backend

namespace tolvane::ui {

struct ModelsDialogHost {
  models::ModelsPanel* panel = nullptr;
  models::PanelDownloads* downloads = nullptr;
  engine::models::Catalogue* catalogue = nullptr;
  std::filesystem::path default_folder;
  std::filesystem::path catalog_path;
  // Opens an address or a folder with the desktop (may be empty).
  std::function<void(const std::string& url)> open_url;
  // The models folder chosen (none: the default folder).
  std::function<void(std::optional<std::filesystem::path>)> folder_chosen;
  // Asks before a delete; true to go on (empty: always).
  std::function<bool(QWidget* parent, const engine::models::CatalogEntry& entry)> confirm_delete;
  // Starts a hub check that outlives the dialog (empty: the dialog runs one of its own, dropped
  // when it closes).
  std::function<void()> check_catalog;
  // The device panel shown in the details (none: not shown) and where its events go.
  backend::BackendPanel* backend_panel = nullptr;
  std::function<void(const backend::BackendPanelEvent&)> backend_event;
};

// Runs the hub check and the save of its result on `background`; `done` gets the result on
// the interface thread while `token` is alive.
void run_catalog_check(common::Executor& background, std::filesystem::path catalog_path,
                       std::weak_ptr<int> token, std::function<void(const models::CatalogResult&)> done);

class ModelsDialog : public QDialog {
  Q_OBJECT

 public:
  explicit ModelsDialog(ModelsDialogHost host, QWidget* parent = nullptr);
  ~ModelsDialog() override;

  // Builds the content again from the state.
  void refresh();
  // Clicks the element by its id, as a user would (tests).
  bool click(const QString& element_id);

 private:
  void rebuild(const models::PanelView& view);
  // A licence's name as a link: its click opens its text (the model card, or the PLaMo
  // licence page).
  QPushButton* licence_link(const models::LicenceButton& licence, QWidget* parent);
  bool update_in_place(const models::PanelView& view);
  void on_button(const std::string& element_id);
  void start_catalog_check();

  ModelsDialogHost host_;
  QWidget* content_ = nullptr;
  QVBoxLayout* content_layout_ = nullptr;
  QTimer pump_;
  QPointer<backend::BackendPanelWidget> devices_;  // in the details, while shown
  std::string devices_key_;                       // what it showed last
  std::string shape_;  // the ids of everything drawn, to tell a progress update from a new list
  // The running catalogue check: its result is applied only while it is the latest.
  std::shared_ptr<int> check_;
  // The thread of the dialog's own check; last, so that it is joined before the rest goes.
  common::Executor background_;
};

// The models-folder picker (a portal dialog where the desktop has one), opened at the
// current models folder: nothing when it is dismissed, the chosen folders, or a failure for
// an answer that is no local folder.
models::FolderPickerAnswer pick_models_folder(QWidget* parent, const std::filesystem::path& current);

// The delete confirmation: "Delete this model?" with the model's name and size.
bool confirm_model_delete(QWidget* parent, const engine::models::CatalogEntry& entry);

}  // namespace tolvane::ui
