#pragma once

// The system-translator quick path: while the first local model is being prepared, typed
// text may be translated by the operating system's translator. This module asks which
// language pairs the system translator has installed (once per pair, in the background),
// runs one system translation per request on a background thread and applies its result to
// the view only while it is still current; the progress panel shown meanwhile is quick_panel's.
// On Linux the bridge reports no system translator, so the path is never offered to users.

#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "app/ports/services.hpp"
#include "app/view/quick_state.hpp"
#include "app/view/translator_view.hpp"
#include "desktop/apple_translation.hpp"

namespace tolvane::view::quick {

// The bridge's status answer as an availability: -1 to 0, 0 to 1, 1 to 2, 2 to 3, others 0.
PairAvailability availability_from_status(std::int32_t status);

// Forgets the running system-translator work.
void abandon_quick_job(TranslatorView& view);
// Starts one background check for the pairs not known yet and not being checked.
void check_pair_availability(TranslatorView& view, const std::vector<Pair>& pairs);
// The blocking part of a check, one pair after another: codes without a system identifier,
// equal codes and identifiers holding a NUL byte are answered PairNotSupported unasked.
std::vector<PairResult> availability_in_background(ports::SystemTranslator& translator,
                                                   const std::vector<Pair>& pairs);
// Applies a check's results to the view (on the main thread).
void apply_availability(TranslatorView& view, const std::vector<PairResult>& results);

// Starts the system translation of the text for the request key (source, revision, target)
// and keeps its task in the quick path's state, which the caller has started for the key.
void system_translate_task(TranslatorView& view, std::string text, std::string source, std::string target,
                           std::uint64_t revision);
// Applies a system translation's result (on the main thread); stale results are dropped.
void apply_system_translation(TranslatorView& view, const std::string& source, const std::string& target,
                              std::uint64_t revision, std::expected<std::string, std::string> result);


// The system translator behind the bridge's three functions.
class BridgeTranslator : public ports::SystemTranslator {
 public:
  explicit BridgeTranslator(const desktop::apple_translation::Bridge& bridge) : bridge_(bridge) {}
  int status(std::string_view source, std::string_view target) override;
  std::expected<std::string, std::string> translate(std::string source, std::string target,
                                                    std::string text) override;

 private:
  const desktop::apple_translation::Bridge& bridge_;
};

// The process's system translator (the bridge of this platform); lives for the whole run.
ports::SystemTranslator& system_translator();

}  // namespace tolvane::view::quick

namespace tolvane::view {

// Brings the Models window's view of the machine up to date: its memory, and while the first
// model is prepared, the system translator's answer for the pairs of the first-run languages.
void sync_models_panel(TranslatorView& view);

}  // namespace tolvane::view
