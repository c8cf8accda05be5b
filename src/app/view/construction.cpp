/*
 * Builds a translator view ready for use and links it to the parts that call back into it. Three
 * small adapters each hold a reference to the view and pass calls on to its members or to free
 * functions that take the view. The factory at the end hands these adapters to the view, fills the
 * inputs and panels from the settings, then works out which model to start with and selects it
 * last.
 */
#include "app/view/construction.hpp"
#include "app/lang/licence.hpp"

#include "app/first_run/memory.hpp"
#include "app/i18n/i18n.hpp"
#include "app/lang/model_in_use.hpp"
#include "app/models/model_control.hpp"
#include "app/view/files_host.hpp"
#include "app/view/model_choice.hpp"
#include "app/view/quick_path.hpp"
#include "app/view/request.hpp"
#include "app/view/selects.hpp"
#include "app/view/status_line.hpp"
#include "appdata/glossary.hpp"
#include "engine/models.hpp"
#include "files/file_kind.hpp"

namespace tolvane::view {

namespace {

// The typed-text road for the selects and the quick path.
class ViewTextRoad final : public TypedTextRoad {
 public:
  explicit ViewTextRoad(TranslatorView& view) : view_(view) {}
  void translate_text() override { quick::translate_text(view_); }
  // The `view::` prefix is needed: inside the class the bare name finds this member, which takes
  // no argument, and the call would not compile.
  void rerun_after_setting_change() override { view::rerun_after_setting_change(view_); }

 private:
  // Not owned. The view must stay at the same address for as long as the adapter is used.
  TranslatorView& view_;
};

// The model choice, the selects, the file runs, the typed-text job and the device panel for
// the model operations.
class ViewModelHost final : public models::ModelHost {
 public:
  explicit ViewModelHost(TranslatorView& view) : view_(view) {}
  void select_model(ModelChoice choice) override { view::select_model(view_, std::move(choice)); }
  void refresh_target_for_model() override { view::refresh_target_for_model(view_); }
  void rebuild_source_select() override { view::rebuild_source_select(view_); }
  bool busy_with_files() const override { return view_.files_context().run.busy_with_files(); }
  // Empty unless the file tab is showing, a file is loaded and its path gives a known kind. The
  // cast carries the number over unchanged, so both enums must number their kinds alike.
  std::optional<engine::models::DocumentKind> file_tab_document() const override {
    if (view_.file_tab() && view_.files_context().file_view.loaded)
      if (const auto kind = ::files::kind_from_path(view_.files_context().file_view.loaded->path))
        return static_cast<engine::models::DocumentKind>(*kind);
    return std::nullopt;
  }
  void measuring_started() override { view_.backend_panel.begin_measuring(); }
  void model_file_size(std::optional<std::uint64_t> bytes) override { view_.backend_panel.set_model_bytes(bytes); }
  // Both after-load flags are cleared along with the job, so neither carries over to the next
  // model's load.
  void model_released() override {
    view_.backend_panel.clear_model_bytes();
    view_.typed_job.set_translate_when_ready(false);
    view_.typed_job.set_no_translation_after_load(false);
    view_.typed_job.drop();
  }
  // Only the wish to translate once ready is withdrawn; unlike on release, the job itself is not
  // dropped here.
  void model_load_failed() override { view_.typed_job.set_translate_when_ready(false); }
  void notify() override { view_.notify(); }

 private:
  TranslatorView& view_;
};

// The selects, the Models window's events, the status line and the quick path for the
// first-run setup.
class ViewFirstRunHost final : public first_run::FirstRunHost {
 public:
  explicit ViewFirstRunHost(TranslatorView& view) : view_(view) {}
  void set_automatic_pair(std::optional<appdata::settings::AutoPair> pair) override {
    view::set_automatic_pair(view_, std::move(pair));
  }
  void sync_models_panel() override { view::sync_models_panel(view_); }
  // The model the setup prepared is used as a model that was asked for and is on disk: the
  // automatic model choice stays on.
  void use_model(const CatalogEntry& entry) override {
    handle_models_event(view_, models_event::Use{&entry});
  }
  void accept_model_license() override { view::accept_model_license(view_); }
  std::string status_line() const override { return render_status_line(view_); }
  bool quick_installed_within(const std::vector<std::string>& languages) const override {
    return view_.quick.installed_within(languages);
  }
  bool file_tab() const override { return view_.file_tab(); }
  void notify() override { view_.notify(); }

 private:
  TranslatorView& view_;
};

}  // namespace

std::unique_ptr<TranslatorView> new_translator_view(Ports ports,
                                                    std::optional<std::filesystem::path> initial_model,
                                                    appdata::settings::Settings settings) {
  // `settings` is moved from here on, so everything below reads `v.settings`.
  auto view = std::make_unique<TranslatorView>(ports, std::move(settings));
  TranslatorView& v = *view;
  v.connect(std::make_unique<ViewTextRoad>(v), std::make_unique<ViewModelHost>(v),
            std::make_unique<ViewFirstRunHost>(v));
  v.connect_files(new_files_context(v));
  v.ports.source_input.set_text("");
  v.ports.output_input.set_text("");
  // The same stored text fills the input and yields the parsed entries, so the two agree from the
  // start.
  v.ports.glossary_input.set_text(v.settings.glossary);
  v.take_glossary(appdata::glossary::entries_from_settings(v.settings.glossary));

  const auto folder = models::models_folder(v.settings);
  v.models_panel.folder = folder;
  // Captures the view's settings by reference, so an agreement given later is seen at the next
  // call. The view is on the heap, so the reference survives the return.
  v.models_panel.licence_agreed = [&settings = v.settings] { return lang::licence_agreed(settings); };
  v.backend_panel = backend::BackendPanel(v.settings.backend);
  // With no folder set this is false: only a chosen folder that is not a directory counts as
  // missing.
  v.model_records.folder_missing =
      v.settings.models_dir && !v.ports.files.is_directory(*v.settings.models_dir);
  v.model_records.total_memory = first_run::system_memory();

  // First match wins: the caller's file, taken without a check here, then the stored file if it
  // has a stamp, then the catalog model in use. A stored file since deleted falls through to the
  // catalog; if that gives null too, no model is selected.
  std::optional<ModelChoice> initial;
  if (initial_model) {
    initial = ModelChoice::file(*initial_model);
  } else if (const auto file = models::model_file_of_setting(v.settings.model); file && v.ports.files.stamp(*file)) {
    initial = ModelChoice::file(*file);  // the model file opened last time, while it is there
  } else if (const CatalogEntry* e = lang::model_in_use(v.settings, folder)) {
    initial = ModelChoice::catalog(*e);
  }
  // A model file turns automatic choice off even when `model_fixed` is false; a catalog model or
  // no model leaves it on unless `model_fixed` is set.
  v.languages.automatic = (!initial || initial->entry()) && !v.settings.model_fixed;
  if (initial && initial->entry() && lang::licence_agreed(v.settings) &&
      initial->entry()->format != engine::models::PromptFormat::PlamoPfml) {
    if (const CatalogEntry* d = engine::models::default_model(folder))
      v.model_choice.set_previous(ModelChoice::catalog(*d));
  }

  relocalize_controls(v);
  // Comes after the adapters, folder, records and automatic flag are set, so the selection finds
  // them in place. It moves `initial` out, so nothing may read the choice afterwards.
  if (initial) select_model(v, std::move(*initial));
  return view;
}

}  // namespace tolvane::view
