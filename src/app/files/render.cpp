/*
 * Turns the file tab's state into a flat, ordered list of elements with ids, labels and values,
 * rebuilt from scratch on each call and changing nothing in the context it reads. render_file_view
 * picks one of three faces and hands the loaded and batch faces to render_file_actions and
 * render_batch_panel, which add to the same list. The small predicates on busy, blocked and idle
 * work decide which buttons are drawn or enabled, so a change to one of them reaches several
 * faces. Model cards are the exception to the flat list: the list only carries a placeholder with
 * the model's id, and file_model_card and file_model_card_click look the entry up again when the
 * card is drawn or clicked.
 */
#include "app/files/render.hpp"


#include <algorithm>
#include <cmath>

#include "app/files/batch_panel.hpp"
#include "app/files/file_view.hpp"
#include "app/files/model_check.hpp"
#include "app/files/texts.hpp"
#include "app/i18n/i18n.hpp"
#include "app/lang/display_name.hpp"
#include "app/lang/state.hpp"
#include "app/models/model_control.hpp"
#include "app/models/models_list.hpp"
#include "engine/models.hpp"
#include "files/office/spreadsheet/scan.hpp"
#include "files/pdf_languages.hpp"

namespace tolvane::files {

namespace {

using common::Element;
using common::ElementList;

std::string text(std::string_view key, std::initializer_list<i18n::Arg> args = {}) {
  return i18n::text(key, args);
}

// Elements appear in the order they are added. An element added with visible false still holds its
// place in the list.
Element& add(ElementList& model, std::string id, bool visible = true, bool enabled = true) {
  Element& e = model.elements.emplace_back();
  e.id = std::move(id);
  e.visible = visible;
  e.enabled = enabled;
  return e;
}

// The look is stored in the element's value, so a caller that writes value afterwards replaces the
// look.
Element& button(ElementList& model, std::string id, std::string label, const char* look, bool enabled) {
  Element& e = add(model, std::move(id), true, enabled);
  e.label = std::move(label);
  e.value = look;
  return e;
}

// Lines joined with newlines, for elements that show several lines of text.
std::string lines(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& t : texts) {
    // The newline depends on what has been collected, not on the index, so empty strings at the
    // front leave no blank line: {"", "a"} gives "a", while {"a", "", "b"} keeps the gap.
    if (!out.empty()) out += '\n';
    out += t;
  }
  return out;
}

std::uint64_t percent_of(double fraction) {
  // Written as a negated comparison so that NaN ends here along with zero and negatives;
  // converting NaN or a negative to an unsigned integer would be undefined.
  if (!(fraction > 0)) return 0;
  // Rounding down keeps 100 for finished work: 0.999 gives 99.9 and shows 99. A fraction above 1
  // is capped, so 1.2 shows 100.
  return std::min<std::uint64_t>(static_cast<std::uint64_t>(std::floor(fraction * 100)), 100);
}

std::string file_name_text(const std::filesystem::path& path) {
  const std::filesystem::path name = path.filename();
  // A path ending in a separator has an empty filename, and "." or ".." names no file; these give
  // an empty string, which the notice box takes as a reason to add no name element.
  if (name.empty() || name == "." || name == "..") return {};
  return short_path_text(path);
}

// Failed batch rows with one of these notices read as skipped instead of failed. The empty
// workbook has no notice type of its own here and is recognised by its message key, so renaming
// that key would turn such rows into failures.
bool is_skip_notice(const FileNotice& n) {
  if (std::holds_alternative<notice::WorkbookKept>(n) ||
      std::holds_alternative<notice::WorkbookLongForBatch>(n) ||
      std::holds_alternative<notice::ModelFormats>(n))
    return true;
  const auto* m = std::get_if<notice::Message>(&n);
  return m && m->key == "files.workbook_empty";
}

// The file tab's notice box below the card: its text, and the details toggle when it has a
// details line.
void render_notice_box(const FilesContext& tab, ElementList& model) {
  const FileViewState& fv = tab.file_view;
  // A notice with nothing to say (a save that kept every part and wrote no PDF summary)
  // draws no empty box.
  std::string label = model_requirement_text(fv.notice);
  const std::optional<std::string> details = notice_details(fv.notice);
  // Either part is enough: a notice with details but no main text still gets its box and the
  // toggle.
  const bool shown = !is_none(fv.notice) && (!label.empty() || details);
  Element& box = add(model, "file-notice", shown);
  // The hidden box stays in the list without a label, and nothing that belongs to it is added.
  if (!shown) return;
  box.label = std::move(label);
  // A file that could not be opened has no card to name it: the notice does.
  if (fv.notice_file && !fv.loaded)
    if (std::string name = file_name_text(*fv.notice_file); !name.empty())
      add(model, "file-notice-file").label = std::move(name);
  // Only a plain message without a detail gets the "plain" look; a message with a detail and all
  // other notice types are tinted.
  const auto* m = std::get_if<notice::Message>(&fv.notice);
  box.value = m && !m->detail ? "plain" : "tinted";
  if (!details) return;
  button(model, "file-notice-details", text(fv.details_shown ? "files.hide_details" : "files.show_details"),
         kSecondary, true);
  if (fv.details_shown) add(model, "file-notice-details-text").label = *details;
}

// The line of the file I/O under way, with its activity indicator.
void render_io_line(const FilesContext& tab, ElementList& model) {
  // Indexed by the numeric value of io_label, so the order here has to follow that enum, and a new
  // value there needs a new key here.
  static constexpr const char* kIo[] = {"files.reading", "files.saving", "files.working"};
  const FileViewState& fv = tab.file_view;
  Element& io = add(model, "file-io", fv.io_busy);
  if (!fv.io_busy) return;
  io.label = text(kIo[static_cast<int>(fv.io_label)]);
  io.value = "busy";
}

bool engine_ready(const FilesContext& tab) {
  return tab.babeldoc_status.kind == babeldoc::BabeldocStatus::Ready;
}

// The target the PDF output is for: the run's own once one started or left a result; before
// that the target the model check takes for the document.
std::string pdf_output_target(const FilesContext& tab, bool busy, bool has_result) {
  const FileViewState& fv = tab.file_view;
  // After a start the target is read from the view, so changing the language selection during a
  // run or beside a result does not alter what is shown for that run.
  if (busy || has_result) return fv.target;
  std::optional<std::string> chosen;
  if (tab.languages.source) chosen = std::string(*tab.languages.source);
  // The user's choice comes first, then the language found in the document, and the Japanese guess
  // only when both are missing.
  std::optional<std::string> source = chosen ? chosen : fv.document_language;
  if (!source && fv.looks_japanese) source = "ja";
  // The candidate target is looked up with the guessed or detected source as well, but the call
  // below receives only the chosen source. With nothing chosen and a document detected as "en",
  // the candidate is the one for "en" while the chosen source stays empty.
  const appdata::settings::TargetLanguage candidate = lang::find_target_language(
      tab.languages, tab.settings, source ? std::optional<std::string_view>(*source) : std::nullopt);
  return effective_document_pair(file_model_check(tab), chosen, candidate).target;
}

// Draws either a single line saying the output is text, or the row of format buttons with at most
// one note below it.
void render_pdf_output(const FilesContext& tab, bool busy, bool blocked, bool has_result,
                       ElementList& model) {
  const FileViewState& fv = tab.file_view;
  const std::string target = pdf_output_target(tab, busy, has_result);
  // An empty target means none is known yet; the format buttons are then shown as usual.
  if (!target.empty() && !::files::supports_pdf_output(target)) {
    add(model, "file-pdf-text-output").label = text("files.pdf_text_output");
    return;
  }
  const PdfOutputChoice current = effective_pdf_choice(tab);
  // Position, button id suffix and the numeric value of PdfOutputChoice are the same number here,
  // and the selected test below relies on it. Babeldoc has to stay last, because leaving it out is
  // done by shortening the loop from 3 to 2.
  static constexpr const char* kLabels[] = {"files.pdf_bilingual", "files.pdf_layout", "files.pdf_babeldoc"};
  // The format is fixed once a run starts and stays fixed while its result is shown; the reset
  // button below is the way back to a free choice.
  const bool enabled = !busy && !blocked && !has_result;
  // The external engine's output is offered while the engine is ready, and for a PDF read for it
  // although the engine is no longer ready.
  const bool read_for_engine = fv.loaded && fv.loaded->pdf_choice == PdfOutputChoice::Babeldoc;
  const std::size_t options =
      engine_ready(tab) || current == PdfOutputChoice::Babeldoc || read_for_engine ? 3 : 2;
  for (std::size_t i = 0; i < options; ++i) {
    Element& e = button(model, "pdf-output-" + std::to_string(i), text(kLabels[i]), kSecondary, enabled);
    e.selected = static_cast<std::size_t>(current) == i;
  }
  // This condition and the next exclude each other, so the list holds at most one element with the
  // id file-pdf-note.
  if (current == PdfOutputChoice::Babeldoc && !busy && !has_result)
    add(model, "file-pdf-note").label = text("files.pdf_babeldoc_note");
  if (busy || has_result) {
    add(model, "file-pdf-note").label = text("files.pdf_format_note");
    if (has_result)
      button(model, "reset-pdf-format", text("files.pdf_choose_format_again"), kSecondary, !busy && !blocked);
  }
}

// The notices another model family could resolve: the automatic model choice is offered
// below them.
bool resolvable_by_another_model(const FileNotice& n) {
  // With a source named the pair itself is unsupported and no automatic choice is offered; only
  // the case without a source counts as resolvable.
  if (const auto* p = std::get_if<notice::PairUnsupported>(&n)) return !p->source.has_value();
  // The direction notice stores an unknown source as an empty string, which is turned into nullopt
  // for the lookup.
  if (const auto* d = std::get_if<notice::ModelDirection>(&n))
    return engine::models::family_supports_pair(
        d->source.empty() ? std::nullopt : std::optional<std::string_view>(d->source), d->target);
  return std::holds_alternative<notice::ModelFormats>(n);
}

// Shows the requirement either as a prompt with buttons for another target, or as plain text with
// an optional button for the automatic model choice.
void render_requirement(const FilesContext& tab, ElementList& model) {
  const FileViewState& fv = tab.file_view;
  const auto* m = std::get_if<notice::Message>(&fv.requirement);
  // The detected language wins over the chosen source here, the reverse of the order in
  // pdf_output_target, since the prompt is about the language the document is already in.
  std::optional<std::string> code = fv.document_language;
  if (!code && tab.languages.source) code = std::string(*tab.languages.source);
  // The prompt needs a language to ask about. Without one, the same requirement falls through to
  // the plain text below.
  if (m && m->key == "source.change_target" && code) {
    common::LanguagePrompt prompt = tab.host().target_prompt(*code);
    add(model, "file-prompt").label = std::move(prompt.message);
    for (common::PromptButton& b : prompt.buttons)
      button(model, std::move(b.id), std::move(b.label), kSecondary, true);
    if (!prompt.hint.empty()) add(model, "file-prompt-hint").label = std::move(prompt.hint);
    return;
  }
  add(model, "file-requirement").label = model_requirement_text(fv.requirement);
  if (!tab.languages.automatic && resolvable_by_another_model(fv.requirement))
    button(model, "choose-model-automatically", text("models.choose_automatically"), kSecondary, true);
}

}  // namespace

