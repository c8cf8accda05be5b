#pragma once

// A translator view over fake ports, for the tests that drive its rules without a window.

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/i18n/i18n.hpp"
#include "app/view/construction.hpp"
#include "app/view/model_cards.hpp"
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

// A built-in catalogue entry by its file name.
inline const engine::models::CatalogEntry& catalog_entry(std::string_view file_name) {
  for (const auto& e : engine::models::builtin_entries())
    if (e.file_name == file_name) return e;
  throw std::runtime_error("no catalogue entry " + std::string(file_name));
}

// The worker reported one CPU device with this much memory.
inline void set_cpu_memory(tolvane::view::TranslatorView& v, std::uint64_t bytes) {
  v.devices = std::vector{
      engine::llama::InferenceDevice{"CPU", "cpu", "CPU", 0, bytes, bytes, engine::llama::DeviceKind::Cpu}};
}

// A harness whose models folder is configured and went missing: the user comes back to the
// window after the drive was unplugged.
struct MissingFolder : Harness {
  static appdata::settings::Settings settings() {
    auto s = test_settings();
    s.models_dir = "/media/usb/models";
    return s;
  }
  MissingFolder() : Harness(settings()) {
    files.missing_dirs = {"/media/usb/models"};
    tolvane::view::on_window_activated(v());
  }
};

}  // namespace view_test
