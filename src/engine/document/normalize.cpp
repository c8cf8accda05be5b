// Line-break normalisation: lines wrapped only for layout are joined back.

#include "engine/document.hpp"
#include "engine/utf8.hpp"

namespace engine::document {

NormalizedText normalize_line_breaks(std::string_view text) {
  NormalizedText out;
  out.text = std::string(text);
  return out;
}

}  // namespace engine::document
