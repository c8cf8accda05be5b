#pragma once

// Suggested targets, the partner language of a source for a model family, the catalogue-backed
// form of the remembered source targets, and the test that keeps a detection while a text
// changes little.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "appdata/languages.hpp"
#include "appdata/settings.hpp"
#include "engine/types.hpp"

namespace tolvane::lang {

using appdata::settings::Settings;
using appdata::settings::TargetLanguage;

// Up to `limit` codes some model family translates the source into: the automatic target,
// the recent targets, the first-run languages, the extra codes; topped up to three from the
// common languages.
std::vector<std::string_view> suggested_targets(std::string_view source, const Settings& settings,
                                                std::span<const std::string_view> extra_codes,
                                                std::size_t limit);
// The same with the support test given.
std::vector<std::string_view> suggested_targets(std::string_view source, const Settings& settings,
                                                std::span<const std::string_view> extra_codes,
                                                std::size_t limit,
                                                const appdata::languages::PairSupport& supports);

// A walk through a family's pair table for the targets of one source that every descriptor
// of the family supports; `next` resumes where the last call stopped.
class PairedTargetWalk {
 public:
  PairedTargetWalk(std::optional<std::string_view> source, engine::Family family);
  std::optional<std::string_view> next();

 private:
  std::optional<std::string_view> source_;
  engine::Family family_;
  std::size_t position_ = 0;
};

// The first partner of a source for a model family; none without a pair table.
// Only tests call this: they check a family's pair table on its own.
std::optional<std::string_view> paired_target_for_source(std::optional<std::string_view> source,
                                                         engine::Family family);

// Remembers the target of a source when some model family of the catalogue supports the pair.
bool remember_source_target(Settings& settings, std::string_view source, const TargetLanguage& target);

// Keeps or clears the remembered text of the last detection for a new text.
void detection_still_applies(std::optional<std::string>& remembered, std::string_view new_text, bool forget);

}  // namespace tolvane::lang