// True for a batch row marked as running, a document run or a run of the external engine. Any one
// of them is enough to replace the translate button with the stop button on the loaded card.
bool engine_busy(const FilesContext& tab) {
  return tab.batch.running_job.has_value() || tab.run.document_run().has_value() ||
         tab.file_view.external_run_handle != nullptr;
}

// Covers work that is not an engine run: file reading or saving, listing files for a batch, and
// typed text that is pending. Typed text already running is not included; file_idle adds it.
bool file_work_blocked(const FilesContext& tab) {
  return tab.file_view.io_busy || tab.batch.listing || tab.host().typed_text_pending();
}

// The strictest of the three tests: the loaded card accepts the drag highlight and the replace
// hint only while this holds.
bool file_idle(const FilesContext& tab) {
  return !engine_busy(tab) && !file_work_blocked(tab) && !tab.host().typed_text_running();
}

// Has the same conditions as file_idle, except that the batch is judged by batch_running() and not
// by a row being marked as running.
bool drop_accepted(const FilesContext& tab) {
  return !(tab.run.batch_running() || tab.run.document_run() || tab.file_view.external_run_handle ||
           tab.file_view.io_busy || tab.batch.listing || tab.host().typed_text_pending() ||
           tab.host().typed_text_running());
}

FileFace file_face(const FilesContext& tab) {
  // A list with jobs takes precedence over a loaded document, which stays in the state but is not
  // drawn until the list is empty.
  if (!tab.batch.jobs.empty()) return FileFace::Batch;
  if (tab.file_view.loaded) return FileFace::Loaded;
  return FileFace::Empty;
}

