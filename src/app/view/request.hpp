#pragma once

// The typed-text road: from the source input to one translation request and the job that
// the worker runs for it.

#include <optional>
#include <string>
#include <string_view>

#include "app/typed/request.hpp"
#include "app/view/source_text.hpp"
#include "app/view/translator_view.hpp"

namespace tolvane::view {

// The options of one translation and the request built from them (the typed-text job's).
using typed::build_text_request;
using typed::TranslationOptions;

TranslationOptions translation_options(const TranslatorView& view, std::optional<std::string_view> source);
// The worker job of a request (the typed-text job's).
using typed::text_job;
// True only when the chosen model fits the pair and is loaded; otherwise starts what is
// needed (a model switch) or records why the text cannot be translated.
bool ensure_model_for_pair(TranslatorView& view, std::optional<std::string_view> source,
                           std::string_view target);

// A PLaMo prompt and a detected source PLaMo does not take: the notice that says so.
std::optional<TextRequirement> unsupported_language_notice(const TranslatorView& view, engine::Family format,
                                                           const TextLanguages& languages);

// Runs the current work again after a setting that changes how text is translated.
void rerun_after_setting_change(TranslatorView& view);

namespace quick {
// The single entry point of the typed-text road.
void translate_text(TranslatorView& view);
}  // namespace quick

}  // namespace tolvane::view
