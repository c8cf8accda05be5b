#pragma once

// A translated document as it is saved, with what the save reports of it: what each format's
// adapter gives for a translation result.

#include <optional>
#include <string>
#include <vector>

#include "files/pdf/worker/protocol.hpp"
#include "files/retained_parts.hpp"

namespace files::adapters {

struct TranslatedBytes {
  std::string bytes;
  // Text whatever the source is (the text of a PDF's translations): named ".txt".
  bool as_text = false;
  // How the PDF worker wrote the pages (none for a bilingual PDF and for other formats).
  std::optional<pdf::worker::LayoutSummary> layout;
  // What stays in the source language in the written file.
  RetainedParts retained;
  // The parts of a written Office package past the loader's read limit.
  std::vector<std::string> past_read_limit;
};

}  // namespace files::adapters