std::string accent_color(bool dark) { return dark ? "#9BB5FF" : "#315CDF"; }

// Gives other files access to the test that decides here whether the automatic model choice is
// offered.
bool model_related_notice(const FileNotice& notice) { return resolvable_by_another_model(notice); }

ElementList render_file_view(const FilesContext& tab, bool drag_over) {
  ElementList model;
  const FileFace face = file_face(tab);
  // Indexed by the numeric value of FileFace, so the order must follow that enum.
  static constexpr const char* kFaces[] = {"empty", "loaded", "batch"};
  add(model, "file-face").value = kFaces[static_cast<int>(face)];
  // The batch panel draws its own notices and skip summary, so the file notice box and the I/O
  // line are left out on this face.
  if (face == FileFace::Batch) {
    render_batch_panel(tab, model);
    return model;
  }
  const FileViewState& fv = tab.file_view;
  if (face == FileFace::Loaded) {
    add(model, "file-scroll");
    // Dereferencing loaded is valid because file_face returns Loaded only when it holds a file.
    render_file_actions(tab, *fv.loaded, drag_over, model);
    const std::vector<std::string> skipped = skip_summary_text(tab.batch.skip_summary);
    add(model, "file-skip-summary", !skipped.empty()).label = lines(skipped);
    render_io_line(tab, model);
    render_notice_box(tab, model);
    return model;
  }
  // The empty face.
  Element& zone = add(model, "file-drop-zone", true, drop_accepted(tab));
  zone.label = text("files.drop_prompt");
  // The highlight follows the same test as the enabled flag, so a zone that would refuse the file
  // does not light up under it.
  zone.selected = drag_over && drop_accepted(tab);
  add(model, "file-formats").label = format_list_text(family_formats());
  // Unlike drop_accepted, this leaves out typed text that is running: the chooser button stays
  // enabled then, while the drop zone is disabled.
  const bool chooser_blocked = tab.run.batch_running() || tab.run.document_run() ||
                               tab.file_view.external_run_handle || fv.io_busy || tab.batch.listing ||
                               tab.host().typed_text_pending();
  button(model, "choose-file", text("files.choose"), kAccent, !chooser_blocked);
  // The first file being read has no card yet; its reading line shows here.
  render_io_line(tab, model);
  render_notice_box(tab, model);
  return model;
}

namespace {

// The entry a file-tab model card offers and the format it is offered for; no entry when the
// card is not shown.
std::pair<const engine::models::CatalogEntry*, std::optional<FileKind>> file_card_offer(
    const FilesContext& tab, std::string_view card) {
  // Drawing and clicking both resolve the card here, so a click acts on the entry the state offers
  // at that moment. The suggested card needs a loaded file because its format comes from that
  // file's path; the offered card passes no format.
  const FileViewState& fv = tab.file_view;
  if (card == "offered-model-card" && tab.host().required_entry()) return {tab.host().required_entry(), std::nullopt};
  if (card == "suggested-model-card" && fv.suggested_model && fv.loaded)
    return {fv.suggested_model, kind_from_path(fv.loaded->path)};
  return {nullptr, std::nullopt};
}

}  // namespace

std::vector<common::Element> file_model_card(const FilesContext& tab, std::string_view card) {
  const auto [entry, format] = file_card_offer(tab, card);
  // An empty list means there is no card to draw, either because the id is unknown or because its
  // model is no longer offered.
  if (!entry) return {};
  return tab.host().required_model_card(*entry, format);
}

