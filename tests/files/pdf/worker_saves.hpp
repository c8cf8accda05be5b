#pragma once

// A document opened by the real worker, saved with a translation for each of
// its units, for tests that judge the output with readers that are not ours.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "files/pdf/worker/client.hpp"
#include "pdf_tools.hpp"

namespace files::pdf::worker_saves {

// Saves `opened` into `out` with `translations` (one a unit, in the target
// `language`); the reply's layout summary, or none (with a test failure)
// when the save failed.
inline std::optional<worker::LayoutSummary> save_translated(worker::OpenedPdf& opened,
                                                           const std::vector<std::string>& translations,
                                                           const std::string& language,
                                                           const std::filesystem::path& out) {
  worker::Targets t;
  t.language = language;
  for (const std::string& text : translations) t.text.push_back(text);
  auto saved = worker::request(opened, worker::SaveRequest{t}, worker::kSaveSeconds);
  if (!saved) {
    ADD_FAILURE() << saved.error().message();
    return std::nullopt;
  }
  pdf_tools::write_file(out, saved->pdf.value_or(""));
  const auto* s = std::get_if<worker::Saved>(&saved->response);
  if (s == nullptr || !s->summary) {
    ADD_FAILURE() << "no layout summary";
    return std::nullopt;
  }
  return s->summary;
}

}  // namespace files::pdf::worker_saves
