#pragma once

// Whether the chosen model can translate a loaded file: its format, the model family's
// translation direction, the computer's memory and the PDF output. A pass carries the pair and
// the model to use; otherwise a notice, often with a model the required-model card offers.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/files/state.hpp"
#include "app/files/context.hpp"

namespace tolvane::files {

struct FileModelRequirement {
  const engine::models::CatalogEntry* offered = nullptr;
  std::variant<FileNotice, ModelPass> outcome;
  const ModelPass* pass() const { return std::get_if<ModelPass>(&outcome); }
  const FileNotice* notice() const { return std::get_if<FileNotice>(&outcome); }
};

ModelCheckOptions model_check_options(const FilesContext& tab);

// A document's pair for its output: the source it is translated from and the one target.
struct EffectivePair {
  std::optional<std::string> source;
  std::string target;
};
EffectivePair effective_document_pair(const FileModelCheck& check, const std::optional<std::string>& chosen,
                                      const appdata::settings::TargetLanguage& candidate);

// The external PDF engine is set up and ready.
bool external_engine_ready(const FilesContext& tab);
// Whether this build lays translated PDFs out in place, and whether it can for the language.
bool inplace_layout_built();
bool inplace_supports_language(std::string_view language);

// A model of the size fits when its need, size + size / 5 + 384 MiB, is at most half the memory.
bool model_fits(std::uint64_t bytes, std::uint64_t memory);
// The system memory of the view's first processor device; 0 without one.
std::uint64_t system_memory(const FilesContext& tab);

// The direction test of one model: the pair, or an interface-text key.
std::variant<std::pair<std::string, std::string>, std::string> direction_for_model(
    const std::optional<std::string>& document_language, const engine::models::CatalogEntry& model,
    const std::optional<std::string>& chosen_source, bool chosen_source_flag,
    const appdata::settings::TargetLanguage& target);

// The model check of a file, with the given options or the view's own.
FileModelRequirement model_requirement(const FilesContext& tab, const FileModelCheck& check,
                                       const ModelCheckOptions& options, bool automatic, bool batch);
FileModelRequirement model_requirement(const FilesContext& tab, const FileModelCheck& check,
                                       bool automatic, bool batch);
// A document run, a batch, a read or save, or a file choice is under way.
bool file_panel_busy(const FilesContext& tab);
// The hints of the view's language selection.
DetectionHints current_hints(const FilesContext& tab);
// Detects the loaded document's language again when the hints changed.
void refresh_document_language(FilesContext& tab);
// The check for the loaded file: sets the file view's requirement, offered model and suggestion.
void check_model_for_file(FilesContext& tab);
// The loaded document's check request.
FileModelCheck file_model_check(const FilesContext& tab);
// An installed model can translate the window's current pair.
bool usable_model_for_pair(const FilesContext& tab);

}  // namespace tolvane::files