common::CardAction file_model_card_click(FilesContext& tab, std::string_view card, std::string_view id) {
  const auto [entry, format] = file_card_offer(tab, card);
  // The offer can disappear between drawing and clicking; the click then returns a default action
  // and the host is not called.
  if (!entry) return {};
  return tab.host().required_card_click(*entry, format, id);
}

// Draws the loaded document's card from top to bottom: name and actions, estimates and options,
// model cards, progress, and last the result. The result part comes at the end because the
// function returns early when there is none.
void render_file_actions(const FilesContext& tab, const LoadedFile& file, bool drag_over,
                         ElementList& model) {
  const FileViewState& fv = tab.file_view;
  const bool busy = engine_busy(tab);
  const bool blocked = file_work_blocked(tab);
  const bool idle = file_idle(tab);
  // During a run an earlier result counts as absent, which switches off everything below that
  // depends on one. The conditional produces a temporary optional, and binding it to a const
  // reference keeps it alive to the end of the function.
  const std::optional<TranslationResult>& result = busy ? std::nullopt : fv.result;
  const bool has_result = result.has_value();
  // A result can exist without changes; it then gets a status line but no save buttons.
  const bool translated = has_result && result->has_changes;
  const std::optional<FileKind> kind = kind_from_path(file.path);
  const bool has_units = has_translatable_text(file.document);
  // The null test on the entry is what allows the dereference where the offered card is added. An
  // offer also takes the accent look away from the save and open buttons, and without a changed
  // result it replaces the translate button.
  const bool offered = tab.auto_format_mark && !blocked && tab.host().required_entry() != nullptr;

  Element& card = add(model, "loaded-file");
  card.selected = drag_over && idle;

  // Header row.
  Element& name = add(model, "file-name");
  name.label = file_name_text(file.path);
  name.value = kind ? std::string(format_name(*kind)) : std::string();
  button(model, "choose-file", text("files.change_file"), kSecondary, !busy && !blocked);

  // Being busy is not tested here because the stop branch comes first and no translate button is
  // drawn during a run.
  auto translate_button = [&](const char* look) {
    button(model, "translate-file", text(has_result ? "files.translate_again" : "action.translate"), look,
           has_units && !blocked);
  };
  // The order of the branches matters: running, then changed and saved, then changed but unsaved,
  // then nothing to save. The two empty branches are deliberate cases with no translate button: a
  // model is offered first, or the workbook has no text to translate.
  if (busy) {
    // Disabled after the first press, while the run is still winding down.
    button(model, "cancel-file", text("action.stop"), kStop, !fv.cancel_requested);
  } else if (translated && fv.saved_path) {
    translate_button(kSecondary);
    button(model, "open-saved-file", text("files.open_saved"), offered ? kSecondary : kAccent, !blocked);
  } else if (translated) {
    translate_button(kSecondary);
    button(model, "save-file", text("files.save"), offered ? kSecondary : kAccent, !blocked && !fv.io_busy);
    button(model, "save-file-as", text("files.save_as"), kSecondary, !blocked && !fv.io_busy);
  } else if (offered) {
  } else if (kind == FileKind::Xlsx && !has_units) {
  } else {
    translate_button(kAccent);
  }
  Element& remove = button(model, "remove-file", "", kSecondary, !busy && !blocked);
  // The icon path overwrites the look that button() put in value; the label still carries the text
  // for this icon button.
  remove.value = "icons/x.svg";
  remove.label = text("files.remove_file");

  // The workbook's estimate, from its distinct texts at the measured (or an assumed) speed.
  if (const auto* office = file.document.office(); office && office->document && office->document->workbook) {
    // Repeated texts count once, so a sheet with the same word in 1000 cells adds one string to
    // the estimate.
    const std::uint64_t strings = office->document->workbook->counts.distinct_texts;
    if (strings > 0) {
      // Without a measured speed 0.4 seconds per string is assumed, and the flag in the estimate
      // records which of the two was used.
      const std::optional<double> measured = measured_seconds_per_unit(tab);
      const WorkbookEstimate estimate{measured.has_value(), measured.value_or(0.4), strings};
      add(model, "file-workbook-estimate").label = workbook_estimate_text(estimate);
      // The total is rounded up before the comparison. At 0.4 seconds, 4498 strings take 1799.2,
      // which becomes 1800 and shows the warning; 4497 take 1798.8, become 1799 and do not.
      if (std::ceil(estimate.seconds_per_string * static_cast<double>(strings)) >= 1800)
        add(model, "file-workbook-long").label = text("files.workbook_long");
    }
  }

  // Drop hint.
  if (idle && drag_over) add(model, "file-drop-hint").label = text("files.drop_replace");

  // PDF output.
  if (kind == FileKind::Pdf) render_pdf_output(tab, busy, blocked, has_result, model);

  // The model check's notice, or the target prompts when the document is already in the target
  // language.
  if (!is_none(fv.requirement) && !busy && !blocked) render_requirement(tab, model);

  // The required-model cards: the model the check offers for this format, and with the
  // automatic choice a larger model it suggests while its file is not on disk.
  if (offered)
    add(model, "offered-model-card").label = std::string(engine::models::model_id(*tab.host().required_entry()));
  if (const engine::models::CatalogEntry* larger = fv.suggested_model;
      larger && tab.languages.automatic && !busy && !blocked &&
      !tab.ports.files.file_state(tab.host().models_folder(), *larger).usable())
    add(model, "suggested-model-card").label = std::string(engine::models::model_id(*larger));

  // The detected language, for the model families that translate one fixed direction.
  const bool office_or_pdf = kind && *kind != FileKind::Txt && *kind != FileKind::Markdown;
  // Plain text and Markdown files do not get this line, and neither does a file whose language was
  // not detected.
  if (!tab.languages.automatic && tab.languages.family != engine::Family::Plamo && office_or_pdf &&
      fv.document_language)
    add(model, "file-detected-language").label =
        text("source.detected", {{"language", lang::language_display_name(*fv.document_language)}});

  // Encoding.
  const ::files::TextDocument* source_text = file.document.text();
  // A Markdown document keeps its encoding in the text it was parsed from, so that source stands
  // in for the plain-text document.
  if (const auto* md = file.document.markdown()) source_text = &md->source;
  if (source_text && source_text->encoding)
    add(model, "file-encoding").label = text("files.encoding", {{"encoding", *source_text->encoding}});

  // Progress.
  if (busy) {
    Element& status = add(model, "file-progress-status");
    double fraction = 0;
    // Before the first progress arrives there is no percentage and no time line, and the bar
    // stands at 0.
    if (!fv.progress) {
      status.label = text("files.starting");
    } else {
      fraction = fv.progress->fraction;
      const std::uint64_t percent = percent_of(fraction);
      status.label = text(fv.external_run_handle ? "files.babeldoc_progress" : "files.progress_percent",
                          {{"percent", percent}});
      // Until a tick has produced an estimate, the line says that the time is being calculated.
      add(model, "file-eta").label =
          eta_text(fv.progress->estimate.value_or(EtaEstimate{eta::Calculating{}}));
    }
    common::set_amount(add(model, "file-progress"), static_cast<float>(percent_of(fraction)), common::Element::Amount::Unit::Percent);
  } else if (fv.progress && has_result) {
    // After a run that left a result the bar stays full, whatever fraction was last recorded.
    common::set_amount(add(model, "file-progress"), 100, common::Element::Amount::Unit::Percent);
  }

  // Result.
  if (!has_result) return;
  add(model, "file-result");
  Element& status = add(model, "file-result-status");
  const bool pdf_saving =
      kind == FileKind::Pdf && fv.io_busy && effective_pdf_choice(tab) == PdfOutputChoice::Layout;
  // The first match wins. Saving comes before the saved path, so writing a layout PDF again does
  // not show the old file as saved in the meantime.
  if (pdf_saving) status.label = text("files.pdf_saving");
  else if (fv.saved_path) status.label = text("files.saved", {{"name", short_path_text(*fv.saved_path)}});
  else if (!translated && result->summary.workbook) status.label = text("files.workbook_unchanged");
  else if (!translated) status.label = text("files.no_changes");
  else status.label = text("files.done");
  if (translated && !pdf_saving) status.value = "icons/check.svg";
  // The card's action row leaves out "save as" once a path exists, so the id save-file-as still
  // appears only once.
  if (fv.saved_path) {
    button(model, "save-file-as", text("files.save_as"), kSecondary, !blocked && !fv.io_busy);
    button(model, "reveal-file", text("files.reveal"), kSecondary, true);
  }
  // An unchanged result normally has no notes; document counts and kept Markdown lines are worth
  // showing even then.
  if (translated || result->summary.show_document_counts || result->summary.markdown_kept_lines) {
    std::vector<std::string> notes = review_notes(result->summary);
    // After a layout Save, why pages kept text as printed.
    if (const auto* saved = std::get_if<notice::Saved>(&fv.notice); saved && saved->pdf && fv.saved_path)
      for (std::string& line : pdf_page_note_lines(*saved->pdf)) notes.push_back(std::move(line));
    if (!notes.empty()) add(model, "file-result-notes").label = lines(notes);
  }
  if (translated && !result->review_items.empty())
    button(model, "powerpoint-review", text("files.pptx_review", {{"count", result->review_items.size()}}),
           kSecondary, true);
}

