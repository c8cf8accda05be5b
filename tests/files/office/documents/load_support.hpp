#pragma once

// Helpers of the document loading tests: the generated documents, and the
// units of a loaded document as "part: unit text" lines.

#include <filesystem>
#include <string>
#include <vector>

#include "files/office/core/anchors.hpp"
#include "files/source/document.hpp"

namespace office_load_test {

inline std::filesystem::path fixture(const std::string& name) {
  return std::filesystem::path(TOLVANE_OFFICE_DOCUMENTS) / name;
}

inline std::vector<std::string> unit_lines(const files::office::OfficeDocument& document) {
  std::vector<std::string> out;
  for (const auto& part : document.parts) {
    for (const auto& p : part.paragraphs)
      out.push_back(part.name + ": " + files::office::render_source_pieces(p.pieces));
  }
  return out;
}

}  // namespace office_load_test
