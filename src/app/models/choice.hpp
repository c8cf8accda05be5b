#pragma once

// A model to translate with, as the user or the automatic choice picked it, and a failed load
// of one.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "engine/models.hpp"
#include "engine/types.hpp"

namespace tolvane::models {

using engine::models::CatalogEntry;

// A catalogue model, resolved in the models folder, or a model file given by path.
struct ModelChoice {
  struct Catalog {
    const CatalogEntry* entry = nullptr;  // catalogue entries live for the whole run
  };
  struct File {
    std::filesystem::path path;
  };
  std::variant<Catalog, File> value;

  static ModelChoice catalog(const CatalogEntry& entry) { return {Catalog{&entry}}; }
  static ModelChoice file(std::filesystem::path path) { return {File{std::move(path)}}; }
  const CatalogEntry* entry() const {
    const auto* c = std::get_if<Catalog>(&value);
    return c ? c->entry : nullptr;
  }
  const std::filesystem::path* path() const {
    const auto* f = std::get_if<File>(&value);
    return f ? &f->path : nullptr;
  }
  // As `model_choice_eq`.
  friend bool operator==(const ModelChoice& a, const ModelChoice& b);
};
// Catalogue choices by entry value, file choices by path component (repeated and trailing
// separators do not matter); a catalogue choice never equals a file choice.
bool model_choice_eq(const ModelChoice& a, const ModelChoice& b);
bool model_choice_eq(const std::optional<ModelChoice>& a, const std::optional<ModelChoice>& b);

// What the settings' `model` holds for a choice: a catalogue model's id, or a model file's
// absolute path; none for a path the settings file cannot hold (not UTF-8, or with a NUL byte).
std::optional<std::string> model_setting(const ModelChoice& choice);
// The model file that the settings' `model` names: an absolute path that is no catalogue id.
std::optional<std::filesystem::path> model_file_of_setting(const std::optional<std::string>& model);

// A load the worker refused: the choice, the engine's words and what it made of them.
struct LoadFailure {
  ModelChoice choice;
  std::string message;
  engine::LoadFailureKind kind = engine::LoadFailureKind::Unclassified;
};

}  // namespace tolvane::models
