/*
 * Reacts to edits of the source, context and glossary, and starts the translation that follows
 * them. An edit updates the view's state first, then abandons the quick job made for the old
 * input, and then translates at once or after a wait, if automatic translation is on. The timers
 * reach the view through a weak pointer and do nothing once it is gone. Scrolls made by the
 * program are noted here too, so that they can be told from the user's.
 */
#include "app/view/inputs.hpp"

#include <algorithm>

#include "app/view/quick_path.hpp"
#include "app/view/request.hpp"
#include "app/view/selects.hpp"
#include "app/view/text_utf.hpp"
#include "appdata/glossary.hpp"
#include "appdata/settings.hpp"

namespace tolvane::view {

namespace {

void source_text_changed(TranslatorView& view) {
  view.source.changed();
  quick::abandon_quick_job(view);
}

}  // namespace

void on_source_changed(TranslatorView& view) {
  source_text_changed(view);
  // This requirement was raised for the old text, so an edit withdraws it; other requirements
  // stay.
  if (view.text_requirement() &&
      std::holds_alternative<requirement::PlamoUnsupported>(*view.text_requirement()))
    view.set_text_requirement(std::nullopt);
  if (!view.file_tab()) drop_pair_override(view);
  // Taken once into a local, because both the detection and the translation below depend on it.
  // With automatic translation off it only affects the detection.
  const bool immediate = view.typed_job.take_next_change();
  if (view.source.detection()) view.source.recheck_detection(view.ports.source_input.text(), immediate);
  if (view.typed_job.automatic()) {
    if (immediate) quick::translate_text(view);
    else schedule_auto_translate(view);
  }
  view.notify();
}

void on_context_changed(TranslatorView& view) {
  view.take_context(view.ports.context_input.text());
  quick::abandon_quick_job(view);
  if (!view.file_tab() && view.typed_job.automatic()) schedule_auto_translate(view);
  view.notify();
}

void on_glossary_changed(TranslatorView& view) {
  std::string text = view.ports.glossary_input.text();
  // After the swap `text` holds the old glossary, so a refusal can put it back with a second swap;
  // `text` then holds the refused one.
  std::swap(view.settings.glossary, text);
  if (!appdata::settings::fits_settings_file(view.settings)) {
    // The settings file could not hold this glossary, and a file too large is refused at the
    // next start: the change is not taken, the pane shows the glossary kept, its caret where
    // the change began, and says why.
    std::swap(view.settings.glossary, text);
    const std::string& kept = view.settings.glossary;
    // The first differing byte may lie inside a character: é (C3 A9) and è (C3 A8) differ at byte
    // 1, so the cut is moved back to byte 0.
    const auto differs = std::mismatch(kept.begin(), kept.end(), text.begin(), text.end()).first;
    const std::string_view before(kept.data(), floor_boundary(kept, static_cast<std::uint64_t>(differs - kept.begin())));
    view.ports.glossary_input.set_text(kept);
    // The input counts in UTF-16 units, not bytes: after "é" the caret is at 1, not 2.
    const std::uint64_t caret = utf16_length(before);
    view.ports.glossary_input.set_selection({caret, caret});
    view.refuse_glossary();
    view.notify();
    return;
  }
  // Entries are parsed only from an accepted glossary, so the entries in use match the text in the
  // settings.
  view.take_glossary(appdata::glossary::entries_from_settings(view.settings.glossary));
  view.ports.settings_store.save_after_pause(view.settings);
  quick::abandon_quick_job(view);
  if (!view.file_tab() && view.typed_job.automatic()) schedule_auto_translate(view);
  view.notify();
}

void schedule_auto_translate(TranslatorView& view) {
  std::weak_ptr<TranslatorView*> weak = view.weak();
  view.typed_job.wait_before_translating(view.ports.main.after(kAutoTranslateDelay, [weak] {
    auto self = weak.lock();
    if (!self) return;
    TranslatorView& v = **self;
    // The wait is marked as over before translating, so the job is not seen as still waiting.
    v.typed_job.wait_over();
    quick::translate_text(v);
  }));
}

void set_source_text(TranslatorView& view, std::string_view text) {
  // The override and the detection belong to the text being replaced, so both go before the new
  // text is set. The translation then starts even when automatic translation is off.
  drop_pair_override(view);
  view.source.forget_detection();
  view.ports.source_input.set_text(text);
  source_text_changed(view);
  quick::translate_text(view);
  view.notify();
}

void request_immediate_translation(TranslatorView& view) { view.typed_job.translate_next_change(); }

namespace {

ports::TextInput& pane(TranslatorView& view, int side) {
  return side == 0 ? view.ports.source_input : view.ports.output_input;
}

}  // namespace

void scroll_pane_to(TranslatorView& view, int side, std::uint64_t byte_offset, float height) {
  PaneScroll& s = view.scroll_state[side == 0 ? 0 : 1];
  // The time is noted before the pane moves, so a scroll event caused by the move already finds
  // it.
  s.program_scrolled_at = view.ports.main.now();
  std::weak_ptr<TranslatorView*> weak = view.weak();
  // The offset is read only after the delay, when the pane has had time to reach its new place.
  s.settle = view.ports.main.after(kScrollSettleDelay, [weak, side] {
    if (auto self = weak.lock()) {
      (*self)->scroll_state[side == 0 ? 0 : 1].settle.release();
      record_pane_scroll(**self, side);
    }
  });
  pane(view, side).scroll_to_offset(byte_offset, height);
}

void record_pane_scroll(TranslatorView& view, int side) {
  view.scroll_state[side == 0 ? 0 : 1].offset = pane(view, side).scroll_offset();
}

}  // namespace tolvane::view
