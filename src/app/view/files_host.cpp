/*
 * Lets the Files tab work with the translator view through an interface instead of the view
 * itself. Each call of the host is passed on to the view's model state, typed-text job, settings
 * or cards, so both tabs act on the same model and the same worker. The factory at the end joins
 * this host with the ports and the parts of the view that the tab reads.
 */
#include "app/view/files_host.hpp"

#include <utility>

#include "app/models/model_control.hpp"
#include "app/view/model_cards.hpp"
#include "app/view/model_choice.hpp"
#include "app/view/prompts.hpp"
#include "app/view/request.hpp"
#include "app/view/source_text.hpp"

namespace tolvane::view {

namespace {

// What the Files tab asks of the view, answered by the view's other parts.
class ViewFilesHost final : public files::FilesHost {
 public:
  // Only a reference is kept, so the view must outlive the host and the context that owns it.
  explicit ViewFilesHost(TranslatorView& view) : view_(view) {}

  void notify() override { view_.notify(); }
  common::Executor& background() override { return view_.background(); }
  void show_file_tab() override {
    // Selects the tab without the rest of the listener of the same name: the pending model and the
    // pair override stay as they are, and no notification is sent, so a caller that needs a redraw
    // calls `notify`.
    view_.select_file_tab(true);
    note_models_folder(view_);
  }
  void save_settings(appdata::settings::Settings settings) override {
    // The view takes the new settings before the save, so what is written is what the view now
    // holds. The whole record is replaced: a caller must start from the current settings, or
    // changes made elsewhere are lost.
    view_.settings = std::move(settings);
    view_.ports.settings_store.save(view_.settings);
  }

  bool model_loaded() const override { return view_.model_life.loaded(); }
  bool engine_failed() const override { return view_.model_life.engine_failed(); }
  void unload_model() override { view_.model_life.unload(); }
  const std::optional<ModelChoice>& current_model() const override { return view_.model_choice.current(); }
  const CatalogEntry* current_entry() const override { return view_.model_choice.entry(); }
  const LoadFailure* load_failure() const override {
    // The pointer refers into the view's optional, so it holds only until the failure is cleared
    // or replaced; null means that there is none.
    return view_.load_failure ? &*view_.load_failure : nullptr;
  }
  const CatalogEntry* required_entry() const override { return view_.required_entry(); }
  void set_required_entry(const CatalogEntry* entry) override { view_.set_required_entry(entry); }
  std::filesystem::path models_folder() const override { return models::models_folder(view_.settings); }
  bool model_loadable(const CatalogEntry& entry) const override {
    return models::model_loadable(view_.model_reads(), entry);
  }
  std::uint64_t system_memory() const override { return models::system_memory(view_.model_reads()); }
  const CatalogEntry* model_for_typed_pair() const override {
    const auto [source, target] = current_target_language(view_);
    // The pair is the one the text tab would translate with at this moment, worked out anew at
    // each call. Only the model to use is taken from the answer.
    return models::supported_model_for_pair(view_.model_reads(), source, target, false).use;
  }
  // The `view::` here and below is needed: inside the class the plain name finds the member of the
  // same name, which hides the free function.
  void select_model(ModelChoice choice) override { view::select_model(view_, std::move(choice)); }
  void remember_model_choice(const ModelChoice& choice) override { view::remember_model_choice(view_, choice); }
  void use_model_file(std::filesystem::path path) override { view::use_model_file(view_, std::move(path)); }
  bool select_file_model(const CatalogEntry& entry) override { return view::select_file_model(view_, entry); }
  void apply_pending_model_updates() override { view::apply_pending_model_updates(view_); }

  bool typed_text_pending() const override { return view_.typed_job.pending(); }
  bool typed_text_running() const override { return view_.typed_job.running(); }
  // Unlike `typed_text_pending`, this goes to `take_pending` and may change the job, so it is no
  // substitute for the plain question.
  bool take_typed_text_pending() override { return view_.typed_job.take_pending(); }
  void set_typed_text_pending(bool pending) override { view_.typed_job.set_pending(pending); }
  void translate_typed_text() override { quick::translate_text(view_); }
  TranslationOptions translation_options(std::optional<std::string_view> source) const override {
    return view::translation_options(view_, source);
  }

  LanguagePrompt target_prompt(std::string language) const override {
    // The language is moved into an AskTarget requirement, so the tab gets its prompt from the
    // same renderer as the view's own requirements.
    return render_language_prompts(view_, requirement::AskTarget{std::move(language)});
  }
  void apply_prompted_language(const PromptButton& button) override { view::apply_prompted_language(view_, button); }
  std::vector<Element> required_model_card(const CatalogEntry& entry,
                                           std::optional<files::FileKind> format) const override {
    return render_required_model_card(view_, entry, format);
  }
  CardAction required_card_click(const CatalogEntry& entry, std::optional<files::FileKind> format,
                                 std::string_view id) override {
    return view::required_card_click(view_, entry, format, id);
  }

 private:
  TranslatorView& view_;
};

}  // namespace

std::unique_ptr<files::FilesContext> new_files_context(TranslatorView& view) {
  const Ports& p = view.ports;
  // The ports are passed on from the view, so the tab's jobs go to the same worker as typed text.
  return std::make_unique<files::FilesContext>(
      std::make_unique<ViewFilesHost>(view),
      files::FilesPorts{p.main, p.worker, p.files, p.dialogs, p.file_panels, p.file_manager},
      files::FilesReads{view.settings, view.languages, view.devices});
}

}  // namespace tolvane::view
