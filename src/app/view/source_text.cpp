/*
 * Answers which language the source is in, for the typed text and for a loaded file, and gathers
 * what a request needs to know about its languages. A chosen source wins; otherwise detection runs
 * with the pair in force, and its result goes into the view's source state, where the label reads
 * it and a later detection without an answer falls back on it.
 */
#include "app/view/source_text.hpp"

#include "app/i18n/i18n.hpp"
#include "app/lang/detect.hpp"
#include "app/lang/display_name.hpp"
#include "app/lang/targets.hpp"
#include "app/files/context.hpp"
#include "app/view/text_utf.hpp"
#include "appdata/languages.hpp"

namespace tolvane::view {

std::pair<std::uint64_t, bool> source_text_stats(TranslatorView& view) {
  if (const auto& known = view.source.stats()) return {known->chars, known->looks_japanese};
  const std::string text = view.ports.source_input.text();
  // The text is read from the source input, so the figures describe what the input holds now. They
  // stay valid until the source state records a change.
  const auto& stats = view.source.keep_stats({count_chars(text), appdata::languages::looks_japanese(text)});
  return {stats.chars, stats.looks_japanese};
}

std::optional<std::string> loaded_file_language(const TranslatorView& view) {
  const files::FilesContext& tab = view.files_context();
  const auto& fv = tab.file_view;
  if (!tab.batch.jobs.empty() || !fv.loaded) return std::nullopt;
  if (fv.document_language) return fv.document_language;
  if (fv.looks_japanese) return std::string("ja");
  return std::nullopt;
}

std::optional<std::string> detected_source_label(const TranslatorView& view) {
  if (view.file_tab()) {
    if (view.languages.source) return std::nullopt;
    const std::optional<std::string> code = loaded_file_language(view);
    if (!code) return std::nullopt;
    return i18n::text("source.detected", {{"language", lang::language_display_name(*code)}});
  }
  if (!view.typed_job.last_request() || view.languages.source || !view.source.detection())
    return std::nullopt;
  const std::string& code = view.source.detection()->code;
  // A request sent with a source other than the remembered one hides the label: sent as "en" with
  // "de" remembered, nothing is shown. A request without a source passes.
  if (view.typed_job.last_request()->source && *view.typed_job.last_request()->source != code)
    return std::nullopt;
  return i18n::text("source.detected", {{"language", lang::language_display_name(code)}});
}

using appdata::settings::TargetPair;

namespace {

std::optional<lang::LanguagePairCodes> pair_codes(const TargetLanguage& pair) {
  if (const auto* p = std::get_if<TargetPair>(&pair)) return lang::LanguagePairCodes{p->first, p->second};
  return std::nullopt;
}

// The source of a text while none is chosen, detected between the languages of the pair in
// force when that is a pair.
std::optional<std::string> detected_source(TranslatorView& view, std::string_view text,
                                           const TargetLanguage& pair) {
  if (auto detected = lang::detect_language(text, pair_codes(pair))) {
    view.source.remember_detection({std::string(text), std::string(*detected), false});
    return std::string(*detected);
  }
  // No answer this time: the same text reuses its remembered code, and a different text must first
  // pass the recheck.
  const DetectionCache* last = view.source.detection();
  if (!last) return std::nullopt;
  if (last->text == text) return last->code;
  // The recheck may reset the detection that `last` points to, so the code is read again through
  // the source state.
  if (!view.source.recheck_detection(text, false)) return std::nullopt;
  return view.source.detection()->code;
}

}  // namespace

std::optional<std::string> source_language_for_text(TranslatorView& view, std::string_view text) {
  if (view.languages.source) return std::string(*view.languages.source);
  return detected_source(view, text, lang::effective_pair(view.languages, view.settings));
}

TextLanguages text_languages(TranslatorView& view, std::string_view text) {
  TextLanguages languages{lang::pair_in_force(view.languages, view.settings), std::nullopt, std::nullopt,
                          std::nullopt};
  if (view.languages.source) {
    languages.chosen = std::string(*view.languages.source);
    // A chosen source also fills `detected`, so no detection runs and the remembered one is left
    // alone.
    languages.detected = languages.chosen;
  } else {
    languages.detected = detected_source(view, text, languages.in_force.pair);
  }
  if (source_text_stats(view).second) languages.hint = "ja";
  return languages;
}

}  // namespace tolvane::view
