#include "app/ui/models/models_window.hpp"

#include <QObject>
#include <QPointer>

#include "app/i18n/i18n.hpp"
#include "app/models/models_list.hpp"
#include "app/ui/models/models_dialog.hpp"
#include "app/ui/view/translator_window.hpp"
#include "app/view/model_choice.hpp"
#include "appdata/settings.hpp"

namespace tolvane::ui {

namespace {

namespace me = view::models_event;

// Owns the download bridge of one translator window; a child of that window.
class ModelsController : public QObject {
 public:
  explicit ModelsController(TranslatorWindow& window)
      : QObject(&window), window_(window), downloads_(window.view().models_panel, [self = QPointer(this)] {
          // From a download thread: the events are applied on the window's thread.
          QMetaObject::invokeMethod(
              self, [self] { self->pump(); }, Qt::QueuedConnection);
        }) {
    downloads_.on_model_action = [this](std::string_view action, const engine::models::CatalogEntry& entry) {
      view::TranslatorView& v = window_.view();
      if (action == "use") view::handle_models_event(v, me::UseAndAdjust{&entry});
      else if (action == "unload") view::handle_models_event(v, me::Unload{});
      else if (action == "deleted") view::handle_models_event(v, me::Deleted{&entry});
      else if (action == "available") view::handle_models_event(v, me::Available{&entry});
      else if (action == "newer") view::handle_models_event(v, me::NewerRevision{&entry});
      else if (action == "license") view::handle_models_event(v, me::LicenseAccepted{});
      window_.redraw();
    };
    const auto catalog = engine::models::application_catalogue().snapshot();
    downloads_.remove_stale_partial_downloads(catalog);
    // The file states are read in the background from now on, so the first drawing of the
    // Models window finds them.
    for (const engine::models::CatalogEntry* e : catalog)
      (void)downloads_.file_states().get(window.view().models_panel.folder, *e);
  }

  // The events change the panel: both the translator window and an open Models window
  // draw it again.
  void pump() {
    if (!downloads_.pump()) return;
    window_.redraw();
    if (dialog_) dialog_->refresh();
  }
  models::PanelDownloads& downloads() { return downloads_; }

  void open() {
    ModelsDialogHost host;
    host.panel = &window_.view().models_panel;
    host.downloads = &downloads_;
    host.catalogue = &engine::models::application_catalogue();
    host.default_folder = appdata::settings::models_dir();
    host.catalog_path = appdata::settings::data_file_path("catalog.json");
    // Through the shell's platform requests (xdg-open), like every other address.
    host.open_url = [this](const std::string& url) {
      if (ports::Platform* platform = window_.view().ports.platform) platform->open_url(url);
    };
    host.folder_chosen = [this](std::optional<std::filesystem::path> path) {
      view::handle_models_event(window_.view(), me::FolderChosen{std::move(path)});
      window_.redraw();
    };
    host.confirm_delete = confirm_model_delete;
    ModelsDialog dialog(std::move(host), &window_);
    dialog_ = &dialog;
    dialog.exec();
    dialog_ = nullptr;
    window_.redraw();
  }

 private:
  TranslatorWindow& window_;
  models::PanelDownloads downloads_;
  QPointer<ModelsDialog> dialog_;
};

}  // namespace

namespace {

ModelsController& controller_of(TranslatorWindow& window) {
  for (QObject* child : window.children())
    if (auto* found = dynamic_cast<ModelsController*>(child)) return *found;
  return *new ModelsController(window);
}

}  // namespace

void open_models_window(TranslatorWindow& window) { controller_of(window).open(); }

models::PanelDownloads& model_downloads(TranslatorWindow& window) {
  return controller_of(window).downloads();
}

void start_model_download(TranslatorWindow& window, const engine::models::CatalogEntry& entry, bool use) {
  models::PanelDownloads& downloads = model_downloads(window);
  if (use) window.view().models_panel.use_when_downloaded = std::string(engine::models::model_id(entry));
  downloads.act("download", entry);
  window.redraw();
}

void choose_models_folder(TranslatorWindow& window) {
  view::TranslatorView& v = window.view();
  v.models_panel.folder_error.reset();
  const auto answer = pick_models_folder(&window, v.models_panel.folder);
  if (const auto chosen = models::apply_folder_picker_result(v.models_panel, answer))
    view::handle_models_event(v, me::FolderChosen{*chosen});
  window.redraw();
}

}  // namespace tolvane::ui