namespace {

// Gives each job state its words for the row. The final else serves Stopped, and a state type
// added later would also land there without a compile error.
std::string row_state_text(const FilesContext& tab, const BatchJob& job) {
  return std::visit(
      [&](const auto& s) -> std::string {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, job_state::Waiting>) return text("files.waiting");
        else if constexpr (std::is_same_v<S, job_state::Reading>) return text("files.reading");
        else if constexpr (std::is_same_v<S, job_state::Running>) {
          // A running job without a percentage has not reported progress yet.
          if (!s.percent) return text("files.starting");
          // The external handle belongs to the tab and not to a row, so the row must also be the
          // running one to get the engine's wording.
          const bool external = tab.batch.running_job == job.id && tab.file_view.external_run_handle;
          return text(external ? "files.babeldoc_progress" : "files.progress_percent",
                      {{"percent", std::min<std::uint64_t>(*s.percent, 100)}});
        } else if constexpr (std::is_same_v<S, job_state::Stopping>) return text("files.stopping");
        else if constexpr (std::is_same_v<S, job_state::Saving>) return text("files.saving");
        else if constexpr (std::is_same_v<S, job_state::Saved>)
          return text("files.saved", {{"name", short_path_text(s.job.path)}});
        else if constexpr (std::is_same_v<S, job_state::Failed>)
          return text(is_skip_notice(s.notice) ? "files.skipped" : "files.failed");
        else return text("files.stopped");
      },
      job.state);
}

}  // namespace

