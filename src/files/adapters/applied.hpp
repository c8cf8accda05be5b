#pragma once

// What a finished document run's results come to once its format's adapter has applied them:
// a translation, or why there is none, in the form the file panel says it. Applying can take
// long for some formats (the assembly of a large Markdown document, the PDF worker's review):
// such an adapter hands back the work to run off the interface thread.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "files/adapters/result.hpp"
#include "files/file_error.hpp"
#include "files/output_text.hpp"

namespace files::adapters {

// Why a run's results give no translation.
namespace unapplied {
// The translation failed; the detail, when there is one, says why.
struct Failed {
  std::optional<std::string> detail;
};
// A fixed interface-text notice: nothing changed, or only bilingual pages can be written.
struct Notice {
  std::string key;
};
// An error of the document, shown as the panel shows a file's errors.
struct FileProblem {
  FileError error;
};
// An error of the PDF worker's review, shown as the panel shows the worker's errors.
struct WorkerProblem {
  FileError error;
};
// Nothing to say: the run's own end names why (a run that stopped, or results that do not
// match the document).
struct Unexplained {};
}  // namespace unapplied
using Unapplied = std::variant<unapplied::Failed, unapplied::Notice, unapplied::FileProblem,
                               unapplied::WorkerProblem, unapplied::Unexplained>;

using Applied = std::expected<TranslationResult, Unapplied>;

// Work that applies the results off the interface thread. `holds_panel`: the panel stays busy
// until its outcome is applied, also when the run ends in the meantime.
struct SlowApplication {
  std::function<Applied()> run;
  bool holds_panel = false;
};

// The outcome now, or the work that gives it.
using Application = std::variant<Applied, SlowApplication>;

// What a document run gave, for the adapter of its document's format.
struct RunOutputs {
  // The streamed output of a plain text, and the passages the run gave up.
  OutputText output;
  std::uint64_t pieces_given_up = 0;
  // Each unit's result (documents sent as units), and how many units have one.
  std::optional<std::vector<UnitResult>> units;
  std::uint64_t units_filled = 0;
  std::string target;
  // The run reports its review counts.
  bool report_counts = false;
  // A PDF was read for a form its worker writes (bilingual pages or the layout kept), not for
  // the external engine.
  bool worker_writes_pdf = true;
};

// Each unit's translation text: a `Text` result gives its text; any other slot gives none.
inline std::vector<std::optional<std::string>> unit_texts(const std::vector<UnitResult>& results) {
  std::vector<std::optional<std::string>> out;
  out.reserve(results.size());
  for (const auto& r : results) {
    if (const auto* t = std::get_if<unit_result::Text>(&r)) out.emplace_back(t->text);
    else out.emplace_back(std::nullopt);
  }
  return out;
}

// The text without white space at either end.
inline std::string_view trimmed(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n\f\v");
  return s.substr(b, e - b + 1);
}

}  // namespace files::adapters
