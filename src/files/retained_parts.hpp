#pragma once

// What a saved translation still holds in the source language; the file panel
// turns it into the note "Not translated: %{parts}. Check before sharing."
// A PDF fills only properties, bookmarks, attachments and annotations; Office
// sources fill the rest when they are read.

#include <cstdint>

namespace files {

struct RetainedParts {
  std::uint64_t comments = 0;
  bool revisions = false;
  bool properties = false;
  bool bookmarks = false;
  bool attachments = false;
  bool annotations = false;
  bool charts_and_smartart = false;
  friend bool operator==(const RetainedParts&, const RetainedParts&) = default;
};

}  // namespace files