namespace {

// Indexed by PdfOutputChoice, both for the buttons before a start and for the fixed label after
// it, so the order must follow that enum.
constexpr const char* kPdfChoiceKeys[] = {"files.pdf_bilingual", "files.pdf_layout", "files.pdf_babeldoc"};

bool has_pdf_extension(const std::filesystem::path& path) { return kind_from_path(path) == FileKind::Pdf; }

// The batch's target cannot be written into a PDF, nor any target of its automatic pairs.
bool text_only_pdf(const FilesContext& tab) {
  // The automatic pairs are read from the current options even after a start, while the main
  // target then comes from the settings stored with the batch.
  const typed::TranslationOptions options = tab.host().translation_options(std::nullopt);
  const std::string target =
      tab.batch.settings ? tab.batch.settings->target : lang::target_for_source(options.pair, std::nullopt);
  if (::files::supports_pdf_output(target)) return false;
  // One pair whose target can be written as PDF is enough to return false. With no automatic pairs
  // none_of is true, so the main target alone decides.
  return std::none_of(options.automatic_pairs.begin(), options.automatic_pairs.end(),
                      [](const auto& pair) { return ::files::supports_pdf_output(pair.second); });
}

// The row's note from a saved PDF's summary; none when nothing in it is worth a note.
std::optional<std::string> pdf_summary_note(const PdfResultSummary& p) {
  // Bilingual pages outrank the other findings. With 1 of 1 the only-page text is used, with 5 of
  // 5 the text for all pages, and with 2 of 5 both numbers are given.
  if (p.bilingual_pages > 0) {
    if (p.bilingual_pages == p.source_pages)
      return p.source_pages == 1 ? text("files.batch_bilingual_only_page")
                                 : text("files.batch_bilingual_all", {{"total", p.source_pages}});
    return text("files.batch_bilingual", {{"count", p.bilingual_pages}, {"total", p.source_pages}});
  }
  if (p.untranslated_paragraphs > 0)
    return text(p.untranslated_paragraphs == 1 ? "files.pdf_untranslated_one" : "files.pdf_untranslated",
                {{"count", p.untranslated_paragraphs}});
  if (p.layout_fallback) return text("files.pdf_layout_fallback");
  if (p.square_markers) return text("files.pdf_square_markers");
  return std::nullopt;
}

// Two notice types can carry a PDF summary. The pointer refers into the job, so it is valid only
// as long as the job is left unchanged; null means there is no summary.
const PdfResultSummary* saved_pdf_summary(const SavedJob& job) {
  if (!job.notice) return nullptr;
  if (const auto* p = std::get_if<notice::PdfSummary>(&*job.notice)) return &p->summary;
  if (const auto* s = std::get_if<notice::Saved>(&*job.notice); s && s->pdf) return &*s->pdf;
  return nullptr;
}

// The one note of a saved row: the first that applies.
std::optional<std::string> saved_row_note(const SavedJob& job) {
  // A PDF summary with nothing to report does not end the search; the general checks below still
  // run.
  if (const PdfResultSummary* pdf = saved_pdf_summary(job))
    if (auto note = pdf_summary_note(*pdf)) return note;
  const ReviewSummary& s = job.summary;
  if (s.word_overflow != 0) return text("files.word_overflow", {{"count", s.word_overflow}});
  if (s.retained_workbook_cells != 0)
    return text("files.workbook_retained", {{"count", s.retained_workbook_cells}});
  if (s.pdf_text_output) return text("files.pdf_text_output");
  if (s.partial) return text("files.batch_partial");
  if (s.update_toc) return text("files.update_toc");
  if (!job.review_items.empty()) return text("files.check_slides");
  if (s.workbook) return text("files.check_workbook");
  if (s.check_pdf) return text("files.check_pdf");
  return std::nullopt;
}

// Points into the given state without copying, or is null. Failed rows always have a notice, saved
// rows only sometimes, and the other states none.
const FileNotice* row_notice(const BatchJobState& state) {
  if (const auto* f = std::get_if<job_state::Failed>(&state)) return &f->notice;
  if (const auto* s = std::get_if<job_state::Saved>(&state); s && s->job.notice) return &*s->job.notice;
  return nullptr;
}

// The model the saved rows of the suggestion set offer: Hy-MT2 7B Q4_K_M.
const engine::models::CatalogEntry* suggested_document_model() {
  // Matches the catalog by exact strings and returns null if no entry fits, which the callers
  // treat as no suggestion.
  for (const auto& e : engine::models::builtin_entries())
    if (e.family == "hy-mt2" && e.size == "7b" && e.quant == "Q4_K_M") return &e;
  return nullptr;
}

// Its file is not on disk, or not whole.
bool suggestion_model_missing(const FilesContext& tab) {
  const engine::models::CatalogEntry* e = suggested_document_model();
  if (!e) return false;
  const auto state = tab.ports.files.file_state(tab.host().models_folder(), *e);
  using K = engine::models::ModelFileState::Kind;
  // Only these three kinds count as missing; any other state of the file suppresses the
  // suggestion.
  return state.kind == K::Invalid || state.kind == K::Partial || state.kind == K::Missing;
}

// Worked out once per drawing by render_batch_panel and passed to the rows, so the state of the
// model file is not looked up again for each job.
struct PanelValues {
  bool busy = false;
  bool text_only_pdf = false;
  bool model_can_do_pdf = true;
  bool blocked = false;
  bool suggestion_missing = false;
};

// Draws one job's row: its buttons by state, progress, warnings that are visible at once, and
// details that mostly wait for the row to be opened.
void render_batch_row(const FilesContext& tab, const BatchJob& job, const PanelValues& panel,
                      ElementList& model) {
  const BatchState& batch = tab.batch;
  // The job id makes the element ids unique in the list: job 7 gets batch-row-7, remove-7 and so
  // on.
  const std::string suffix = "-" + std::to_string(job.id);
  Element& row = add(model, "batch-row" + suffix);
  row.label = short_path_text(job.path);
  row.value = row_state_text(tab, job);
  const bool running_row = batch.running_job == job.id;
  const auto* saved = std::get_if<job_state::Saved>(&job.state);
  const bool failed = std::holds_alternative<job_state::Failed>(job.state);
  // Jobs that are saving or stopping get no button from this step, since they can be neither
  // removed nor stopped again.
  std::visit(
      [&](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, job_state::Waiting> || std::is_same_v<S, job_state::Failed> ||
                      std::is_same_v<S, job_state::Stopped>)
          button(model, "remove" + suffix, text("files.remove"), kSecondary, !panel.blocked);
        if constexpr (std::is_same_v<S, job_state::Reading> || std::is_same_v<S, job_state::Running>)
          button(model, "stop" + suffix, text("files.stop_one"), kSecondary, true);
        if constexpr (std::is_same_v<S, job_state::Saved>) {
          button(model, "open" + suffix, text("files.open_saved"), kSecondary, true);
          button(model, "reveal" + suffix, text("files.reveal"), kSecondary, true);
        }
      },
      job.state);
  // This row's translation is still held, so it can be saved elsewhere without a new run. The
  // button is disabled while a save-as is already under way.
  if (batch.held_translation && batch.held_translation->id == job.id)
    button(model, "retry-save" + suffix, text("files.save_as"), kSecondary, !batch.save_as_job);

