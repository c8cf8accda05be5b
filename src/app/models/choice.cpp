/*
 * Compares model choices and converts them to and from the text kept in the settings. A catalogue
 * entry is stored as its id and a model file as an absolute path; reading back, a leading slash
 * marks a path unless the catalogue knows the text as an id.
 */
#include "app/models/choice.hpp"

#include <system_error>
#include <vector>

#include "engine/utf8.hpp"

namespace tolvane::models {

namespace {

// The path's components without empty ones ("a//b/" and "a/b" are the same path); a
// leading separator stays as the root component.
std::vector<std::filesystem::path> components(const std::filesystem::path& p) {
  std::vector<std::filesystem::path> out;
  for (const auto& c : p) {
    // Dropping "." as well makes "a/./b" equal to "a/b"; ".." is kept, so "a/../b" and "b" differ.
    if (c.empty() || c == ".") continue;
    out.push_back(c);
  }
  return out;
}

}  // namespace

bool model_choice_eq(const ModelChoice& a, const ModelChoice& b) {
  // A catalogue entry never equals a file path; past this check both sides hold the same kind.
  if (a.value.index() != b.value.index()) return false;
  if (const CatalogEntry* ea = a.entry()) {
    const CatalogEntry* eb = b.entry();
    return ea == eb || (ea && eb && *ea == *eb);
  }
  return components(*a.path()) == components(*b.path());
}

bool model_choice_eq(const std::optional<ModelChoice>& a, const std::optional<ModelChoice>& b) {
  if (!a || !b) return !a && !b;
  return model_choice_eq(*a, *b);
}

bool operator==(const ModelChoice& a, const ModelChoice& b) { return model_choice_eq(a, b); }

std::optional<std::string> model_setting(const ModelChoice& choice) {
  if (const CatalogEntry* e = choice.entry()) return std::string(engine::models::model_id(*e));
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(*choice.path(), ec).lexically_normal();
  if (ec) return std::nullopt;
  const std::string& text = absolute.native();
  // A path with a null character or one that lossy UTF-8 conversion would alter gives no setting,
  // since the stored text could not name the same file.
  if (text.find('\0') != std::string::npos || engine::utf8::lossy(text) != text) return std::nullopt;
  return text;
}

std::optional<std::filesystem::path> model_file_of_setting(const std::optional<std::string>& model) {
  if (!model || !model->starts_with('/') || engine::models::find_entry(*model)) return std::nullopt;
  return std::filesystem::path(*model);
}

}  // namespace tolvane::models
