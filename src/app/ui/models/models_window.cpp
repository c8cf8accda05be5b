#include "app/ui/models/models_window.hpp"

#include <QObject>
#include <QPointer>
#include <memory>

#include "app/i18n/i18n.hpp"
#include "app/models/model_control.hpp"
#include "app/models/catalog_cache.hpp"
#include "app/models/models_list.hpp"
#include "app/models/panel_downloads.hpp"
#include "app/ui/models/models_dialog.hpp"
#include "app/common/background.hpp"
#include "app/view/backend_events.hpp"
#include "app/view/model_choice.hpp"
#include "app/view/quick_path.hpp"
#include "app/view/translator_view.hpp"
#include "appdata/settings.hpp"

namespace tolvane::ui {

namespace {

namespace me = view::models_event;

// Owns the download bridge of one translator window; a child of that window.
class ModelsController : public QObject {
 public:
  explicit ModelsController(const ModelsWindowHost& host)
      : QObject(&host.window), window_(host.window), view_(host.view), redraw_(host.redraw),
        downloads_(host.view.models_panel, [self = QPointer(this)] {
          // From a download thread: the events are applied on the window's thread.
          QMetaObject::invokeMethod(
              self, [self] { self->pump(); }, Qt::QueuedConnection);
        }) {
    downloads_.on_model_action = [this](models::ModelNotice notice,
                                        const engine::models::CatalogEntry& entry) {
      view::handle_model_notice(view_, notice, entry);
      redraw_();
    };
    const auto catalog = engine::models::application_catalogue().snapshot();
    downloads_.remove_stale_partial_downloads(catalog);
    // The file states are read in the background from now on, so the first drawing of the
    // Models window finds them.
    for (const engine::models::CatalogEntry* e : catalog)
      (void)downloads_.file_states().get(host.view.models_panel.folder, *e);
  }

  // The events change the panel: both the translator window and an open Models window
  // draw it again.
  void pump() {
    if (!downloads_.pump()) return;
    redraw_();
    if (dialog_) dialog_->refresh();
  }
  models::PanelDownloads& downloads() { return downloads_; }

  // A hub check belongs to the window, not to the Models dialog: closing the dialog keeps it,
  // and its result is applied (a changed catalogue reaches the view) once it arrives. A newer
  // check replaces it; closing the main window drops it.
  void check_catalog() {
    view::catalog_check_started(view_);
    QPointer<ModelsController> self(this);
    check_ = common::in_background(
        view_,
        [path = appdata::settings::data_file_path("catalog.json")] {
          return std::make_shared<models::CatalogResult>(models::write_catalog_cache(path));
        },
        [self](view::TranslatorView&, std::shared_ptr<models::CatalogResult> result) {
          if (self) self->apply_check(*result);
        });
  }

  void apply_check(const models::CatalogResult& result) {
    if (models::apply_catalog_check(view_.models_panel, engine::models::application_catalogue(), result) > 0)
      view::handle_models_event(view_, me::Refresh{});  // the catalogue changed
    redraw_();
    if (dialog_) dialog_->refresh();
  }

  void open() {
    // The window shows the recommended model and the memory of this computer as they are now.
    view::sync_models_panel(view_);
    ModelsDialogHost host;
    host.panel = &view_.models_panel;
    host.downloads = &downloads_;
    host.catalogue = &engine::models::application_catalogue();
    host.default_folder = appdata::settings::models_dir();
    host.catalog_path = appdata::settings::data_file_path("catalog.json");
    // Through the shell's platform requests (xdg-open), like every other address.
    host.open_url = [this](const std::string& url) {
      if (ports::Platform* platform = view_.ports.platform) platform->open_url(url);
    };
    host.folder_chosen = [this](std::optional<std::filesystem::path> path) {
      view::handle_models_event(view_, me::FolderChosen{std::move(path)});
      redraw_();
    };
    host.confirm_delete = confirm_model_delete;
    host.check_catalog = [this] { check_catalog(); };
    host.backend_panel = &view_.backend_panel;
    host.backend_event = [this](const backend::BackendPanelEvent& event) {
      view::handle_backend_event(view_, event);
      redraw_();
    };
    ModelsDialog dialog(std::move(host), &window_);
    dialog_ = &dialog;
    dialog.exec();
    dialog_ = nullptr;
    redraw_();
  }

 private:
  QWidget& window_;
  view::TranslatorView& view_;
  std::function<void()> redraw_;
  models::PanelDownloads downloads_;
  QPointer<ModelsDialog> dialog_;
  ports::Task check_;  // the running hub check; a newer one or the controller's end cancels it
};

}  // namespace

namespace {

ModelsController& controller_of(const ModelsWindowHost& window) {
  for (QObject* child : window.window.children())
    if (auto* found = dynamic_cast<ModelsController*>(child)) return *found;
  return *new ModelsController(window);
}

}  // namespace

void open_models_window(const ModelsWindowHost& window) { controller_of(window).open(); }

void end_model_downloads(QWidget& window) {
  for (QObject* child : window.children())
    if (auto* found = dynamic_cast<ModelsController*>(child)) {
      delete found;  // the window has one bridge; its deletion changes the list of children
      return;
    }
}

models::PanelDownloads& model_downloads(const ModelsWindowHost& window) {
  return controller_of(window).downloads();
}

void start_model_download(const ModelsWindowHost& window, const engine::models::CatalogEntry& entry, bool use) {
  models::PanelDownloads& downloads = model_downloads(window);
  if (use) view::use_when_downloaded(window.view, entry);
  downloads.act(models::RowAction::Download, entry);
  window.redraw();
}

void choose_models_folder(const ModelsWindowHost& window) {
  view::TranslatorView& v = window.view;
  view::models_folder_picker_opening(v);
  view::models_folder_picked(v, pick_models_folder(&window.window, v.models_panel.folder));
  window.redraw();
}

}  // namespace tolvane::ui