  const std::optional<std::string> note = saved ? saved_row_note(saved->job) : std::nullopt;
  const FileNotice* notice = row_notice(job.state);
  const bool suggestion = saved && batch.suggestion_set.contains(job.id) && panel.suggestion_missing;
  const bool has_details =
      suggestion || (notice && notice_details(*notice)) ||
      (saved && (note || saved->job.summary.markdown_kept_lines || saved->job.summary.show_document_counts));
  // Only one job id is remembered, so opening one row's details closes those of another.
  const bool open = batch.details_open && batch.details_job == job.id;
  if (has_details)
    button(model, "details" + suffix, text(open ? "files.hide_details" : "files.show_details"), kSecondary,
           saved || failed);

  // A running row without a percentage, and one that is reading or saving, shows activity without
  // an amount; a stopping row shows no bar.
  if (running_row) {
    if (const auto* r = std::get_if<job_state::Running>(&job.state)) {
      Element& bar = add(model, "batch-progress" + suffix);
      if (r->percent)
        common::set_amount(bar, static_cast<float>(std::min<std::uint64_t>(*r->percent, 100)), common::Element::Amount::Unit::Percent);
      else bar.value = "busy";
    }
    else if (std::holds_alternative<job_state::Reading>(job.state) ||
             std::holds_alternative<job_state::Saving>(job.state))
      add(model, "batch-progress" + suffix).value = "busy";
  }
  // The recommendation appears only in an opened row, and only when the path has a known format to
  // name in it.
  if (const auto kind = kind_from_path(job.path); suggestion && open && kind)
    if (const engine::models::CatalogEntry* e = suggested_document_model())
      add(model, "document-model-suggestion" + suffix).label =
          text("models.recommended") + " · " +
          text("setup.required_format",
               {{"format", format_name(*kind)},
                {"model", models::model_display_name(models::ModelChoice::catalog(*e))},
                {"size", models::format_size(e->bytes)}});
  // Announces the text output before the job is saved. Afterwards the row's own note can say it,
  // based on the result's summary.
  if (panel.text_only_pdf && panel.model_can_do_pdf && !saved && has_pdf_extension(job.path))
    add(model, "batch-pdf-note" + suffix).label = text("files.pdf_text_output");

  // Warnings are shown whether or not the row is open, in contrast to the details collected
  // further down.
  std::vector<std::string> warnings;
  if (note) warnings.push_back("\u26A0 " + *note);
  if (const auto* n = saved && saved->job.notice ? std::get_if<notice::Saved>(&*saved->job.notice) : nullptr) {
    if (std::string retained = retained_parts_text(n->retained); !retained.empty())
      warnings.push_back("\u26A0 " + retained);
    if (!n->past_read_limit.empty()) warnings.push_back("\u26A0 " + past_read_limit_text(n->past_read_limit));
  }
  if (!warnings.empty()) add(model, "batch-note" + suffix).label = lines(warnings);

