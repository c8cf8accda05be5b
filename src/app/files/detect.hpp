#pragma once

// A document's language from a bounded sample of its text: at most 32768 bytes of unit text,
// voted in chunks of at most 8192 bytes, each chunk weighted by the letters it holds.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/files/state.hpp"
#include "appdata/settings.hpp"

namespace tolvane::files {

struct LanguageTally {
  std::uint64_t total = 0;
  std::map<std::string, std::uint64_t, std::less<>> votes;
  std::optional<CodePair> hint;
  std::string detected_text, undetected_text;  // only without a hint
};

// Adds the text as one chunk to the vote.
void tally_chunk(LanguageTally& tally, std::string_view text);
// One vote over the document's units.
std::optional<std::string> vote_document_language(const ::files::SourceDocument& document,
                                                  const std::optional<CodePair>& hint);
// The vote with the primary hint, then the secondary one; and the looks-Japanese test.
DocumentLanguage detect_document_language(const ::files::SourceDocument& document,
                                          const DetectionHints& hints);
// The hints of the target setting in force.
DetectionHints detection_hints(const appdata::settings::TargetLanguage& target,
                               const appdata::settings::Settings& settings);

}  // namespace tolvane::files
