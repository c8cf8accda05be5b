/*
 * Builds the cards shown when a model is missing, cannot load or has lost its folder, and answers
 * clicks on them. Rendering produces a flat list of elements with string ids, and a click comes
 * back with one of these ids, so both sides must use the same names. Small steps are done here at
 * once, while downloads, folder choice and opening the model list are returned as a `CardAction`
 * for the caller. A click looks at the state again instead of relying on what was drawn.
 */
#include "app/view/model_cards.hpp"
#include "app/lang/licence.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "app/i18n/i18n.hpp"
#include "app/lang/display_name.hpp"
#include "app/models/fallback.hpp"
#include "app/models/model_control.hpp"
#include "app/models/models_list.hpp"
#include "app/view/model_choice.hpp"
#include "files/file_kind.hpp"

namespace tolvane::view {

namespace em = engine::models;
using i18n::text;

namespace {

Element button(std::string id, std::string label, bool enabled = true, bool primary = false) {
  Element e = labelled(std::move(id), std::move(label), primary ? "primary-button" : "button");
  e.enabled = enabled;
  return e;
}

bool is_plamo(const CatalogEntry& e) { return e.format == em::PromptFormat::PlamoPfml; }

// The file is present and no failed load marked it for a new download.
bool model_file_usable(const TranslatorView& view, const CatalogEntry& e) {
  if (!view.ports.files.file_state(models::models_folder(view.settings), e).usable()) return false;
  // A file may look complete on disk and yet have failed to load; such a file counts as unusable
  // once its failure asks for a new download.
  const auto it = view.models_panel.load_failures.find(em::model_id(e));
  return it == view.models_panel.load_failures.end() || !it->second.download_again;
}

std::string_view format_name(files::FileKind kind) {
  using K = files::FileKind;
  switch (kind) {
    case K::Txt: return "TXT";
    case K::Markdown: return "Markdown";
    case K::Docx: return "Word";
    case K::Pptx: return "PowerPoint";
    case K::Xlsx: return "Excel";
    case K::Pdf: return "PDF";
  }
  // Reached only by a value outside the enumeration, which then shows no name.
  return "";
}

}  // namespace

void look_again(TranslatorView& view) {
  // The cached folder answers must go first, or `is_directory` would repeat the answer from before
  // the folder came back or vanished.
  view.ports.files.refresh();
  if (view.settings.models_dir && !view.ports.files.is_directory(*view.settings.models_dir)) {
    // Only the mark is set; the chosen folder stays in the settings, so it is found again when it
    // returns.
    view.model_records.folder_missing = true;
  } else if (view.model_records.folder_missing) {
    // The folder is back: the model is decided again for it (not while anything of the
    // model side runs; the card then stays).
    models::switch_model(view.model_context(), false);
  }
  view.notify();
}

void on_window_activated(TranslatorView& view) {
  // Without a folder of the user's own, only while the window waits for a model.
  if (!view.settings.models_dir && !models::model_setup_needed(view.model_reads())) return;
  look_again(view);
}

std::string abbreviate_home(const std::filesystem::path& path) {
  const std::string shown = path.string();
  // With HOME set to /home/me/, the path /home/me/models becomes ~/models. The slash is part of
  // the comparison, so /home/me2 stays as it is. An unset or empty HOME leaves the path whole.
  const char* home = std::getenv("HOME");
  if (!home || !*home) return shown;
  std::string prefix = home;
  while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
  if (shown == prefix) return "~";
  if (shown.starts_with(prefix + "/")) return "~" + shown.substr(prefix.size());
  return shown;
}

// ---- Recovery card ---------------------------------------------------------------------

std::vector<Element> render_model_recovery(TranslatorView& view, bool folder_missing) {
  // The folder card comes first and returns early: while the folder is missing, a load failure is
  // not shown. The first element carries no text, only the kind of card. With neither problem the
  // list holds just that element.
  std::vector<Element> out;
  out.push_back(labelled("model-recovery-scroll", {}, folder_missing ? "folder" : "load"));
  if (folder_missing) {
    out.push_back(labelled("model-recovery-title", text("models.folder_missing"), "title"));
    const std::filesystem::path folder =
        view.settings.models_dir ? *view.settings.models_dir : models::models_folder(view.settings);
    out.push_back(labelled("missing-models-path", abbreviate_home(folder), "path"));
    out.push_back(labelled("model-recovery-note", text("models.restore_folder_note")));
    if (view.models_panel.folder_error)
      out.push_back(labelled("model-recovery-error",
                             text("models.folder_failed", {{"message", *view.models_panel.folder_error}})));
    // The folder cannot be changed or checked while a catalogue download runs, because that
    // download writes to it.
    const bool enabled = !models::catalogue_download_running(view.models_panel);
    out.push_back(button("restore-models-folder", text("models.default_folder"), enabled, true));
    out.push_back(button("recover-models-folder", text("models.select_folder"), enabled));
    out.push_back(button("check-models-folder", text("models.folder_check_again"), enabled));
    return out;
  }
  if (!view.load_failure) return out;
  const LoadFailure& failure = *view.load_failure;
  out.push_back(labelled("model-recovery-title",
                         text("models.load_failed", {{"model", models::model_display_name(failure.choice)}}),
                         "title"));
  out.push_back(labelled("model-recovery-reason", models::load_failure_text(failure)));
  out.push_back(button("retry-failed-load", text("models.retry"), true, true));
  out.push_back(button("open-models-after-load", text("models.title")));
  const CatalogEntry* failed = failure.choice.entry();
  // A smaller model helps only when memory ran out, and the search needs a catalogue entry to
  // start from; a model file of the user's own has none.
  if (failure.kind != engine::LoadFailureKind::OutOfMemory || failed == nullptr) return out;
  const auto smaller = models::find_smaller_model(view.model_reads(), *failed);
  if (!smaller) return out;
  const std::string name = models::model_display_name(ModelChoice::catalog(*smaller->entry));
  // An installed model is offered for use, a missing one for download. A PLaMo model whose licence
  // is not yet agreed to gets a label that says so, and the licence link below depends on that
  // same key.
  std::string key = "models.use_named";
  if (smaller->download)
    key = is_plamo(*smaller->entry) && !lang::licence_agreed(view.settings) ? "models.agree_download_named"
                                                                            : "models.download_named";
  out.push_back(button("smaller-model-after-load", text(key, {{"model", name}})));
  if (key == "models.agree_download_named")
    out.push_back(labelled("model-recovery-license", text("models.license_name"), "link"));
  return out;
}

CardAction recovery_click(TranslatorView& view, std::string_view id) {
  // The folder and licence buttons are answered before the check for a load failure, since the
  // folder card can be shown without one.
  if (id == "restore-models-folder") {
    models::set_models_folder(view.model_context(), std::nullopt);
    return {};
  }
  if (id == "recover-models-folder") return {CardAction::Kind::ChooseFolder};
  if (id == "check-models-folder") {
    look_again(view);
    return {};
  }
  if (id == "model-recovery-license") {
    if (view.ports.platform) view.ports.platform->open_url(text("models.license_url"));
    return {};
  }
  if (!view.load_failure) return {};
  if (id == "retry-failed-load") {
    // Copied, because `select_model` may clear or replace the failure that holds it.
    const ModelChoice choice = view.load_failure->choice;
    select_model(view, choice);
    view.notify();
    return {};
  }
  if (id == "open-models-after-load") return {CardAction::Kind::OpenModels};
  if (id == "smaller-model-after-load") {
    const CatalogEntry* failed = view.load_failure->choice.entry();
    if (!failed) return {};
    // Searched again rather than remembered from the drawing, so a model installed since then is
    // used instead of downloaded.
    const auto smaller = models::find_smaller_model(view.model_reads(), *failed);
    if (!smaller) return {};
    if (smaller->download) {
      // The button's label named the agreement, so the click counts as giving it; it is recorded
      // before the download is asked for.
      if (is_plamo(*smaller->entry) && !lang::licence_agreed(view.settings)) accept_model_license(view);
      return {CardAction::Kind::Download, smaller->entry, true};
    }
    // The model may no longer be loadable by the time of the click; then nothing is selected and
    // the card is only drawn again.
    if (models::model_loadable(view.model_reads(), *smaller->entry))
      select_model(view, ModelChoice::catalog(*smaller->entry));
    view.notify();
  }
  return {};
}

// ---- Required-model card ---------------------------------------------------------------

std::vector<Element> render_required_model_card(const TranslatorView& view, const CatalogEntry& entry,
                                                std::optional<files::FileKind> format) {
  std::vector<Element> out;
  const std::string id(em::model_id(entry));
  const bool agreement = is_plamo(entry) && !lang::licence_agreed(view.settings);
  const bool ready = model_file_usable(view, entry);
  const std::string size = models::format_size(entry.bytes);
  // A `format` given by the caller means a suggestion for a file, while the view's own reason
  // means a model that is required. Both name the format in the heading, but only the first adds
  // "recommended" and makes the button a secondary one.
  const std::optional<files::FileKind> shown_format = format ? format : view.required_model_reason();

  std::string action;
  // The licence comes before everything else: even a file ready for use first asks for agreement,
  // and a partial download shows the agreement label instead of "resume".
  if (agreement) {
    action = ready ? "setup.agree_use" : "models.agree_download";
  } else if (ready) {
    action = "setup.try";
  } else {
    const auto state = view.ports.files.file_state(models::models_folder(view.settings), entry);
    using K = em::ModelFileState::Kind;
    // An outdated or invalid file can have a partial download beside it. With bytes there the
    // button says "resume", without them "download".
    const bool partial =
        state.kind == K::Partial ||
        ((state.kind == K::Outdated || state.kind == K::Invalid) && state.partial_bytes() > 0);
    action = partial ? "setup.resume" : "models.download";
  }

  std::string heading =
      shown_format
          ? text("setup.required_format", {{"format", format_name(*shown_format)},
                                           {"model", models::model_display_name(ModelChoice::catalog(entry))},
                                           {"size", size}})
          : text("setup.required", {{"size", size}});
  if (format) heading = text("models.recommended") + " · " + heading;
  out.push_back(labelled("required-model-heading", std::move(heading), "title"));

  // The language pair is given as the reason only when no file format already explains the card.
  if (!shown_format && !format && view.missing_model_pair()) {
    const auto& [source, target] = *view.missing_model_pair();
    if (source != "en" && target != "en") {
      out.push_back(labelled("required-model-reason", text("setup.required_pair")));
    } else {
      const std::string& language = source == "en" ? target : *source;
      out.push_back(
          labelled("required-model-reason",
                   text("setup.required_language", {{"lang", lang::language_display_name(language)}})));
    }
  }

  if (em::family_flag(entry)) {
    // Zero stands for memory not known yet and brings no warning.
    const std::uint64_t memory = view.devices ? models::system_memory(view.model_reads()) : 0;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    // The sum stops at the largest value instead of wrapping, since a wrapped sum would be small
    // and hide the warning.
    auto add = [](std::uint64_t a, std::uint64_t b) { return a > kMax - b ? kMax : a + b; };
    // Warns when half the memory is less than the file plus a fifth of it plus 384 MiB. A file of
    // 5,000,000,000 bytes needs 6,402,653,184, so the warning shows below 12,805,306,368 bytes of
    // memory.
    if (memory > 0 && memory / 2 < add(add(entry.bytes, entry.bytes / 5), 402653184))
      out.push_back(labelled("required-model-memory", text("models.large_low_memory")));
  }

  const auto& panel = view.models_panel;
  // A failed download is shown before a failed load, and never both, so the card has one reason at
  // most.
  if (auto it = panel.failures.find(id); it != panel.failures.end())
    out.push_back(labelled("required-model-failure", models::failure_wording(it->second, false)));
  else if (auto lf = panel.load_failures.find(id); lf != panel.load_failures.end())
    out.push_back(labelled("required-model-failure", lf->second.message));

  if (auto d = panel.downloads.find(id); d != panel.downloads.end()) {
    // A total of zero means the size is not known yet; dividing by it would give no usable number.
    const double p = d->second.total == 0
                         ? 0.0
                         : static_cast<double>(d->second.done) / static_cast<double>(d->second.total) * 100.0;
    const float percent = std::clamp(static_cast<float>(p), 0.0f, 100.0f);
    out.push_back(labelled("setup-progress", models::format_size_and_time(d->second)));
    // The fraction is cut off, not rounded: 999 of 1000 bytes is 99.9 and shows as 99.
    set_amount(out.back(), static_cast<float>(static_cast<int>(percent)), Element::Amount::Unit::Percent);
    out.push_back(button("download-cancel", text("models.cancel")));
  } else {
    // While a download runs, cancel takes the place of this button, so the same model cannot be
    // asked for twice from the card.
    out.push_back(button("download-model", text(action), true, !format));
    if (agreement) out.push_back(labelled("required-model-license", text("models.license_name"), "link"));
  }
  return out;
}

CardAction required_card_click(TranslatorView& view, const CatalogEntry& entry,
                               std::optional<files::FileKind> format, std::string_view id) {
  if (id == "download-cancel") return {CardAction::Kind::CancelDownload, &entry};
  if (id == "required-model-license") {
    if (view.ports.platform) view.ports.platform->open_url(text("models.license_url"));
    return {};
  }
  if (id != "download-model") return {};
  // Recorded before the branches below, so the agreement holds whether the model is then used,
  // downloaded or only suggested.
  if (is_plamo(entry) && !lang::licence_agreed(view.settings)) accept_model_license(view);
  if (format) {
    // A model suggested for a format is fetched when its file is not installed, and never
    // switched to: the file in hand keeps its model.
    if (!view.ports.files.file_state(models::models_folder(view.settings), entry).usable())
      return {CardAction::Kind::Download, &entry, false};
    view.notify();
    return {};
  }
  // The stricter test is used here: a file marked for a new download is fetched again, although it
  // is present. The last field of the action is true here and false for a suggestion, which must
  // not change the model.
  if (model_file_usable(view, entry)) {
    handle_models_event(view, models_event::Use{&entry});
    view.notify();
    return {};
  }
  return {CardAction::Kind::Download, &entry, true};
}

}  // namespace tolvane::view