  std::vector<std::string> details;
  // A failed row states its reason even when closed. For a saved notice the PDF summary is used in
  // place of the notice's text.
  if ((open || failed) && notice) {
    if (!std::holds_alternative<notice::Saved>(*notice)) details.push_back(model_requirement_text(*notice));
    else if (const PdfResultSummary* pdf = saved ? saved_pdf_summary(saved->job) : nullptr)
      details.push_back(pdf_summary_text(*pdf));
    if (open)
      if (auto line = notice_details(*notice)) details.push_back(*line);
  }
  if (open && saved) {
    std::vector<std::optional<std::string>> review;
    for (std::string& line : review_notes(saved->job.summary)) review.emplace_back(std::move(line));
    if (const PdfResultSummary* pdf = saved_pdf_summary(saved->job))
      for (std::string& line : pdf_page_note_lines(*pdf)) review.emplace_back(std::move(line));
    // The local name hides the joining function lines() up to the end of this block; the call that
    // joins the details comes after it.
    batch_panel::NoteLines lines{review, note ? std::optional<std::string_view>(*note) : std::nullopt};
    while (auto line = batch_panel::next_label_element(lines)) details.push_back(std::move(line->label));
  }
  // Some notices have no text of their own; without this step they would leave blank lines or an
  // element with nothing in it.
  std::erase_if(details, [](const std::string& line) { return line.empty(); });
  if (!details.empty()) add(model, "batch-details" + suffix).label = lines(details);
  if (open && saved && !saved->job.review_items.empty())
    button(model, "review-slides" + suffix,
           text("files.pptx_review", {{"count", saved->job.review_items.size()}}), kSecondary, true);
}

}  // namespace

// Draws the list's controls, notices and summary first and then one row per job, in the order of
// the list.
void render_batch_panel(const FilesContext& tab, ElementList& model) {
  const BatchState& batch = tab.batch;
  PanelValues panel;
  panel.busy = tab.run.batch_running() || tab.run.document_run() || tab.file_view.external_run_handle;
  // The settings are stored when the batch starts, so their presence is the test for a started
  // batch throughout this function.
  const bool started = batch.settings.has_value();
  panel.blocked = batch.listing || batch.save_as_job.has_value();
  panel.text_only_pdf = text_only_pdf(tab);
  // The empty check comes first, so the model file is looked up only when some saved row could
  // show the suggestion.
  panel.suggestion_missing = !batch.suggestion_set.empty() && suggestion_model_missing(tab);
  const bool waiting = std::any_of(batch.jobs.begin(), batch.jobs.end(), [](const BatchJob& j) {
    return std::holds_alternative<job_state::Waiting>(j.state);
  });
  add(model, "batch-panel");
  // A started list with nothing running, waiting or held is finished, and adding files is then
  // labelled as a new list. One waiting job is enough to keep the label for adding to the current
  // one.
  const bool new_list = batch.jobs.empty() ||
                        (!panel.busy && !batch.held_translation && !batch.running_job && !waiting && started);
  button(model, "add-files", text(new_list ? "files.new_list" : "files.add"), kSecondary, !panel.blocked);
  if (!started && (batch.running_job || waiting))
    button(model, "start-batch", text("files.start_batch"), batch.listing ? kSecondary : kAccent,
           !batch.listing);
  // The two buttons share one place: a busy batch can only be stopped, and the list can be cleared
  // only when nothing runs.
  if (panel.busy) button(model, "stop-all", text("files.stop_all"), kStop, true);
  else button(model, "clear-list", text("files.clear_list"), kSecondary, !panel.blocked);
  add(model, "batch-save-hint").label = text("files.batch_save_hint");

  // The PDF output of the list's PDFs.
  const bool any_pdf = std::any_of(batch.jobs.begin(), batch.jobs.end(),
                                   [](const BatchJob& j) { return has_pdf_extension(j.path); });
  if (panel.model_can_do_pdf && any_pdf) {
    add(model, "batch-pdf-output").label = text("files.batch_pdf_output");
    // After a start the format stored with the batch is shown, so a later change of the general
    // choice does not mislabel the running list.
    const PdfOutputChoice current = started ? batch.settings->pdf_output : effective_pdf_choice(tab);
    if (panel.text_only_pdf) {
      add(model, "batch-pdf-format").label = "TXT";
    } else if (!started) {
      // The external engine's output only while the engine is ready.
      const std::size_t options = engine_ready(tab) ? 3 : 2;
      for (std::size_t i = 0; i < options; ++i) {
        Element& e =
            button(model, "batch-format-" + std::to_string(i), text(kPdfChoiceKeys[i]), kSecondary, true);
        e.selected = static_cast<std::size_t>(current) == i;
      }
    } else {
      add(model, "batch-pdf-format").label = text(kPdfChoiceKeys[static_cast<std::size_t>(current)]);
    }
  }

  if (batch.engine_stopped) add(model, "batch-engine-stopped").label = text("files.batch_runtime_stopped");
  const std::vector<std::string> skipped = skip_summary_text(batch.skip_summary);
  if (!skipped.empty()) add(model, "batch-skip-summary").label = lines(skipped);
  if (batch.batch_notice) {
    std::vector<std::string> notice_lines{model_requirement_text(*batch.batch_notice)};
    if (auto details = notice_details(*batch.batch_notice)) notice_lines.push_back(*details);
    add(model, "batch-notice").label = lines(notice_lines);
  }
  add(model, "batch-summary").label = progress_text(tab);
  // One failed row that another model could handle is enough for the offer, which waits until
  // nothing runs, waits or is being prepared.
  const bool resolvable = std::any_of(batch.jobs.begin(), batch.jobs.end(), [](const BatchJob& j) {
    const auto* f = std::get_if<job_state::Failed>(&j.state);
    return f && resolvable_by_another_model(f->notice);
  });
  if (!panel.busy && !tab.languages.automatic && !batch.preparing && !batch.running_job && !waiting &&
      !batch.jobs.empty() && resolvable)
    button(model, "choose-model-automatically", text("models.choose_automatically"), kSecondary, true);

  for (const BatchJob& job : batch.jobs) render_batch_row(tab, job, panel, model);
}

}  // namespace tolvane::files
