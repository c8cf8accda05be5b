#include "app/view/source_text.hpp"

#include "app/i18n/i18n.hpp"
#include "app/lang/display_name.hpp"
#include "app/view/text_utf.hpp"
#include "appdata/languages.hpp"

namespace tolvane::view {

std::pair<std::uint64_t, bool> source_text_stats(TranslatorView& view) {
  if (const auto& known = view.source.stats()) return {known->chars, known->looks_japanese};
  const std::string text = view.ports.source_input.text();
  const auto& stats = view.source.keep_stats({char_count(text), appdata::languages::looks_japanese(text)});
  return {stats.chars, stats.looks_japanese};
}

std::optional<std::string> detected_source_label(const TranslatorView& view) {
  if (view.file_tab) return std::nullopt;
  if (!view.typed_job.last_request() || view.languages.source || !view.source.detection())
    return std::nullopt;
  const std::string& code = view.source.detection()->code;
  if (view.typed_job.last_request()->source && *view.typed_job.last_request()->source != code)
    return std::nullopt;
  return i18n::text("source.detected", {{"language", lang::language_display_name(code)}});
}

}  // namespace tolvane::view
