#pragma once

// A translator view over fake ports, for the tests that drive its rules without a window.

#include <memory>
#include <optional>

#include "app/i18n/i18n.hpp"
#include "app/view/construction.hpp"
#include "app/view/translator_view.hpp"
#include "fakes.hpp"

namespace view_test {

inline appdata::settings::Settings test_settings() {
  appdata::settings::Settings s;
  s.models_dir = "/tmp/tolvane-view-test-models";
  s.first_run_setup_pending = false;
  return s;
}

// Switches the interface locale for one scope.
struct Locale {
  explicit Locale(std::string_view l) { tolvane::i18n::set_current_locale(l); }
  ~Locale() { tolvane::i18n::set_current_locale("en"); }
};

struct Harness {
  ManualMainThread main;
  RecordingWorker worker;
  CountingStore store;
  TableModelFiles files;
  MemoryTextInput source, output, context, glossary;
  RecordingPlatform platform;
  ScriptedTranslator translator;
  std::unique_ptr<tolvane::view::TranslatorView> view;

  tolvane::view::Ports ports() {
    return tolvane::view::Ports{main,    worker,   store,       files,   source,   output,
                                context, glossary, &translator, nullptr, &platform};
  }
  explicit Harness(appdata::settings::Settings s = test_settings(),
                   std::optional<std::filesystem::path> model = std::nullopt) {
    view = tolvane::view::new_translator_view(ports(), std::move(model), std::move(s));
  }
  tolvane::view::TranslatorView& v() { return *view; }
};

}  // namespace view_test
